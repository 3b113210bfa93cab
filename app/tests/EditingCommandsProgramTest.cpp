// The editing step's commands from the window, on the program's own parts: two songs
// imported with Ctrl+I, the menu ids and keys reaching the edit controller with the
// time line's selection, the rules greying what cannot run now, and every edit going
// through the history (undo, redo, the save point and the close question).

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"

#include "app/CDlgProjectSaveAs.h"
#include "app/DefaultProgramParts.h"
#include "app/import/CDlgImportFile.h"
#include "shell/common/ui/CDlgSingleProgress.h"
#include "editing/Editing.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/controllers/EditNeighbours.h"
#include "editing/dialogs/CLDDlgEffectNormalize.h"
#include "editing/dialogs/CLDDlgFadeInOutSetting.h"
#include "editing/dialogs/CZuItemModal.h"
#include "editing/dialogs/CLDStageSlider.h"
#include "editing/timeline/CLDOutputTrackTimeline.h"
#include "editing/timeline/CLDOutputTrackTimelineViews.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtOutputTrack.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundProcessTarget.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/play/CBwPlayList.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"
#include "platform/ui/CByteLimitEdit.h"
#include "platform/ui/TextCatalogue.h"
#include "platform/ui/stage/CZuStageView.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 44100.0;

CLDOutputTrackTimeline* Timeline(CZuStageCustom& stage)
{
    return dynamic_cast<CLDOutputTrackTimeline*>(stage.FindItem("TrackTimelineEdit", "CLDOutputTrackTimeline"));
}

CLDModelProject* Project(CZuStageCustom& stage)
{
    return dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
}

CMtManager* Song(CZuStageCustom& stage)
{
    CLDModelProject* project = Project(stage);
    return project != nullptr ? project->Model().GetManager() : nullptr;
}

// The song as the user sees it: each edit track's range (seconds), its boundaries and
// fades, then the play list's sections.
std::string Describe(CZuStageCustom& stage)
{
    std::string out;
    CMtManager* song = Song(stage);
    if (song == nullptr)
        return "no song";
    const auto seconds = [](double samples) { return std::to_string(static_cast<int64_t>(samples * 10 / kRate)); };
    for (int i = 0; i < song->GetEditTrackCount(); ++i) {
        CMtSoundElement* element = song->GetElement(i, 0);
        if (element == nullptr)
            continue;
        out += "[" + seconds(element->GetStart()) + "-" + seconds(element->GetEnd());
        for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
            out += " |" + seconds(element->GetTrackBoundary(b));
        if (auto* target = dynamic_cast<CMtSoundProcessTarget*>(element); target != nullptr)
            if (target->GetFadeIn() > 0 || target->GetFadeOut() > 0)
                out += " fade " + seconds(target->GetFadeIn()) + "/" + seconds(target->GetFadeOut());
        out += "]";
    }
    out += " sections";
    CBwPlayList* list = Project(stage)->Model().GetPlayer();
    int count = 0;
    (void)list->GetItemCount(count);
    for (int i = 0; i < count; ++i) {
        double start = 0, end = 0;
        (void)list->GetSectionTimes(i, start, end);
        out += " " + seconds(start) + "-" + seconds(end);
    }
    return out;
}

bool Usable(CZuStageCustom& stage, uint32_t id)
{
    bool enabled = true;
    if (!stage.UpdateEditMenuItem(id, nullptr, enabled) && !stage.UpdatePlayMenuItem(id, nullptr, enabled))
        return true;
    return enabled;
}

void Shot(QWidget& window, const std::string& name)
{
    fs::create_directories(QVLD_SCREENSHOT_DIR);
    EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + name + ".png")));
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where two texts first differ: a stretch of each around that place ("" when they
// agree).
std::string FirstDifference(const std::string& expected, const std::string& actual)
{
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    if (mismatch.first == expected.end() && mismatch.second == actual.end())
        return {};
    const size_t at = static_cast<size_t>(mismatch.first - expected.begin());
    const size_t from = at < 80 ? 0 : at - 80;
    return "at " + std::to_string(at) + "\nexpected: " + expected.substr(from, 200) + "\nactual:   " +
           actual.substr(from, 200);
}

// Answers the modal stage dialogs of a test; the previous runner comes back at the end.
class ModalAnswers final {
public:
    explicit ModalAnswers(CZuItemModal::Runner runner) : m_previous(CZuItemModal::SetRunner(std::move(runner))) {}
    ~ModalAnswers() { (void)CZuItemModal::SetRunner(std::move(m_previous)); }
    ModalAnswers(const ModalAnswers&) = delete;
    ModalAnswers& operator=(const ModalAnswers&) = delete;

private:
    CZuItemModal::Runner m_previous;
};

// The user's answers to the edit controller's own questions: deleting a song with
// boundaries goes ahead; nothing else is asked in these runs.
class Answers final : public IEditDialogs {
public:
    int RunDeleteConfirm(int) override
    {
        ++deleteAsked;
        return IDOK;
    }
    int RunSongPropSingle(CDlgSongPropSingle&) override { return IDCANCEL; }
    int RunSongPropMultiple(CDlgSongPropMultiple&) override { return IDCANCEL; }
    int RunGetSongInfoConfirm(CDlgGetSongInfoConfirm&) override { return IDCANCEL; }
    int RunSelectTrackTitle(CDlgSelectTrackTitle&) override { return IDCANCEL; }
    int RunProgress(int, CEditProgress&, const std::function<HRESULT()>&) override { return IDCANCEL; }
    int deleteAsked = 0;
};

class EditingCommandsTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(work);
        // The program's own texts: undo names, questions and tips as the user reads them.
        UseProgramTexts();
        messages.texts[12004] = "12004 save the changes?";
        // The import reads the songs through the media framework of the sandbox.
        const std::string plugins = (sandbox.Root() / "plugins").string();
        fs::create_directories(plugins);
        CDsAudioConverter::SetManagerSource([plugins](platform::twcs::ITwCsManager** out) {
            *out = platform::MakeCom<platform::twcs::CTwCsManager>(plugins).Detach();
            return S_OK;
        });
        messages.answer = IDYES;
        pooltest::WriteTone(Source("a.wav"), 2, 16, 44100, 5 * 44100);
        pooltest::WriteTone(Source("b.wav"), 2, 16, 44100, 4 * 44100);
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        StartupHostTest::TearDown();
    }
    std::string Source(const char* name) const { return (sandbox.Root() / name).string(); }

    // Ctrl+I with the files chosen in the import dialog once it is up.
    void ImportWithKeys(CBrantwellDlg& window, std::vector<std::string> names)
    {
        sessiontest::ImportWithKeys(window, sandbox.Root(), std::move(names));
    }
    // Saves the new project under the name through the save-as dialog.
    static bool SaveAs(CZuStageCustom& stage, const std::string& name)
    {
        QTimer::singleShot(50, [name] {
            auto* dialog = dynamic_cast<CDlgProjectSaveAs*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no save-as dialog";
                return;
            }
            dialog->NameEdit().setText(QString::fromStdString(name));
            dialog->accept();
        });
        return stage.SaveProjectAs();
    }
    static void Key(CBrantwellDlg& window, QKeyCombination key)
    {
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, key.key(), key.keyboardModifiers());
    }
    // A new project with the two songs, in the editing step, the first row selected
    // and the cursor at 2.5 s.
    void TwoSongs(CBrantwellDlg& window)
    {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 16, 44100});
        ImportWithKeys(window, {"a.wav", "b.wav"});
        Go(stage, "Step2");
        ASSERT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");
        Pick(stage, 0, 2.5);
    }
    static void Pick(CZuStageCustom& stage, int row, double seconds)
    {
        CLDOutputTrackTimeline* timeline = Timeline(stage);
        ASSERT_NE(timeline, nullptr);
        timeline->SelectRow(row, true);
        timeline->FocusRow(row);
        timeline->MoveCursor(seconds * kRate, true);
    }
    int Shown(const std::string& needle) const
    {
        int n = 0;
        for (const auto& box : messages.shown)
            n += box.text.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }

    fs::path work = sandbox.Root() / "work";
};

