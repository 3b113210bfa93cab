// Project commands through the program's window on a paced sound device (a private
// JACK server with the dummy driver, reached through ALSA's jack device by the program's
// DirectSound driver module): every command that replaces or closes the project ends the
// play first, so the player never renders a project that is gone; a server that ends
// during a stand-by ends the stand-by; and a road of random project commands loses no
// take and never runs a command the menus grey.

#include "app/tests/StartupHostFixture.h"

#include "app/CDlgProjectManager.h"
#include "app/CDlgProjectSaveAs.h"
#include "app/DefaultProgramParts.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/RecordingParts.h"
#include "driver-modules/tests/JackTest.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "platform/ui/CByteLimitEdit.h"
#include "shell/controllers/CLDViewRecord.h"
#include "shell/prefs/CBWRecentFileList.h"
#include "output/conversion/tests/ConvertTestSupport.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <QFileDialog>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using startuptest::StartupHostTest;

constexpr int kRate = 44100;
constexpr int kSeconds = 3;

// The dummy server's own ports both ways, as the one sound device of the program.
std::string ServerDevice()
{
    return "pcm.serverdevice { type plug slave.pcm { type jack "
           "capture_ports { 0 system:capture_1 1 system:capture_2 } "
           "playback_ports { 0 system:playback_1 1 system:playback_2 } } "
           "hint { show on description \"Paced server device\" } }\n";
}

int SectionCount(ILDProject* project)
{
    auto* model = dynamic_cast<CLDModelProject*>(project);
    int count = -1;
    if (model != nullptr)
        (void)model->Model().GetPlayer()->GetItemCount(count);
    return count;
}

// What a command does to the stage while the saved project plays; it tells whether the
// command closes the program (then the window ends without a project to check).
struct Command {
    const char* name;
    std::function<void(CZuStageCustom&)> run;
    // The sections of the project current afterwards; nullopt: the program closes.
    std::optional<int> sections;
};

class ProjectWhilePlayingTest : public StartupHostTest, public testing::WithParamInterface<Command> {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        const std::string jackd = drivertest::FindJackd();
        if (const std::string why = drivertest::JackUnavailable(jackd); !why.empty())
            QVLD_JACK_UNAVAILABLE(why);
        server.emplace(jackd, "qvld-playing-" + std::to_string(::getpid()),
                       std::vector<std::string>{"-r44100", "-p256", "-C2", "-P2"});
        if (!server->Ready())
            QVLD_JACK_UNAVAILABLE("jackd did not start");
        UseSoundDevices(ServerDevice(), server->Name());
        UseWorkFolder(work);
        messages.answer = IDNO; // no question saves anything
        // A saved project of one three-second track.
        const fs::path folder = work / "Album";
        fs::create_directories(folder);
        const std::string sound = (folder / "album.wav").string();
        pooltest::WriteTone(sound, 2, 16, kRate, static_cast<int64_t>(kSeconds) * kRate);
        auto project = convtest::MakeSource(CLDProject::kModePcm, 2, 16, kRate, sound, {}, "Album");
        project->SetFileName("Album.smp");
        saved = (folder / "Album.smp").string();
        ASSERT_EQ(project->Save(saved), S_OK);
    }

    fs::path work = sandbox.Root() / "work";
    std::string saved;
    std::optional<drivertest::DummyJackServer> server;
};

