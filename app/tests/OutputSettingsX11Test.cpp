// What a person sets in the output step stays set when they look at another step and come
// back: the WAVE files' word length and TQR, and the audio CD's TQR, each set with clicks
// on the step's boxes, then the step left for the editing step and entered again with the
// step buttons.

#include "app/tests/OutputStepHands.h"

#include <cmath>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using outputx11::Await;
using outputx11::OutputStepX11Test;
using outputx11::StageHands;
using outputx11::VisitEditingAndComeBack;
using platform::ui::stage::CZuItemCheckBox;
using platform::ui::stage::CZuItemComboBox;

// Frames per second of the source, and the factor that turns seconds into frames below: 6 s is
// 288000 frames. The WAVE part also expects it back as the output rate, so only the word length
// changes there.
constexpr int kSettingsRate = 48000;

class OutputSettingsX11Test : public OutputStepX11Test {
protected:
    // Goes through Shown, so the result is null when no item of that name shows now as well as
    // when the one that shows is no check box. Callers test it before use.
    static CZuItemCheckBox* Check(StageHands& hands, const char* name)
    {
        return dynamic_cast<CZuItemCheckBox*>(hands.Shown(name));
    }
};

TEST_F(OutputSettingsX11Test, TheWordLengthAndTqrSetInTheStepAreKeptAcrossAVisitOfAnotherStep)
{
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + (discs / "album").string()}));
    const std::string source = (sandbox.Root() / "source.wav").string();
    // The source has 24 bits, so choosing 16 is a real reduction. Its 13 s make 624000 frames,
    // which leaves the last section, ending at frame 576000, inside the file.
    pooltest::WriteWave(source, 2, 24, kSettingsRate, 13 * kSettingsRate, [](int64_t f, int) {
        return 0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / kSettingsRate);
    });
    const std::vector<Section> sections = {{0.0, 6.0 * kSettingsRate, "One", "A"},
                                           {6.0 * kSettingsRate, 12.0 * kSettingsRate, "Two", "B"}};
    // A failed ASSERT in the lambda leaves only the lambda, so this flag, set on its last line,
    // shows that both parts ran to their end.
    bool checked = false;
    const int code = RunStepsThenFinish(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        StageHands hands(input, window);
        ASSERT_TRUE(hands.ShowWindow());
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(OpenPcmProject(stage, 24, kSettingsRate, source, sections));
        CLDControllerOutputImp& output = Controller(stage);
        ASSERT_TRUE(hands.Click("Step3"));
        {
            SCOPED_TRACE("WAVE files: 16 bits, no TQR");
            ASSERT_TRUE(hands.Click("ButtonWaveFileSetting"));
            ASSERT_TRUE(Await([&] { return output.GetOutputKind() == kOutputWave; }, "the WAVE target"));
            auto* bits = dynamic_cast<CZuItemComboBox*>(hands.Shown("ComboSelectWaveFileConvOnSampleBitWave"));
            ASSERT_NE(bits, nullptr);
            // The index is looked up by text because Choose compares it with the number each popup
            // entry carries.
            const int sixteen = bits->FindStringExact("16");
            ASSERT_GE(sixteen, 0);
            ASSERT_TRUE(hands.Choose("ComboSelectWaveFileConvOnSampleBitWave", sixteen));
            CZuItemCheckBox* tqr = Check(hands, "CheckSelectWaveFileConvOnTQR");
            ASSERT_NE(tqr, nullptr);
            // The click below toggles the box, so it must be seen checked first; from an unchecked
            // box the same click would turn TQR on.
            ASSERT_TRUE(Await([&] { return tqr->IsEnabled() && tqr->IsChecked(); }, "TQR offered for 16 bits at 48 kHz"));
            ASSERT_TRUE(hands.Click("CheckSelectWaveFileConvOnTQR"));
            ASSERT_TRUE(Await([&] { return !tqr->IsChecked(); }, "TQR off"));

            ASSERT_NO_FATAL_FAILURE(VisitEditingAndComeBack(hands));
            EXPECT_EQ(output.GetOutputKind(), kOutputWave);
            // The items are looked up afresh after the visit, since Shown picks among items of one
            // name by what shows at that moment.
            bits = dynamic_cast<CZuItemComboBox*>(hands.Shown("ComboSelectWaveFileConvOnSampleBitWave"));
            ASSERT_NE(bits, nullptr);
            EXPECT_EQ(bits->GetString(bits->GetCurSel()), "16");
            int32_t channels = 0, depth = 0, rate = 0;
            // The controller is asked as well as the box: a box reading 16 would not prove that
            // the output itself still has that depth.
            ASSERT_EQ(output.GetOutputSoundQuality(&channels, &depth, &rate), S_OK);
            EXPECT_EQ(depth, 16);
            EXPECT_EQ(rate, kSettingsRate);
            tqr = Check(hands, "CheckSelectWaveFileConvOnTQR");
            ASSERT_NE(tqr, nullptr);
            EXPECT_FALSE(tqr->IsChecked());
            EXPECT_EQ(output.GetUseTQR(), 0);
        }
        {
            SCOPED_TRACE("audio CD: no TQR");
            ASSERT_NO_FATAL_FAILURE(ChooseCdByHand(hands, LoadMessageText(11067)));
            CZuItemCheckBox* tqr = Check(hands, "CheckSelectCDRConvOnTQR");
            ASSERT_NE(tqr, nullptr);
            // TQR was just switched off for WAVE files, so this wait passes only if the CD target
            // does not take over that choice.
            ASSERT_TRUE(Await([&] { return tqr->IsChecked(); }, "TQR on for a 24-bit source"));
            ASSERT_TRUE(hands.Click("CheckSelectCDRConvOnTQR"));
            // Waits for the controller as well as the box, so the step is not left before the
            // setting has arrived there.
            ASSERT_TRUE(Await([&] { return !tqr->IsChecked() && output.GetUseTQR() == 0; }, "TQR off"));

            ASSERT_NO_FATAL_FAILURE(VisitEditingAndComeBack(hands));
            EXPECT_EQ(output.GetOutputKind(), kOutputCdr);
            tqr = Check(hands, "CheckSelectCDRConvOnTQR");
            ASSERT_NE(tqr, nullptr);
            EXPECT_FALSE(tqr->IsChecked());
            EXPECT_EQ(output.GetUseTQR(), 0);
            fs::create_directories(QVLD_SCREENSHOT_DIR);
            EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/OutputSettingsKept.png")));
        }
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
