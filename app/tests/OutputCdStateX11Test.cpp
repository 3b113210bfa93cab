// The audio CD's panel after a write, as a person meets it: the step entered, the CD
// recorder chosen and the write started with clicks onto the recorder without hardware.
// Before the write the panel says the disc is blank; after it, that the disc in the drive
// holds the write. The disc made blank again (a fresh disc in the drive) reads blank once
// more when the recorder is chosen again, and a second write onto it ends well.

#include "app/tests/OutputStepHands.h"

#include <cmath>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using outputtest::ScriptedBoxes;
using outputx11::Await;
using outputx11::OutputStepX11Test;
using outputx11::StageHands;

constexpr int kCdStateRate = 44100;

class OutputCdStateX11Test : public OutputStepX11Test {
protected:
    OutputCdStateX11Test() { watchdogMs = 600000; }
    fs::path prefix = discs / "album";
};

TEST_F(OutputCdStateX11Test, ThePanelShowsTheWrittenDiscAfterAWriteAndABlankOneAgainAfterTheDiscIsChanged)
{
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + prefix.string()}));
    const std::string source = (sandbox.Root() / "source.wav").string();
    pooltest::WriteWave(source, 2, 16, kCdStateRate, 13 * kCdStateRate, [](int64_t f, int) {
        return 0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / kCdStateRate);
    });
    const std::vector<Section> sections = {{0.0, 6.0 * kCdStateRate, "One", "A"},
                                           {6.0 * kCdStateRate, 12.0 * kCdStateRate, "Two", "B"}};
    const std::string blank = LoadMessageText(11078), written = LoadMessageText(11021);
    bool checked = false;
    const int code = RunStepsThenFinish(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        StageHands hands(input, window);
        ASSERT_TRUE(hands.ShowWindow());
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(OpenPcmProject(stage, 16, kCdStateRate, source, sections));
        ASSERT_TRUE(hands.Click("Step3"));
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        platform::ui::stage::CZuItem* state = stage.FindItem("TextBoxSelectCDROnMediaState");
        ASSERT_NE(state, nullptr);
        ASSERT_NO_FATAL_FAILURE(ChooseCdByHand(hands, LoadMessageText(11067)));
        for (const char* pass : {"a blank disc", "the disc changed for a blank one"}) {
            SCOPED_TRACE(pass);
            if (pass[0] != 'a') {
                ASSERT_TRUE(hands.Click("ButtonCDRSetting")); // the recorder looked at again
            }
            ASSERT_TRUE(Await([&] { return state->GetText() == blank; }, "the panel to read the disc blank"))
                << "it reads " << state->GetText();
            ScriptedBoxes boxes([](const std::string& text) { return text == LoadMessageText(11113) ? IDNO : IDOK; });
            messages.shown.clear();
            ASSERT_TRUE(hands.Click("ButtonOutputStart"));
            ASSERT_TRUE(Await([&] { return main->IsObserving(); }, "the write to start"));
            ASSERT_TRUE(Await([&] { return !main->IsObserving(); }, "the end of the write", 300000));
            for (const FakeMessageBoxSink::Shown& shown : messages.shown)
                ADD_FAILURE() << "message: " << shown.text;
            EXPECT_EQ(boxes.texts, (std::vector<std::string>{LoadMessageText(11015), LoadMessageText(11113)}));
            const std::string log = Log(prefix);
            EXPECT_NE(log.rfind("ended well"), std::string::npos) << log;
            EXPECT_TRUE(Await([&] { return state->GetText() == written; }, "the panel to read the disc written"))
                << "it reads " << state->GetText();
            fs::create_directories(QVLD_SCREENSHOT_DIR);
            EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/OutputCdAfterWrite.png")));
            RemoveImage(prefix); // a fresh blank disc in the drive
        }
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
