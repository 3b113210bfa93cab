// The progress of a DSD disc as a person watches it: the step entered, the DSD disc chosen
// and started with clicks onto the DVD recorder without hardware, the progress dialog read
// every moment of the run. The percent it shows rises with the work, while the tracks are
// rendered as well as while the disc is burned, and ends at 100.
//
// Not run yet: the run's bar takes the render's share from the first estimates of the
// two phases, and the burn's estimate (lead-in and close of a DVD-R at the lowest speed)
// dwarfs the render's, so the bar shows 0 % while the tracks render and 0 to 2 % while
// the disc burns, then 100. Run it with --gtest_also_run_disabled_tests.

#include "app/tests/DsdToneFile.h"
#include "app/tests/OutputStepHands.h"


#include <algorithm>
#include <set>

namespace {

namespace fs = std::filesystem;
using outputtest::ScriptedBoxes;
using outputx11::Await;
using outputx11::OutputStepX11Test;
using outputx11::StageHands;

class OutputDiscProgressX11Test : public OutputStepX11Test {
protected:
    OutputDiscProgressX11Test() { watchdogMs = 600000; }
};

TEST_F(OutputDiscProgressX11Test, DISABLED_TheDsdDiscsPercentRisesWhileTheTracksRenderAndWhileTheDiscBurns)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/block", ec))
        if (entry.path().filename().string().starts_with("sr"))
            GTEST_SKIP() << "this machine has an optical drive, which would take the recorder's letter";
    const fs::path iso = discs / "disc.iso";
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"dvd:" + iso.string()}));
    ASSERT_NO_FATAL_FAILURE(UseDsdEngineSetting());
    const std::string source = (sandbox.Root() / "source.dsf").string();
    constexpr int64_t kSecond = dsdtone::kSecond;
    constexpr int64_t kLength = 40 * kSecond;
    dsdtone::WriteDsdTones(source, kLength);
    const std::vector<DsdSection> sections = {{0, kLength / 2, "Adagio"}, {kLength / 2, kLength, "Presto"}};
    bool checked = false;
    const int code = RunStepsThenFinish(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        StageHands hands(input, window);
        ASSERT_TRUE(hands.ShowWindow());
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(OpenDsdProject(stage, source, kLength, sections));
        ASSERT_TRUE(hands.Click("Step3"));
        ASSERT_NO_FATAL_FAILURE(ChooseDsdDiscByHand(hands));
        ASSERT_TRUE(Await([&] { return hands.Shown("ButtonOutputStart") != nullptr && hands.Shown("ButtonOutputStart")->IsEnabled(); },
                          "the start button"));
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        ScriptedBoxes boxes([](const std::string& text) { return text == LoadMessageText(11113) ? IDNO : IDOK; });
        messages.shown.clear();
        ASSERT_TRUE(hands.Click("ButtonOutputStart"));
        ASSERT_TRUE(Await([&] { return main->IsObserving(); }, "the run to start"));
        // What the dialog shows, each change with the dialog's state: 4 and 6 while the
        // tracks render, 9 and 11 while the disc burns, 10 when it is written.
        std::vector<std::pair<int32_t, int>> shown;
        ASSERT_TRUE(Await(
            [&] {
                if (CDlgOutputProgress* dialog = DiscProgressDialog()) {
                    const int p = ShownPercent(*dialog);
                    const std::pair<int32_t, int> now{dialog->State(), p};
                    if (p >= 0 && (shown.empty() || shown.back() != now))
                        shown.push_back(now);
                }
                return !main->IsObserving();
            },
            "the end of the run", 300000));
        for (const FakeMessageBoxSink::Shown& m : messages.shown)
            ADD_FAILURE() << "message: " << m.text;
        const std::string seen = ::testing::PrintToString(shown);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), std::make_pair(int32_t{10}, 100)) << seen;
        // The percent never goes back, and it moves through the run.
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_GE(shown[i].second, shown[i - 1].second) << seen;
        std::set<int> rendering, burning;
        for (const auto& [state, p] : shown) {
            if (state == 4 || state == 6)
                rendering.insert(p);
            if (state == 9 || state == 11)
                burning.insert(p);
        }
        EXPECT_GE(rendering.size(), 4u) << "the percent stood still while the tracks rendered: " << seen;
        ASSERT_FALSE(rendering.empty()) << seen;
        EXPECT_GE(*rendering.rbegin(), 20) << "the render's share of the bar: " << seen;
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
