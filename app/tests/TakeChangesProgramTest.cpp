// A take is a change of the project, in the running program on ALSA's null device: a new
// project that holds only takes is saved with Ctrl+S, and the file names the takes; a take
// in a saved project is asked about at the close and saved with Yes; the undo history
// starts over at a take, so Ctrl+Z and Ctrl+Y leave the take's section and output track
// in the song.

#include "app/tests/SessionTestSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "editing/Editing.h"
#include "editing/commands/CBWCommandController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <string>
#include <vector>

namespace {

using namespace sessiontest;

class TakeChangesProgramTest : public startuptest::StartupHostTest {
protected:
    // The boxes shown so far with the program's text of `id`.
    int Shown(uint32_t id) const
    {
        int n = 0;
        for (const auto& box : messages.shown)
            n += box.text == messages.texts.at(id) ? 1 : 0;
        return n;
    }
    // The saved file's sound files (the "src" of each "soundfile") in order.
    static std::vector<std::string> SavedSoundFiles(const std::string& xml)
    {
        std::vector<std::string> out;
        for (size_t at = xml.find("<soundfile "); at != std::string::npos; at = xml.find("<soundfile ", at + 1)) {
            const std::string element = xml.substr(at, xml.find('>', at) - at);
            const size_t src = element.find(" src=\"");
            if (src != std::string::npos)
                out.push_back(element.substr(src + 6, element.find('"', src + 6) - src - 6));
        }
        return out;
    }
    static fs::path ProjectFile(CZuStageCustom& stage)
    {
        ILDProject* project = stage.GetProjectController().GetProject();
        return project != nullptr && !project->GetFileName().empty()
                   ? fs::path(project->GetFolder()) / project->GetFileName()
                   : fs::path();
    }
    // Ctrl+S as the user presses it; a save-as dialog that comes up gets `name`.
    static void PressCtrlS(CBrantwellDlg& window, const std::string& name)
    {
        QTimer::singleShot(50, [name] {
            if (auto* dialog = dynamic_cast<CDlgProjectSaveAs*>(QApplication::activeModalWidget())) {
                dialog->NameEdit().setText(QString::fromStdString(name));
                dialog->accept();
            }
        });
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_S));
    }

    static constexpr int64_t kTake = 3 * 44100;
};

TEST_F(TakeChangesProgramTest, ANewProjectHoldingOnlyATakeIsSavedWithCtrlSAndTheFileNamesTheTake)
{
    UseNullTakeDevice();
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        EXPECT_FALSE(stage.IsChanged());
        bool enabled = true;
        ASSERT_TRUE(stage.UpdateProjectMenuItem(32773, nullptr, enabled));
        EXPECT_FALSE(enabled) << "Save is offered for a new project without a change";

        ASSERT_TRUE(RecordTakesFromThePanel(stage, {kTake}));
        EXPECT_TRUE(stage.IsChanged()) << "the take is no change of the project";
        ASSERT_TRUE(stage.UpdateProjectMenuItem(32773, nullptr, enabled));
        EXPECT_TRUE(enabled) << "Save is greyed with a take in the new project";
        ASSERT_TRUE(stage.UpdateProjectMenuItem(32780, nullptr, enabled));
        EXPECT_TRUE(enabled) << "Save As is greyed with a take in the new project";

        PressCtrlS(window, "Takes");
        const fs::path file = ProjectFile(stage);
        ASSERT_FALSE(file.empty()) << "Ctrl+S saved nothing";
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_FALSE(stage.IsChanged());
        const std::string xml = ReadText(file);
        const std::vector<Range> sections = Sections(stage);
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_EQ(RangesOf(xml, "track"), sections);
        EXPECT_EQ(RangesOf(xml, "outputtrack"), sections);
        const std::vector<std::string> sounds = SavedSoundFiles(xml);
        ASSERT_EQ(sounds.size(), 1u) << xml;
        // The named file is the take's, in the saved project's folder, as long as its section.
        const fs::path take = fs::path(sounds[0]).is_absolute() ? fs::path(sounds[0]) : file.parent_path() / sounds[0];
        const std::vector<fs::path> found = {take, file.parent_path() / "Sound" / fs::path(sounds[0]).filename()};
        const auto it = std::find_if(found.begin(), found.end(), [](const fs::path& p) { return fs::exists(p); });
        ASSERT_NE(it, found.end()) << "the take's file " << sounds[0] << " is not beside " << file;
        EXPECT_EQ(ReadWave(*it).Frames(), sections[0].end - sections[0].start);
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(TakeChangesProgramTest, ATakeInASavedProjectIsAskedAboutAtTheCloseAndYesSavesIt)
{
    UseNullTakeDevice();
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {kTake}));
        const fs::path file = SaveAs(stage, "Album");
        ASSERT_FALSE(file.empty());
        EXPECT_FALSE(stage.IsChanged());
        ASSERT_EQ(SavedSoundFiles(ReadText(file)).size(), 1u);

        // Back from the editing step, the recording step watches the input again.
        Go(stage, "Step2");
        Go(stage, "Step1");
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {kTake}));
        EXPECT_TRUE(stage.IsChanged()) << "the second take is no change of the saved project";
        // Cancel keeps the program and the take; Yes saves the take into the file.
        messages.answer = IDCANCEL;
        EXPECT_FALSE(stage.QueryClose());
        EXPECT_EQ(Shown(12004), 1) << "closing did not ask about the take";
        EXPECT_EQ(Sections(stage).size(), 2u);
        messages.answer = IDYES;
        EXPECT_TRUE(stage.QueryClose());
        EXPECT_EQ(Shown(12004), 2);
        const std::string xml = ReadText(file);
        EXPECT_EQ(SavedSoundFiles(xml).size(), 2u) << xml;
        EXPECT_EQ(RangesOf(xml, "track"), Sections(stage));
        EXPECT_EQ(RangesOf(xml, "outputtrack"), OutputTracks(stage));
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(TakeChangesProgramTest, UndoAndRedoAfterATakeLeaveTheTakesSectionAndOutputTrackInTheSong)
{
    UseNullTakeDevice();
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {kTake}));
        // A boundary in the middle of the first take, from the editing step's menu.
        Go(stage, "Step2");
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step2");
        ASSERT_TRUE(Pick(stage, 0));
        EXPECT_TRUE(stage.OnMenuCommand(32798));
        ASSERT_EQ(Sections(stage).size(), 2u) << "no boundary was added";
        CBWCommandController& history = stage.FindExtension<CLDEditingExtension>()->GetCommandController();
        ASSERT_EQ(history.GetUndoCount(), 1u);

        // The second take, then the keys of the editing step.
        Go(stage, "Step1");
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {kTake}));
        Go(stage, "Step2");
        const std::vector<Range> sections = Sections(stage);
        ASSERT_EQ(sections.size(), 3u);
        EXPECT_EQ(OutputTracks(stage), sections);
        EXPECT_EQ(history.GetUndoCount(), 0u) << "the history reaches back over the take";
        bool enabled = true;
        ASSERT_TRUE(stage.UpdateEditMenuItem(57643, nullptr, enabled));
        EXPECT_FALSE(enabled) << "Undo is offered across the take";
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        QApplication::processEvents();
        EXPECT_EQ(Sections(stage), sections) << "Ctrl+Z took the take's section away";
        EXPECT_EQ(OutputTracks(stage), sections) << "Ctrl+Z took the take's output track away";
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        QApplication::processEvents();
        EXPECT_EQ(Sections(stage), sections);
        EXPECT_EQ(OutputTracks(stage), sections);
        EXPECT_TRUE(stage.IsChanged());
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