TEST_P(ProjectWhilePlayingTest, EndsThePlayBeforeTheProjectGoes)
{
    const Command& command = GetParam();
    enum class Phase { Monitoring, Playing, Done };
    Phase phase = Phase::Monitoring;
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        window.resize(1280, 800);
        window.show();
        ASSERT_TRUE(stage.OpenProjectFromPath(saved));
        ASSERT_EQ(SectionCount(stage.GetProjectController().GetProject()), 1);
        // The recording step finds the device; the editing step plays the project.
        Go(stage, "Step1");
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        ASSERT_NE(manager, nullptr);
        // The fixture's watchdog bounds every wait.
        auto* tick = new QTimer(&window);
        QObject::connect(tick, &QTimer::timeout, &window, [&, tick, manager] {
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                Go(stage, "Step2");
                stage.DispatchCommand({"Play", "Play", {"", "", ""}, {}, {}});
                phase = Phase::Playing;
                return;
            case Phase::Playing: {
                double position = 0;
                if (!manager->IsPlaying() || FAILED(manager->GetPlayPosition(&position)) || position < 0.3)
                    return;
                tick->stop();
                phase = Phase::Done;
                command.run(stage);
                if (!command.sections) {
                    checked = true;
                    Finish(0);
                    return;
                }
                EXPECT_FALSE(manager->IsPlaying()) << command.name << " left the play running";
                EXPECT_EQ(SectionCount(stage.GetProjectController().GetProject()), *command.sections);
                // The engine plays again what is current now, and stops.
                Go(stage, "Step2");
                stage.DispatchCommand({"Play", "Play", {"", "", ""}, {}, {}});
                stage.DispatchCommand({"Play", "Stop", {"", "", ""}, {}, {}});
                EXPECT_FALSE(manager->IsPlaying());
                checked = true;
                Finish(0);
                return;
            }
            case Phase::Done:
                return;
            }
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked) << "the project never played";
}

// The server ends while the recording step stands by for the input signal: the step no
// longer stands by, and the user hears that the device went.
TEST_F(ProjectWhilePlayingTest, AServerThatEndsDuringStandByEndsTheStandByWithTheDeviceMessage)
{
    UseProgramTexts();
    constexpr uint32_t kDeviceLost = 13153;
    ASSERT_FALSE(messages.texts[kDeviceLost].empty());
    // The silent capture never reaches the level that starts a take.
    CBWRegistry record;
    record.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Record");
    record.WriteString("SynchroLevel", "0.99", true);
    enum class Phase { Monitoring, StandingBy, Lost };
    Phase phase = Phase::Monitoring;
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        ASSERT_TRUE(manager && panel && recording);
        platform::ui::stage::CZuItem* button = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        ASSERT_NE(button, nullptr);
        CLDControllerRecordImp* controller = &recording->GetRecordController();
        // The fixture's watchdog bounds every wait.
        auto* tick = new QTimer(&window);
        QObject::connect(tick, &QTimer::timeout, &window, [&, tick, manager, button, controller] {
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                stage.Click(*button);
                phase = Phase::StandingBy;
                return;
            case Phase::StandingBy:
                if (button->GetMode() != "StandBy")
                    return;
                EXPECT_TRUE(server->Stop());
                phase = Phase::Lost;
                return;
            case Phase::Lost:
                if (messages.shown.empty() || manager->IsMonitoring())
                    return;
                tick->stop();
                EXPECT_EQ(messages.shown.back().text, messages.texts[kDeviceLost]);
                EXPECT_FALSE(controller->IsTakeStarting());
                EXPECT_EQ(button->GetMode(), "RecordStandByStop") << "the step still stands by";
                checked = true;
                Finish(0);
                return;
            }
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked) << "the lost server was not told";
}

// Closes the project manager as soon as it shows.
void RunProjectManager(CZuStageCustom& stage)
{
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<CDlgProjectManager*>(w); dialog != nullptr && dialog->isVisible())
                dialog->reject();
    });
    poll.start();
    (void)stage.ShowProjectManager();
}


// --- The road: project commands in random order ---

