/*
 * Opens the DirectSound and ASIO settings pages inside a dialog shaped like the host's, works
 * their controls by numeric id and checks the records that come back. A test fills a fresh record,
 * CreateProperty builds the page from it, and the choices are read through PageRecord, Apply or
 * DestroyProperty. Both modules are process-wide singletons, so the fixtures put fake devices in
 * before a page opens and, in their destructors, close the page first and then take the fakes out.
 * The ASIO tests also share stored settings, which the fixture clears in part. One test runs
 * against a real JACK server, and the screenshots are saved for people to look at, not compared.
 */
#include "driver-modules/asio/AsioPropertySheetDlg.h"
#include "driver-modules/asio/CBWAsioDriverModule.h"
#include "driver-modules/common/DriverResources.h"
#include "driver-modules/directsound/CBWDsDriverModule.h"
#include "driver-modules/directsound/CBWDsSettingsPage.h"
#include "driver-modules/tests/DriverTestSupport.h"
#include "driver-modules/tests/JackTest.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/audio/FakeAudioDevice.h"
#include "platform/text/Utf.h"
#include "platform/ui/Skin.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace drivermodules;

// The folder lies beside the temporary folder, not in it. create_directories accepts a folder that
// already exists, so this can be called for each picture.
std::filesystem::path ScreenshotFolder()
{
    const auto folder = drivertest::TempFolder().parent_path() / "screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

// The result of save is not looked at: a picture that cannot be written does not fail the test. A
// later picture of the same name replaces the earlier one.
void Screenshot(QWidget& widget, const std::string& name)
{
    widget.grab().save(QString::fromStdString((ScreenshotFolder() / (name + ".png")).string()));
}

// The id must belong to a combo box under parent. The cast gives null for another kind of control,
// and the check then names the id.
QComboBox& Combo(const QWidget& parent, int id)
{
    auto* combo = qobject_cast<QComboBox*>(platform::ui::FindControl(parent, id));
    EXPECT_NE(combo, nullptr) << id;
    return *combo;
}

// The host's page area: a dialog with a child area the page goes into.
struct HostSheet : platform::ui::uitest::WithApplication {
    // The program's driver sheet: a fixed dialog with the page area at a fixed place.
    HostSheet()
    {
        area = new QWidget(&dialog);
        dialog.setFixedSize(440, 360);
        // This leaves 12 pixels at the left, top and right (12 + 416 + 12 = 440) and 57 below for
        // the host's own row. The layout checks of the ASIO page depend on this size.
        area->setGeometry(12, 12, 416, 291);
        platform::ui::ApplySkin(dialog);
        // The dialog must be shown, because the Enter and Escape tests take isVisible() as the
        // sign that it was not closed.
        dialog.show();
    }
    // Qt needs the application object before the first widget. The base class is constructed
    // before this member, which keeps that order.
    QDialog dialog;
    QWidget* area = nullptr;
};

// Answers yes to the modules' questions while it is in scope. The answer function is set for the
// whole process, so the destructor takes it out again for the tests that follow.
class AnswerYes {
public:
    AnswerYes() { SetDriverQuestionForTests([](const std::string&) { return true; }); }
    ~AnswerYes() { SetDriverQuestionForTests(nullptr); }
};

// ---- DirectSound ----

class DsSystemForPages final : public ds::IDsSystem {
public:
    std::string GetFilterDriverName() override { return {}; }
    std::optional<std::string> SystemDefaultName(bool) override { return std::nullopt; }
    // The same names as the entries DsPage puts in the module's lists, so both sources agree on
    // the devices.
    void GetMixerDeviceNames(std::vector<std::string>& in, std::vector<std::string>& out) override
    {
        in = {"Studio In"};
        out = {"Main Out", "Surround Out"};
    }
    bool HasChosenDevice(bool) override { return true; }
};

class DsPage : public testing::Test {
protected:
    DsPage()
    {
        // A range reads channels, lowest and highest bits, lowest and highest rate. The query has
        // to be in place before the page opens, as the format list is built from its answers.
        ds::SetDsRangeQuery([](std::string_view name, bool render) -> std::optional<std::vector<ds::DsAudioRange>> {
            if (!render)
                return std::vector<ds::DsAudioRange>{{2, 16, 24, 44100, 96000}};
            // One depth and one rate, so that choosing this device shrinks the format list to a
            // single entry. Its eight channels show up as six on the page.
            if (name.find("Surround") != std::string_view::npos)
                return std::vector<ds::DsAudioRange>{{8, 24, 24, 48000, 48000}};
            return std::vector<ds::DsAudioRange>{{2, 16, 24, 44100, 96000}};
        });
        module.SetSystem(&system);
        module.SetListsFixed(true);
        module.CaptureList().SetEntries({{"in", u"Studio In"}});
        module.RenderList().SetEntries({{"main", u"Main Out"}, {"surround", u"Surround Out"}});
    }
    ~DsPage() override
    {
        // The page goes first, while the fake lists and the host area it sits in still exist. A
        // test may have closed it already, so this can be a second DestroyProperty.
        DriverPropertyRecord sink = drivertest::FreshRecord();
        module.DestroyProperty(sink);
        ds::SetDsRangeQuery({});
        // The module outlives this fixture, so it must let go of the member `system` before that
        // is destroyed.
        module.SetSystem(&ds::AlsaDsSystem());
        module.SetListsFixed(false);
        module.CaptureList().SetEntries({});
        module.RenderList().SetEntries({});
    }

    // The reference is good until DestroyProperty closes the page. ASSERT cannot be used in a
    // function that returns a value, hence the EXPECT.
    ds::CBWDsSettingsPage& Open(DriverPropertyRecord& record)
    {
        module.CreateProperty(sheet.area, 0, 0, record);
        EXPECT_NE(module.Page(), nullptr);
        return *module.Page();
    }

    HostSheet sheet;
    DsSystemForPages system;
    ds::CBWDsDriverModule& module = ds::CBWDsDriverModule::Instance();
};

TEST_F(DsPage, ChangingTheOutputDeviceRebuildsTheFormatList)
{
    DriverPropertyRecord r = drivertest::FreshRecord();
    SetName(r.inputDevice, u"Studio In");
    SetName(r.outputDevice, u"Main Out");
    r.sampleRate = 48000;
    r.bits = 24;
    r.inputChannels = 2;
    r.outputChannels = 2;
    // Three buffers and 1000 frames are chosen because the page does not offer them.
    r.bufferCount = 3;
    r.framesPerBuffer = 1000;
    auto& page = Open(r);
    QComboBox& format = Combo(*sheet.area, 1006);
    EXPECT_EQ(format.count(), 8); // 44.1, 48, 88.2, 96 kHz in 16 and 24 bits
    EXPECT_EQ(format.currentText(), " 48000Hz/ 24bit/IN: 2Channel/OUT: 2Channel");
    // Values not in the lists: the first items.
    EXPECT_EQ(page.PageRecord().bufferCount, 8);
    EXPECT_EQ(page.PageRecord().framesPerBuffer, 10240);
    Screenshot(sheet.dialog, "ds-settings-page");

    // Qt sends the change signal inside setCurrentIndex, so the format list is already rebuilt on
    // the next line with no event loop running.
    Combo(*sheet.area, 1005).setCurrentIndex(1); // Surround Out: 6 channels at 48 kHz, 24 bits
    ASSERT_EQ(format.count(), 1);
    EXPECT_EQ(page.PageRecord().outputChannels, 6);
    EXPECT_EQ(NameOf(page.PageRecord().outputDevice), u"Surround Out");
    // DestroyProperty writes the page's choices into the record it is given. A fresh one shows
    // that the values come from the page and not from the record it was opened with.
    DriverPropertyRecord out = drivertest::FreshRecord();
    module.DestroyProperty(out);
    EXPECT_EQ(out.outputChannels, 6);
    EXPECT_EQ(ds::ReadRequest(out).outputs, 6);
    EXPECT_EQ(out.framesPerBuffer, 10240);
}

TEST_F(DsPage, ResetAfterYesRestoresTheInstalledBufferSettings)
{
    AnswerYes yes;
    DriverPropertyRecord r = drivertest::FreshRecord();
    auto& page = Open(r);
    // Index 3 is two buffers, which differs from the four that the reset restores, so the click
    // has to change something.
    Combo(*sheet.area, 1007).setCurrentIndex(3);
    Combo(*sheet.area, 1008).setCurrentIndex(19);
    EXPECT_EQ(page.PageRecord().bufferCount, 2);
    // click() runs the handler before it returns, question included, so the results can be read
    // directly afterwards.
    qobject_cast<QPushButton*>(platform::ui::FindControl(*sheet.area, 1011))->click();
    EXPECT_EQ(page.PageRecord().bufferCount, 4);
    EXPECT_EQ(page.PageRecord().framesPerBuffer, 4096);
    // The item texts are padded with spaces, and the comparison includes them.
    EXPECT_EQ(Combo(*sheet.area, 1008).currentText(), "  4096 ");
}

// Escape closes a QDialog and Enter presses its default button. Qt passes a key event that a
// widget ignores on to its parent, so the page has to stop both keys before they reach the host's
// dialog.
TEST_F(DsPage, EnterAndEscapeDoNotCloseTheHostsDialog)
{
    DriverPropertyRecord r = drivertest::FreshRecord();
    auto& page = Open(r);
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&page, &press);
        QKeyEvent inCombo(QEvent::KeyPress, key, Qt::NoModifier);
        // The same keys sent to a control inside the page, from where an ignored event climbs
        // through the page.
        QApplication::sendEvent(&Combo(*sheet.area, 1007), &inCombo);
    }
    EXPECT_TRUE(sheet.dialog.isVisible());
}

