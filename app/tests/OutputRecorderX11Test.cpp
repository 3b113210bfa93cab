// A recorder that becomes usable while the output step shows: another program holds the CD
// recorder without hardware when the step is entered with a click, and lets it go a moment
// later. "Write a disc" then finds it: its entry comes into the disc box without leaving the
// step, and the audio CD is taken as the target.

#include "app/tests/OutputStepHands.h"

#include "platform/ipc/NamedLock.h"

#include <cmath>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using outputx11::Await;
using outputx11::OutputStepX11Test;
using outputx11::StageHands;

constexpr int kRecorderRate = 44100;
// The in-use mark of the recorder's drive object that a program holds while it has the drive
// open: drive D: on the first host.
constexpr const char* kRecorderInUse = "{C3188095-66B9-4587-B118-5248CABDC265}_01000044";

using OutputRecorderX11Test = OutputStepX11Test;

TEST_F(OutputRecorderX11Test, ARecorderLetGoWhileTheStepShowsComesIntoTheDiscBoxOnWriteADisc)
{
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + (discs / "album").string()}));
    const std::string source = (sandbox.Root() / "source.wav").string();
    pooltest::WriteWave(source, 2, 16, kRecorderRate, 13 * kRecorderRate, [](int64_t f, int) {
        return 0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / kRecorderRate);
    });
    const std::vector<Section> sections = {{0.0, 6.0 * kRecorderRate, "One", "A"},
                                           {6.0 * kRecorderRate, 12.0 * kRecorderRate, "Two", "B"}};
    // Another program has the recorder.
    std::unique_ptr<platform::NamedLock> other;
    ASSERT_EQ(platform::NamedLock::Open(platform::LockScope::Machine, kRecorderInUse, other), S_OK);
    ASSERT_TRUE(other->TryLock());
    bool checked = false;
    const int code = RunStepsThenFinish(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        StageHands hands(input, window);
        ASSERT_TRUE(hands.ShowWindow());
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(OpenPcmProject(stage, 16, kRecorderRate, source, sections));
        CLDControllerOutputImp& output = Controller(stage);
        ASSERT_TRUE(hands.Click("Step3"));
        auto* box = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputDisc", "CZuItemComboBox"));
        ASSERT_NE(box, nullptr);
        std::vector<std::string> drives;
        ASSERT_TRUE(Await([&] { return SUCCEEDED(output.GetDeviceList(&drives)) && !drives.empty(); }, "the recorder in the back end"));
        xuser::Settle(1500);
        ASSERT_EQ(box->GetCount(), 0) << "the recorder was usable while another program held it";
        // The other program lets the recorder go; the user writes a disc.
        other.reset();
        messages.shown.clear();
        auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        EXPECT_TRUE(Await(
            [&] {
                if (output.GetOutputKind() == kOutputCdr)
                    return true;
                if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(1000)) {
                    last = std::chrono::steady_clock::now();
                    (void)hands.Click("ButtonCDRSetting");
                }
                return false;
            },
            "the CD target after Write a disc"))
            << ::testing::PrintToString(ShownTexts());
        EXPECT_GT(box->GetCount(), 0);
        EXPECT_FALSE(Shows(11093)) << "told that no disc writer was found";
        fs::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/OutputRecorderLetGo.png")));
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
