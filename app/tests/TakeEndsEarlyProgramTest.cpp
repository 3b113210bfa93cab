// A take that the disk ends, in the running program on ALSA's null device: the take's
// sound file may not grow past a size limit of this test's process (RLIMIT_FSIZE, as a
// full small disk refuses the next write), so the take ends by itself. The part that was
// written stays in the project as a take of its own, the window tells the user that the
// take ended early and why, the take's end state says the same, and the next take runs
// again once the disk has room.

#include "app/tests/SessionTestSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/RecordingParts.h"
#include "playrec/CBWPlayRecordManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sessiontest;

using TakeEndsEarlyProgramTest = startuptest::StartupHostTest;

TEST_F(TakeEndsEarlyProgramTest, ATakeTheFullDiskEndsIsKeptAsFarAsWrittenAndTheUserIsTold)
{
    UseNullTakeDevice();
    // Two seconds of a 24-bit stereo take at 44.1 kHz and the file's header (three of
    // a 16-bit one).
    constexpr rlim_t kLimit = 2 * 44100 * 6 + 44;
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        CLDControllerRecordImp& record = stage.FindExtension<CLDRecordingExtension>()->GetRecordController();
        const size_t shownBefore = messages.shown.size();
        // Record, and no Stop: the disk ends the take.
        ASSERT_TRUE(RecordTakeTheDiskEnds(stage, kLimit));
        // The user was told, in the window and in the take's state.
        const std::string reason = messages.texts.at(13157);
        const auto told = std::find_if(messages.shown.begin() + static_cast<ptrdiff_t>(shownBefore), messages.shown.end(),
                                       [&](const auto& box) { return box.text.rfind(reason, 0) == 0; });
        ASSERT_NE(told, messages.shown.end()) << "the take ended without a word";
        EXPECT_TRUE(record.GetLastTakeEnd().endedEarly);
        EXPECT_EQ(record.GetLastTakeEnd().told, told->text);

        // What was written is the take: its section spans its file's frames.
        const std::vector<Range> sections = Sections(stage);
        ASSERT_EQ(sections.size(), 1u);
        const fs::path folder = Project(stage)->Model().GetFolder();
        std::vector<fs::path> takes;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().extension() == ".wav")
                takes.push_back(entry.path());
        ASSERT_EQ(takes.size(), 1u);
        const Wave take = ReadWave(takes[0]);
        EXPECT_EQ(take.Frames(), sections[0].end - sections[0].start);
        EXPECT_GE(take.Frames(), 44100) << "less than a second was kept";
        EXPECT_LE(take.Frames() * take.channels * (take.bits / 8) + 44, static_cast<int64_t>(kLimit));
        EXPECT_EQ(record.GetLastTakeEnd().keptFrames, static_cast<double>(take.Frames()));
        EXPECT_NE(told->text.find(std::to_string(take.Frames() / 44100)), std::string::npos) << told->text;

        // With room again the next take runs as asked (the step watches the input again
        // when it shows again).
        Go(stage, "Step2");
        Go(stage, "Step1");
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {44100 + 22050}));
        EXPECT_EQ(Sections(stage).size(), 2u);
        EXPECT_FALSE(record.GetLastTakeEnd().endedEarly);
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