// The takes the recording step reports recorded, by the name of their file.
class TakeLog final : public CLDViewRecord {
public:
    explicit TakeLog(CZuStageCustom& stage) : m_stage(stage) {}
    HRESULT OnRecordStatus(int code, double value) override
    {
        codes += " " + std::to_string(code) + ":" + std::to_string(static_cast<int64_t>(value));
        if (code != 1024 || value < kRate)
            return S_OK;
        auto* model = dynamic_cast<CLDModelProject*>(m_stage.GetProjectController().GetProject());
        CMtManager* song = model != nullptr ? model->Model().GetManager() : nullptr;
        const int last = song != nullptr ? song->GetEditTrackCount() - 1 : -1;
        CMtSoundElement* take = last >= 0 ? song->GetElement(last, 0) : nullptr;
        std::string name;
        if (take != nullptr && take->GetSoundSource() != nullptr)
            (void)take->GetSoundSource()->GetPlayFileName(name);
        if (name.empty())
            ADD_FAILURE() << "a take was reported without its file";
        else
            frames[fs::path(name).filename().string()] = value;
        return S_OK;
    }
    std::map<std::string, double> frames; // file name -> the frames reported
    std::string codes;                    // what the views heard, for the failure text

private:
    CZuStageCustom& m_stage;
};

// The frames of a 16- or 24-bit WAVE file's data chunk; -1 when it cannot be read.
double WaveFrames(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return -1;
    uint32_t blockAlign = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = word(at + 4, 4);
        if (bytes.compare(at, 4, "fmt ") == 0 && at + 22 <= bytes.size())
            blockAlign = word(at + 8 + 12, 2);
        if (bytes.compare(at, 4, "data") == 0 && blockAlign != 0) {
            const uint64_t held = std::min<uint64_t>(size, bytes.size() - at - 8);
            return static_cast<double>(held / blockAlign);
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

// The seeds of the road: fixed ones, or those of QVLD_ROAD_SEEDS ("7,8,9"), or with
// QVLD_ROAD_RUNS=n that many more after the fixed ones.
std::vector<unsigned> RoadSeeds()
{
    std::vector<unsigned> seeds = {11, 29};
    if (const char* list = std::getenv("QVLD_ROAD_SEEDS"); list != nullptr && *list != 0) {
        seeds.clear();
        std::stringstream in(list);
        for (std::string item; std::getline(in, item, ',');)
            seeds.push_back(static_cast<unsigned>(std::strtoul(item.c_str(), nullptr, 10)));
    } else if (const char* runs = std::getenv("QVLD_ROAD_RUNS"); runs != nullptr) {
        const unsigned more = static_cast<unsigned>(std::strtoul(runs, nullptr, 10));
        for (unsigned i = 0; i < more; ++i)
            seeds.push_back(1000 + i);
    }
    return seeds;
}

using platform::ui::stage::CZuItem;

// A button of the recording panel; null when the panel is not shown.
CZuItem* Button(CZuStageCustom& stage, const char* name)
{
    CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
    return panel != nullptr ? panel->SearchChildCItem(name, "CZuItemButton", true) : nullptr;
}

// Accepts the save-as dialog with the name once it shows.
void SaveAsWhenShown(const std::string& name)
{
    QTimer::singleShot(50, [name] {
        auto* dialog = dynamic_cast<CDlgProjectSaveAs*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no save-as dialog";
            return;
        }
        dialog->NameEdit().setText(QString::fromStdString(name));
        dialog->accept();
    });
}

// Chooses the file in the open dialog once it shows (looking every 50 ms for 10 s).
void OpenWhenShown(const std::string& path, int tries = 200)
{
    QTimer::singleShot(50, [path, tries] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (tries > 0)
                OpenWhenShown(path, tries - 1);
            else
                ADD_FAILURE() << "no open dialog";
            return;
        }
        dialog->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept(); // the file dialog's own accept takes the choice
    });
}