TEST_F(EditingCommandsTest, MenuIdsAndKeysReachTheEditControllerWithTheSelectionAndTheRulesGreyWhatCannotRun)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        TwoSongs(window);
        ASSERT_NE(stage.Controllers().edit, nullptr) << "the program gives the stage its edit controller";
        CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
        ASSERT_NE(editing, nullptr);

        // First row alone, no boundary, nothing done yet.
        struct Rule {
            uint32_t id;
            bool usable;
        };
        const Rule fresh[] = {{32798, true},  {32800, true},  {32805, true},  {32808, true},  {32811, true},
                              {32812, true},  {32830, true},  {32853, true},  {57642, true},  {32804, true},
                              {32779, true},  {32837, true},  {32797, false}, {32799, false}, {32803, false},
                              {32809, false}, {32816, false}, {32807, false}, {57643, false}, {57644, false},
                              {32852, false}, {32856, false}, {32796, false}};
        for (const Rule& r : fresh)
            EXPECT_EQ(Usable(stage, r.id), r.usable) << "fresh " << r.id;

        // The "Mark" button above the time line adds a boundary at the cursor; Ctrl+Z
        // takes it away.
        auto* mark = stage.FindItem("MarkTimelineOnStep2Hint2", "CZuItemButton");
        ASSERT_NE(mark, nullptr);
        EXPECT_TRUE(mark->IsEnabled());
        stage.Click(*mark);
        QApplication::processEvents();
        EXPECT_EQ(Describe(stage), "[0-50 |25][50-90] sections 0-25 25-50 50-90") << "the Mark button";
        EXPECT_EQ(Timeline(stage)->GetRowCount(), 3);
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");

        // Add a track boundary at the cursor from the menu; Ctrl+Z and Ctrl+Y take it
        // away and bring it back.
        EXPECT_TRUE(stage.OnMenuCommand(32798));
        EXPECT_EQ(Describe(stage), "[0-50 |25][50-90] sections 0-25 25-50 50-90");
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), messages.texts[15003]);
        for (uint32_t id : {32797u, 32799u, 32803u, 32809u, 32816u, 57643u})
            EXPECT_TRUE(Usable(stage, id)) << "with a boundary " << id;
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");
        EXPECT_TRUE(Usable(stage, 57644)) << "redo lights after an undo";
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        EXPECT_EQ(Describe(stage), "[0-50 |25][50-90] sections 0-25 25-50 50-90");

        // The boundary at the selected time goes with 32815; undo brings it back.
        EXPECT_TRUE(stage.OnMenuCommand(32815));
        EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), "[0-50 |25][50-90] sections 0-25 25-50 50-90");

        // Divide at the boundaries of the selected edit track.
        Pick(stage, 0, 1.0);
        EXPECT_TRUE(stage.OnMenuCommand(32797));
        EXPECT_EQ(Describe(stage), "[0-25][25-50][50-90] sections 0-25 25-50 50-90");

        // The divided song's boundary and division go back.
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), "[0-50 |25][50-90] sections 0-25 25-50 50-90");
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");

        // Move the second song one place earlier.
        Pick(stage, 1, 6.0);
        EXPECT_TRUE(Usable(stage, 32807));
        EXPECT_FALSE(Usable(stage, 32808)) << "the last row cannot move later";
        EXPECT_TRUE(Usable(stage, 32856)) << "a later track alone can go to the top";
        const std::string beforeMove = Describe(stage);
        EXPECT_TRUE(stage.OnMenuCommand(32807));
        EXPECT_NE(Describe(stage), beforeMove);
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), messages.texts[15002]);
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), beforeMove);

        // Delete removes the selected song without a boundary at once; Ctrl+Z brings it back.
        const size_t asked = messages.shown.size();
        Pick(stage, 1, 6.0);
        Key(window, QKeyCombination(Qt::Key_Delete));
        EXPECT_EQ(Describe(stage), "[0-50] sections 0-50");
        EXPECT_EQ(messages.shown.size(), asked);
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), messages.texts[15014]);
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");

        // Ctrl+A selects every row; the cursor keys move the current row.
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_A));
        EXPECT_EQ(stage.Controllers().edit->GetSelection()->GetSelectedSegment(), (StageIndexList{0, 1}));
        Pick(stage, 0, 1.0);
        Key(window, QKeyCombination(Qt::Key_Down));
        EXPECT_EQ(editing->GetElementSelectInfo().GetCurrentRow(), 1);
        Key(window, QKeyCombination(Qt::Key_Up));
        EXPECT_EQ(editing->GetElementSelectInfo().GetCurrentRow(), 0);

        // The fade dialog with a one-second fade in, OK: one undoable edit.
        {
            ModalAnswers answers([&](CZuItemModal& dialog) {
                if (auto* slider = dynamic_cast<CLDStageSlider*>(stage.FindItem("SliderFadeIn")))
                    slider->SetPosition(1);
                dialog.Command("SilderPositionChangedFadeIn");
                Shot(window, "Step2FadeDialog");
                dialog.Command("Ok");
            });
            Pick(stage, 1, 6.0);
            EXPECT_TRUE(stage.OnMenuCommand(32830));
        }
        EXPECT_EQ(Describe(stage), "[0-50][50-90 fade 10/0] sections 0-50 50-90");
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), messages.texts[15007]);
        // The fade dialog cancelled changes nothing.
        {
            ModalAnswers answers([](CZuItemModal& dialog) { dialog.Command("Cancel"); });
            const std::string undo = stage.Controllers().edit->GetUndoName();
            Pick(stage, 1, 6.0);
            EXPECT_TRUE(stage.OnMenuCommand(32830));
            Pick(stage, 0, 1.0);
            EXPECT_TRUE(stage.OnMenuCommand(32830));
            EXPECT_EQ(stage.Controllers().edit->GetUndoName(), undo);
        }
        EXPECT_EQ(Describe(stage), "[0-50][50-90 fade 10/0] sections 0-50 50-90");

        // Outside the editing step the step's keys do nothing.
        Go(stage, "Step3");
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step3");
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), "[0-50][50-90 fade 10/0] sections 0-50 50-90");
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(EditingCommandsTest, AVisitToTheProjectStepKeepsTheUnsavedEditsTheirMarkAndTheirUndo)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        TwoSongs(window);
        Pick(stage, 0, 2.5);
        ASSERT_TRUE(stage.OnMenuCommand(32798));
        const std::string edited = Describe(stage);
        EXPECT_EQ(edited, "[0-50 |25][50-90] sections 0-25 25-50 50-90");
        ASSERT_TRUE(stage.IsChanged());

        // To the project step and back, as the step buttons go.
        Go(stage, "Step0");
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step0");
        Go(stage, "Step2");
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step2");
        EXPECT_EQ(Describe(stage), edited);
        EXPECT_TRUE(stage.IsChanged()) << "the edits are still unsaved";
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90") << "the boundary is still undoable";
        // Closing still asks.
        messages.answer = IDCANCEL;
        const int before = Shown("12004");
        EXPECT_FALSE(stage.QueryClose());
        EXPECT_EQ(Shown("12004"), before + 1);
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(EditingCommandsTest, ACancelledDialogKeepsTheChangedMarkAndClosingAsksThenRevertsToTheSavePoint)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        TwoSongs(window);
        EXPECT_TRUE(stage.IsChanged()) << "an import is a change";
        {
            ModalAnswers answers([](CZuItemModal& dialog) { dialog.Command("Cancel"); });
            // The tool box's button, then the menu item.
            stage.Click(*stage.FindItem("FadeInOutOnToolBox"));
            EXPECT_TRUE(stage.OnMenuCommand(32830));
        }
        EXPECT_TRUE(stage.IsChanged()) << "a cancelled dialog leaves the mark";
        // Closing asks; Cancel keeps the window and the project.
        messages.answer = IDCANCEL;
        EXPECT_FALSE(stage.QueryClose());
        EXPECT_EQ(Shown("12004"), 1);
        EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");

        // Saved: no change. An edit after the save point is one; undoing it is none;
        // undoing past the save point is one again.
        ASSERT_TRUE(SaveAs(stage, "Album"));
        EXPECT_FALSE(stage.IsChanged());
        EXPECT_TRUE(stage.OnMenuCommand(32798));
        EXPECT_TRUE(stage.IsChanged());
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_FALSE(stage.IsChanged());
        EXPECT_TRUE(stage.OnMenuCommand(32798));
        stage.SaveProject();
        EXPECT_FALSE(stage.IsChanged());
        const std::string saved = Describe(stage);
        EXPECT_EQ(saved, "[0-50 |25][50-90] sections 0-25 25-50 50-90");
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_TRUE(stage.IsChanged()) << "undone past the save point";
        EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        EXPECT_FALSE(stage.IsChanged()) << "redone to the save point";
        // Undone, then the same boundary again by a new command: the saved command is
        // gone from the history, so the project stays changed.
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        Pick(stage, 0, 2.5);
        EXPECT_TRUE(stage.OnMenuCommand(32798));
        EXPECT_TRUE(stage.IsChanged()) << "a new edit after undoing past the save point";
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");

        // Closing without saving: the model goes back to what the file holds.
        messages.answer = IDNO;
        const int before = Shown("12004");
        EXPECT_TRUE(stage.QueryClose());
        EXPECT_EQ(Shown("12004"), before + 1);
        EXPECT_EQ(Describe(stage), saved);
        EXPECT_FALSE(stage.IsChanged());
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// Where the song's material and its output tracks disagree: two elements over the same
// frames, an output track titled otherwise than its section, or a row of the time line
// that is not the output track of its place. Empty when they agree.
std::string Disagreement(CZuStageCustom& stage)
{
    CMtManager* song = Song(stage);
    std::vector<std::pair<double, double>> ranges;
    for (int t = 0; t < song->GetEditTrackCount(); ++t)
        for (int e = 0; e < song->GetElementCount(t); ++e)
            ranges.emplace_back(song->GetElement(t, e)->GetStart(), song->GetElement(t, e)->GetEnd());
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first <= ranges[i - 1].second)
            return "elements overlap at " + std::to_string(ranges[i].first);
    // An output track that has a title has the title of its play-list section.
    CBwPlayList* list = Project(stage)->Model().GetPlayer();
    for (int i = 0; i < song->GetOutputTrackCount(); ++i) {
        const auto& texts = song->GetSong()->GetOutputTrack(i)->texts;
        const auto title = texts.find("title");
        if (title != texts.end() && title->second != list->GetSectionName(i))
            return "output track " + std::to_string(i) + " is titled \"" + title->second + "\", its section \"" +
                   list->GetSectionName(i) + "\"";
    }
    CLDOutputTrackTimeline* timeline = Timeline(stage);
    if (timeline->GetRowCount() != song->GetOutputTrackCount())
        return std::to_string(timeline->GetRowCount()) + " rows for " + std::to_string(song->GetOutputTrackCount()) +
               " output tracks";
    for (int i = 0; i < timeline->GetRowCount(); ++i) {
        double start = 0, end = 0;
        (void)timeline->GetRowBounds(i, &start, &end);
        if (start != song->GetSong()->GetOutputTrack(i)->start)
            return "row " + std::to_string(i) + " starts at " + std::to_string(start) + ", its track at " +
                   std::to_string(song->GetSong()->GetOutputTrack(i)->start);
    }
    return {};
}

