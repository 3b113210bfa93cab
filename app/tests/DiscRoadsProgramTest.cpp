// Disc runs from the window onto the recorders without hardware that the pseudo-drive
// setting names: the output step, its worker, the back end, the CD-R writer component and
// the disc engine all real.

#include "app/tests/OutputProgramSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "output/controllers/OutputParts.h"
#include "output/views/OutputViews.h"
#include "platform/registry/Registry.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/tests/StageFakes.h"
#include "soundpool/tests/PoolTestSupport.h"


namespace {

namespace fs = std::filesystem;
using outputtest::PumpUntil;
using platform::ui::stage::CZuItemComboBox;

class DiscRoadsProgramTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(work);
        messages.answer = IDOK;
        UseProgramTexts();
        fs::create_directories(discs);
        fs::create_directories(images);
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
        settings.WriteString("MasteringTempPath", images.string(), true);
    }
    // The machine setting of the disc engine's recorders without hardware.
    static void UsePseudoDrives(const std::vector<std::string>& entries)
    {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                "Software\\Quenvar Corporation\\Marovane\\CDR", key),
                  S_OK);
        std::string list;
        for (const std::string& entry : entries)
            list += entry + '\0';
        list += '\0';
        ASSERT_EQ(key.SetValue("PseudoDrives", platform::REG_MULTI_SZ, list.data(), static_cast<uint32_t>(list.size())), S_OK);
    }
    struct Section {
        double start, end;
        const char* name;
        const char* artist;
    };
    // A PCM project over `file` at its format: one edit track, the play list's tracks.
    void OpenPcmProjectInStep3(CZuStageCustom& stage, int bits, int rate, const std::string& file,
                               const std::vector<Section>& sections)
    {
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        CLDProject& model = built->Model();
        model.SetAudioFormat(2, bits, rate);
        model.SetName("Album");
        CMtManager* manager = model.GetManager();
        ASSERT_EQ(manager->SetSampleRate(rate), S_OK);
        int index = -1;
        ASSERT_EQ(manager->AddEditTrack(&index, 2, 0, 0), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        ASSERT_EQ(source->SetFileName(file), S_OK);
        ASSERT_EQ(segment->SetSoundSourceRange(std::move(source), 0, 0, 0), S_OK);
        ASSERT_EQ(segment->SetChannelCount(2), S_OK);
        ASSERT_EQ(segment->SetJoinRamp(0), S_OK);
        ASSERT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
        manager->GetEditTrack(index)->UpdateRange();
        ASSERT_EQ(manager->SetSongOutputGain(1.0f), S_OK);
        CBwPlayList* list = model.GetPlayer();
        for (size_t i = 0; i < sections.size(); ++i) {
            ASSERT_EQ(list->AddSection(sections[i].start, sections[i].end), S_OK);
            ASSERT_EQ(list->SetSectionName(static_cast<int>(i), sections[i].name), S_OK);
            ASSERT_EQ(list->SetSectionArtist(static_cast<int>(i), sections[i].artist), S_OK);
        }
        const fs::path saved = work / "Album" / "Album.smp";
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(saved.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(saved.string()));
        Go(stage, "Step3");
    }
    static CLDControllerOutputImp& Controller(CZuStageCustom& stage)
    {
        return stage.FindExtension<CLDOutputExtension>()->GetOutputController();
    }
    static CLDSelectOutputMain* Main(CZuStageCustom& stage)
    {
        return dynamic_cast<CLDSelectOutputMain*>(stage.FindItem("Step3Main", "CLDSelectOutputMain"));
    }
    // Picks entry `index` of the disc box and its target, as a click on the CD-R button does.
    static void ChooseDisc(CZuStageCustom& stage, int index)
    {
        auto* box = dynamic_cast<CZuItemComboBox*>(stage.FindItem("ComboOutputDisc", "CZuItemComboBox"));
        ASSERT_NE(box, nullptr);
        // The engine reports its drives a moment after the step shows.
        ASSERT_TRUE(PumpUntil([&] { return box->GetCount() > index; }, "the drive in the disc box"));
        box->SetCurSel(index);
        stage.DispatchCommand({"Step3Main", "OnDiscSetting", {"", "", ""}, {}, {}});
    }
    static void Start(CZuStageCustom& stage) { stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}}); }
    CProgramParts PartsWithoutDevices() { return outputtest::PartsWithoutDevices(pcm, dsd); }

    fs::path work = sandbox.Root() / "work";
    fs::path discs = sandbox.Root() / "discs";
    fs::path images = sandbox.Root() / "images";
    FakeManagerState pcm, dsd;
};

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
