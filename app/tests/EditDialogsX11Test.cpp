// The editing step as a person uses it, on the program's own parts and the X server's own
// pointer and key events, with the program's real message boxes answered by keys: the
// track boundary detection from the Edit menu and from the tool box, the track property
// dialog after the chainer, the preset-name dialog typed into, and Enter on the title
// choice's questions.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"
#include "app/tests/EditDialogX11Support.h"

#include "app/DefaultProgramParts.h"
#include "editing/Editing.h"
#include "editing/chains/CDlgEffectRealtimeChainerSelect.h"
#include "editing/chains/CDlgEffectRealtimeChainerZu.h"
#include "editing/chains/CLDChainOperations.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/dialogs/LookupDialogs.h"
#include "editing/dialogs/OfflineEffectDialogs.h"
#include "editing/dialogs/TrackDialogs.h"
#include "effects/views/CLDViewEffectRealtimeListView.h"
#include "effects/views/EffectStages.h"
#include "model/helpers/CBWRegistry.h"
#include "effects/chain/CEffectChain.h"
#include "model/formats/CEffectDescriptor.h"
#include "editing/commands/CBWCommandController.h"
#include "model/listctrl/CVtkListCtrl.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "platform/ui/CMenuBar.h"
#include "platform/ui/TextCatalogue.h"
#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/testing/XUserInput.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/CQtMessageBoxSink.h"
#include "shell/stage/CStageMenu.h"
#include "shell/stage/CZuStageCustom.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <QAction>
#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuRect;

constexpr int kRate = 44100;
// Bounds a loaded two-core machine meets: a detection of a minute of sound, a dialog.
constexpr int kLongWaitMs = 60000;
constexpr int kWaitMs = 20000;

using edittest::Shot;

// The text a message box shows.
std::string BoxText(QWidget& box)
{
    std::string text;
    for (QLabel* label : box.findChildren<QLabel*>())
        if (!label->text().isEmpty())
            text += label->text().toStdString();
    return text;
}

// Answers the program's message boxes while a click's command runs its own modal loops:
// a timer looks for a box, notes its text, photographs it and presses the key of the
// answer on it, as a person reads a box and presses Enter.
class BoxAnswers final {
public:
    BoxAnswers(xuser::XUserInput& input, int key, std::string shotName)
        : m_input(input), m_key(key), m_shot(std::move(shotName))
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }
    std::vector<std::string> texts;

private:
    void Look()
    {
        auto* box = dynamic_cast<CAutoCloseMessageBox*>(xuser::ActiveModal());
        if (box == nullptr || !box->isVisible())
            return;
        if (box != m_seen) {
            m_seen = box;
            texts.push_back(BoxText(*box));
            if (!m_shot.empty() && texts.size() == 1)
                Shot(*box, m_shot);
            m_pressed.invalidate();
        }
        // The key goes where the focus is: only to the box once it is the active window,
        // and again should a press have come before the focus did.
        if (!box->isActiveWindow()) {
            box->activateWindow();
            return;
        }
        if (!m_pressed.isValid() || m_pressed.elapsed() > 1000) {
            m_input.Key(m_key);
            m_pressed.start();
        }
    }
    xuser::XUserInput& m_input;
    int m_key;
    std::string m_shot;
    QTimer m_timer;
    QWidget* m_seen = nullptr;
    QElapsedTimer m_pressed;
};

// The application comes first: the pointer and keys look at the platform it runs on.
// Acts once on a modal dialog of the kind the match picks, from inside the modal loop a
// click's command runs, once the dialog is the active window (keys go to it then).
class WhenModal final {
public:
    WhenModal(std::function<bool(QWidget&)> match, std::function<void(QWidget&)> act)
        : m_match(std::move(match)), m_act(std::move(act))
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }
    bool done = false;

private:
    void Look()
    {
        QWidget* modal = xuser::ActiveModal();
        if (done || modal == nullptr || !modal->isVisible() || !m_match(*modal))
            return;
        if (!modal->isActiveWindow()) {
            modal->activateWindow();
            return;
        }
        done = true;
        m_act(*modal);
    }
    std::function<bool(QWidget&)> m_match;
    std::function<void(QWidget&)> m_act;
    QTimer m_timer;
};

template <class Dialog>
std::function<bool(QWidget&)> Is()
{
    return [](QWidget& w) { return dynamic_cast<Dialog*>(&w) != nullptr; };
}