// The song in frames: each edit track's elements with their boundaries, then the
// output tracks and the time line's rows.
std::string Frames(CZuStageCustom& stage)
{
    CMtManager* song = Song(stage);
    const auto frames = [](double t) { return std::to_string(static_cast<int64_t>(t)); };
    std::string out = "elements";
    for (int t = 0; t < song->GetEditTrackCount(); ++t)
        for (int e = 0; e < song->GetElementCount(t); ++e) {
            CMtSoundElement* element = song->GetElement(t, e);
            out += " " + std::to_string(t) + ":" + frames(element->GetStart()) + "-" + frames(element->GetEnd());
            for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
                out += "|" + frames(element->GetTrackBoundary(b));
        }
    out += "\noutput tracks";
    for (int i = 0; i < song->GetOutputTrackCount(); ++i)
        out += " " + frames(song->GetSong()->GetOutputTrack(i)->start) + "-" + frames(song->GetSong()->GetOutputTrack(i)->end);
    out += "\nrows";
    CLDOutputTrackTimeline* timeline = Timeline(stage);
    for (int i = 0; i < timeline->GetRowCount(); ++i) {
        double start = 0, end = 0;
        (void)timeline->GetRowBounds(i, &start, &end);
        out += " " + frames(start) + "-" + frames(end) + (timeline->GetRow(i)->m_bGlued ? "g" : "");
    }
    return out;
}

// A few hundred random edits through the window's menus, keys and item commands, mixed
// with undo and redo; after each the song's material, its output tracks and the time
// line's rows must agree.
class RandomEditsTest : public EditingCommandsTest, public testing::WithParamInterface<unsigned> {
protected:
    void Edit(CBrantwellDlg& window);
};

