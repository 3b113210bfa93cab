// Takes from the recording panel as the editing step shows them: the time line and the
// play list hold a row per take as soon as the take ends, Delete on one clicked line takes
// that take alone, and a saved project opened while the editing step shows has each of
// its rows once.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"
#include "app/tests/PacedRampDevice.h"

#include "app/DefaultProgramParts.h"
#include "editing/timeline/CLDOutputTrackPlayListView.h"

#include <cmath>
#include <cstdio>


namespace {

using namespace sessiontest;

// "mm:ss" of a section of `frames` at 44.1 kHz, rounded to whole seconds.
std::string RowTime(int64_t frames)
{
    const auto seconds = static_cast<unsigned>(std::floor(static_cast<double>(frames) / 44100.0 + 0.5));
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u", seconds / 60, seconds % 60);
    return text;
}

// The editing step shows one row per section, in the time line over the section's frames
// and in the play list with its number and length.
void ExpectRowsOver(CZuStageCustom& stage, const std::vector<Range>& sections)
{
    CLDOutputTrackTimeline* timeline = Timeline(stage);
    CLDOutputTrackPlayListView* list = PlayListView(stage);
    ASSERT_TRUE(timeline && list);
    ASSERT_EQ(timeline->GetRowCount(), static_cast<int>(sections.size())) << "rows of the time line";
    ASSERT_EQ(list->GetLineCount(), static_cast<int>(sections.size())) << "rows of the play list";
    for (size_t i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        double start = 0, end = 0;
        ASSERT_TRUE(timeline->GetRowBounds(static_cast<int>(i), &start, &end));
        EXPECT_NEAR(start, static_cast<double>(sections[i].start), 1.0);
        EXPECT_NEAR(end, static_cast<double>(sections[i].end), 1.0);
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        EXPECT_EQ(list->GetLine(static_cast<int>(i))->GetColumnText("No."), number);
        EXPECT_EQ(list->GetLine(static_cast<int>(i))->GetColumnText("Time"), RowTime(sections[i].end - sections[i].start));
    }
}

void SaveScreenshot(CBrantwellDlg& window, const std::string& name)
{
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
    EXPECT_TRUE(window.grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/" + QString::fromStdString(name)));
}

class TakesTimelineProgramTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(sandbox.Root() / "work");
        UseProgramTexts();
        UseImportFramework(sandbox.Root() / "plugins");
        fs::create_directories(sources);
        for (const auto& [name, frames] : {std::pair<const char*, int64_t>{"first.wav", kFirst}, {"second.wav", kSecond}})
            pooltest::WriteWave((sources / name).string(), 2, 16, 44100, frames,
                                [](int64_t f, int c) { return (c == 0 ? 1 : -1) * static_cast<double>(f % 100) / 200.0; });
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        StartupHostTest::TearDown();
    }

    static constexpr int64_t kFirst = 4 * 44100 + 11;
    static constexpr int64_t kSecond = 3 * 44100 + 7;
    fs::path sources = sandbox.Root() / "sources";
};

// Two takes from the recording panel: the editing step shows both, row for row over their
// sections, before anything is imported; after two imports a click on the first line of
// the play list and Delete take the first take alone, and the undo gives it back.
TEST_F(TakesTimelineProgramTest, RecordedTakesAreInTheEditingStepAsSoonAsTheyEndAndDeleteTakesTheClickedOneAlone)
{
    ramptest::PacedRamp device("takes-timeline", sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(ramptest::TakeDevice(device.Ramp()), device.Server().Name());
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {44100, 44100 + 22050}));
        const std::vector<Range> takes = Sections(stage);
        ASSERT_EQ(takes.size(), 2u);
        ASSERT_EQ(OutputTracks(stage), takes);
        Go(stage, "Step2");
        ExpectRowsOver(stage, takes);
        SaveScreenshot(window, "editing-step-two-takes.png");
        stage.DispatchCommand({"SceneChange", "Change", {"Mode", "All", "Step2"}, {}, {}});
        SaveScreenshot(window, "editing-step-two-takes-overview.png");

        ImportWithKeys(window, sources, {"first.wav", "second.wav"});
        const int64_t p = takes[1].end + 1, s = p + kFirst + 1;
        const std::vector<Range> placed = {takes[0], takes[1], {p, p + kFirst}, {s, s + kSecond}};
        ASSERT_EQ(Sections(stage), placed);
        ExpectRowsOver(stage, placed);

        ClickPlayListLine(stage, 0);
        Key(window, QKeyCombination(Qt::Key_Delete));
        const int64_t second = takes[1].end - takes[1].start;
        const std::vector<Range> without = {{0, second}, {second + 1, second + 1 + kFirst},
                                            {second + kFirst + 2, second + kFirst + 2 + kSecond}};
        EXPECT_EQ(Sections(stage), without) << "after the delete of the first line";
        EXPECT_EQ(OutputTracks(stage), without) << "after the delete of the first line";
        ExpectRowsOver(stage, without);
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Sections(stage), placed) << "after its undo";
        ExpectRowsOver(stage, placed);
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A saved project opened while the editing step shows: each of its tracks has one row in
// the time line and one line in the play list.
TEST_F(TakesTimelineProgramTest, AProjectOpenedInTheEditingStepShowsEachTrackOnce)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step2"));
        ImportWithKeys(window, sources, {"first.wav", "second.wav"});
        const std::vector<Range> sections = {{0, kFirst}, {kFirst + 1, kFirst + 1 + kSecond}};
        ASSERT_EQ(Sections(stage), sections);
        ExpectRowsOver(stage, sections);
        const fs::path file = SaveAs(stage, "Opened");
        ASSERT_FALSE(file.empty());
        messages.answer = IDNO;
        ASSERT_TRUE(stage.NewProject());
        Go(stage, "Step2");
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step2");
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string()));
        EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step2");
        EXPECT_EQ(Sections(stage), sections);
        ExpectRowsOver(stage, sections);
        SaveScreenshot(window, "editing-step-project-opened.png");
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// New and then Open with no scene change between them: the opening shows the opened
// project's tracks, and the next scene change shows nothing more.
TEST_F(TakesTimelineProgramTest, AProjectOpenedRightAfterNewShowsEachTrackOnce)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step2"));
        ImportWithKeys(window, sources, {"first.wav", "second.wav"});
        const std::vector<Range> sections = {{0, kFirst}, {kFirst + 1, kFirst + 1 + kSecond}};
        const fs::path file = SaveAs(stage, "Reopened");
        ASSERT_FALSE(file.empty());
        messages.answer = IDNO;
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string()));
        Go(stage, "Step2");
        EXPECT_EQ(Sections(stage), sections);
        ExpectRowsOver(stage, sections);
        Go(stage, "Step1");
        Go(stage, "Step2");
        ExpectRowsOver(stage, sections);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