class EditDialogsX11 : protected platform::ui::uitest::WithApplication, public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        QVLD_XUSER_REQUIRE_OR_SKIP(input);
        UseWorkFolder(sandbox.Root() / "work");
        UseProgramTexts();
        SetStageMenuFile(fs::path(QVLD_DATA_DIR) / "Text" / "QVLDMenu.txt");
        startuptest::AppKey().WriteString("XmlPathRealtimeEffect",
                                          std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDRealtimeEffect.xml", true);
        sessiontest::UseImportFramework(sandbox.Root() / "plugins");
        ASSERT_EQ(catalogue.LoadFile(fs::path(QVLD_DATA_DIR) / "Text" / "QVLDRes.txt"), S_OK);
        realBoxes = std::make_unique<CQtMessageBoxSink>(catalogue, "Marovane Loomdeck");
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        SetStageMenuFile({});
        StartupHostTest::TearDown();
    }

    // Runs the window with the program's real message boxes; whichever way the steps end,
    // the test's own sink comes back, the close question is answered No and the loop ends.
    int RunWithRealBoxes(std::function<void(CBrantwellDlg&)> steps)
    {
        return Run(DefaultProgramParts(), [this, steps = std::move(steps)](CBrantwellDlg& window) {
            CMessageBoxSink* previous = SetMessageBoxSink(realBoxes.get());
            steps(window);
            (void)SetMessageBoxSink(previous);
            messages.answer = IDNO;
            Finish(0);
        });
    }

    // The window on the screen at the size the screenshots use, with a new 44.1 kHz
    // project holding the files, in the editing step.
    void OpenWithSongs(CBrantwellDlg& window, std::vector<std::string> names)
    {
        window.resize(1280, 800);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs)) << "the main window never showed on the X server";
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 16, kRate});
        sessiontest::ImportWithKeys(window, sandbox.Root(), std::move(names));
        Go(stage, "Step2");
        QApplication::processEvents();
    }

    // The centre of a stage item on the screen.
    static QPoint OnScreen(CBrantwellDlg& window, const CZuRect& r, int dx = -1)
    {
        auto* view = window.findChild<platform::ui::stage::CZuStageView*>();
        EXPECT_NE(view, nullptr);
        if (view == nullptr)
            return {};
        CZuStageCustom& stage = window.Stage();
        const double sx = view->width() / static_cast<double>(std::max(1, stage.Width()));
        const double sy = view->height() / static_cast<double>(std::max(1, stage.Height()));
        const double x = dx >= 0 ? r.x + dx : r.x + r.w / 2.0;
        return view->mapToGlobal(QPoint(static_cast<int>(x * sx), static_cast<int>((r.y + r.h / 2.0) * sy)));
    }
    void ClickItem(CBrantwellDlg& window, const char* name)
    {
        CZuItem* item = window.Stage().FindItem(name);
        ASSERT_NE(item, nullptr) << name;
        input.Click(OnScreen(window, item->StageRect()));
    }
    // A click on a line of the play list selects its song.
    void ClickPlayListLine(CBrantwellDlg& window, int line)
    {
        CLDOutputTrackPlayListView* list = sessiontest::PlayListView(window.Stage());
        ASSERT_TRUE(list != nullptr && list->GetLine(line) != nullptr) << "no play list line " << line;
        input.Click(OnScreen(window, list->GetLine(line)->StageRect(), 120));
        ASSERT_TRUE(xuser::WaitUntil(
            [&] {
                auto* select = window.Stage().Controllers().edit->GetSelection();
                const auto tracks = select != nullptr ? select->GetSelectedSegment() : StageIndexList{};
                return tracks.size() == 1 && tracks.front() == line;
            },
            kWaitMs))
            << "the click on line " << line << " selected it";
    }

    // Opens the menu bar's popup titled with the text and clicks through its sub-menus to
    // the item of the command, each at its place on the screen.
    void ChooseFromMenuBar(CBrantwellDlg& window, uint32_t popupTextId, int id)
    {
        platform::ui::CMenuBar* bar = window.MenuBar();
        ASSERT_NE(bar, nullptr);
        const QString title = QString::fromStdString(catalogue.Text(popupTextId));
        const QList<QAction*> tops = bar->Menu()->actions();
        int button = -1;
        for (int i = 0; i < tops.size(); ++i)
            if (tops[i]->text() == title)
                button = i;
        std::string titles;
        for (QAction* top : tops)
            titles += " \"" + top->text().toStdString() + "\"";
        ASSERT_GE(button, 0) << "no popup " << title.toStdString() << " in the menu bar, only" << titles;
        edittest::ChooseFromMenuBarButton(input, window, button, id);
    }

    CMtManager* Song(CBrantwellDlg& window) { return sessiontest::Song(window.Stage()); }
    // The effect catalogue of the tree: the built-ins' names as the chainer lists them.
    static void UseTreeCatalogue(CBrantwellDlg& window)
    {
        window.Stage()
            .FindExtension<CLDEditingExtension>()
            ->GetEditController(window.Stage())
            .GetChainOperations()
            .Catalogue()
            .SetIniFolder(QVLD_DATA_DIR);
    }
    // The play list's sections as the rows show them: start and end frames.
    static std::vector<std::pair<double, double>> Sections(CBrantwellDlg& window)
    {
        std::vector<std::pair<double, double>> out;
        CBwPlayList* list = sessiontest::PlayList(window.Stage());
        int count = 0;
        if (list != nullptr)
            (void)list->GetItemCount(count);
        for (int i = 0; i < count; ++i) {
            double start = 0, end = 0;
            (void)list->GetSectionTimes(i, start, end);
            out.emplace_back(start, end);
        }
        return out;
    }
    std::string Source(const char* name) const { return (sandbox.Root() / name).string(); }

    xuser::XUserInput input;
    platform::ui::CTextCatalogue catalogue;
    std::unique_ptr<CQtMessageBoxSink> realBoxes;
};