void RandomEditsTest::Edit(CBrantwellDlg& window)
{
    CZuStageCustom& stage = window.Stage();
    TwoSongs(window);
    CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
    ASSERT_NE(editing, nullptr);
    Answers answers;
    // The controller lets go of the answers however the run ends.
    struct Answering {
        CLDControllerEditImp& controller;
        ~Answering() { controller.SetDialogs(nullptr); }
    } answering{editing->GetEditController(stage)};
    answering.controller.SetDialogs(&answers);
    CBWCommandController& history = editing->GetCommandController();
    ASSERT_TRUE(SaveAs(stage, "Random"));
    const fs::path file = fs::path(stage.GetProjectController().GetProject()->GetFolder()) /
                          stage.GetProjectController().GetProject()->GetFileName();
    const std::string first = ReadFile(file);
    ASSERT_FALSE(first.empty()) << file;

    std::mt19937 random(GetParam());
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(std::max(1, n))); };
    std::map<std::string, int> done;
    std::string trail;
    std::vector<std::pair<std::string, std::string>> states, redone; // before and after each edit
    std::string frames = Frames(stage);
    for (int step = 0; step < 300; ++step) {
        CMtManager* song = Song(stage);
        ASSERT_NE(song, nullptr);
        const int rows = Timeline(stage)->GetRowCount();
        const int row = pick(rows);
        double start = 0, end = 0;
        (void)Timeline(stage)->GetRowBounds(row, &start, &end);
        const double at = (start + (end - start) * (0.1 + 0.8 * pick(100) / 100.0)) / kRate;
        Pick(stage, row, at);
        int element = -1;
        for (int i = 0; i < song->GetEditTrackCount(); ++i)
            if (song->GetElement(i, 0)->GetStart() <= at * kRate && at * kRate < song->GetElement(i, 0)->GetEnd())
                element = i;
        CMtSoundElement* owner = element >= 0 ? song->GetElement(element, 0) : nullptr;
        const size_t before = history.GetUndoCount();
        const std::string state = Describe(stage);
        std::string what;
        switch (pick(21)) {
        case 0:
        case 1:
        case 2:
            what = "add boundary";
            (void)stage.OnMenuCommand(32798);
            break;
        case 3:
            what = "delete boundary";
            if (owner != nullptr && owner->GetTrackBoundaryCount() > 0)
                stage.DispatchCommand({"Edit", "DeleteTB", {}, {element},
                                       {owner->GetTrackBoundary(pick(owner->GetTrackBoundaryCount())), 0.0}});
            break;
        case 4:
        case 5:
            what = "divide";
            (void)stage.OnMenuCommand(32797);
            break;
        case 6:
            what = "delete";
            // One song at least stays, so that the run goes on.
            if (song->GetEditTrackCount() > 1)
                (void)stage.OnMenuCommand(32805);
            break;
        case 17:
            what = "move boundary";
            if (owner != nullptr && owner->GetTrackBoundaryCount() > 0) {
                const double from = owner->GetTrackBoundary(pick(owner->GetTrackBoundaryCount()));
                const double to = owner->GetStart() + (owner->GetEnd() - owner->GetStart()) * pick(100) / 100.0;
                stage.DispatchCommand({"Edit", "MoveTB", {}, {element}, {from, to}});
            }
            break;
        case 18: {
            what = "fade";
            const int in = pick(3);
            const int out = pick(3);
            ModalAnswers fade([&](CZuItemModal& dialog) {
                if (auto* slider = dynamic_cast<CLDStageSlider*>(stage.FindItem("SliderFadeIn")))
                    slider->SetPosition(in);
                dialog.Command("SilderPositionChangedFadeIn");
                if (auto* slider = dynamic_cast<CLDStageSlider*>(stage.FindItem("SliderFadeOut")))
                    slider->SetPosition(out);
                dialog.Command("SilderPositionChangedFadeOut");
                dialog.Command("Ok");
            });
            (void)stage.OnMenuCommand(32830);
            break;
        }
        case 19:
        case 20: {
            // Move Earlier or Later, as the menu offers it for the selection.
            const uint32_t id = pick(2) == 0 ? 32807 : 32808;
            what = id == 32807 ? "move earlier" : "move later";
            if (Usable(stage, id))
                (void)stage.OnMenuCommand(id);
            break;
        }
        case 7:
        case 8:
        case 9:
            what = "title";
            stage.DispatchCommand({"Edit", "ChangePlaylistTrackTitle", {"Take " + std::to_string(step), "", ""}, {row}, {}});
            break;
        default:
            break;
        case 10:
        case 11:
        case 12:
        case 13:
            what = "undo";
            Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
            break;
        case 14:
        case 15:
        case 16:
            what = "redo";
            Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
            break;
        }
        trail += " " + what;
        // The added boundaries reach the time line through posted messages.
        QApplication::processEvents();
        if (history.GetUndoCount() != before)
            ++done[what];
        // Each undo gives back the state before its edit, each redo the state after it.
        if (what == "undo" && history.GetUndoCount() < before) {
            ASSERT_EQ(Describe(stage), states.back().first) << "undo after" << trail;
            redone.push_back({states.back().first, state});
            states.pop_back();
        } else if (what == "redo" && history.GetUndoCount() > before) {
            ASSERT_EQ(Describe(stage), redone.back().second) << "redo after" << trail;
            states.push_back(redone.back());
            redone.pop_back();
        } else if (history.GetUndoCount() > before) {
            states.push_back({state, Describe(stage)});
            redone.clear();
        }
        ASSERT_EQ(stage.IsChanged(), history.GetUndoCount() != 0) << "step " << step << " " << what;
        ASSERT_EQ(Disagreement(stage), "") << "after" << trail << "\nbefore: " << frames << "\nnow: " << Frames(stage);
        frames = Frames(stage);
    }
    // The fixed seeds each reach every kind of edit, which this checks; a seed of a hunt
    // (QVLD_TEST_EDIT_SEEDS) need not, and is checked by its agreements alone.
    if (std::getenv("QVLD_TEST_EDIT_SEEDS") == nullptr) {
        for (const char* what : {"add boundary", "delete boundary", "move boundary", "divide", "delete", "fade",
                                 "title", "move earlier", "move later", "undo", "redo"})
            EXPECT_GT(done[what], 0) << what << " never changed the history";
    }

    // The edits the run left undone are done again first: the last state is the one
    // at the top of the history.
    int guard = 0;
    while (history.GetRedoCount() > 0 && ++guard < 1000) {
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        QApplication::processEvents();
    }
    ASSERT_TRUE(stage.SaveProject());
    const std::string last = ReadFile(file);
    const std::string lastState = Describe(stage);
    while (history.GetUndoCount() > 0 && ++guard < 2000) {
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        QApplication::processEvents();
    }
    EXPECT_EQ(Describe(stage), "[0-50][50-90] sections 0-50 50-90");
    EXPECT_EQ(Disagreement(stage), "") << "all undone\n" << Frames(stage);
    ASSERT_TRUE(stage.SaveProject());
    EXPECT_EQ(FirstDifference(first, ReadFile(file)), "") << "undoing everything gives the first file back";
    while (history.GetRedoCount() > 0 && ++guard < 3000) {
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        QApplication::processEvents();
    }
    EXPECT_EQ(Describe(stage), lastState);
    EXPECT_EQ(Disagreement(stage), "") << "all redone\n" << Frames(stage);
    ASSERT_TRUE(stage.SaveProject());
    EXPECT_EQ(FirstDifference(last, ReadFile(file)), "") << "redoing everything gives the last file";
}

TEST_P(RandomEditsTest, UndoneGiveTheFirstFileBackAndRedoneTheLast)
{
    watchdogMs = 240000;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        Edit(window);
        // A failed step ends the run at once, not at the watchdog.
        Finish(0);
    });
    EXPECT_EQ(code, 0);
}

// The seeds of the runs; QVLD_TEST_EDIT_SEEDS="1-200" runs a range instead, to look for
// new faults (a seed that shows one joins the list once the fault is mended).
// 10: fractional cursor times made boundaries between frames, so a move re-timed the
// output tracks by fractions and their sound by whole frames, and undoing it left two
// elements over the same frames; an imported song's row started one frame early.
// 153: Move Later of a song of three tracks before the last song put it after the last
// in the song, and before it on the time line.
// 262: undoing a boundary's move or deletion divided the output track again as a copy of
// the one before it, so the track after the boundary took that track's title.
std::vector<unsigned> RandomEditSeeds()
{
    std::vector<unsigned> seeds = {10, 153, 262};
    if (const char* range = std::getenv("QVLD_TEST_EDIT_SEEDS")) {
        seeds.clear();
        unsigned a = 0, b = 0;
        if (std::sscanf(range, "%u-%u", &a, &b) == 2)
            for (unsigned s = a; s <= b; ++s)
                seeds.push_back(s);
    }
    return seeds;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomEditsTest, testing::ValuesIn(RandomEditSeeds()),
                         [](const testing::TestParamInfo<unsigned>& info) { return "Seed" + std::to_string(info.param); });

