// Disc runs from the window onto the recorders without hardware that the pseudo-drive
// setting names: the output step, its worker, the back end, the CD-R writer component and
// the disc engine all real.

#include "app/tests/DiscRoadSupport.h"

namespace {

namespace fs = std::filesystem;

class DiscRoadsProgramTest : public discroadtest::DiscRoadTest {};

// The guards of the window before a disc run: tracks that need more than five CDs offer
// no CD at all; a run with every disc left out starts nothing. The recorder's disc stays
// blank.
TEST_F(DiscRoadsProgramTest, ACdRunThatCannotFitOrHasNoDiscStartsNothing)
{
    const fs::path prefix = discs / "guarded";
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + prefix.string()}));
    const std::string source = (sandbox.Root() / "source.wav").string();
    pooltest::WriteTone(source, 2, 16, 44100, 44100 * 6);
    constexpr double kMinute = 44100.0 * 60; // the tracks run on in silence past the tone
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        std::vector<Section> six;
        for (int i = 0; i < 6; ++i)
            six.push_back({i * 70 * kMinute, (i + 1) * 70 * kMinute, "Long", ""});
        ASSERT_NO_FATAL_FAILURE(OpenPcmProjectInStep3(stage, 16, 44100, source, six));
        CLDControllerOutputImp& output = Controller(stage);
        messages.shown.clear();
        ASSERT_NO_FATAL_FAILURE(ChooseDisc(stage, 0));
        EXPECT_EQ(output.GetOutputKind(), kOutputNone);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, LoadMessageText(11097));

        // Two discs' worth, both left out.
        ASSERT_NO_FATAL_FAILURE(OpenPcmProjectInStep3(stage, 16, 44100, source,
                                                      {{0, 60 * kMinute, "One", ""}, {60 * kMinute, 120 * kMinute, "Two", ""}}));
        ASSERT_NO_FATAL_FAILURE(ChooseDisc(stage, 0));
        ASSERT_EQ(output.GetOutputKind(), kOutputCdr);
        ASSERT_EQ(output.GetDiskBoundary()->GetDiskCount(), 2);
        for (const char* disc : {"0", "1"})
            stage.DispatchCommand({"SelectMusicList", "OnCheckBurnSelect", {disc, "Off", ""}, {}, {}});
        messages.shown.clear();
        Start(stage);
        EXPECT_FALSE(Main(stage)->IsObserving());
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, LoadMessageText(11114));
        EXPECT_FALSE(fs::exists(prefix.string() + ".bin"));
        EXPECT_FALSE(fs::exists(prefix.string() + ".log"));
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
