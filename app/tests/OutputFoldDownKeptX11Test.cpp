// The fold-down of a 5.1 project to stereo WAVE files, set with a click in the output step,
// stays set when the person looks at the editing step and comes back with the step
// buttons: the box stays ticked and the files are still to have two channels. Another
// project starts without it.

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

// The source file and the project share this rate, so frames count the same time in both: 6.0 *
// 48000 = 288000 is six seconds.
constexpr int kFoldRate = 48000;

class OutputFoldDownKeptX11Test : public OutputStepX11Test {
protected:
    // A 5.1 project of 24 bits over `file`, saved and opened again.
    void OpenSurroundProject(CZuStageCustom& stage, const std::string& file, const std::string& name)
    {
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        CLDProject& model = built->Model();
        model.SetAudioFormat(6, 24, kFoldRate);
        model.SetName(name);
        CMtManager* manager = model.GetManager();
        ASSERT_EQ(manager->SetSampleRate(kFoldRate), S_OK);
        int index = -1;
        ASSERT_EQ(manager->AddEditTrack(&index, 6, 0, 0), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        ASSERT_EQ(source->SetFileName(file), S_OK);
        // The segment takes over the source here and the track takes over the segment below, so
        // each is set up before it is handed on.
        ASSERT_EQ(segment->SetSoundSourceRange(std::move(source), 0, 0, 0), S_OK);
        ASSERT_EQ(segment->SetChannelCount(6), S_OK);
        ASSERT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
        manager->GetEditTrack(index)->UpdateRange();
        CBwPlayList* list = model.GetPlayer();
        ASSERT_EQ(list->AddSection(0, 6.0 * kFoldRate), S_OK);
        ASSERT_EQ(list->SetSectionName(0, "One"), S_OK);
        const fs::path saved = work / name / (name + ".smp");
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(saved.string()));
        // The new project in between means that what is opened next comes from the saved file and
        // not from the objects built above.
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(saved.string()));
    }
    // Returns a value, so it can use only EXPECT: a fatal assertion needs a void function. If the
    // query leaves the counts alone, the answer is 0, which matches neither 6 nor 2.
    [[nodiscard]] static int32_t OutputChannels(CLDControllerOutputImp& output)
    {
        int32_t channels = 0, bits = 0, rate = 0;
        EXPECT_EQ(output.GetOutputSoundQuality(&channels, &bits, &rate), S_OK);
        return channels;
    }
};

TEST_F(OutputFoldDownKeptX11Test, TheFoldDownSetInTheStepIsKeptAcrossAVisitOfAnotherStepAndNotForAnotherProject)
{
    const std::string source = (sandbox.Root() / "surround.wav").string();
    // Each channel has its own tone, from 300 Hz on channel 0 to 800 Hz on channel 5.
    pooltest::WriteWave(source, 6, 24, kFoldRate, 7 * kFoldRate, [](int64_t f, int c) {
        return 0.2 * std::sin(2 * std::numbers::pi * (300.0 + 100.0 * c) * static_cast<double>(f) / kFoldRate);
    });
    bool checked = false;
    const int code = RunStepsThenFinish(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        StageHands hands(input, window);
        ASSERT_TRUE(hands.ShowWindow());
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(OpenSurroundProject(stage, source, "Surround"));
        CLDControllerOutputImp& output = Controller(stage);
        ASSERT_TRUE(hands.Click("Step3"));
        ASSERT_TRUE(hands.Click("ButtonWaveFileSetting"));
        ASSERT_TRUE(Await([&] { return output.GetOutputKind() == kOutputWave; }, "the WAVE target"));
        // Looks the box up afresh at each use, since the step is left and entered again in
        // between; null when the lookup gives nothing or another type of item.
        const auto box = [&] { return dynamic_cast<CZuItemCheckBox*>(hands.Shown("CheckSelectWaveFileConvOnDownmix")); };
        ASSERT_NE(box(), nullptr);
        // The click below toggles the box, so it has to be known as unticked first; the 6 channels
        // are the figure before the fold-down.
        ASSERT_TRUE(Await([&] { return box()->IsEnabled() && !box()->IsChecked(); }, "the fold-down offered, not ticked"));
        EXPECT_EQ(OutputChannels(output), 6);
        ASSERT_TRUE(hands.Click("CheckSelectWaveFileConvOnDownmix"));
        ASSERT_TRUE(Await([&] { return box()->IsChecked() && OutputChannels(output) == 2; }, "the fold-down ticked"));

        ASSERT_NO_FATAL_FAILURE(VisitEditingAndComeBack(hands));
        // Checked without another click here on the WAVE button, so the kind, the tick and the 2
        // channels must have outlasted the visit.
        EXPECT_EQ(output.GetOutputKind(), kOutputWave);
        ASSERT_NE(box(), nullptr);
        EXPECT_TRUE(box()->IsChecked());
        EXPECT_EQ(OutputChannels(output), 2);
        fs::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/OutputFoldDownKept.png")));

        // Another project: the fold-down is its own choice again.
        ASSERT_TRUE(hands.Click("Step2"));
        // The new name gives the second project its own folder and file, Other/Other.smp, while
        // the source stays the same, so a difference in the result comes from the project.
        ASSERT_NO_FATAL_FAILURE(OpenSurroundProject(stage, source, "Other"));
        ASSERT_TRUE(hands.Click("Step3"));
        ASSERT_TRUE(hands.Click("ButtonWaveFileSetting"));
        // The box is part of the condition because the next line dereferences it.
        ASSERT_TRUE(Await([&] { return output.GetOutputKind() == kOutputWave && box() != nullptr; }, "the WAVE target of the other project"));
        EXPECT_FALSE(box()->IsChecked());
        EXPECT_EQ(OutputChannels(output), 6);
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