// A redone boundary reaches the time line by a posted notice; a divide right after it,
// before the window has handled any event, still finds the boundary's row there, and the
// rows follow the song through undo and redo of both.
TEST_F(EditingCommandsTest, ADivideRightAfterARedoneBoundaryDividesTheTimeLineAsTheSong)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        TwoSongs(window);
        ASSERT_TRUE(stage.OnMenuCommand(32798));
        QApplication::processEvents();
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        QApplication::processEvents();
        ASSERT_EQ(Timeline(stage)->GetRowCount(), 2);

        // Redo and divide with no event between them.
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        Pick(stage, 0, 1.0);
        ASSERT_TRUE(stage.OnMenuCommand(32797));
        QApplication::processEvents();
        EXPECT_EQ(Describe(stage), "[0-25][25-50][50-90] sections 0-25 25-50 50-90");
        EXPECT_EQ(Disagreement(stage), "") << Frames(stage);
        EXPECT_EQ(Timeline(stage)->GetRowCount(), 3);
        for (int row = 0; row < 3; ++row)
            EXPECT_FALSE(Timeline(stage)->GetRow(row)->m_bGlued) << "row " << row << " is an element of its own";

        // Undo of the divide joins the rows again with the boundary between them; undo
        // of the boundary leaves the two songs; redoing both divides again.
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        QApplication::processEvents();
        EXPECT_EQ(Describe(stage), "[0-50 |25][50-90] sections 0-25 25-50 50-90");
        EXPECT_EQ(Disagreement(stage), "") << Frames(stage);
        ASSERT_EQ(Timeline(stage)->GetRowCount(), 3);
        EXPECT_TRUE(Timeline(stage)->GetRow(1)->m_bGlued) << "the boundary's row continues the first song";
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        QApplication::processEvents();
        EXPECT_EQ(Describe(stage), "[0-25][25-50][50-90] sections 0-25 25-50 50-90");
        EXPECT_EQ(Disagreement(stage), "") << Frames(stage);
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(EditingCommandsTest, ImportDivideFadeNormalizeUndoRedoSaveAndReopenKeepTheEdits)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        TwoSongs(window);
        CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
        ASSERT_NE(editing, nullptr);
        ModalAnswers dialogs([&](CZuItemModal& dialog) {
            if (dynamic_cast<CLDDlgEffectNormalize*>(&dialog) == nullptr) {
                if (auto* in = dynamic_cast<CLDStageSlider*>(stage.FindItem("SliderFadeIn")))
                    in->SetPosition(1);
                dialog.Command("SilderPositionChangedFadeIn");
            }
            dialog.Command("Ok");
        });
        // A boundary at the cursor, a fade on the second song.
        EXPECT_TRUE(stage.OnMenuCommand(32798));
        EXPECT_EQ(Describe(stage), "[0-50 |25][50-90] sections 0-25 25-50 50-90");
        Pick(stage, 1, 6.0);
        EXPECT_TRUE(stage.OnMenuCommand(32830));
        EXPECT_EQ(Describe(stage), "[0-50 |25][50-90 fade 10/0] sections 0-25 25-50 50-90");

        // Normalize the second song: the job runs on its worker and ends as one edit.
        const std::string normalizeName = messages.texts[15012];
        stage.Click(*stage.FindItem("NormalizeOnToolBox"));
        for (int i = 0; i < 6000 && stage.Controllers().edit->GetUndoName() != normalizeName; ++i)
            QTest::qWait(10);
        ASSERT_EQ(stage.Controllers().edit->GetUndoName(), normalizeName) << "the normalize edit came within 60 s";

        // The tool box's "Divide at the boundaries" divides the first song at its mark.
        Pick(stage, 0, 1.0);
        stage.Click(*stage.FindItem("DivideByMarkOnToolBox"));
        const std::string edited = "[0-25][25-50][50-90 fade 10/0] sections 0-25 25-50 50-90";
        EXPECT_EQ(Describe(stage), edited);

        // Undo takes the division and the normalize back, redo brings them again.
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), messages.texts[15007]);
        EXPECT_EQ(Describe(stage), "[0-50 |25][50-90 fade 10/0] sections 0-25 25-50 50-90");
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), normalizeName);
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        EXPECT_EQ(Describe(stage), edited);
        const std::string normalizedState = Describe(stage);

        ASSERT_TRUE(SaveAs(stage, "Road"));
        const std::string saved = (work / "Road" / "Road.smp").string();
        ASSERT_TRUE(fs::exists(saved));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(saved));
        Go(stage, "Step2");
        EXPECT_EQ(Describe(stage), normalizedState);
        EXPECT_FALSE(stage.IsChanged());
        // The reopened songs can be edited at once, from the buttons and the menus.
        for (const char* name : {"FadeInOutOnToolBox", "NormalizeOnToolBox", "DivideOnToolBox", "DeleteOnStep2Hint2",
                                 "PlayPlaylistOnStep2Hint2"})
            EXPECT_TRUE(stage.FindItem(name)->IsEnabled()) << name;
        auto* mark = stage.FindItem("MarkTimelineOnStep2Hint2", "CZuItemButton");
        ASSERT_NE(mark, nullptr);
        EXPECT_TRUE(mark->IsEnabled()) << "the Mark button of a reopened project";
        Pick(stage, 2, 6.0);
        stage.Click(*mark);
        QApplication::processEvents();
        EXPECT_EQ(Describe(stage), "[0-25][25-50][50-90 |60 fade 10/0] sections 0-25 25-50 50-60 60-90");
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Describe(stage), normalizedState);
        Pick(stage, 0, 1.0);
        window.resize(1280, 800);
        Shot(window, "Step2Reopened");
        for (uint32_t id : {32830u, 32798u, 32805u, 32853u, 32779u})
            EXPECT_TRUE(Usable(stage, id)) << id;
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A song of 30 s of silence and then 30 s of a loud tone, imported into a new project:
// its bar draws nothing over the silence and the waveform over the tone once the peak
// file is built; the zoom from the keys, the menu and the buttons scales the bar and the
// ruler, greyed at either end; the fade dialog draws the song's end under its fade-out.
TEST_F(EditingCommandsTest, AnImportedSongsBarDrawsItsWaveformAndTheZoomScalesTheTimeLine)
{
    pooltest::WriteWave(Source("shape.wav"), 2, 16, 44100, 60 * 44100, [](int64_t f, int c) {
        return f < 30 * 44100 ? 0.0 : 0.8 * std::sin(2 * 3.141592653589793 * 440.0 * static_cast<double>(f) / 44100 + c);
    });
    // Bars take their new places at once, so that a zoom step is read off directly.
    struct Moves {
        Moves() { platform::ui::stage::CZuItem::SetMovesAnimated(false); }
        ~Moves() { platform::ui::stage::CZuItem::SetMovesAnimated(true); }
    } moves;
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 16, 44100});
        ImportWithKeys(window, {"shape.wav"});
        Go(stage, "Step2");
        ASSERT_EQ(Describe(stage), "[0-600] sections 0-600");
        // The step's "Tracks" page shows the time line.
        stage.Click(*stage.FindItem("EditMode1"));
        window.resize(1280, 800);
        auto* view = window.findChild<platform::ui::stage::CZuStageView*>();
        ASSERT_NE(view, nullptr);
        CLDOutputTrackTimeline* timeline = Timeline(stage);
        ASSERT_NE(timeline, nullptr);
        CLDOutputTrackTimeline::CSegmentView* bar = timeline->GetBar(0);
        ASSERT_NE(bar, nullptr);

        // A new song opens at the finest zoom that shows it whole: 60 s at one second per
        // pixel fit the visible width.
        ASSERT_NE(timeline->GetScrollView(), nullptr);
        const int visible = timeline->GetScrollView()->GetVisibleRect().w - timeline->GetOffsetX();
        ASSERT_GE(visible, 60) << "a time line " << visible << " pixels wide";
        EXPECT_EQ(timeline->GetScale().P, 1);
        EXPECT_EQ(timeline->GetScale().S, 44100);
        EXPECT_LE(bar->rect.Right(), timeline->GetOffsetX() + visible);
        Shot(window, "Step2NewSongZoom");

        // The first drawing asks for the peaks; the build runs on its own thread and
        // the bar is drawn again when it has finished.
        const unsigned drawn = bar->GetRedrawCount();
        (void)view->grab();
        for (int i = 0; i < 6000 && bar->GetRedrawCount() == drawn; ++i)
            QTest::qWait(10);
        ASSERT_NE(bar->GetRedrawCount(), drawn) << "the peak file was built within 60 s";
        auto* song = dynamic_cast<CMtSoundSegment*>(Song(stage)->GetElement(0, 0));
        ASSERT_NE(song, nullptr);
        auto* file = dynamic_cast<CBWSoundFile*>(song->GetSoundSource());
        ASSERT_NE(file, nullptr);
        ASSERT_NE(file->GetPeakFile(), nullptr);
        EXPECT_TRUE(file->GetPeakFile()->IsBuilt());
        const fs::path peakPath = file->GetPeakFile()->GetPath();
        EXPECT_EQ(fs::file_size(peakPath), 60u * 44100 / 160 * 2 * 2 * 2) << peakPath;

        // At one second per pixel the bar is 60 pixels: dark waveform pixels at the bar's
        // middle over the tone, the bar's own face over the silence.
        const auto lightness = [&](int barX) {
            const QImage shot = view->grab().toImage();
            const platform::ui::stage::CZuRect r = bar->StageRect();
            const double sx = view->width() / static_cast<double>(stage.Width());
            const double sy = view->height() / static_cast<double>(stage.Height());
            return shot.pixelColor(static_cast<int>((r.x + barX + 0.5) * sx), static_cast<int>((r.y + r.h / 2 + 0.5) * sy))
                .lightness();
        };
        EXPECT_EQ(bar->rect.w, 60);
        for (int x : {8, 15, 25})
            EXPECT_GT(lightness(x), 70) << "silent column " << x;
        for (int x : {35, 45, 55})
            EXPECT_LT(lightness(x), 50) << "loud column " << x;
        ASSERT_EQ(bar->GetPeakColumns().size(), 60u);
        EXPECT_EQ(bar->GetPeakColumns()[10].high, 0.0f);
        EXPECT_NEAR(bar->GetPeakColumns()[40].high, 0.8, 0.01);
        EXPECT_NEAR(bar->GetPeakColumns()[40].low, -0.8, 0.01);
        Shot(window, "Step2Waveform");

        // Finest zoom: zoom in greyed in the menu and on the button, zoom out usable.
        EXPECT_FALSE(Usable(stage, 32825));
        EXPECT_TRUE(Usable(stage, 32826));
        EXPECT_FALSE(stage.FindItem("ZoomInOnStep2Hint2")->IsEnabled());
        EXPECT_TRUE(stage.FindItem("ZoomOutOnStep2Hint2")->IsEnabled());
        EXPECT_EQ(timeline->GetRuler()->LabelAt(60), "01:00");
        // Alt+Left zooms out: two seconds per pixel, the bar half as wide and its
        // waveform read again for the new columns; the ruler is drawn again with the
        // labels of its new scale.
        const unsigned rulerDrawn = timeline->GetRuler()->GetRedrawCount();
        Key(window, QKeyCombination(Qt::AltModifier, Qt::Key_Left));
        EXPECT_EQ(timeline->GetScale().S, 2 * 44100);
        EXPECT_NE(timeline->GetRuler()->GetRedrawCount(), rulerDrawn) << "the ruler was not drawn again";
        EXPECT_EQ(bar->rect.w, 30);
        EXPECT_EQ(timeline->GetRuler()->LabelAt(60), "02:00");
        EXPECT_TRUE(Usable(stage, 32825));
        EXPECT_TRUE(stage.FindItem("ZoomInOnStep2Hint2")->IsEnabled());
        EXPECT_GT(lightness(7), 70);
        EXPECT_LT(lightness(22), 50);
        // Alt+Right and the button zoom in again; the menu and the button zoom out to
        // the coarsest step, 16 seconds per pixel, where zoom out is greyed.
        Key(window, QKeyCombination(Qt::AltModifier, Qt::Key_Right));
        EXPECT_EQ(timeline->GetScale().S, 44100);
        EXPECT_EQ(bar->rect.w, 60);
        stage.Click(*stage.FindItem("ZoomOutOnStep2Hint2"));
        EXPECT_EQ(timeline->GetScale().S, 2 * 44100);
        stage.Click(*stage.FindItem("ZoomInOnStep2Hint2"));
        EXPECT_EQ(timeline->GetScale().S, 44100);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(stage.OnMenuCommand(32826));
        EXPECT_EQ(timeline->GetScale().S, 16 * 44100);
        EXPECT_EQ(bar->rect.w, 4);
        EXPECT_FALSE(Usable(stage, 32826));
        EXPECT_FALSE(stage.FindItem("ZoomOutOnStep2Hint2")->IsEnabled());
        EXPECT_TRUE(stage.OnMenuCommand(32826));
        EXPECT_EQ(timeline->GetScale().S, 16 * 44100) << "no step past the coarsest zoom";
        for (int i = 0; i < 4; ++i)
            Key(window, QKeyCombination(Qt::AltModifier, Qt::Key_Right));
        EXPECT_EQ(timeline->GetScale().S, 44100);
        (void)stage.OnMenuCommand(32825);
        EXPECT_EQ(timeline->GetScale().S, 44100) << "no step past the finest zoom";

        // The fade dialog: no waveform under the fade-in (the song's first 12 s are
        // silent), the tone under the fade-out (its last 12 s).
        bool shown = false;
        {
            ModalAnswers answers([&](CZuItemModal& dialog) {
                dialog.SetVisible(true);
                dialog.BringToTop();
                for (const char* name : {"EnvelopeImageFadeIn", "EnvelopeImageFadeOut"}) {
                    auto* image = dynamic_cast<CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting_EnvelopeImage*>(
                        stage.FindItem(name));
                    if (image == nullptr) {
                        ADD_FAILURE() << name;
                        continue;
                    }
                    const auto& columns = image->GetPeakColumns();
                    const bool fadeIn = image->IsFadeIn();
                    float highest = 0.0f;
                    for (const auto& column : columns)
                        highest = std::max(highest, column.high);
                    EXPECT_FALSE(columns.empty()) << name;
                    if (fadeIn) {
                        EXPECT_EQ(highest, 0.0f) << name;
                        continue;
                    }
                    EXPECT_NEAR(highest, 0.8, 0.01) << name;
                    for (size_t k = 0; k < columns.size(); ++k)
                        EXPECT_GT(columns[k].high - columns[k].low, 1.5f) << name << " column " << k;
                }
                Shot(window, "LDDlgFadeInOutSettingWaveform");
                shown = true;
                dialog.Command("Cancel");
            });
            timeline->SelectRow(0, true);
            timeline->FocusRow(0);
            EXPECT_TRUE(stage.OnMenuCommand(32830));
        }
        EXPECT_TRUE(shown);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A song whose sound file cannot be read: its bar is drawn without a waveform, and the
