#pragma once
// What the program tests of disc runs share: a window whose output step writes onto the
// recorders without hardware that the pseudo-drive setting names, a PCM project opened in
// the output step, the clicks of the step and the command lines of the independent readers.

#include "app/tests/OutputProgramSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "output/controllers/OutputParts.h"
#include "output/views/OutputDialogs.h"
#include "output/views/OutputViews.h"
#include "platform/registry/Registry.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/tests/StageFakes.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace discroadtest {

namespace fs = std::filesystem;
using outputtest::PumpUntil;
using platform::ui::stage::CZuItemComboBox;

// The output of a command line (stdout and stderr); an empty text when it cannot run.
inline std::string CommandOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> chunk{};
        size_t n = 0;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            text.append(chunk.data(), n);
        (void)::pclose(pipe);
    }
    return text;
}

inline std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

class DiscRoadTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(work);
        messages.answer = IDOK;
        UseProgramTexts();
        // The drives' in-use marks of this process only: a parallel test process names the
        // same drive letters.
        fs::create_directories(sandbox.Root() / "locks");
        lockFolder.Set("QVLD_MACHINE_LOCK_DIR", (sandbox.Root() / "locks").string());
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
        ASSERT_NO_FATAL_FAILURE(OpenPcmProject(stage, bits, rate, file, sections));
        Go(stage, "Step3");
    }
    // The same project, saved and opened again in the step that shows.
    void OpenPcmProject(CZuStageCustom& stage, int bits, int rate, const std::string& file,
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
    }
    struct DsdSection {
        int64_t start, end; // positions at 44.1 kHz
        const char* name;
    };
    // A DSD project over the DSF `file` (one segment from 0), saved and opened again.
    void OpenDsdProject(CZuStageCustom& stage, const std::string& file, int64_t samples,
                        const std::vector<DsdSection>& sections)
    {
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        CLDProject& model = built->Model();
        model.SetMode(CLDProject::kModeDsd);
        model.SetAudioFormat(2, 64, 44100);
        model.SetName("Recital");
        CMtManager* manager = model.GetManager();
        ASSERT_EQ(manager->SetSampleRate(44100), S_OK);
        int index = -1;
        ASSERT_EQ(manager->AddEditTrack(&index, 2, 0, 0), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        ASSERT_EQ(source->SetFileName(file), S_OK);
        ASSERT_EQ(segment->SetSoundSource(std::move(source)), S_OK);
        segment->SetStart(0);
        segment->SetEnd(static_cast<double>(samples));
        segment->SetMediaStart(0);
        segment->SetMediaEnd(static_cast<double>(samples));
        ASSERT_EQ(segment->SetJoinRamp(0), S_OK);
        ASSERT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
        manager->GetEditTrack(index)->UpdateRange();
        ASSERT_EQ(manager->SetSongOutputGain(1.0f), S_OK);
        CBwPlayList* list = model.GetPlayer();
        for (size_t i = 0; i < sections.size(); ++i) {
            ASSERT_EQ(list->AddSection(static_cast<double>(sections[i].start), static_cast<double>(sections[i].end)),
                      S_OK);
            ASSERT_EQ(list->SetSectionName(static_cast<int>(i), sections[i].name), S_OK);
        }
        const fs::path saved = work / "Recital" / "Recital.smp";
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(saved.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(saved.string()));
        auto* opened = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(opened, nullptr);
        ASSERT_EQ(opened->Model().GetMode(), CLDProject::kModeDsd);
    }
    // The machine setting that gives the stage the DSD engine's outputs whatever the devices.
    static void UseDsdEngineSetting()
    {
        platform::RegistryKey app;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", app),
                  S_OK);
        const uint32_t on = 1;
        ASSERT_EQ(app.SetValue("useRFMode", platform::REG_DWORD, &on, sizeof on), S_OK);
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
    // What the runs left in the folder of the disc images.
    [[nodiscard]] std::vector<std::string> ImageLeftovers() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(images))
            names.push_back(fs::relative(e.path(), images).string());
        return names;
    }
    // The disc run's progress dialog while it shows.
    static CDlgOutputProgress* DiscProgressDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "CDlgOutputDiscProgress" && widget->isVisible())
                return dynamic_cast<CDlgOutputProgress*>(widget);
        return nullptr;
    }

    startuptest::ScopedEnvironment lockFolder;
    fs::path work = sandbox.Root() / "work";
    fs::path discs = sandbox.Root() / "discs";
    fs::path images = sandbox.Root() / "images";
    FakeManagerState pcm, dsd;
};

