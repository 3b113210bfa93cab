// A DSD project whose sound goes above 50 % modulation (PCM full scale) written as WAVE
// files from the output step: the run's closing box tells the user how many samples the
// PCM files had to clip, and a quiet project's box says nothing of it.

#include "app/tests/OutputProgramSupport.h"
#include "app/tests/SessionTestSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "output/controllers/OutputParts.h"
#include "output/views/OutputViews.h"
#include "platform/registry/Registry.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/tests/StageFakes.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <QFileDialog>

#include <cstdio>
#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;
using outputtest::PumpUntil;
using outputtest::ScriptedBoxes;

constexpr int64_t kSecond = 44100; // engine samples

class ClippedOutputProgramTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(work);
        UseProgramTexts();
        // The machine setting that gives the stage the DSD engine.
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", key),
                  S_OK);
        const uint32_t on = 1;
        ASSERT_EQ(key.SetValue("useRFMode", platform::REG_DWORD, &on, sizeof on), S_OK);
    }

    // A DSD project of two one-second tracks over the whole of `file`, saved and opened
    // again, in Step3.
    void OpenDsdProjectInStep3(CZuStageCustom& stage, const std::string& file)
    {
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        CLDProject& model = built->Model();
        model.SetMode(CLDProject::kModeDsd);
        model.SetAudioFormat(2, 64, 44100);
        model.SetName("Loud");
        CMtManager* manager = model.GetManager();
        ASSERT_EQ(manager->SetSampleRate(44100), S_OK);
        int index = -1;
        ASSERT_EQ(manager->AddEditTrack(&index, 2, 0, 0), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        ASSERT_EQ(source->SetFileName(file), S_OK);
        ASSERT_EQ(segment->SetSoundSource(std::move(source)), S_OK);
        segment->SetStart(0);
        segment->SetEnd(2.0 * kSecond);
        segment->SetMediaStart(0);
        segment->SetMediaEnd(2.0 * kSecond);
        ASSERT_EQ(segment->SetJoinRamp(0), S_OK);
        ASSERT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
        manager->GetEditTrack(index)->UpdateRange();
        ASSERT_EQ(manager->SetSongOutputGain(1.0f), S_OK);
        CBwPlayList* list = model.GetPlayer();
        ASSERT_EQ(list->AddSection(0, static_cast<double>(kSecond)), S_OK);
        ASSERT_EQ(list->SetSectionName(0, "One"), S_OK);
        ASSERT_EQ(list->AddSection(static_cast<double>(kSecond), 2.0 * kSecond), S_OK);
        ASSERT_EQ(list->SetSectionName(1, "Two"), S_OK);
        const fs::path saved = work / "Loud" / "Loud.smp";
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(saved.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(saved.string()));
        Go(stage, "Step3");
    }

    // Writes the project over `file` as 16-bit WAVE files from the main view; the texts
    // of the run's boxes.
    std::vector<std::string> WriteWaveFiles(const std::string& file)
    {
        std::vector<std::string> texts;
        bool ended = false;
        // The window ends at once however the steps end, so a failure never waits out the guard.
        auto steps = [&](CBrantwellDlg& window) {
            CZuStageCustom& stage = window.Stage();
            ASSERT_NO_FATAL_FAILURE(OpenDsdProjectInStep3(stage, file));
            auto* main = dynamic_cast<CLDSelectOutputMain*>(stage.FindItem("Step3Main", "CLDSelectOutputMain"));
            ASSERT_NE(main, nullptr);
            ScriptedBoxes boxes([](const std::string&) { return IDOK; });
            CLDControllerOutputImp& output = stage.FindExtension<CLDOutputExtension>()->GetOutputController();
            // A DSD project offers DSF files first; the user picks WAVE files.
            auto* files = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputFile", "CZuItemComboBox"));
            ASSERT_NE(files, nullptr);
            ASSERT_EQ(files->GetCount(), 2);
            files->SetCurSel(0);
            stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
            ASSERT_EQ(output.GetOutputKind(), kOutputWave);
            const fs::path target = sandbox.Root() / "exported";
            fs::create_directories(target);
            QTimer probe;
            sessiontest::ChooseFolderWhenShown(probe, target);
            stage.DispatchCommand({"SelectWaveFile", "OnBrowse", {"", "", ""}, {}, {}});
            ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
            folder = output.GetOutputFolder(); // the run's folder, before the run takes its name
            stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
            ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
            texts = boxes.texts;
            ended = true;
        };
        const int code = Run(outputtest::PartsWithoutDevices(pcm, dsd), [&](CBrantwellDlg& window) {
            steps(window);
            Finish(0);
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(ended);
        return texts;
    }

    fs::path work = sandbox.Root() / "work";
    fs::path folder;
    FakeManagerState pcm, dsd;
};

TEST_F(ClippedOutputProgramTest, TheRunsClosingBoxCountsTheSamplesThatDsdAboveFullScaleClipped)
{
    // All ones (+100 % modulation, twice PCM full scale) on the left from 0.25 s and all
    // zeros (-100 %) on the right from 1.25 s, half a second each, silence elsewhere: a
    // half-second stretch away from each track's start, 44100 samples over full scale.
    const std::string loud = (sandbox.Root() / "loud.dsf").string();
    pooltest::WriteDsf(loud, 2 * kSecond, [](int channel, int64_t n) {
        const int64_t from = channel == 0 ? kSecond / 4 : kSecond * 5 / 4;
        if (n < from || n >= from + kSecond / 2)
            return uint8_t{0x69};
        return channel == 0 ? uint8_t{0xFF} : uint8_t{0x00};
    });
    const std::vector<std::string> texts = WriteWaveFiles(loud);
    ASSERT_EQ(texts.size(), 1u);
    const std::string done = LoadMessageText(11017) + "\n\n";
    ASSERT_EQ(texts[0].substr(0, done.size()), done) << texts[0];
    std::smatch count;
    const std::string notice = texts[0].substr(done.size());
    ASSERT_TRUE(std::regex_search(notice, count, std::regex("([0-9]+) samples"))) << notice;
    char expected[512];
    std::snprintf(expected, sizeof expected, LoadMessageText(11137).c_str(), std::stoll(count[1].str()));
    EXPECT_EQ(notice, expected);
    // The filter rounds each of the stretches' four edges over a few dozen samples.
    EXPECT_NEAR(std::stod(count[1].str()), static_cast<double>(kSecond), 4 * 64);
    // The files hold the clipped stretches on full scale: the left side of the first
    // track from 0.25 s to 0.75 s, the right side of the second from 0.25 s to 0.75 s.
    for (const auto& [name, side, positive] : {std::tuple{"01-One.wav", 0, true}, std::tuple{"02-Two.wav", 1, false}}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = pooltest::ReadAll((folder / name).string());
        ASSERT_GE(bytes.size(), 68u);
        const size_t header = pooltest::Le(bytes, 16, 4) == 40 ? 68 : 44; // the extensible form
        const auto width = static_cast<size_t>(pooltest::Le(bytes, 34, 2) / 8);
        ASSERT_TRUE(width == 2 || width == 3) << width;
        ASSERT_EQ(bytes.size(), header + 2 * width * static_cast<size_t>(kSecond));
        const int64_t top = width == 2 ? 32767 : 8388607;
        for (const int64_t frame : {kSecond / 4 + 100, kSecond / 2, kSecond * 3 / 4 - 100}) {
            auto v = static_cast<int64_t>(pooltest::Le(bytes, header + (2 * static_cast<size_t>(frame) + side) * width, static_cast<int>(width)));
            const int64_t sign = int64_t{1} << (8 * width - 1);
            v = (v ^ sign) - sign;
            EXPECT_NEAR(static_cast<double>(v), static_cast<double>(positive ? top : -top - 1), 2) << frame; // the dither's steps
        }
    }
}

TEST_F(ClippedOutputProgramTest, AQuietDsdProjectsRunEndsWithThePlainClosingBox)
{
    const std::string quiet = (sandbox.Root() / "quiet.dsf").string();
    pooltest::WriteSilentDsf(quiet, 2 * kSecond);
    EXPECT_EQ(WriteWaveFiles(quiet), std::vector<std::string>{LoadMessageText(11017)});
}

} // namespace