// failed peak build is not started again at every paint, until the file is readable
// again; then the bar draws its waveform.
TEST_F(EditingCommandsTest, ASongWhosePeaksCannotBeBuiltIsDrawnWithoutAWaveformUntilItsFileChanges)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 16, 44100});
        ImportWithKeys(window, {"a.wav"});
        Go(stage, "Step2");
        ASSERT_EQ(Describe(stage), "[0-50] sections 0-50");
        stage.Click(*stage.FindItem("EditMode1"));
        window.resize(1280, 800);
        auto* view = window.findChild<platform::ui::stage::CZuStageView*>();
        ASSERT_NE(view, nullptr);
        CLDOutputTrackTimeline::CSegmentView* bar = Timeline(stage)->GetBar(0);
        ASSERT_NE(bar, nullptr);
        auto* song = dynamic_cast<CMtSoundSegment*>(Song(stage)->GetElement(0, 0));
        ASSERT_NE(song, nullptr);
        auto* file = dynamic_cast<CBWSoundFile*>(song->GetSoundSource());
        ASSERT_NE(file, nullptr);
        CBWPeakFile* peaks = file->GetPeakFile();
        ASSERT_NE(peaks, nullptr);
        ASSERT_FALSE(peaks->IsBuilt());

        // The imported copy is damaged before the bar is first drawn.
        const fs::path sound = file->GetFullPath();
        const std::string good = ReadFile(sound);
        ASSERT_FALSE(good.empty()) << sound;
        const auto write = [&](const std::string& bytes) {
            std::ofstream out(sound, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        };
        write("not a sound file");
        (void)view->grab();
        for (int i = 0; i < 6000 && !peaks->HasFailed(); ++i)
            QTest::qWait(10);
        ASSERT_TRUE(peaks->HasFailed()) << "the build failed within 60 s";
        for (int paint = 0; paint < 3; ++paint) {
            (void)view->grab();
            EXPECT_FALSE(peaks->IsBuilding()) << "paint " << paint << " started the failed build again";
            EXPECT_TRUE(bar->GetPeakColumns().empty()) << "paint " << paint;
        }

        // Readable again: the next paint builds the peaks and the bar draws them.
        write(good);
        const unsigned drawn = bar->GetRedrawCount();
        (void)view->grab();
        for (int i = 0; i < 6000 && bar->GetRedrawCount() == drawn; ++i)
            QTest::qWait(10);
        ASSERT_TRUE(peaks->IsBuilt()) << "the peak file was built within 60 s";
        (void)view->grab();
        EXPECT_FALSE(bar->GetPeakColumns().empty());
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}