TEST(DsCapabilities, CellsShowTheWidestChannelConfigurationPerFormat)
{
    // Eight channels are shown as 5.1, the widest configuration in these cells. Cells 0 and 4 stay
    // blank for this range.
    const auto eight = ds::ComputeCapabilities(std::vector<ds::DsAudioRange>{{8, 16, 24, 44100, 96000}});
    const char* expected[8] = {"---", "5.1 ch", "5.1 ch", "5.1 ch", "---", "5.1 ch", "5.1 ch", "5.1 ch"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(ds::CapabilityText(eight[static_cast<size_t>(i)]), expected[i]) << i;
    // An empty list and no list are different answers: the empty list still gives stereo in cells
    // 2 and 3, while nullopt gives 0 in every cell.
    const auto none = ds::ComputeCapabilities(std::vector<ds::DsAudioRange>{});
    const char* stereo[8] = {"---", "---", "Stereo", "Stereo", "---", "---", "---", "---"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(ds::CapabilityText(none[static_cast<size_t>(i)]), stereo[i]) << i;
    for (int32_t cell : ds::ComputeCapabilities(std::nullopt))
        EXPECT_EQ(cell, 0);

    // This test has no fixture that sets up the application, and the dialog below needs one.
    platform::ui::uitest::EnsureApplication();
    ds::SetDsRangeQuery([](std::string_view, bool) -> std::optional<std::vector<ds::DsAudioRange>> {
        return std::vector<ds::DsAudioRange>{{8, 16, 24, 44100, 96000}};
    });
    ds::CDlgDeviceInfo dialog(nullptr, 1, "Surround Out", nullptr);
    // Cleared as soon as the dialog exists, so the dialog has to take its ranges while it is being
    // constructed. It also keeps the query from reaching other tests.
    ds::SetDsRangeQuery({});
    auto* cell = qobject_cast<QLabel*>(platform::ui::FindControl(dialog, 1288));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(), "5.1 ch");
    Screenshot(dialog, "ds-capabilities");
}

// ---- ASIO ----

class AsioPage : public testing::Test {
protected:
    AsioPage()
    {
        using namespace platform::audio;
        const auto add = [&](const char* name, int32_t inputs, int32_t outputs) {
            FakeDeviceConfig config;
            config.inputs = inputs;
            config.outputs = outputs;
            config.mode = FakeSwitchMode::Manual;
            backend->Add(std::make_shared<FakeAudioDevice>(name, config));
        };
        // The input counts lie on different sides of the six slots: eight is more than there are,
        // four fills part of them and one leaves a single slot.
        add("Fake Eight", 8, 2);
        add("Fake Four", 4, 2);
        add("Fake Mono", 1, 2);
        module.Host().AddBackend(backend);
        // Slot names saved by an earlier test would replace the defaults, so all twelve values are
        // removed before a page opens. They may well be absent, which is why the results are
        // dropped.
        CBWRegistry check;
        check.SetKey("Quenvar Corporation", "Marovane Loomdeck",
                     "Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property Input check");
        for (int i = 0; i < 6; ++i) {
            (void)check.DeleteValue("DefaultInCh" + std::to_string(i));
            (void)check.DeleteValue("DefaultOutCh" + std::to_string(i));
        }
    }
    ~AsioPage() override
    {
        // The page is closed before its drivers are taken away. The fixture still holds the
        // backend, so the pointer passed to RemoveBackend is valid.
        DriverPropertyRecord sink = drivertest::FreshRecord();
        module.DestroyProperty(sink);
        module.Host().RemoveBackend(backend.get());
    }

    // One driver serves both directions, so the same name goes into both fields. The 48000 is what
    // the page's rate box is later expected to show.
    asio::AsioPropertySheetDlg& Open(const char16_t* driver)
    {
        DriverPropertyRecord r = drivertest::FreshRecord();
        SetName(r.inputDevice, driver);
        SetName(r.outputDevice, driver);
        r.sampleRate = 48000;
        module.CreateProperty(sheet.area, 0, 0, r);
        EXPECT_NE(module.Page(), nullptr);
        return *module.Page();
    }

    // The six slots of a direction have consecutive ids: inputs start at 3021 and outputs at 3027,
    // so SlotTexts(3027) reads 3027 to 3032.
    std::vector<std::string> SlotTexts(int first) const
    {
        std::vector<std::string> texts;
        for (int id = first; id < first + 6; ++id)
            texts.push_back(Combo(*sheet.area, id).currentText().toStdString());
        return texts;
    }

    HostSheet sheet;
    std::shared_ptr<platform::audio::FakeAudioBackend> backend = std::make_shared<platform::audio::FakeAudioBackend>();
    asio::CBWAsioDriverModule& module = asio::CBWAsioDriverModule::Instance();
};

TEST_F(AsioPage, SlotDefaultsFollowTheDriversChannelCounts)
{
    Open(u"Fake Eight");
    EXPECT_EQ(SlotTexts(3021), (std::vector<std::string>{"In 1", "In 2", "In 3", "In 4", "In 5", "In 6"}));
    // Two outputs fill two slots; the others are empty, and 3029, the third, is disabled as well.
    EXPECT_EQ(SlotTexts(3027), (std::vector<std::string>{"Out 1", "Out 2", "", "", "", ""}));
    EXPECT_FALSE(Combo(*sheet.area, 3029).isEnabled());
    EXPECT_TRUE(Combo(*sheet.area, 3028).isEnabled());
    EXPECT_FALSE(Combo(*sheet.area, 3004).isEnabled());
    EXPECT_EQ(Combo(*sheet.area, 3004).currentText(), "   48000");
    Screenshot(sheet.dialog, "asio-settings-page");
    // The page fits the host's page area: no slot and no button is squeezed below the
    // height its text needs.
    for (int id = 3021; id <= 3032; ++id) {
        const QComboBox& slot = Combo(*sheet.area, id);
        EXPECT_GE(slot.height(), slot.sizeHint().height()) << "slot " << id;
    }
    for (const QPushButton* button : sheet.area->findChildren<QPushButton*>()) {
        EXPECT_GE(button->height(), button->sizeHint().height()) << button->text().toStdString();
        // A button may sit in a nested widget, so its corner is converted to the area's
        // coordinates before the comparison.
        const QRect placed(button->mapTo(sheet.area, QPoint(0, 0)), button->size());
        EXPECT_TRUE(sheet.area->rect().contains(placed)) << button->text().toStdString();
    }

    // Changing the driver on an open page must set the slots anew: nothing of the eight inputs may
    // remain once the driver has one.
    Combo(*sheet.area, 3002).setCurrentIndex(Combo(*sheet.area, 3002).findText("Fake Mono"));
    EXPECT_EQ(SlotTexts(3021), (std::vector<std::string>{"In 1", "", "", "", "", ""}));
    EXPECT_TRUE(Combo(*sheet.area, 3021).isEnabled());
    EXPECT_FALSE(Combo(*sheet.area, 3022).isEnabled());
}

// The defaults do not simply follow the channel count: eight inputs fill six slots, but four
// inputs fill two. Reset is what assigns all four.
TEST_F(AsioPage, FourInputsDefaultToTwoSlotsAndResetAssignsAllFour)
{
    AnswerYes yes;
    auto& page = Open(u"Fake Four");
    EXPECT_EQ(SlotTexts(3021), (std::vector<std::string>{"In 1", "In 2", "", "", "", ""}));
    qobject_cast<QPushButton*>(platform::ui::FindControl(*sheet.area, 1214))->click();
    EXPECT_EQ(SlotTexts(3021), (std::vector<std::string>{"In 1", "In 2", "In 3", "In 4", "", ""}));
    DriverPropertyRecord applied = drivertest::FreshRecord();
    page.Apply(applied);
    // A name takes 32 bytes, so the fourth input name starts 96 bytes after the first.
    EXPECT_EQ(NameSlot(AreaBytes(applied, kDriverAreaInputNames + 3 * 32)), "In 4");
    EXPECT_EQ(AreaGet<int32_t>(applied, kDriverAreaNamesChanged), 1);
    EXPECT_EQ(applied.inputChannels, 4);
}

// The saved names must be written before the page opens, since they decide its first selection.
// Saved as "in 7", the name is shown and applied as "In 7": the match ignores case and the
// driver's own spelling wins.
TEST_F(AsioPage, TheLiveSectionsNamesAreShownAndApplied)
{
    CBWRegistry check;
    check.SetKey("Quenvar Corporation", "Marovane Loomdeck",
                 "Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property Input check");
    (void)check.WriteString("DefaultInCh0", "in 7", false);
    auto& page = Open(u"Fake Eight");
    EXPECT_EQ(Combo(*sheet.area, 3021).currentText(), "In 7");
    // With one value saved, the defaults no longer apply to the others, so the second slot is
    // empty and not "In 2".
    EXPECT_EQ(Combo(*sheet.area, 3022).currentText(), ""); // an absent value selects nothing
    // A change in a slot is saved at once, before Apply. Id 3028 is the second output slot, so it
    // is stored under DefaultOutCh1 and lands 32 bytes into the output names.
    Combo(*sheet.area, 3028).setCurrentIndex(0);
    std::string written;
    EXPECT_TRUE(check.ReadString("DefaultOutCh1", written));
    EXPECT_EQ(written, "Out 1");
    DriverPropertyRecord applied = drivertest::FreshRecord();
    page.Apply(applied);
    EXPECT_EQ(NameSlot(AreaBytes(applied, kDriverAreaInputNames)), "In 7");
    EXPECT_EQ(NameSlot(AreaBytes(applied, kDriverAreaOutputNames + 32)), "Out 1");
    // Key_Enter is the keypad key; the DirectSound test uses Key_Return.
    for (int key : {Qt::Key_Enter, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&page, &press);
    }
    EXPECT_TRUE(sheet.dialog.isVisible());
}

// A JACK server the user started under a name of their own: entered on the page it is
// kept in the settings and its driver is listed and chosen; a name of no running server
// is kept for later and said so; a name that cannot be a server's is refused.
TEST_F(AsioPage, AJackServerOfTheUsersOwnNameIsKeptAndListedOnceItAnswers)
{
    QVLD_JACKD_OR_SKIP(jackd);
    // The process id keeps the names apart when several test processes run at the same time.
    const std::string own = "qvld-own-" + std::to_string(::getpid());
    const std::string absent = "qvld-absent-" + std::to_string(::getpid());
    drivertest::DummyJackServer server(jackd, own, {"-r48000", "-p256", "-C3", "-P2"});
    if (!server.Ready())
        QVLD_JACK_UNAVAILABLE("jackd did not start");
    CBWRegistry asio;
    asio.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\ASIO");
    (void)asio.DeleteValue("JackServerNames");
    (void)asio.DeleteValue("DriverNum");
    // "(none)" tells a missing value from one that is stored but empty.
    const auto stored = [&] {
        std::string text;
        return asio.ReadStringHKCU("JackServerNames", text) ? text : std::string("(none)");
    };

    auto& page = Open(u"Fake Eight");
    auto* name = qobject_cast<QLineEdit*>(platform::ui::FindControl(*sheet.area, 3035));
    ASSERT_NE(name, nullptr);
    QComboBox& drivers = Combo(*sheet.area, 3002);

    struct Case {
        std::string entered;
        std::string kept;     // the stored value after it
        std::string selected; // the driver the page shows after it
        bool noted;
    };
    // The order matters, as each case starts from what the one before it left. The stored names
    // are joined with colons, so "left:right" could not be told from two names and is refused. The
    // spaces around the third name are trimmed: after it the value is the absent name, a colon and
    // the own name.
    const Case cases[] = {
        {"left:right", "(none)", "Fake Eight", true},
        {absent, absent, "Fake Eight", true},
        {"  " + own + " ", absent + ":" + own, "JACK " + own, false},
        {own, absent + ":" + own, "JACK " + own, false}, // kept once only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        name->setFocus();
        name->setText(QString::fromStdString(c.entered));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Enter in the field is what submits the name, and sendEvent returns after it has been
        // handled.
        QApplication::sendEvent(name, &enter);
        EXPECT_EQ(stored(), c.kept);
        EXPECT_EQ(drivers.currentText().toStdString(), c.selected);
        EXPECT_EQ(!page.Note().isEmpty(), c.noted) << page.Note().toStdString();
        // The absent server is kept in the settings but must not appear among the drivers, in any
        // of the cases.
        EXPECT_EQ(drivers.findText(QString::fromStdString("JACK " + absent)), -1);
        if (c.entered == absent)
            Screenshot(sheet.dialog, "asio-settings-page-jack-server-absent");
    }
    EXPECT_TRUE(sheet.dialog.isVisible()) << "Enter in the name closed the host's dialog";
    // The program offers the ASIO inputs by the number of drivers: the three fakes and the server.
    uint32_t count = 0;
    EXPECT_TRUE(asio.ReadDword("DriverNum", count));
    EXPECT_EQ(count, 4u);
    Screenshot(sheet.dialog, "asio-settings-page-own-jack-server");
    // The server's three capture and two playback ports are the driver's channels.
    EXPECT_TRUE(Combo(*sheet.area, 3023).isEnabled());
    EXPECT_FALSE(Combo(*sheet.area, 3024).isEnabled());
    EXPECT_TRUE(Combo(*sheet.area, 3028).isEnabled());
    EXPECT_FALSE(Combo(*sheet.area, 3029).isEnabled());
    DriverPropertyRecord applied = drivertest::FreshRecord();
    page.Apply(applied);
    EXPECT_EQ(NameOf(applied.inputDevice), platform::Utf8ToUtf16("JACK " + own));
    EXPECT_EQ(applied.inputChannels, 3);
    EXPECT_EQ(applied.outputChannels, 2);

    // The page opened again finds the server from the settings alone.
    DriverPropertyRecord sink = drivertest::FreshRecord();
    // Closing the page first makes the next Open build a new one. Its record carries just the
    // driver name and a rate, so the server itself has to be found through the stored names.
    module.DestroyProperty(sink);
    // The temporary string lives until the end of this statement, long enough for Open to copy the
    // name into the record.
    Open(platform::Utf8ToUtf16("JACK " + own).c_str());
    EXPECT_EQ(Combo(*sheet.area, 3002).currentText().toStdString(), "JACK " + own);
}

} // namespace