TEST_F(ProjectWhilePlayingTest, RandomProjectCommandsLoseNoTakeAndNeverRunAGreyedCommand)
{
    for (const unsigned seed : RoadSeeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        constexpr int kCommands = 14;
        int given = 0, wait = 0, names = 0;
        std::string log;
        bool checked = false;
        const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
            CZuStageCustom& stage = window.Stage();
            ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
            CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
            ASSERT_NE(recording, nullptr);
            auto takes = std::make_shared<TakeLog>(stage);
            ASSERT_EQ(recording->GetRecordController().AddView(takes.get()), S_OK);
            auto* tick = new QTimer(&window);
            QObject::connect(tick, &QTimer::timeout, &window, [&, tick, takes, recording] {
                IStagePlayRecordManager& manager = stage.GetCurrentPlayRecordManager();
                const bool busy = manager.IsRecording() || manager.IsDeviceBusy() || manager.IsRecordPrepared();
                // The project commands are greyed while a take runs or waits.
                for (const uint32_t id : {32771u, 32772u, 32773u, 32780u, 32787u}) {
                    bool enabled = true;
                    (void)stage.UpdateProjectMenuItem(id, nullptr, enabled);
                    if (busy && enabled)
                        ADD_FAILURE() << "command " << id << " is usable while recording, after" << log;
                }
                if (wait-- > 0)
                    return;
                wait = std::uniform_int_distribution<int>(0, 60)(random); // up to 1.2 s
                const auto usable = [&](uint32_t id) {
                    bool enabled = true;
                    return !stage.UpdateProjectMenuItem(id, nullptr, enabled) || enabled;
                };
                if (given == kCommands) {
                    // The end of the road: whatever runs stops, and the take's end is heard.
                    ++given;
                    stage.DispatchCommand({"Record", "RecordStop", {"", "", ""}, {}, {}});
                    stage.DispatchCommand({"Record", "RecordStandByStop", {"", "", ""}, {}, {}});
                    stage.DispatchCommand({"Play", "Stop", {"", "", ""}, {}, {}});
                    wait = 25;
                    return;
                }
                if (given > kCommands) {
                    if (busy)
                        return;
                    tick->stop();
                    // The project is saved, and every take reported recorded since it was
                    // made is in it, whole.
                    SaveAsWhenShown("Road end " + std::to_string(seed));
                    ASSERT_TRUE(stage.SaveProjectAs()) << log;
                    ILDProject* project = stage.GetProjectController().GetProject();
                    const std::string saved = project->GetFolder() + "/" + project->GetFileName();
                    const std::map<std::string, double> expected = takes->frames;
                    RecordProperty("road" + std::to_string(seed),
                                   log + " (" + std::to_string(expected.size()) + " takes kept;" + takes->codes + ")");
                    (void)recording->GetRecordController().RemoveView(takes.get());
                    ASSERT_TRUE(stage.NewProject());
                    ASSERT_TRUE(stage.OpenProjectFromPath(saved)) << saved;
                    auto* model = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
                    ASSERT_NE(model, nullptr);
                    CMtManager* song = model->Model().GetManager();
                    std::map<std::string, std::string> files; // name -> full path
                    for (int t = 0; t < song->GetEditTrackCount(); ++t)
                        for (int e = 0; e < song->GetElementCount(t); ++e)
                            if (auto* file = dynamic_cast<CBWSoundFile*>(song->GetElement(t, e)->GetSoundSource()))
                                files[fs::path(file->GetFullPath()).filename().string()] = file->GetFullPath();
                    for (const auto& [name, frames] : expected) {
                        ASSERT_TRUE(files.count(name)) << name << " is not in the saved project, after" << log;
                        EXPECT_GE(WaveFrames(files[name]), frames) << name << " is cut short";
                    }
                    checked = true;
                    Finish(0);
                    return;
                }
                ++given;
                switch (std::uniform_int_distribution<int>(0, 15)(random)) {
                case 0:
                    if (!usable(32771))
                        return;
                    log += " New";
                    takes->frames.clear(); // the questions answer No: the old takes go
                    (void)stage.OnMenuCommand(32771);
                    Go(stage, "Step1");
                    return;
                case 1:
                    if (!usable(32780))
                        return;
                    log += " SaveAs";
                    SaveAsWhenShown("Road " + std::to_string(seed) + "-" + std::to_string(++names));
                    (void)stage.OnMenuCommand(32780);
                    return;
                case 2:
                    if (!usable(32773) || stage.GetProjectController().IsNewProject())
                        return; // a new project's save is a save as
                    log += " Save";
                    (void)stage.OnMenuCommand(32773);
                    return;
                case 3:
                    if (!usable(32787) || stage.GetRecentFileList().GetPath(0).empty())
                        return;
                    log += " OpenRecent";
                    takes->frames.clear();
                    (void)stage.OnMenuCommand(32787);
                    return;
                case 4:
                    if (busy)
                        return;
                    log += " ProjectManager";
                    RunProjectManager(stage);
                    return;
                case 5:
                    if (busy || stage.Controllers().import == nullptr)
                        return;
                    log += " Import";
                    // As the stage's import does: the play ends first.
                    stage.DispatchCommand({"Play", "Stop", {"", "", ""}, {}, {}});
                    (void)stage.Controllers().import->SetProject(stage.GetProjectController().GetProject());
                    (void)stage.Controllers().import->ImportFiles({(fs::path(saved).parent_path() / "album.wav").string()});
                    return;
                case 6:
                case 7:
                case 8: {
                    // The recording panel's button, with the start with the input signal
                    // off (a take at once) or on (a stand-by that the silence never ends).
                    const bool standBy = std::uniform_int_distribution<int>(0, 2)(random) == 0;
                    Go(stage, "Step1");
                    CZuItem* button = Button(stage, "RecordStartOnStep2Main");
                    if (button == nullptr || !button->IsEnabled() || !manager.IsMonitoring() || busy)
                        return;
                    log += standBy ? " StandBy" : " Record";
                    (void)recording->GetRecordController().SetAutoRecordingStart(standBy ? 1 : 0);
                    stage.Click(*button);
                    if (!standBy)
                        wait += 60; // long enough for a take that is kept
                    return;
                }
                case 9:
                case 13: {
                    CZuItem* button = Button(stage, "RecordStop");
                    if (manager.IsRecording() && button != nullptr && button->IsEnabled()) {
                        log += " RecordStop";
                        stage.Click(*button);
                    } else {
                        log += " RecordStandByStop";
                        stage.DispatchCommand({"Record", "RecordStandByStop", {"", "", ""}, {}, {}});
                    }
                    return;
                }
                case 10:
                    log += " Play";
                    Go(stage, "Step2");
                    stage.DispatchCommand({"Play", "Play", {"", "", ""}, {}, {}});
                    return;
                case 11:
                    log += " Stop";
                    stage.DispatchCommand({"Play", "Stop", {"", "", ""}, {}, {}});
                    return;
                case 12:
                    log += " Undo";
                    (void)stage.OnMenuCommand(57643);
                    return;
                case 14: {
                    // Ctrl+O with the open dialog answered: the last saved project.
                    const std::string path = stage.GetRecentFileList().GetPath(0);
                    if (!usable(32772) || path.empty())
                        return;
                    log += " Open";
                    takes->frames.clear(); // the questions answer No: the old takes go
                    OpenWhenShown(path);
                    (void)stage.OnMenuCommand(32772);
                    return;
                }
                case 15: {
                    // The window's close, with Cancel at the save question: the window
                    // stays, whatever ran is stopped and no take is lost.
                    if (!stage.IsChanged())
                        return;
                    log += " Close(Cancel)";
                    const int answer = messages.answer;
                    messages.answer = IDCANCEL;
                    (void)window.close();
                    messages.answer = answer;
                    EXPECT_TRUE(window.isVisible()) << "the window closed although the question was cancelled";
                    return;
                }
                default:
                    return;
                }
            });
            tick->start(20);
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(checked) << "the road did not end, after" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProjectWhilePlayingTest,
    testing::Values(Command{"CtrlN", [](CZuStageCustom& stage) { (void)stage.OnMenuCommand(32771); }, 0},
                    Command{"OpenRecent", [](CZuStageCustom& stage) { (void)stage.OpenRecentProject(0); }, 1},
                    Command{"ProjectManager", RunProjectManager, 1},
                    Command{"Close",
                            [](CZuStageCustom& stage) {
                                EXPECT_TRUE(stage.QueryClose());
                                EXPECT_FALSE(stage.GetCurrentPlayRecordManager().IsPlaying())
                                    << "the close question left the play running";
                            },
                            std::nullopt}),
    [](const testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });

} // namespace