// A Normalize whose new file cannot be written (the disk takes no file past 64 KB) says
// that it failed, with the song's sound file and the reason; it records no edit, and the
// sound folder's files and the song are as they were.
TEST_F(EditingCommandsTest, AFailedNormalizeIsToldAndLeavesTheSongAndItsFilesAsTheyWere)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        TwoSongs(window);
        ILDProject* project = stage.GetProjectController().GetProject();
        const fs::path sound = fs::path(project->GetFolder()) / project->GetSoundFolderName();
        const auto waves = [&sound] {
            std::map<std::string, std::string> files;
            for (const auto& entry : fs::directory_iterator(sound))
                if (entry.path().extension() == ".wav")
                    files[entry.path().filename().string()] = platform::testing::RegistrySandbox::ReadFile(entry.path());
            return files;
        };
        const auto before = waves();
        ASSERT_EQ(before.size(), 2u);
        Pick(stage, 1, 6.0);
        const std::string state = Describe(stage);
        const std::string undoName = stage.Controllers().edit->GetUndoName();
        ModalAnswers dialogs([](CZuItemModal& dialog) { dialog.Command("Ok"); });
        const std::string failed = messages.texts[15012] + " could not be applied to " + (sound / "b.wav").string() + ": ";
        {
            sessiontest::FileSizeLimit full(64 * 1024);
            ASSERT_TRUE(full.Set());
            stage.Click(*stage.FindItem("NormalizeOnToolBox"));
            for (int i = 0; i < 6000 && Shown(failed) == 0; ++i)
                QTest::qWait(10);
        }
        EXPECT_EQ(Shown(failed), 1) << "the failed run was told within 60 s";
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), undoName) << "a failed run records no edit";
        EXPECT_EQ(Describe(stage), state);
        EXPECT_EQ(waves(), before) << "the sound folder's files changed";
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The Normalize dialog opened from the tool box on the first song and cancelled; the
// song deleted; an import, which empties the history and so frees the deleted song;
// Normalize again, and the program's end: nothing reaches the freed song (the address
// sanitizer would end the run).
TEST_F(EditingCommandsTest, ACancelledNormalizeHoldsNoSongThroughADeleteAndAnImport)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        TwoSongs(window);
        int asked = 0;
        ModalAnswers answers([&](CZuItemModal& dialog) {
            asked += dynamic_cast<CLDDlgEffectNormalize*>(&dialog) != nullptr ? 1 : 0;
            dialog.Command("Cancel");
        });
        const std::string undoName = stage.Controllers().edit->GetUndoName();
        stage.Click(*stage.FindItem("NormalizeOnToolBox"));
        ASSERT_EQ(asked, 1) << "the normalize dialog was shown";
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), undoName) << "a cancelled normalize records nothing";

        Pick(stage, 0, 2.5);
        ASSERT_TRUE(stage.OnMenuCommand(32805));
        EXPECT_EQ(Describe(stage), "[0-40] sections 0-40");
        ImportWithKeys(window, {"a.wav"});
        Go(stage, "Step2");
        EXPECT_EQ(Describe(stage), "[0-40][40-90] sections 0-40 40-90");
        EXPECT_TRUE(stage.Controllers().edit->GetUndoName().empty()) << "the import emptied the history";

        Pick(stage, 1, 6.0);
        stage.Click(*stage.FindItem("NormalizeOnToolBox"));
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(Describe(stage), "[0-40][40-90] sections 0-40 40-90");
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// Output tracks move only as whole songs and only to the border of a song: with the
// first song divided at 2.5 s, moving a part of it, or a song between its parts, is
// refused and changes nothing; moving the second song to the front moves the first
// with its boundary, and undo gives the first song back exactly.
TEST_F(EditingCommandsTest, TracksMoveOnlyAsWholeSongsAndUndoGivesTheFirstSongBack)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        TwoSongs(window);
        ASSERT_TRUE(stage.OnMenuCommand(32798));
        const std::string divided = "[0-50 |25][50-90] sections 0-25 25-50 50-90";
        QApplication::processEvents();
        ASSERT_EQ(Describe(stage), divided);
        CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
        ASSERT_NE(editing, nullptr);
        CLDControllerEditImp& controller = editing->GetEditController(stage);
        const std::string undoName = stage.Controllers().edit->GetUndoName();
        const std::string frames = Frames(stage);
        const struct {
            std::vector<int> tracks;
            int target;
        } refused[] = {{{1}, 3}, {{0}, 3}, {{1}, 0}, {{2}, 1}, {{0, 2}, 3}};
        for (const auto& r : refused) {
            EXPECT_EQ(controller.RearrangeOutputTracks(r.tracks.data(), static_cast<int>(r.tracks.size()), r.target),
                      E_INVALIDARG)
                << r.target;
            QApplication::processEvents();
            EXPECT_EQ(Frames(stage), frames) << r.target;
            EXPECT_EQ(stage.Controllers().edit->GetUndoName(), undoName) << "nothing recorded";
        }

        // 4 s of the second song first; the first follows with its boundary 4 s later.
        const int second[] = {2};
        ASSERT_EQ(controller.RearrangeOutputTracks(second, 1, 0), S_OK);
        QApplication::processEvents();
        EXPECT_EQ(Describe(stage), "[0-40][40-90 |65] sections 0-40 40-65 65-90");
        EXPECT_EQ(Disagreement(stage), "") << Frames(stage);
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        QApplication::processEvents();
        EXPECT_EQ(Frames(stage), frames);
        EXPECT_EQ(Disagreement(stage), "");
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A programme of three 6-second tones with 3 s of digital silence between them, after
// a song divided by hand: the detection divides it half a second (the offset) before
// its second and third tones, as one edit that Divide, Clear and Undo then offer for
// it. A programme whose pauses are shorter than the judge time gets no boundary, and
// the user is told so.
TEST_F(EditingCommandsTest, DetectionDividesAProgrammeAtItsSilencesAndSaysWhenItFindsNone)
{
    constexpr int kTone = 6 * 44100, kPause = 3 * 44100, kShortPause = 2 * 44100;
    const auto programme = [](int pause) {
        return [pause](int64_t f, int) {
            const int64_t period = kTone + pause;
            const int64_t piece = f / period;
            const int64_t into = f % period;
            if (into >= kTone)
                return 0.0;
            return 0.5 * std::sin(2 * 3.141592653589793 * (440.0 + 220.0 * static_cast<double>(piece)) *
                                  static_cast<double>(into) / 44100.0);
        };
    };
    pooltest::WriteWave(Source("close.wav"), 2, 16, 44100, 3 * kTone + 2 * kShortPause, programme(kShortPause));
    pooltest::WriteWave(Source("tones.wav"), 2, 16, 44100, 3 * kTone + 2 * kPause, programme(kPause));
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 16, 44100});
        ImportWithKeys(window, {"close.wav", "tones.wav"});
        Go(stage, "Step2");
        const std::string imported = "[0-220][220-460] sections 0-220 220-460";
        ASSERT_EQ(Describe(stage), imported);
        CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
        ASSERT_NE(editing, nullptr);
        CBWCommandController& history = editing->GetCommandController();
        const std::string detectName = messages.texts[15008];
        // The detection runs in its progress dialog until the detector's end.
        const auto detect = [&](int row, double seconds) {
            const size_t before = history.GetUndoCount();
            Pick(stage, row, seconds);
            ASSERT_TRUE(Usable(stage, 32800));
            ASSERT_TRUE(stage.OnMenuCommand(32800));
            for (int i = 0; i < 6000 && history.GetUndoCount() == before; ++i)
                QTest::qWait(10);
            ASSERT_EQ(history.GetUndoCount(), before + 1) << "the detection ended within 60 s";
            EXPECT_EQ(stage.Controllers().edit->GetUndoName(), detectName);
            QApplication::processEvents();
        };

        // The first programme's 2-second pauses divide nothing: the user hears of it.
        const std::string none = messages.texts[6018];
        ASSERT_FALSE(none.empty());
        detect(0, 1.0);
        EXPECT_EQ(Song(stage)->GetElement(0, 0)->GetTrackBoundaryCount(), 0) << Frames(stage);
        EXPECT_EQ(Shown(none), 1);

        // A boundary by hand in the first song; then the second programme is row 2.
        Pick(stage, 0, 10.0);
        ASSERT_TRUE(stage.OnMenuCommand(32798));
        QApplication::processEvents();
        ASSERT_EQ(Describe(stage), "[0-220 |100][220-460] sections 0-100 100-220 220-460");
        detect(2, 23.0);
        CMtSoundElement* element = Song(stage)->GetElement(1, 0);
        ASSERT_EQ(element->GetTrackBoundaryCount(), 2) << Frames(stage);
        // Each tone starts kTone + kPause after the one before; the boundary lies the
        // offset (0.5 s) before it, give or take the level window's few frames.
        for (int b = 0; b < 2; ++b)
            EXPECT_NEAR(element->GetTrackBoundary(b) - element->GetStart(), (b + 1) * (kTone + kPause) - 0.5 * 44100, 16)
                << b;
        EXPECT_EQ(Disagreement(stage), "") << Frames(stage);
        EXPECT_EQ(Shown(none), 1) << "boundaries were found";
        for (uint32_t id : {32797u, 32799u, 57643u})
            EXPECT_TRUE(Usable(stage, id)) << id;

        for (int i = 0; i < 3; ++i)
            Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        QApplication::processEvents();
        EXPECT_EQ(Describe(stage), imported);
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// Tracks put down inside their own place: with the first song divided (tracks 0 and 1 one
// song, track 2 the other), the whole first song before its own start, before track 2 (its
// own end) or inside itself, and the second song before itself or at the end, move nothing:
// no change of the song or the time line, nothing recorded (the time line read past its rows
// for some of them, and others were recorded and left the rows off the song). A real move
// and a divide afterwards still keep the rows the song's.
TEST_F(EditingCommandsTest, TracksPutDownInsideTheirOwnPlaceMoveNothingAndRecordNothing)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        TwoSongs(window);
        ASSERT_TRUE(stage.OnMenuCommand(32798));
        QApplication::processEvents();
        const std::string divided = "[0-50 |25][50-90] sections 0-25 25-50 50-90";
        ASSERT_EQ(Describe(stage), divided);
        CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
        ASSERT_NE(editing, nullptr);
        CLDControllerEditImp& controller = editing->GetEditController(stage);
        const std::string undoName = stage.Controllers().edit->GetUndoName();
        const std::string frames = Frames(stage);
        const struct {
            std::vector<int> tracks;
            int target;
        } stays[] = {{{0, 1}, 0}, {{0, 1}, 2}, {{0, 1}, 1}, {{2}, 2}, {{2}, 3}};
        for (const auto& r : stays) {
            const HRESULT hr =
                controller.RearrangeOutputTracks(r.tracks.data(), static_cast<int>(r.tracks.size()), r.target);
            EXPECT_TRUE(hr == S_FALSE || hr == E_INVALIDARG) << r.target << ": " << hr;
            QApplication::processEvents();
            EXPECT_EQ(Frames(stage), frames) << r.target;
            EXPECT_EQ(Disagreement(stage), "") << r.target;
            EXPECT_EQ(stage.Controllers().edit->GetUndoName(), undoName) << "nothing recorded for " << r.target;
        }
        const int second[] = {2};
        ASSERT_EQ(controller.RearrangeOutputTracks(second, 1, 0), S_OK);
        QApplication::processEvents();
        EXPECT_EQ(Describe(stage), "[0-40][40-90 |65] sections 0-40 40-65 65-90");
        Pick(stage, 0, 2.0);
        ASSERT_TRUE(stage.OnMenuCommand(32798));
        QApplication::processEvents();
        EXPECT_EQ(Disagreement(stage), "") << Frames(stage);
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace

// A normalize of a long song runs in the progress dialog: the percent and, from 10 percent
// on, the time left are shown; Cancel asks first, No lets the work go on, Yes stops it and
// leaves no edit behind.
TEST_F(EditingCommandsTest, ALongNormalizeShowsItsPercentAndTimeLeftAndCancelAsksBeforeItStops)
{
    pooltest::WriteTone(Source("long.wav"), 2, 16, 44100, 8 * 60 * 44100);
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 16, 44100});
        ImportWithKeys(window, {"long.wav"});
        Go(stage, "Step2");
        Pick(stage, 0, 1.0);
        const std::string before = stage.Controllers().edit->GetUndoName();
        ModalAnswers dialogs([&](CZuItemModal& dialog) { dialog.Command("Ok"); });

        const std::string question = messages.texts[10002];
        ASSERT_FALSE(question.empty());
        struct Seen {
            std::string percent, time;
            int percentAtNo = -1, percentAfterNo = -1;
            bool enabledAfterNo = false, sawDialog = false;
        } seen;
        enum class Phase { Wait, AskedNo, AskedYes } phase = Phase::Wait;
        const auto percentOf = [](const QString& text) {
            bool ok = false;
            const int value = text.section(' ', 0, 0).toInt(&ok);
            return ok ? value : -1;
        };
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CDlgCommandProgress*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            seen.sawDialog = true;
            const int percent = percentOf(dialog->PercentText().text());
            if (phase == Phase::Wait && percent >= 10 && percent < 60 && !dialog->TimeText().text().isEmpty()) {
                seen.percent = dialog->PercentText().text().toStdString();
                seen.time = dialog->TimeText().text().toStdString();
                std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
                (void)dialog->grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/edit-progress.png");
                messages.answer = IDNO;
                seen.percentAtNo = percent;
                QTest::mouseClick(&dialog->CancelButton(), Qt::LeftButton);
                seen.enabledAfterNo = dialog->CancelButton().isEnabled();
                phase = Phase::AskedNo;
            } else if (phase == Phase::AskedNo && percent > seen.percentAtNo) {
                seen.percentAfterNo = percent;
                messages.answer = IDYES;
                QTest::mouseClick(&dialog->CancelButton(), Qt::LeftButton);
                phase = Phase::AskedYes;
            }
        });
        user.start();
        messages.shown.clear();
        stage.Click(*stage.FindItem("NormalizeOnToolBox"));
        user.stop();

        ASSERT_TRUE(seen.sawDialog) << "no progress dialog came up";
        ASSERT_EQ(phase, Phase::AskedYes) << "the run ended before both answers were given (last percent seen "
                                          << seen.percentAtNo << ")";
        // "<n> %" and "<s> s left" or "<m> min <s> s left", as the texts of the program read.
        EXPECT_TRUE(QRegularExpression("^\\d+ %$").match(QString::fromStdString(seen.percent)).hasMatch()) << seen.percent;
        EXPECT_TRUE(QRegularExpression("^(\\d+ min )?\\d+ s left$").match(QString::fromStdString(seen.time)).hasMatch())
            << seen.time;
        EXPECT_TRUE(seen.enabledAfterNo) << "No must leave Cancel as it was";
        EXPECT_GT(seen.percentAfterNo, seen.percentAtNo) << "the work went on after No";
        EXPECT_EQ(Shown(question), 2);
        // Stopped: nothing was recorded, the song is as it was.
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), before);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}
