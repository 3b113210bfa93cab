// The recording, automatic-function, driver and project pages against a recording
// configuration controller and a sandboxed settings store.

#include "app/prefs/tests/PrefsTestSupport.h"

#include "app/prefs/CBWPropAutoFuncPages.h"
#include "app/prefs/CBWPropDriverSetupPages.h"
#include "app/prefs/CBWPropProjectPages.h"
#include "app/prefs/CBWPropRecordingPages.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>


namespace {

using namespace prefstest;
using Calls = std::vector<std::string>;

// Holds what a page test works with. A page opened in a test body is a local, so it is destroyed
// before these members, and its destructor can still unregister from config. The members
// themselves go in reverse order, host first and the sandbox last, so keep the sandbox declared
// first.
class PagesTest : public testing::Test, public platform::ui::uitest::WithApplication {
protected:
    platform::testing::RegistrySandbox sandbox{false};
    TextSink sink;
    FakeConfig config;
    QWidget host;

    // Brings a page to the state the dialog would give it. By the time this returns, an input view
    // page has already called AddInputView on the controller, so tests either check that call or
    // clear config.calls before they look at later ones.
    template <class Page>
    std::unique_ptr<Page> Open()
    {
        auto page = std::make_unique<Page>(nullptr);
        page->SetConfig(&config);
        page->CreatePageWindow(host);
        return page;
    }
    // The cast yields null when the control is of another class, and callers dereference the
    // result directly, so T must be the control's class or one of its bases.
    template <class T>
    static T* Get(CPropertyTreePage& page, int id)
    {
        return dynamic_cast<T*>(platform::ui::FindControl(*page.Window(), id));
    }
    // click() acts like the user's press: it toggles a check box and emits clicked, which
    // setChecked does not do. A disabled button ignores it.
    static void Click(CPropertyTreePage& page, int id) { Get<QAbstractButton>(page, id)->click(); }
    // setText emits textChanged but not textEdited, so a page sees this as a change made by code.
    static void Type(CPropertyTreePage& page, int id, const char* text) { Get<QLineEdit>(page, id)->setText(text); }
};

TEST_F(PagesTest, RecordingPageLoadsDefaultsAsksBeforeDefaultsAndWritesItsValue)
{
    auto page = Open<CBWPropRecordingPage>();
    EXPECT_EQ(Get<QLineEdit>(*page, 1123)->text(), "120"); // built-in default
    EXPECT_EQ(config.Take(), Calls{"AddInputView()"});

    // Out of range: refused with the range message, the text stays.
    Type(*page, 1123, "121");
    EXPECT_FALSE(page->Validate());
    EXPECT_EQ(sink.TakeIds(), std::vector<uint32_t>{61715});
    EXPECT_EQ(Get<QLineEdit>(*page, 1123)->text(), "121");

    // The default button acts only on Yes.
    sink.answers = {IDNO, IDYES};
    Click(*page, 1110);
    EXPECT_EQ(Get<QLineEdit>(*page, 1123)->text(), "121");
    Click(*page, 1110);
    EXPECT_EQ(Get<QLineEdit>(*page, 1123)->text(), "120");
    sink.shown.clear();

    Type(*page, 1123, "75");
    // Asserted because OnApply follows: a page is applied only after it has accepted its values.
    ASSERT_TRUE(page->Validate());
    page->OnApply();
    EXPECT_EQ(Stored("Settings\\Record", "MaxRecordingTime"), "75");
    // Applying also ends the registration: the setter comes first, then RemoveInputView, so the
    // controller holds no view although the page still exists.
    EXPECT_EQ(config.Take(), (Calls{"SetMaxRecordingTime(75)", "RemoveInputView()"}));
    EXPECT_TRUE(config.views.empty());
}

// Checks both directions of the conversion between a stored linear level and a slider position on
// the range 1 to 100 that FakeConfig hands out.
TEST_F(PagesTest, LevelSlidersShowStoredLevelsAndStoreTheirPositions)
{
    // The label shows 20*log10 of the level: 0.05154 gives -25.76 dB. 0.0005 would be -66.02 dB,
    // which is below the slider, so the position is held at 1 and the label shows the value of
    // that position, -59.12, not that of the stored text.
    struct Case {
        const char* stored;
        int position;
        const char* db;
    } cases[] = {{"0.05154", 41, "-25.76"}, {"0.0005", 1, "-59.12"}, {"1.0", 100, "0.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(Key("Settings").WriteString("TrackBoundaryJudgeLevel", c.stored, false));
        auto page = Open<CBWPropAutoDividePage>();
        EXPECT_EQ(Get<QSlider>(*page, 1018)->value(), c.position);
        EXPECT_EQ(Get<QLabel>(*page, 1188)->text(), c.db);
    }
    // The way back: position 67 stands for -10 dB and 10^(-10/20) is 0.31623; position 34 stands
    // for -30 dB, which is 0.03162. Position 41 lies 7/33 of the way from 34 to 67, so -30 +
    // 20*7/33 = -25.76 dB, and it gives back the 0.05154 read above.
    struct Write {
        int position;
        const char* stored;
    } writes[] = {{67, "0.31623"}, {34, "0.03162"}, {41, "0.05154"}};
    for (const Write& w : writes) {
        auto page = Open<CBWPropAutoDividePage>();
        Get<QSlider>(*page, 1018)->setValue(w.position);
        page->OnApply();
        EXPECT_EQ(Stored("Settings", "TrackBoundaryJudgeLevel"), w.stored);
        // No time is stored or typed in this test, so 3 is the page's own starting value, which
        // applying writes together with the level.
        EXPECT_EQ(Stored("Settings", "TrackBoundaryJudgeTime"), "3");
    }
}

TEST_F(PagesTest, StopPageMetersFollowTheLouderChannelAndMonitorWhileShown)
{
    auto page = Open<CBWPropRecordingStopPage>();
    // Forgets the AddInputView call made while the page opened, so that the checks below see later
    // calls alone.
    config.calls.clear();
    // Three levels are passed, but both meters are expected at 0.6, the larger of the first two.
    // The 0.9 of the third must not show.
    const float levels[] = {0.2f, 0.6f, 0.9f};
    page->OnRecordLevels(3, levels, nullptr);
    EXPECT_FLOAT_EQ(page->StopLevel().meter->ShownLevel(), 0.6f);
    EXPECT_FLOAT_EQ(page->SynchroLevel().meter->ShownLevel(), 0.6f);

    page->OnActivatePage(true);
    EXPECT_TRUE(page->IsMonitorTimerRunning());
    // Showing the page starts the timer without a call to the controller yet.
    EXPECT_EQ(config.Take(), Calls{});
    // The tick is delivered by hand, so the test need not wait. One tick is enough to end the
    // timer, and leaving the page then has to stop the input.
    page->OnTimer(CInputViewPage::kMonitorTimer);
    EXPECT_FALSE(page->IsMonitorTimerRunning());
    page->OnActivatePage(false);
    EXPECT_EQ(config.Take(), (Calls{"RestartInputMonitor()", "StopAndWait()"}));

    // Clearing the automatic stop disables its controls at once, not the synchro slider.
    Get<QCheckBox>(*page, 1120)->setChecked(true);
    Click(*page, 1120);
    for (int id : {1092, 1123, 1087, 1018, 1188, 1309, 1313})
        EXPECT_FALSE(Get<QWidget>(*page, id)->isEnabled()) << id;
    EXPECT_TRUE(Get<QWidget>(*page, 1019)->isEnabled());
    Click(*page, 1120);
    EXPECT_TRUE(Get<QWidget>(*page, 1018)->isEnabled());
}

TEST_F(PagesTest, AFailedWriteShowsTheErrorStopsTheApplyAndThePageStillUnregisters)
{
    auto page = Open<CBWPropRecordingStopPage>();
    config.calls.clear();
    // Done after opening, so only the writes of OnApply meet the locked store.
    MakeUserStoreReadOnly();
    page->OnApply();
    // A single box: the apply gives up at the first failed write and does not report one error per
    // value.
    EXPECT_EQ(sink.TakeIds(), std::vector<uint32_t>{5002});
    EXPECT_EQ(Stored("Settings\\Record", "SynchroLevel"), "<absent>");
    EXPECT_EQ(config.Take(), Calls{}); // no setter, not unregistered yet
    ASSERT_EQ(config.views.size(), 1u);
    // OnApply stopped before its RemoveInputView, so destroying the page has to do it. Otherwise
    // the controller would keep a pointer to a page that no longer exists.
    page.reset(); // the dialog ends and destroys the page
    EXPECT_TRUE(config.views.empty());
}

TEST_F(PagesTest, StopPageWritesItsValuesInOrderAndCallsTheSetters)
{
    auto page = Open<CBWPropRecordingStopPage>();
    config.calls.clear();
    Get<QCheckBox>(*page, 1120)->setChecked(true);
    Type(*page, 1123, "20");
    Get<QSlider>(*page, 1018)->setValue(67);
    page->OnApply();
    // The synchro slider is not touched here, so its starting level is written along with the
    // changed values.
    EXPECT_EQ(Stored("Settings\\Record", "SynchroLevel"), "0.05154");
    EXPECT_EQ(Stored("Settings", "AutoRecordingStop"), "1");
    EXPECT_EQ(Stored("Settings\\Record", "AutoStopTime"), "20");
    EXPECT_EQ(Stored("Settings\\Record", "AutoStopLevel"), "0.31623");
    const Calls calls = config.Take();
    // Asserted because the lines below index into the list. The first call is counted but its text
    // is not compared.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], "SetAutoRecordingStop(1)");
    // rfind with position 0 tests for a prefix. The level is a float printed with six significant
    // digits, so only its leading digits are compared.
    EXPECT_EQ(calls[2].rfind("SetAutoStop(0.3162", 0), 0u) << calls[2];
    EXPECT_EQ(calls[3], "RemoveInputView()");
}

TEST_F(PagesTest, InputLevelPageTakesSixtyWithoutAValueAndItsDefaultOnYes)
{
    auto page = Open<CBWPropInputLevelPage>();
    EXPECT_EQ(Get<QLineEdit>(*page, 1123)->text(), "60");
    Type(*page, 1123, "9");
    EXPECT_FALSE(page->Validate());
    Type(*page, 1123, "30");
    page->OnApply();
    EXPECT_EQ(Stored("Settings", "AutoLevelArrangeTime"), "30");
    // One call in all since the page was opened: this page neither registers nor unregisters a
    // view, unlike the recording pages.
    EXPECT_EQ(config.Take(), Calls{"SetAutoLevelArrangeTime(30)"});
    EXPECT_TRUE(config.views.empty()); // not an input view
}

TEST_F(PagesTest, AutoFunctionsFollowTheLookupAndTheStoredFlags)
{
    // Without this machine value the page hides its lookup controls, as the next test shows.
    PutMachine("App", "UseQel", "1");
    ASSERT_TRUE(Key("Settings").WriteString("UseGracenote", "1", false));
    auto page = Open<CBWPropAutoFuncPage>();
    // Stored on, but the lookup is not available: unchecked; absent GNAfterRecording
    // shows 1243 checked.
    EXPECT_FALSE(Get<QCheckBox>(*page, 1090)->isChecked());
    EXPECT_TRUE(Get<QCheckBox>(*page, 1243)->isChecked());
    // Box 1243 depends on 1090: it shows its state but cannot be changed while the lookup is off.
    EXPECT_FALSE(Get<QWidget>(*page, 1243)->isEnabled());

    // Checking it asks the controller to connect; answered No, it stays unchecked.
    Click(*page, 1090);
    EXPECT_EQ(config.Take(), Calls{"ConnectLookup()"});
    EXPECT_FALSE(Get<QCheckBox>(*page, 1090)->isChecked());
    EXPECT_TRUE(sink.shown.empty());
    // A refused connection with code 207 is explained.
    config.connectResult = E_FAIL;
    config.lookupCode = 207;
    Click(*page, 1090);
    EXPECT_EQ(sink.TakeIds(), std::vector<uint32_t>{5037});
    // Connected: it stays checked and 1243 becomes usable.
    config.connectResult = S_OK;
    config.connectMakesAvailable = true;
    Click(*page, 1090);
    EXPECT_TRUE(Get<QCheckBox>(*page, 1090)->isChecked());
    EXPECT_TRUE(Get<QWidget>(*page, 1243)->isEnabled());
    // Drops the ConnectLookup calls of the last two clicks.
    config.calls.clear();

    page->OnApply();
    EXPECT_EQ(Stored("Settings", "UseGracenote"), "1");
    // The stored flag runs opposite to its box: an absent value showed 1243 checked, and the
    // checked box is written as 0.
    EXPECT_EQ(Stored("Settings", "GNAfterRecording"), "0");
    // The detection state comes from the controller, where FakeConfig starts with autoDetect at 1.
    EXPECT_EQ(Stored("Settings", "AutoDetectTrackBoundary"), "1");
    EXPECT_EQ(config.Take(), (Calls{"SetUseSongInfoLookup(1)", "SetAutoDetectTrackBoundary(1)"}));
}

TEST_F(PagesTest, WithoutUseQelOnlyTheDetectionIsShownAndTheLookupIsWrittenOff)
{
    ASSERT_TRUE(Key("Settings").WriteString("UseGracenote", "1", false));
    // isVisible is true only when every ancestor is shown too. Without showing the host and the
    // page window, the hidden checks would pass for the wrong reason and the check of 1089 would
    // fail.
    host.show();
    auto page = Open<CBWPropAutoFuncPage>();
    page->Window()->show();
    for (int id : {1090, 1217, 1300, 1243, 1249})
        EXPECT_FALSE(Get<QWidget>(*page, id)->isVisible()) << id;
    EXPECT_TRUE(Get<QWidget>(*page, 1089)->isVisible());
    page->OnApply();
    // The user's 1 is overwritten, not just ignored.
    EXPECT_EQ(Stored("Settings", "UseGracenote"), "0");
}

TEST_F(PagesTest, SongInformationPageShowsTheLanguageAndChangesIt)
{
    auto page = Open<CBWPropGetSongInfoPage>();
    // The lookup is unavailable at first, so GetLookupLanguage fails and the label falls back to
    // Unknown.
    EXPECT_FALSE(Get<QWidget>(*page, 1111)->isEnabled());
    EXPECT_EQ(Get<QLabel>(*page, 1302)->text(), "Unknown");

    // Changed while the page is already open; the page notices it at the next OnActivatePage.
    config.lookupAvailable = true;
    std::string preselected;
    // The chooser is static and this one captures locals by reference, so it is cleared again
    // right after the click. It picks the last language offered, which FakeConfig makes Japanese.
    CBWPropGetSongInfoPage::SetLanguageChooser(
        [&](QWidget*, const std::vector<std::string>& languages, const std::string& current, std::string& chosen) {
            preselected = current;
            chosen = languages.back();
            return true;
        });
    page->OnActivatePage(true);
    EXPECT_TRUE(Get<QWidget>(*page, 1111)->isEnabled());
    EXPECT_EQ(Get<QLabel>(*page, 1302)->text(), "English");
    Click(*page, 1111);
    CBWPropGetSongInfoPage::SetLanguageChooser({});
    EXPECT_EQ(preselected, "English");
    EXPECT_EQ(config.Take(), Calls{"SetLookupLanguage(Japanese)"});
    EXPECT_EQ(Get<QLabel>(*page, 1302)->text(), "Japanese");
}

// CheckChannels returns 0 for no repeat, 1 when an input name repeats and 2 when only output names
// do. Names match without regard to case, "In 1" with "in 1", and need not be in neighbouring
// channels. Empty values never count as a repeat.
TEST_F(PagesTest, AsioChannelCheckFindsRepeatsInputsFirst)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> values;
        int result;
    } cases[] = {
        {"inputs 0 and 3 equal", {{"DefaultInCh0", "In 1"}, {"DefaultInCh3", "in 1"}}, 1},
        {"inputs and outputs repeat", {{"DefaultInCh0", "A"}, {"DefaultInCh1", "A"}, {"DefaultOutCh0", "B"}, {"DefaultOutCh2", "B"}}, 1},
        {"outputs repeat", {{"DefaultOutCh4", "B"}, {"DefaultOutCh5", "B"}}, 2},
        {"two empty values", {{"DefaultInCh0", ""}, {"DefaultInCh1", ""}, {"DefaultInCh2", "X"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the values of the case before, which would otherwise add repeats of their own.
        CBWPropDriverSetupAsioPage::DeleteCheckKey();
        CBWRegistry reg = Key("Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property Input check");
        for (const auto& [name, text] : c.values)
            ASSERT_TRUE(reg.WriteString(name, text, false));
        EXPECT_EQ(CBWPropDriverSetupAsioPage::CheckChannels(), c.result);
    }

    // The page refuses with the input message only; apply and cancel remove the key.
    CBWRegistry reg = Key("Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property Input check");
    // The first pass removes the key, so the writes of the second pass have to create it again.
    for (bool apply : {true, false}) {
        ASSERT_TRUE(reg.WriteString("DefaultInCh0", "A", false));
        ASSERT_TRUE(reg.WriteString("DefaultInCh1", "A", false));
        ASSERT_TRUE(reg.WriteString("DefaultOutCh0", "B", false));
        ASSERT_TRUE(reg.WriteString("DefaultOutCh1", "B", false));
        auto page = Open<CBWPropDriverSetupAsioPage>();
        EXPECT_FALSE(page->Validate());
        // The outputs repeat as well, but one message is expected, for the inputs.
        EXPECT_EQ(sink.TakeIds(), std::vector<uint32_t>{5049});
        apply ? page->OnApply() : page->OnCancel();
        platform::RegistryKey key;
        // Asks the store directly: opening must fail once the key is gone.
        EXPECT_NE(platform::RegistryKey::Open(platform::RegistryHive::CurrentUser,
                                              "Software\\Quenvar Corporation\\Marovane Loomdeck\\Settings\\Play "
                                              "Record\\Audio Driver\\ASIO\\ASIO Property Input check",
                                              key),
                  S_OK);
    }
}

TEST_F(PagesTest, DriverSheetIsShownWhileThePageIsShown)
{
    auto page = Open<CBWPropDriverSetupDxPage>();
    EXPECT_EQ(config.Take(), Calls{"BeginDriverSetup(0)"});
    // A value other than 0, so that the checks show the index travelling from the controller to
    // the page and back into the close call.
    config.sheetIndex = 2;
    page->OnActivatePage(true);
    // FakeConfig creates this widget as a child of the parent it is given, so finding it proves
    // that the page passed a widget of its own window.
    EXPECT_NE(page->Window()->findChild<QWidget*>("sheet"), nullptr);
    EXPECT_EQ(page->GetSheetIndex(), 2);
    page->OnActivatePage(false);
    page->OnCancel();
    // Leaving the page closes sheet 2 and forgets it, so the later cancel has no open sheet and
    // passes -1.
    EXPECT_EQ(config.Take(), (Calls{"OpenDriverSettingsPage(DS)", "CloseDriverSettingsPage(2)",
                                    "CancelDriverSettingsPage(-1)"}));
}

TEST_F(PagesTest, DsdPageKeepsTheStoredDriverUnlessOkChoosesAListedOne)
{
    const char* kDsd = "Settings\\Play Record\\Audio Driver\\DSD";
    config.dsdNames = {"Alpha", "Beta"};
    ASSERT_TRUE(Key(kDsd).WriteString("DriverName", "Gone", false));
    {
        auto page = Open<CBWPropDriverSetupDsdPage>();
        // "Gone" is not among the listed names, so nothing is selected and the controller is given
        // an empty name.
        EXPECT_EQ(Get<QComboBox>(*page, 3002)->currentIndex(), -1);
        EXPECT_EQ(config.selectedDsd, std::vector<std::string>{""});
        page->OnApply();
        // Applying with no selection must not overwrite the stored name, so a driver that is
        // absent for now is not lost.
        EXPECT_EQ(Stored(kDsd, "DriverName"), "Gone");
    }
    ASSERT_TRUE(Key(kDsd).WriteString("DriverName", "Alpha", false));
    config.selectedDsd.clear();
    // Makes LoadDsdDriver succeed, which is what enables button 3010.
    config.dsdPanel = true;
    auto page = Open<CBWPropDriverSetupDsdPage>();
    EXPECT_EQ(Get<QComboBox>(*page, 3002)->currentIndex(), 0);
    EXPECT_TRUE(Get<QWidget>(*page, 3010)->isEnabled());
    Get<QComboBox>(*page, 3002)->setCurrentIndex(1);
    // Qt emits activated only for a choice by the user, not for setCurrentIndex, so the signal is
    // sent by hand.
    emit Get<QComboBox>(*page, 3002)->activated(1);
    page->OnCancel();
    EXPECT_EQ(Stored(kDsd, "DriverName"), "Alpha");
    // Alpha at opening, Beta when chosen, and Alpha again because the cancel goes back to the
    // stored driver.
    EXPECT_EQ(config.selectedDsd, (std::vector<std::string>{"Alpha", "Beta", "Alpha"}));
}

TEST_F(PagesTest, ProjectFormatShowsStoredValuesOrTheListEdges)
{
    // Values outside the lists fall back: 20 bits shows 16, 32000 shows 192000 and 4 channels
    // shows 2. Six channels are listed as 5.1.
    struct Case {
        const char* bits;
        const char* asio;
        const char* channel;
        QString shownBits, shownAsio, shownChannel;
    } cases[] = {{"20", "32000", "6", "16", "192000", "5.1"}, {"16", "96000", "4", "16", "96000", "2"},
                 {"24", "44100", "2", "24", "44100", "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        CBWRegistry reg = Key("Settings\\Project");
        ASSERT_TRUE(reg.WriteString("BitsPerSample", c.bits, false));
        ASSERT_TRUE(reg.WriteString("FrequencyAsio", c.asio, false));
        ASSERT_TRUE(reg.WriteString("Channel", c.channel, false));
        auto page = Open<CBWPropProjectSamplingPage>();
        EXPECT_EQ(Get<QComboBox>(*page, 1124)->currentText(), c.shownBits);
        EXPECT_EQ(Get<QComboBox>(*page, 1114)->currentText(), c.shownAsio);
        EXPECT_EQ(Get<QComboBox>(*page, 1115)->currentText(), c.shownChannel);
    }
    // Opens on the last case's values, 24 bits, 44100 and 2 channels, so each expected text below
    // differs from what was stored for it.
    auto page = Open<CBWPropProjectSamplingPage>();
    config.calls.clear();
    Get<QComboBox>(*page, 1124)->setCurrentIndex(1);
    Get<QComboBox>(*page, 1108)->setCurrentIndex(2);
    Get<QComboBox>(*page, 1115)->setCurrentIndex(1);
    page->OnApply();
    EXPECT_EQ(Stored("Settings\\Project", "BitsPerSample"), "16");
    EXPECT_EQ(Stored("Settings\\Project", "FrequencyDx"), "96000");
    EXPECT_EQ(Stored("Settings\\Project", "Channel"), "6");
    // The controller is given the rate chosen in 1108, not the 44100 still stored as
    // FrequencyAsio.
    EXPECT_EQ(config.Take(), (Calls{"SetProjectFormat(16,96000)", "SetProjectChannels(6)"}));
}

// Replaces the page's drive query and folder browser, so the tests need no real drives or windows.
// The probe reads the type member at each call, so a test can change the drive between two
// validations.
class FolderPageTest : public PagesTest {
protected:
    DriveType type = DriveType::Fixed;
    int browses = 0;
    std::filesystem::path root = sandbox.Root() / "disk";

    void SetUp() override
    {
        CFolderPage::SetDriveTypeProbe([this](const std::string&) { return type; });
        CFolderPage::SetFolderBrowser([this](QWidget*, const std::string&, std::string&) {
            ++browses;
            // Returning false stands for a browser closed without a choice, after which the text
            // must stay.
            return false;
        });
        std::filesystem::create_directories(root);
    }
    void TearDown() override
    {
        // Both hooks are static and capture this fixture, so they must be emptied before it is
        // destroyed.
        CFolderPage::SetDriveTypeProbe({});
        CFolderPage::SetFolderBrowser({});
    }
    static void PutFile(const std::filesystem::path& path) { platform::testing::RegistrySandbox::WriteFile(path, "x"); }
};

TEST_F(FolderPageTest, FolderCheckRefusesWhatCannotHoldProjectsAndCreatesNewFolders)
{
    auto page = Open<CBWPropProjectPathPage>();
    // Neither level of this path exists yet, so accepting it has to create both.
    const std::string folder = (root / "new" / "projects").string();
    struct Case {
        const char* name;
        std::string text;
        DriveType type;
        // The three drive cases use the very path that is accepted further down, so only the drive
        // type can be the reason for refusing them.
        uint32_t message;
    } cases[] = {{"relative", "projects", DriveType::Fixed, 5031},
                 {"network", folder, DriveType::Remote, 5034},
                 {"removable", folder, DriveType::Removable, 5034},
                 {"RAM", folder, DriveType::RamDisk, 5034}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type = c.type;
        browses = 0;
        Type(*page, 1121, c.text.c_str());
        EXPECT_FALSE(page->Validate());
        EXPECT_EQ(sink.TakeIds(), std::vector<uint32_t>{c.message});
        // Runs the pending events, since no event loop is running here, before the browser is
        // expected to have opened once.
        QCoreApplication::processEvents();
        EXPECT_EQ(browses, 1);
        EXPECT_EQ(Get<QLineEdit>(*page, 1121)->text().toStdString(), c.text);
    }
    type = DriveType::Fixed;
    Type(*page, 1121, folder.c_str());
    EXPECT_TRUE(page->Validate());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    page->OnApply();
    EXPECT_EQ(Stored("Settings", "WorkDirectory"), folder);
    EXPECT_EQ(config.Take(), Calls{"SetWorkDirectory(" + folder + ")"});

    // Below a file no folder can be made.
    PutFile(root / "file");
    // "file" is a regular file, so creating a folder below it fails even on a fixed drive.
    browses = 0;
    Type(*page, 1121, (root / "file" / "projects").c_str());
    EXPECT_FALSE(page->Validate());
    EXPECT_EQ(sink.TakeIds(), std::vector<uint32_t>{65204});
    QCoreApplication::processEvents();
    EXPECT_EQ(browses, 1);
}

TEST_F(FolderPageTest, TemporaryFolderPageWritesTheFolderAndTheEject)
{
    auto page = Open<CBWPropCDWrittingPage>();
    Type(*page, 1091, (root / "temp").c_str());
    Get<QCheckBox>(*page, 1244)->setChecked(true);
    ASSERT_TRUE(page->Validate());
    page->OnApply();
    EXPECT_EQ(Stored("Settings", "MasteringTempPath"), (root / "temp").string());
    // Starts at the opposite of the expected value, so that the comparison cannot pass unless the
    // read filled it in. The same holds for copy below.
    uint32_t eject = 0;
    EXPECT_TRUE(Key("Settings\\Output").ReadDwordHKCU("AutoEject", eject));
    EXPECT_EQ(eject, 1u);
    // These settings live in the store alone; the controller is not told about them.
    EXPECT_EQ(config.Take(), Calls{});

    auto import = Open<CBWPropFileImportPage>();
    EXPECT_TRUE(Get<QCheckBox>(*import, 1252)->isChecked());
    Click(*import, 1252);
    import->OnApply();
    uint32_t copy = 1;
    EXPECT_TRUE(Key("Settings\\Import").ReadDwordHKCU("FileCopy", copy));
    EXPECT_EQ(copy, 0u);
}

} // namespace