// --- Track boundary detection ----------------------------------------------------------

// Three 6-second tones (440, 660, 880 Hz, half scale) with `pause` frames of digital
// silence between them.
constexpr int kTone = 6 * kRate;
constexpr int kPause = 3 * kRate;
constexpr int kShortPause = 2 * kRate;
std::function<double(int64_t, int)> Programme(int pause)
{
    return [pause](int64_t f, int) {
        const int64_t period = kTone + pause;
        const int64_t piece = f / period;
        const int64_t into = f % period;
        if (into >= kTone)
            return 0.0;
        return 0.5 * std::sin(2 * 3.141592653589793 * (440.0 + 220.0 * static_cast<double>(piece)) *
                              static_cast<double>(into) / kRate);
    };
}

class BoundaryDetectionX11 : public EditDialogsX11 {
protected:
    void SetUp() override
    {
        EditDialogsX11::SetUp();
        if (IsSkipped())
            return;
        pooltest::WriteWave(Source("close.wav"), 2, 16, kRate, 3 * kTone + 2 * kShortPause, Programme(kShortPause));
        pooltest::WriteWave(Source("tones.wav"), 2, 16, kRate, 3 * kTone + 2 * kPause, Programme(kPause));
    }

    // Each way of starting the detection, given on the open window.
    enum class Place { EditMenu, ToolBox };
    void Detect(CBrantwellDlg& window, Place place)
    {
        if (place == Place::EditMenu) {
            ASSERT_NO_FATAL_FAILURE(ChooseFromMenuBar(window, 32002, 32800));
            return;
        }
        CZuItem* box = window.Stage().FindItem("ToolBox");
        ASSERT_NE(box, nullptr);
        if (!box->IsVisible())
            ClickItem(window, "ShowToolBoxOnStep2Hint2");
        ASSERT_TRUE(xuser::WaitUntil([&] { return box->IsVisible(); }, kWaitMs)) << "the tool box did not open";
        xuser::Settle(400); // its fade-in
        Shot(window, "ToolBoxDetect");
        ClickItem(window, "AutoMarkingOnToolBox");
    }

