// A DSD disc written as a person writes it, onto the DVD-R recorder without hardware: the
// step entered, the DSD disc chosen and started with clicks. The progress dialog follows the
// write to its end, and afterwards the step shows the disc as written, not as blank.

#include "app/tests/DsdToneFile.h"
#include "app/tests/OutputStepHands.h"


namespace {

namespace fs = std::filesystem;
using outputtest::ScriptedBoxes;
using outputx11::Await;
using outputx11::OutputStepX11Test;
using outputx11::StageHands;

class OutputDsdDiscX11Test : public OutputStepX11Test {
protected:
    // The limit is ten minutes because the wait for the end of the run alone may take five (300000
    // ms).
    OutputDsdDiscX11Test() { watchdogMs = 600000; }
};

TEST_F(OutputDsdDiscX11Test, TheProgressFollowsTheWriteAndTheStepShowsTheDiscWrittenAfterIt)
{
    std::error_code ec;
    // With the error code passed in, a folder that cannot be read gives an empty loop instead of
    // an exception, and the test goes on.
    for (const auto& entry : fs::directory_iterator("/sys/class/block", ec))
        if (entry.path().filename().string().starts_with("sr"))
            GTEST_SKIP() << "this machine has an optical drive, which would take the recorder's letter";
    const fs::path iso = discs / "disc.iso";
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"dvd:" + iso.string()}));
    ASSERT_NO_FATAL_FAILURE(UseDsdEngineSetting());
    const std::string source = (sandbox.Root() / "source.dsf").string();
    constexpr int64_t kSecond = dsdtone::kSecond;
    dsdtone::WriteDsdTones(source, 10 * kSecond);
    // In seconds the tracks run from 0.25 to 4.75 and from 5.25 to 9.75: 4.5 s each, half a second
    // apart, and a quarter second clear of both ends of the 10 s source.
    const std::vector<DsdSection> sections = {{kSecond / 4, kSecond * 19 / 4, "Adagio"},
                                              {kSecond * 21 / 4, kSecond * 39 / 4, "Presto"}};
    // An ASSERT that fails inside the lambda leaves only the lambda, so this flag, set on its last
    // line, shows that all of it ran.
    bool checked = false;
    const int code = RunStepsThenFinish(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        StageHands hands(input, window);
        ASSERT_TRUE(hands.ShowWindow());
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(OpenDsdProject(stage, source, 10 * kSecond, sections));
        ASSERT_TRUE(hands.Click("Step3"));
        ASSERT_NO_FATAL_FAILURE(ChooseDsdDiscByHand(hands));
        platform::ui::stage::CZuItem* state = stage.FindItem("TextBoxSelectCDROnMediaState");
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(Await([&] { return stage.FindItem("TextBoxSelectCDROnMediaType")->GetText() == "DVD-R"; },
                          "the medium in the step"));
        // Read only after the medium is recognised, so that the later comparison starts from this
        // disc's own text; the test asks for a change from it, not for a given wording.
        const std::string blank = state->GetText();
        ASSERT_TRUE(Await([&] { return hands.Shown("ButtonOutputStart") != nullptr && hands.Shown("ButtonOutputStart")->IsEnabled(); },
                          "the start button"));
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        // Has to exist before the click, since its event filter answers only boxes shown while it
        // is installed.
        ScriptedBoxes boxes([](const std::string& text) { return text == LoadMessageText(11113) ? IDNO : IDOK; });
        messages.shown.clear();
        ASSERT_TRUE(hands.Click("ButtonOutputStart"));
        // Without this wait the next one could end at once, as no run is observed before the start
        // either.
        ASSERT_TRUE(Await([&] { return main->IsObserving(); }, "the run to start"));
        std::vector<int> percents;
        std::vector<int32_t> states;
        // The condition doubles as the sampler: it reads the dialog before it tests for the end,
        // so the poll that sees the run over still takes a last reading.
        ASSERT_TRUE(Await(
            [&] {
                if (CDlgOutputProgress* dialog = DiscProgressDialog()) {
                    const int p = ShownPercent(*dialog);
                    // Negative readings and repeats are dropped: -1, 0, 0, 40, 100 leave 0, 40,
                    // 100.
                    if (p >= 0 && (percents.empty() || percents.back() != p))
                        percents.push_back(p);
                    if (states.empty() || states.back() != dialog->State())
                        states.push_back(dialog->State());
                }
                return !main->IsObserving();
            },
            "the end of the run", 300000));
        for (const FakeMessageBoxSink::Shown& shown : messages.shown)
            ADD_FAILURE() << "message: " << shown.text;
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{LoadMessageText(11015), LoadMessageText(11113)}));
        // The dialog ended on the written disc at 100 %.
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), 10) << ::testing::PrintToString(states);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100) << ::testing::PrintToString(percents);
        ASSERT_TRUE(fs::exists(iso));
        // The step shows the written disc.
        EXPECT_TRUE(Await([&] { return state->GetText() != blank; }, "the medium's state after the write"))
            << "still " << state->GetText();
        fs::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/OutputDsdDiscAfter.png")));
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