// The window's audio CD writes onto the CD recorder without hardware: the target, the
// write method and speed, the disc's texts and the run to its end.
class CdWriteTest : public DiscRoadTest {
protected:
    // Picks entry `index` of the disc box as the CD target once its drive reports its
    // disc, which the CD-R component learns a moment after it opens the drive: until then
    // the step takes no CD target.
    static void ChooseCd(CZuStageCustom& stage, int index)
    {
        CLDControllerOutputImp& output = Controller(stage);
        auto* box = dynamic_cast<CZuItemComboBox*>(stage.FindItem("ComboOutputDisc", "CZuItemComboBox"));
        ASSERT_NE(box, nullptr);
        auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        ASSERT_TRUE(PumpUntil(
            [&] {
                if (box->GetCount() <= index || std::chrono::steady_clock::now() - last < std::chrono::milliseconds(500))
                    return false;
                last = std::chrono::steady_clock::now();
                box->SetCurSel(index);
                stage.DispatchCommand({"Step3Main", "OnDiscSetting", {"", "", ""}, {}, {}});
                return output.GetOutputKind() == kOutputCdr;
            },
            "the CD target"));
    }
    // Picks the write method whose text is `text` and the speed at `speedIndex` of the
    // CD-R view's boxes (0: the highest).
    static void ChooseWrite(CZuStageCustom& stage, const std::string& text, int speedIndex)
    {
        auto* methods = dynamic_cast<CZuItemComboBox*>(stage.FindItem("ComboSelectCDROnWriteType", "CZuItemComboBox"));
        ASSERT_NE(methods, nullptr);
        int found = -1;
        for (int i = 0; i < methods->GetCount(); ++i)
            if (methods->GetString(i) == text)
                found = i;
        ASSERT_GE(found, 0) << text;
        methods->SetCurSel(found);
        stage.DispatchCommand({"SelectCDR", "OnWriteType", {"", "", ""}, {}, {}});
        auto* speeds = dynamic_cast<CZuItemComboBox*>(stage.FindItem("ComboSelectCDROnWriteSpeepd", "CZuItemComboBox"));
        ASSERT_NE(speeds, nullptr);
        ASSERT_GT(speeds->GetCount(), speedIndex);
        speeds->SetCurSel(speedIndex < 0 ? speeds->GetCount() - 1 : speedIndex);
        stage.DispatchCommand({"SelectCDR", "OnWriteSpeepd", {"", "", ""}, {}, {}});
    }
    // Opens a PCM project of `sections` over `source` in the output step and picks the CD
    // recorder with the write method whose text is `method` at its highest speed.
    void ReadyCdWrite(CZuStageCustom& stage, int bits, int rate, const std::string& source,
                      const std::vector<Section>& sections, const std::string& method)
    {
        ASSERT_NO_FATAL_FAILURE(OpenPcmProjectInStep3(stage, bits, rate, source, sections));
        ASSERT_NO_FATAL_FAILURE(ChooseCd(stage, 0));
        ASSERT_NO_FATAL_FAILURE(ChooseWrite(stage, method, 0));
    }
    // Types the disc's title and artist into the CD list's boxes of disc `disc`.
    static void TypeDiscTexts(CZuStageCustom& stage, int disc, const std::string& title, const std::string& artist)
    {
        const std::string n = std::to_string(disc);
        platform::ui::stage::CZuItem* titleBox = stage.FindItem("EditBoxSelectMusicListOnStep3Title" + n);
        platform::ui::stage::CZuItem* artistBox = stage.FindItem("EditBoxSelectMusicListOnStep3Artist" + n);
        ASSERT_NE(titleBox, nullptr);
        ASSERT_NE(artistBox, nullptr);
        titleBox->SetText(title);
        stage.DispatchCommand({"SelectMusicList", "OnDiscTitleTextChanged", {n, "", ""}, {}, {}});
        artistBox->SetText(artist);
        stage.DispatchCommand({"SelectMusicList", "OnDiscArtistTextChanged", {n, "", ""}, {}, {}});
    }
    // Runs a started write to its end, keeping each state the progress dialog showed.
    bool RunToEnd(CLDSelectOutputMain& main, std::vector<int32_t>& states, const std::string& what)
    {
        if (!PumpUntil([&] { return main.IsObserving(); }, what + " to start"))
            return false;
        return PumpUntil(
            [&] {
                if (CDlgOutputProgress* dialog = DiscProgressDialog())
                    if (states.empty() || states.back() != dialog->State())
                        states.push_back(dialog->State());
                return !main.IsObserving();
            },
            "the end of " + what);
    }
    [[nodiscard]] std::string Log(const fs::path& prefix) const
    {
        std::ifstream in(prefix.string() + ".log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void RemoveImage(const fs::path& prefix)
    {
        for (const char* extension : {".bin", ".cue", ".cdt"})
            fs::remove(prefix.string() + extension);
    }
};

} // namespace discroadtest
