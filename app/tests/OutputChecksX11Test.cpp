// The output step's checks of the programme against the disc, as a person meets them: the
// step entered with a click on its button, the CD recorder without hardware chosen in the
// disc box and "Write a disc" clicked. A track too short for an audio CD is told as such;
// only a track larger than the disc is told that the programme does not fit.

#include "app/tests/OutputStepHands.h"

#include <cmath>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using outputx11::Await;
using outputx11::OutputStepX11Test;
using outputx11::StageHands;

constexpr int kChecksRate = 44100;

struct CheckCase {
    const char* name;
    std::vector<std::pair<double, double>> tracks; // seconds
    uint32_t told;                                 // the text the user reads
    uint32_t notTold;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class OutputChecksX11Test : public OutputStepX11Test, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(OutputChecksX11Test, TheStepTellsWhatIsWrongWithTheProgrammeOnEntryAndOnWriteADisc)
{
    const CheckCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + (discs / "album").string()}));
    const std::string source = (sandbox.Root() / "source.wav").string();
    pooltest::WriteWave(source, 2, 16, kChecksRate, 12 * kChecksRate, [](int64_t f, int) {
        return 0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / kChecksRate);
    });
    std::vector<Section> sections;
    for (const auto& [from, to] : c.tracks)
        sections.push_back({from * kChecksRate, to * kChecksRate, "Track", "Artist"});
    bool checked = false;
    const int code = RunStepsThenFinish(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        StageHands hands(input, window);
        ASSERT_TRUE(hands.ShowWindow());
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(OpenPcmProject(stage, 16, kChecksRate, source, sections));
        messages.shown.clear();
        ASSERT_TRUE(hands.Click("Step3"));
        // The check runs once the step shows.
        ASSERT_TRUE(Await([&] { return Shows(c.told); }, "the text " + std::to_string(c.told) + " on entry"));
        EXPECT_FALSE(Shows(c.notTold)) << ::testing::PrintToString(ShownTexts());
        EXPECT_EQ(messages.shown.size(), 1u) << ::testing::PrintToString(ShownTexts());

        auto* box = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputDisc", "CZuItemComboBox"));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(Await([&] { return box->GetCount() > 0; }, "the recorder in the disc box"));
        ASSERT_TRUE(hands.Choose("ComboOutputDisc", 0));
        messages.shown.clear();
        ASSERT_TRUE(hands.Click("ButtonCDRSetting"));
        ASSERT_TRUE(Await([&] { return Shows(c.told); }, "the text " + std::to_string(c.told) + " on Write a disc"));
        xuser::Settle(700); // the check after the choice comes half a second later
        EXPECT_FALSE(Shows(c.notTold)) << ::testing::PrintToString(ShownTexts());
        fs::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/OutputChecks-" + c.name + ".png")));
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(
    Programmes, OutputChecksX11Test,
    ::testing::Values(
        // 3 s: too short for an audio CD, and far from filling one.
        CheckCase{"ShortTrack", {{0.0, 8.0}, {8.0, 11.0}}, 11133, 11104},
        // 80 minutes in one track: more than the blank 80-minute CD-R takes after the lead-out
        // reserve, however the programme is divided.
        CheckCase{"TrackLargerThanTheDisc", {{0.0, 8.0}, {8.0, 8.0 + 80 * 60}}, 11104, 11133}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

} // namespace