    // The detection on both programmes from one place: the close one's 2-second pauses
    // divide nothing and a box says so; the other is divided half a second (the
    // detector's pre-roll) before its second and third tones, and no box appears.
    void DetectFrom(Place place, const char* shot)
    {
        bool checked = false;
        const int code = RunWithRealBoxes([&](CBrantwellDlg& window) {
            ASSERT_NO_FATAL_FAILURE(OpenWithSongs(window, {"close.wav", "tones.wav"}));
            ASSERT_EQ(Sections(window).size(), 2u);
            CLDEditingExtension* editing = window.Stage().FindExtension<CLDEditingExtension>();
            ASSERT_NE(editing, nullptr);
            CBWCommandController& history = editing->GetCommandController();

            const std::string none = catalogue.Text(6018);
            ASSERT_FALSE(none.empty());
            {
                BoxAnswers answers(input, Qt::Key_Return, shot);
                ASSERT_NO_FATAL_FAILURE(ClickPlayListLine(window, 0));
                ASSERT_NO_FATAL_FAILURE(Detect(window, place));
                ASSERT_TRUE(xuser::WaitUntil([&] { return !answers.texts.empty(); }, kLongWaitMs))
                    << "no message came within " << kLongWaitMs << " ms of the detection on pauses of 2 s";
                ASSERT_TRUE(xuser::WaitUntil([&] { return xuser::ActiveModal() == nullptr; }, kWaitMs))
                    << "the message or the progress stayed open";
                EXPECT_EQ(answers.texts, std::vector<std::string>{none});
            }
            EXPECT_EQ(Song(window)->GetElement(0, 0)->GetTrackBoundaryCount(), 0);
            EXPECT_EQ(Sections(window).size(), 2u);

            const size_t before = history.GetUndoCount();
            BoxAnswers answers(input, Qt::Key_Return, "");
            ASSERT_NO_FATAL_FAILURE(ClickPlayListLine(window, 1));
            ASSERT_NO_FATAL_FAILURE(Detect(window, place));
            ASSERT_TRUE(xuser::WaitUntil([&] { return history.GetUndoCount() == before + 1 && !xuser::ActiveModal(); },
                                         kLongWaitMs))
                << "the detection on the tones ended as one edit within " << kLongWaitMs << " ms";
            CMtSoundElement* element = Song(window)->GetElement(1, 0);
            ASSERT_NE(element, nullptr);
            ASSERT_EQ(element->GetTrackBoundaryCount(), 2);
            // Tone k + 1 starts (k + 1) (tone + pause) into the song; the boundary lies the
            // pre-roll before it, less the level window's 11 frames at most.
            const double start = element->GetStart();
            for (int b = 0; b < 2; ++b) {
                const double at = start + (b + 1) * (kTone + kPause) - 0.5 * kRate;
                EXPECT_NEAR(element->GetTrackBoundary(b), at, 16) << "boundary " << b;
            }
            const auto sections = Sections(window);
            ASSERT_EQ(sections.size(), 4u) << "the play list shows the two new tracks";
            EXPECT_EQ(sections[2].first, element->GetTrackBoundary(0) + 1);
            EXPECT_EQ(sections[3].first, element->GetTrackBoundary(1) + 1);
            EXPECT_TRUE(answers.texts.empty()) << "a message came although boundaries were found: "
                                               << answers.texts.front();
            Shot(window, std::string(shot) + "Divided");
            checked = true;
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(checked);
    }
};

TEST_F(BoundaryDetectionX11, FromTheEditMenuDividesAtTheSilencesAndSaysWhenItFindsNone)
{
    DetectFrom(Place::EditMenu, "DetectNoneFromMenu");
}

TEST_F(BoundaryDetectionX11, FromTheToolBoxDividesAtTheSilencesAndSaysWhenItFindsNone)
{
    DetectFrom(Place::ToolBox, "DetectNoneFromToolBox");
}

// --- Track properties ------------------------------------------------------------------

// A chain of built-in units (kinds of the effect descriptor), the i-th bypassed where
// the flag says so.
std::unique_ptr<CEffectChain> ChainOf(const std::vector<std::pair<int, bool>>& units)
{
    auto chain = std::make_unique<CEffectChain>("Quenvar Corporation", "Marovane Loomdeck", 1);
    for (const auto& [kind, bypassed] : units) {
        std::unique_ptr<CEffectUnit> unit = chain->CreateEffectUnit(kind);
        EXPECT_TRUE(unit != nullptr && SUCCEEDED(unit->Open(nullptr, kind, 0, nullptr, 65536, kRate))) << kind;
        if (!unit)
            return chain;
        (void)unit->SetBypass(bypassed ? 1 : 0);
        int index = -1;
        EXPECT_EQ(chain->AddUnit(std::move(unit), &index), S_OK);
    }
    (void)chain->ResetPins();
    return chain;
}

// The rows of the property dialog's effect list: name and state.
std::vector<std::pair<std::string, std::string>> EffectRows(QWidget& dialog)
{
    std::vector<std::pair<std::string, std::string>> rows;
    auto* list = dialog.findChild<QTableWidget*>();
    if (list == nullptr)
        return rows;
    for (int r = 0; r < list->rowCount(); ++r)
        rows.emplace_back(list->item(r, 0) != nullptr ? list->item(r, 0)->text().toStdString() : "",
                          list->item(r, 1) != nullptr ? list->item(r, 1)->text().toStdString() : "");
    return rows;
}

// Two songs with chains of their own: the first an equalizer and an inflator, the second
// a bypassed restorer in a chain that is bypassed as a whole. The first is opened in the
// chainer from the Edit menu and left with Escape; then the second's property dialog, from
// the Edit menu, lists the second's own unit as bypassed, and the first's lists its two
// units as on. The bypassed chain counts as off, the other as on.
TEST_F(EditDialogsX11, ThePropertyDialogListsTheUnitsOfItsOwnTrackAfterAnotherWasOpenedInTheChainer)
{
    pooltest::WriteTone(Source("a.wav"), 2, 16, kRate, 5 * kRate);
    pooltest::WriteTone(Source("b.wav"), 2, 16, kRate, 4 * kRate);
    bool checked = false;
    const int code = RunWithRealBoxes([&](CBrantwellDlg& window) {
        ASSERT_NO_FATAL_FAILURE(OpenWithSongs(window, {"a.wav", "b.wav"}));
        CMtManager* song = Song(window);
        ASSERT_EQ(song->GetEditTrackCount(), 2);
        std::unique_ptr<CEffectChain> first =
            ChainOf({{CEffectDescriptor::kKindStereoEq, false}, {CEffectDescriptor::kKindInflator, false}});
        std::unique_ptr<CEffectChain> second = ChainOf({{CEffectDescriptor::kKindRestorer, true}});
        ASSERT_EQ(second->SetBypass(1), S_OK);
        song->GetElement(0, 0)->SetEffect(std::move(first));
        song->GetElement(1, 0)->SetEffect(std::move(second));
        UseTreeCatalogue(window);
        const std::string on = catalogue.Text(7007), bypassed = catalogue.Text(7008);
        ASSERT_FALSE(on.empty());
        ASSERT_FALSE(bypassed.empty());

        // The first song in the chainer from the Edit menu, left as it was.
        ASSERT_NO_FATAL_FAILURE(ClickPlayListLine(window, 0));
        {
            WhenModal chainer(Is<CDlgEffectRealtimeChainerZu>(), [&](QWidget& d) {
                Shot(d, "ChainerOfTheFirstSong");
                input.Key(Qt::Key_Escape);
            });
            ASSERT_NO_FATAL_FAILURE(ChooseFromMenuBar(window, 32002, 32804));
            ASSERT_TRUE(xuser::WaitUntil([&] { return chainer.done && xuser::ActiveModal() == nullptr; }, kWaitMs))
                << "the chainer opened and closed with Escape";
        }

        // Each song's property dialog from the Edit menu, read and left with Escape.
        const auto properties = [&](int line) {
            std::vector<std::pair<std::string, std::string>> rows;
            [&] {
                ASSERT_NO_FATAL_FAILURE(ClickPlayListLine(window, line));
                WhenModal dialog(Is<CDlgSongPropSingle>(), [&](QWidget& d) {
                    rows = EffectRows(d);
                    Shot(d, "TrackProperties" + std::to_string(line + 1));
                    input.Key(Qt::Key_Escape);
                });
                ASSERT_NO_FATAL_FAILURE(ChooseFromMenuBar(window, 32002, 32812));
                ASSERT_TRUE(xuser::WaitUntil([&] { return dialog.done && xuser::ActiveModal() == nullptr; }, kWaitMs))
                    << "the property dialog of song " << line + 1 << " opened and closed with Escape";
            }();
            return rows;
        };
        using Rows = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(properties(1), (Rows{{"Noise Restorer", bypassed}}));
        EXPECT_EQ(properties(0), (Rows{{"Stereo Equalizer", on}, {"Inflator", on}}));

        CLDControllerEdit* edit = window.Stage().FindExtension<CLDEditingExtension>()->FindEditController();
        ASSERT_NE(edit, nullptr);
        bool firstOn = false, secondOn = true;
        EXPECT_EQ(edit->IsTrackEffectOn(0, &firstOn), S_OK);
        EXPECT_EQ(edit->IsTrackEffectOn(1, &secondOn), S_OK);
        EXPECT_TRUE(firstOn);
        EXPECT_FALSE(secondOn) << "the second song's chain is bypassed";
        std::string text;
        ASSERT_EQ(edit->GetTrackEffectText(1, text), S_OK);
        EXPECT_NE(text.find(catalogue.Text(6026)), std::string::npos) << text << ": all units of the second bypassed";
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// --- Preset names and the title choice's questions ---------------------------------------

// The centre of an item of a dialog's own stage on the screen.
QPoint OnDialogScreen(QWidget& dialog, CZuItem* item)
{
    auto* host = dynamic_cast<effectviews::IEffectStageHost*>(&dialog);
    platform::ui::stage::CZuStage* stage = host != nullptr ? host->GetStage() : nullptr;
    auto* view = dialog.findChild<platform::ui::stage::CZuStageView*>();
    EXPECT_TRUE(stage != nullptr && view != nullptr && item != nullptr);
    if (stage == nullptr || view == nullptr || item == nullptr)
        return {};
    const CZuRect r = item->StageRect();
    const double sx = view->width() / static_cast<double>(std::max(1, stage->Width()));
    const double sy = view->height() / static_cast<double>(std::max(1, stage->Height()));
    return view->mapToGlobal(QPoint(static_cast<int>((r.x + r.w / 2.0) * sx), static_cast<int>((r.y + r.h / 2.0) * sy)));
}
QPoint OnDialogScreen(QWidget& dialog, const char* name)
{
    auto* host = dynamic_cast<effectviews::IEffectStageHost*>(&dialog);
    platform::ui::stage::CZuStage* stage = host != nullptr ? host->GetStage() : nullptr;
    CZuItem* item = stage != nullptr ? stage->FindItem(name) : nullptr;
    EXPECT_NE(item, nullptr) << name;
    return OnDialogScreen(dialog, item);
}

// The chainer's Save asks for the preset's name in the preset-name dialog: a name of
// spaces leaves OK greyed; a typed name keeps its leading spaces and loses its trailing
// ones, and Enter saves the chain under it.
TEST_F(EditDialogsX11, APresetNameIsTypedInThePresetNameDialogWithItsLeadingSpacesAndNeverAllSpaces)
{
    pooltest::WriteTone(Source("a.wav"), 2, 16, kRate, 5 * kRate);
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    const fs::path presets = sandbox.Root() / "chain-presets";
    fs::create_directories(presets);
    settings.WriteString("SpecialChainPreset", presets.string(), true);
    bool checked = false;
    const int code = RunWithRealBoxes([&](CBrantwellDlg& window) {
        ASSERT_NO_FATAL_FAILURE(OpenWithSongs(window, {"a.wav"}));
        Song(window)->GetElement(0, 0)->SetEffect(ChainOf({{CEffectDescriptor::kKindStereoEq, false}}));
        ASSERT_NO_FATAL_FAILURE(ClickPlayListLine(window, 0));

        bool greyedForSpaces = false, enabledForName = false;
        std::string typed;
        WhenModal ask(Is<CDlgEffectRealtimeAskPreset>(), [&](QWidget& d) {
            auto& dialog = dynamic_cast<CDlgEffectRealtimeAskPreset&>(d);
            Shot(dialog, "PresetName");
            input.Type("   ");
            if (!xuser::WaitUntil([&] { return dialog.Edit()->text() == "   "; }, kWaitMs))
                ADD_FAILURE() << "the three spaces did not reach the name";
            greyedForSpaces = !dialog.OkButton()->isEnabled();
            input.Type("Live  ");
            if (!xuser::WaitUntil([&] { return dialog.Edit()->text() == "   Live  "; }, kWaitMs))
                ADD_FAILURE() << "the name did not reach the edit";
            enabledForName = dialog.OkButton()->isEnabled();
            typed = dialog.Edit()->text().toStdString();
            input.Key(Qt::Key_Return);
        });
        WhenModal chainer(Is<CDlgEffectRealtimeChainerZu>(), [&](QWidget& d) {
            Shot(d, "ChainerSave");
            input.Click(OnDialogScreen(d, "ViewEffectRealtimeSaveButton"));
        });
        WhenModal leave([&](QWidget& w) { return ask.done && dynamic_cast<CDlgEffectRealtimeChainerZu*>(&w); },
                        [&](QWidget&) { input.Key(Qt::Key_Escape); });
        ASSERT_NO_FATAL_FAILURE(ChooseFromMenuBar(window, 32002, 32804));
        ASSERT_TRUE(xuser::WaitUntil([&] { return leave.done && xuser::ActiveModal() == nullptr; }, kLongWaitMs))
            << "the chainer opened, asked for a name and closed; asked: " << ask.done;
        EXPECT_TRUE(greyedForSpaces) << "OK was offered for a name of spaces";
        EXPECT_TRUE(enabledForName);
        EXPECT_EQ(typed, "   Live  ");

        CLDControllerEdit* edit = window.Stage().FindExtension<CLDEditingExtension>()->FindEditController();
        CLDControllerEdit::Texts names;
        ASSERT_EQ(edit->LoadChainPresetNames(names, 0), S_OK);
        EXPECT_NE(std::find(names.begin(), names.end(), "   Live"), names.end())
            << "the preset keeps its leading spaces and loses the trailing ones";
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// --- The effect choice of a unit slot ----------------------------------------------------

// The kinds of the units of the first song's chain, in slot order.
std::vector<int> UnitKinds(CMtManager* song)
{
    std::vector<int> kinds;
    CMtSoundElement* element = song != nullptr ? song->GetElement(0, 0) : nullptr;
    auto* chain = element != nullptr ? dynamic_cast<CEffectChain*>(element->GetEffect()) : nullptr;
    for (int i = 0; chain != nullptr && i < chain->GetUnitCount(); ++i) {
        IMtEffectUnit* unit = chain->GetUnit(i);
        kinds.push_back(unit != nullptr && unit->GetDescriptor() != nullptr ? unit->GetDescriptor()->m_nKind : -1);
    }
    return kinds;
}

// The Choose button of a slot of the chainer.
CZuItem* ChooseButton(QWidget& chainer, int slot)
{
    auto* host = dynamic_cast<effectviews::IEffectStageHost*>(&chainer);
    platform::ui::stage::CZuStage* stage = host != nullptr ? host->GetStage() : nullptr;
    auto* units = stage != nullptr ? dynamic_cast<effectviews::CLDViewEffectRealtimeListView*>(
                                         stage->FindItem("ViewEffectRealtimeListView"))
                                   : nullptr;
    effectviews::CLDViewEffectRealtimeListViewElement* element = units != nullptr ? units->GetElement(slot) : nullptr;
    return element != nullptr ? element->SearchChildCItem("SelectRealtimeEffect", "", false) : nullptr;
}

// A point of a row of the choice list on the screen: `dx` pixels from the row's left.
QPoint OnRow(CVtkListCtrl& list, int row, int dx)
{
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    return list.viewport()->mapToGlobal(QPoint(rect.left() + dx, rect.center().y()));
}

// The row of the choice list that shows the text, -1 for none.
int RowOf(CVtkListCtrl& list, const QString& text)
{
    for (int row = 0; row < list.GetItemCount(); ++row)
        if (list.GetItemText(row, 0) == text)
            return row;
    return -1;
}

// The first song's empty slot 1, chosen twice from the chainer (Edit menu), as a person
// chooses: in the choice dialog a click on the special group's icon closes it (its
// effects' rows go) and a click on its name does not, a double click on the name opens it
// again, a double click closes the VST group; a click on "Inflator" and Return put the
// inflator into the slot. The second choice shows the VST group closed as it was left,
// and a double click on the no-effect row empties the slot again.
TEST_F(EditDialogsX11, AUnitSlotsEffectIsChosenFromTheGroupsOfTheChoiceList)
{
    pooltest::WriteTone(Source("a.wav"), 2, 16, kRate, 5 * kRate);
    // The dialogs' texts from the program's text file, as the installed program reads them.
    effectviews::SetViewTextSource([this](uint32_t id) { return catalogue.Text(id); });
    bool checked = false;
    const int code = RunWithRealBoxes([&](CBrantwellDlg& window) {
        ASSERT_NO_FATAL_FAILURE(OpenWithSongs(window, {"a.wav"}));
        UseTreeCatalogue(window);
        ASSERT_TRUE(UnitKinds(Song(window)).empty());
        ASSERT_NO_FATAL_FAILURE(ClickPlayListLine(window, 0));

        struct Seen {
            bool closedByIcon = false, keptByName = false, openedByDoubleClick = false, vstClosed = false,
                 okForEffect = false, vstRemembered = false, specialOpen = false;
            int specials = 0;
        } seen;
        std::vector<int> afterFirst;
        bool firstDone = false, secondDone = false;
        const auto chooseSlot = [&](QWidget& chainer) {
            CZuItem* choose = ChooseButton(chainer, 0);
            ASSERT_NE(choose, nullptr) << "the chainer has no Choose button on slot 1";
            input.Click(OnDialogScreen(chainer, choose));
        };
        WhenModal chainer(Is<CDlgEffectRealtimeChainerZu>(), [&](QWidget& d) { chooseSlot(d); });
        WhenModal first(Is<CDlgEffectRealtimeChainerSelect>(), [&](QWidget& d) {
            auto& dialog = dynamic_cast<CDlgEffectRealtimeChainerSelect&>(d);
            CVtkListCtrl& list = *dialog.List();
            Shot(dialog, "EffectChoice");
            EXPECT_EQ(list.GetItemText(0, 0).toStdString(), catalogue.Text(7002)) << "the no-effect row comes first";
            CVtkRowRecord* special = dialog.GroupRow(1);
            CVtkRowRecord* vst = dialog.GroupRow(2);
            if (special == nullptr || vst == nullptr) {
                ADD_FAILURE() << "no special or VST group";
                return;
            }
            seen.specials = static_cast<int>(special->children.size());
            const int rows = list.GetItemCount();
            const int specialRow = list.FindItem(special);
            input.Click(OnRow(list, specialRow, 8));
            seen.closedByIcon = xuser::WaitUntil(
                [&] { return !special->expanded && list.GetItemCount() == rows - seen.specials; }, kWaitMs);
            Shot(dialog, "EffectChoiceSpecialClosed");
            // The click on the name has come when the list has told its owner of it.
            int clicks = 0;
            const QMetaObject::Connection counting =
                QObject::connect(&list, &CVtkListCtrlBase::Clicked, [&clicks](int, QPoint) { ++clicks; });
            input.Click(OnRow(list, specialRow, 60));
            const bool clicked = xuser::WaitUntil([&] { return clicks > 0; }, kWaitMs);
            QObject::disconnect(counting);
            EXPECT_TRUE(clicked) << "the click on the special group's name never reached the list";
            seen.keptByName = !special->expanded && list.GetItemCount() == rows - seen.specials &&
                              !dialog.OkButton()->isEnabled();
            input.DoubleClick(OnRow(list, specialRow, 60));
            seen.openedByDoubleClick =
                xuser::WaitUntil([&] { return special->expanded && list.GetItemCount() == rows; }, kWaitMs);
            input.DoubleClick(OnRow(list, list.FindItem(vst), 60));
            seen.vstClosed = xuser::WaitUntil([&] { return !vst->expanded; }, kWaitMs);
            const int inflator = RowOf(list, "Inflator");
            if (inflator < 0) {
                ADD_FAILURE() << "no Inflator row";
                return;
            }
            input.Click(OnRow(list, inflator, 60));
            seen.okForEffect = xuser::WaitUntil([&] { return dialog.OkButton()->isEnabled(); }, kWaitMs);
            input.Key(Qt::Key_Return);
        });
        WhenModal again([&](QWidget& w) { return first.done && dynamic_cast<CDlgEffectRealtimeChainerZu*>(&w); },
                        [&](QWidget& d) {
                            afterFirst = UnitKinds(Song(window));
                            firstDone = true;
                            chooseSlot(d);
                        });
        WhenModal second([&](QWidget& w) { return firstDone && dynamic_cast<CDlgEffectRealtimeChainerSelect*>(&w); },
                         [&](QWidget& d) {
                             auto& dialog = dynamic_cast<CDlgEffectRealtimeChainerSelect&>(d);
                             seen.vstRemembered = dialog.GroupRow(2) != nullptr && !dialog.GroupRow(2)->expanded;
                             seen.specialOpen = dialog.GroupRow(1) != nullptr && dialog.GroupRow(1)->expanded;
                             Shot(dialog, "EffectChoiceRemembered");
                             input.DoubleClick(OnRow(*dialog.List(), 0, 60));
                             secondDone = true;
                         });
        WhenModal leave([&](QWidget& w) { return secondDone && dynamic_cast<CDlgEffectRealtimeChainerZu*>(&w); },
                        [&](QWidget&) { input.Key(Qt::Key_Escape); });
        ASSERT_NO_FATAL_FAILURE(ChooseFromMenuBar(window, 32002, 32804));
        ASSERT_TRUE(xuser::WaitUntil([&] { return leave.done && xuser::ActiveModal() == nullptr; }, kLongWaitMs))
            << "the chainer and the two choices came and went; first: " << first.done << ", again: " << again.done
            << ", second: " << second.done;

        EXPECT_GE(seen.specials, 4) << "the built-in effects under the special group";
        EXPECT_TRUE(seen.closedByIcon) << "a click on the group's icon closed it";
        EXPECT_TRUE(seen.keptByName) << "a click on the group's name leaves it closed, OK greyed";
        EXPECT_TRUE(seen.openedByDoubleClick);
        EXPECT_TRUE(seen.vstClosed);
        EXPECT_TRUE(seen.okForEffect);
        EXPECT_EQ(afterFirst, (std::vector<int>{CEffectDescriptor::kKindInflator}));
        EXPECT_TRUE(seen.vstRemembered) << "the VST group shows closed as it was left";
        EXPECT_TRUE(seen.specialOpen);
        EXPECT_TRUE(UnitKinds(Song(window)).empty()) << "the no-effect row emptied the slot";
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Effect\\Select");
        std::string open;
        EXPECT_TRUE(settings.ReadString("OpenVST", open) && open == "0") << open;
        checked = true;
    });
    effectviews::SetViewTextSource({});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The title choice asks before OK and before Cancel with No as the default button: Enter
// on either question keeps the dialog open with the title the user chose.
TEST_F(EditDialogsX11, EnterOnTheTitleChoicesQuestionsKeepsTheChoice)
{
    CMessageBoxSink* previous = SetMessageBoxSink(realBoxes.get());
    CDlgSelectTrackTitle dialog;
    CDlgSelectTrackTitle::Entry entry;
    entry.track = 2;
    entry.count = 2;
    entry.titles = {"First Light", "Second Wind"};
    entry.artists = {"Ensemble", "Ensemble"};
    entry.genres = {"Classical", "Classical"};
    entry.albums = {"Live", "Live"};
    dialog.AddEntry(entry);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kWaitMs)) << "the title choice never showed";
    dialog.activateWindow();
    ASSERT_TRUE(xuser::WaitUntil([&] { return dialog.isActiveWindow(); }, kWaitMs)) << "the dialog never took the focus";
    QListWidget& candidates = dialog.CandidateList();
    ASSERT_EQ(candidates.count(), 3);
    input.Click(candidates.viewport()->mapToGlobal(candidates.visualItemRect(candidates.item(1)).center()));
    ASSERT_TRUE(xuser::WaitUntil([&] { return candidates.currentRow() == 1; }, kWaitMs)) << "the click chose no title";
    Shot(dialog, "TitleChoice");

    struct Ask {
        const char* how;
        uint32_t question;
    };
    for (const Ask ask : {Ask{"OK", 6039}, Ask{"Escape", 6038}}) {
        SCOPED_TRACE(ask.how);
        BoxAnswers answers(input, Qt::Key_Return, std::string("TitleChoiceQuestion") + ask.how);
        if (std::string(ask.how) == "OK") {
            QPushButton* ok = nullptr;
            for (QPushButton* button : dialog.findChildren<QPushButton*>())
                if (button->text().remove('&') == "OK")
                    ok = button;
            ASSERT_NE(ok, nullptr);
            input.ClickWidget(ok);
        } else {
            dialog.activateWindow();
            ASSERT_TRUE(xuser::WaitUntil([&] { return dialog.isActiveWindow(); }, kWaitMs));
            input.Key(Qt::Key_Escape);
        }
        ASSERT_TRUE(xuser::WaitUntil([&] { return !answers.texts.empty() && xuser::ActiveModal() != nullptr &&
                                                  dynamic_cast<CAutoCloseMessageBox*>(xuser::ActiveModal()) == nullptr; },
                                     kWaitMs))
            << "the question came and went";
        EXPECT_EQ(answers.texts, std::vector<std::string>{catalogue.Text(ask.question)});
        EXPECT_TRUE(dialog.isVisible()) << "Enter answered Yes";
        int track = -1;
        std::string title, artist, genre, album;
        dialog.GetChoice(0, &track, &title, &artist, &genre, &album);
        EXPECT_EQ(track, 2);
        EXPECT_EQ(title, "Second Wind");
    }
    dialog.done(QDialog::Rejected);
    (void)SetMessageBoxSink(previous);
}

} // namespace
