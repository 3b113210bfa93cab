// The program's own start: the Qt application and the message pump as main makes
// them, the start-up host given the program's parts plus test parts, its main window
// run by the host's event loop and ended from inside with the quit message.

#include "app/DefaultProgramParts.h"
#include "app/tests/StartupHostFixture.h"
#include "app/CQtStartupHost.h"
#include "platform/ipc/DesktopWindow.h"
#include "shell/startup/CBrantwellApp.h"
#include "devrix/parts/DevrixParts.h"
#include "editing/Editing.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "output/controllers/OutputParts.h"
#include "output/conversion/ConversionParts.h"
#include "shell/controllers/CLDModelProject.h"
#include "soundpool/parts/SoundPoolParts.h"

#include "fxhost/vst/BwWindowProvider.h"
#include "fxhost/wnd/BwQtWindows.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/tests/StageFakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuStage;

namespace {

using startuptest::StartupHostTest;

class FakeVolume final : public IVolumeBackend {
public:
    bool IsAvailable() const override { return true; }
    int GetVolume() const override { return level; }
    void SetVolume(int value) override { level = value; }
    bool GetMute() const override { return false; }
    void SetMute(bool) override {}
    int level = 10000;
};

struct CountedPayload final : platform::MessagePayload {
    CountedPayload(int v, std::atomic<int>& freed) : value(v), m_freed(freed) {}
    ~CountedPayload() override { ++m_freed; }
    int value;

private:
    std::atomic<int>& m_freed;
};

// What the probe extension saw.
struct Probe {
    platform::MessageId id = platform::RegisterMessage("StartupHostTestNotice");
    std::thread worker;
    std::thread::id uiThread = std::this_thread::get_id();
    std::atomic<int> payloadsFreed{0};
    platform::TargetHandle target;
    CZuStageCustom* stage = nullptr;
    int received = 0;
    bool onUiThread = false;
    platform::WParam wParam = 0;
    platform::LParam lParam = 0;
    int payloadValue = 0;
    // Runs on the UI thread once the notice has arrived.
    std::function<void()> afterNotice;
};

class ProbeBase : public CZuStageExtension {};

// In the first scene it posts a notice with an owned payload from a worker thread to
// the main window.
class ProbeExtension final : public ProbeBase {
public:
    ProbeExtension(CZuStageCustom& stage, Probe& probe) : m_probe(probe) { m_probe.stage = &stage; }
    void OnSceneChanged(CZuStageCustom& stage, const std::string&, const std::string&) override
    {
        if (m_started)
            return;
        m_started = true;
        m_probe.target = stage.GetMainWindowTarget();
        Probe& probe = m_probe;
        probe.worker = std::thread([&probe] {
            (void)platform::PostMessage(probe.target, probe.id, 7, 9,
                                        std::make_unique<CountedPayload>(5, probe.payloadsFreed));
        });
    }
    bool OnWindowMessage(CZuStageCustom&, platform::Message& message, intptr_t& result) override
    {
        if (message.id != m_probe.id)
            return false;
        ++m_probe.received;
        m_probe.onUiThread = std::this_thread::get_id() == m_probe.uiThread;
        m_probe.wParam = message.wParam;
        m_probe.lParam = message.lParam;
        if (auto* payload = dynamic_cast<CountedPayload*>(message.payload.get()))
            m_probe.payloadValue = payload->value;
        result = 1;
        if (m_probe.afterNotice)
            QTimer::singleShot(0, [&probe = m_probe] { probe.afterNotice(); });
        return true;
    }

private:
    Probe& m_probe;
    bool m_started = false;
};

class OtherExtension final : public CZuStageExtension {};

struct RecordMainProbe final : CZuItem {};

TEST_F(StartupHostTest, PartsJoinTheWindowAndNoticesReachTheMainWindow)
{
    Probe probe;
    FakeManagerState pcm, dsd;
    int recordViews = 0;
    CProgramParts parts = DefaultProgramParts();
    parts.AddExtension([&](CZuStageCustom& stage) { return std::make_unique<ProbeExtension>(stage, probe); });
    parts.AddExtension([](CZuStageCustom&) { return std::make_unique<OtherExtension>(); });
    parts.AddItemClass("CLDViewRecordMain", [&](CZuStage*) {
        ++recordViews;
        return std::make_unique<RecordMainProbe>();
    });
    parts.pcmManager = [&](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(pcm); };
    parts.dsdManager = [&](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(dsd); };

    bool checked = false;
    probe.afterNotice = [&] {
        CZuStageCustom& stage = *probe.stage;
        EXPECT_EQ(&stage, &m_dialog->Stage());
        // While the window lives plug-in windows come from the host's Qt provider.
        EXPECT_NE(dynamic_cast<fxhost::BwQtWindowProvider*>(fxhost::BwGetWindowProvider()), nullptr);
        EXPECT_NE(dynamic_cast<RecordMainProbe*>(stage.FindItem("RecordMain", "CLDViewRecordMain")), nullptr);
        EXPECT_EQ(recordViews, 1);
        EXPECT_NE(stage.FindExtension<ProbeExtension>(), nullptr);
        EXPECT_EQ(stage.FindExtension<ProbeBase>(), stage.FindExtension<ProbeExtension>());
        EXPECT_NE(stage.FindExtension<OtherExtension>(), nullptr);
        // The sound pool's extension makes pools for the import controllers.
        ASSERT_NE(stage.FindExtension<CBwSoundPoolExtension>(), nullptr);
        EXPECT_NE(stage.FindExtension<CBwSoundPoolExtension>()->CreatePool(), nullptr);
        // The output back end's extension makes devices for the output controllers.
        ASSERT_NE(stage.FindExtension<CMdDeviceExtension>(), nullptr);
        {
            auto device = stage.FindExtension<CMdDeviceExtension>()->CreateDevice();
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->OpenDevice(), S_OK);
            EXPECT_EQ(device->CloseDevice(), S_OK);
        }
        // The editing step's command controller posts through the program's pump.
        ASSERT_NE(stage.FindExtension<CLDEditingExtension>(), nullptr);
        CBWCommandController& commands = stage.FindExtension<CLDEditingExtension>()->GetCommandController();
        EXPECT_EQ(commands.GetCommandView().OnTrackBoundaryAdded(7), S_OK);
        // The stage's "Edit" group reaches the edit controller, which records the change.
        if (auto* project = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject())) {
            ASSERT_EQ(project->Model().GetManager()->AppendOutputTrack(999, 2), S_OK);
            ASSERT_EQ(project->Model().GetPlayer()->AddSection(0, 999), S_OK);
            platform::ui::stage::CZuCommand title;
            title.group = "Edit";
            title.name = "ChangePlaylistTrackTitle";
            title.ints = {0};
            title.texts[0] = "Intro";
            EXPECT_TRUE(stage.OnCommand(title));
            EXPECT_EQ(project->Model().GetPlayer()->GetSectionName(0), "Intro");
            EXPECT_TRUE(commands.IsModified());
            EXPECT_EQ(stage.FindExtension<CLDEditingExtension>()->GetEditController(stage).GetManager(),
                      project->Model().GetManager());
            // The output step's controller has the project and opens the back end's device.
            ASSERT_NE(stage.FindExtension<CLDOutputExtension>(), nullptr);
            CLDControllerOutputImp& output = stage.FindExtension<CLDOutputExtension>()->GetOutputController();
            stage.FindExtension<CLDOutputExtension>()->OnSceneChanged(stage, "Step3", "Step2");
            EXPECT_EQ(output.GetProject(), &project->Model());
            EXPECT_EQ(output.IsStarted(), 1);
            EXPECT_EQ(output.IsDeviceOpen(), 1);
            // Step3's main view chooses WAVE files from the window's command; the file
            // view shows the run's folder and hands it to the controller.
            ASSERT_NE(stage.FindItem("Step3Main", "CLDSelectOutputMain"), nullptr);
            platform::ui::stage::CZuCommand wave;
            wave.group = "Step3Main";
            wave.name = "OnFileSetting";
            stage.DispatchCommand(wave);
            EXPECT_EQ(output.GetOutputKind(), kOutputWave);
            EXPECT_FALSE(output.GetOutputFolder().empty());
            EXPECT_EQ(stage.FindItem("TextBoxSelectWaveFileOnStep3FileName")->GetText(), output.GetOutputFolder());
            EXPECT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
            EXPECT_EQ(output.OnEnd(), 0);
        } else {
            ADD_FAILURE() << "the program's project is the model's";
        }
        // The project manager's conversion controller opens the program's device and pool.
        ASSERT_NE(stage.FindExtension<CLDConversionExtension>(), nullptr);
        if (auto convert = stage.FindExtension<CLDConversionExtension>()->CreateConvertController()) {
            EXPECT_EQ(convert->Open(), S_OK);
            EXPECT_EQ(convert->Close(), S_OK);
        } else {
            ADD_FAILURE() << "no conversion controller";
        }
        // Step2 shows the output-track timeline in its scroll view and the play list.
        EXPECT_NE(stage.FindItem("TrackTimelineEdit", "CLDOutputTrackTimeline"), nullptr);
        EXPECT_NE(stage.FindItem("TrackTimelineEditScrollView", "CLDOutputTrackTimelineScrollView"), nullptr);
        EXPECT_NE(stage.FindItem("PlayListOnStep1Hint2", "CLDOutputTrackPlayListView"), nullptr);
        EXPECT_NE(dynamic_cast<FakePlayRecordManager*>(&stage.GetCurrentPlayRecordManager()), nullptr);
        EXPECT_EQ(pcm.initialised, 0);
        Go(stage, "Step1");
        Go(stage, "Step0");
        Go(stage, "Step1");
        EXPECT_EQ(pcm.initialised, 1);
        EXPECT_EQ(dsd.initialised, 1);
        const int stopsBefore = pcm.stops;
        checked = true;
        Finish(42);
        EXPECT_EQ(pcm.stops, stopsBefore + 1);
        EXPECT_EQ(dsd.stops, 0);
    };
    const int code = Run(std::move(parts), [](CBrantwellDlg&) {});
    probe.worker.join();
    EXPECT_EQ(code, 42);
    EXPECT_EQ(fxhost::BwGetWindowProvider(), nullptr);
    EXPECT_TRUE(checked);
    EXPECT_EQ(probe.received, 1);
    EXPECT_TRUE(probe.onUiThread);
    EXPECT_EQ(probe.wParam, 7u);
    EXPECT_EQ(probe.lParam, 9);
    EXPECT_EQ(probe.payloadValue, 5);
    EXPECT_EQ(probe.payloadsFreed, 1);
    // The window is gone: a post to its target fails and its payload is freed.
    EXPECT_FALSE(platform::PostMessage(probe.target, probe.id, 1, 2,
                                       std::make_unique<CountedPayload>(6, probe.payloadsFreed)));
    EXPECT_EQ(probe.payloadsFreed, 2);
}

TEST_F(StartupHostTest, TheVolumeItemAndTheDsdHintFollowTheCurrentManager)
{
    struct Case {
        bool dsdProject;
        bool dsdCapable;
        bool volumeEnabled;
        bool dsdHintKept;
    };
    for (const Case c : {Case{false, true, true, true}, Case{false, false, true, false}, Case{true, false, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.dsdProject << c.dsdCapable);
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
        settings.WriteString("Encording", c.dsdProject ? "2" : "1", true);
        CBWRegistry driver;
        driver.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
        driver.WriteString("AsioDsdDriverName0", c.dsdProject ? "Test DSD" : "", true);
        FakeVolume volume;
        FakeManagerState pcm, dsd;
        pcm.volume = &volume;
        dsd.dsdCapable = c.dsdCapable;
        CProgramParts parts = DefaultProgramParts();
        parts.pcmManager = [&](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(pcm); };
        parts.dsdManager = [&](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(dsd); };
        bool checked = false;
        const int code = Run(std::move(parts), [&](CBrantwellDlg& dialog) {
            CZuStageCustom& stage = dialog.Stage();
            Go(stage, "Step1");
            auto* item = dynamic_cast<CZuItemVolumeControl*>(stage.FindItem("MasterVolume", "CZuItemVolumeControl"));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->IsEnabled(), c.volumeEnabled);
            stage.DispatchCommand({"MasterVolume", "VolUp", {"", "", ""}, {}, {}});
            EXPECT_EQ(volume.level, c.volumeEnabled ? 10000 + CZuItemVolumeControl::kStep : 10000);
            Go(stage, "Step3");
            EXPECT_EQ(stage.FindItem("AboutDsdDiscOnStep3HintPageInInit") != nullptr, c.dsdHintKept);
            checked = true;
            Finish(0);
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(checked);
    }
}

} // namespace

// The status window of another program, "QVLDFilter BaseWindow", is asked before the start
// goes on: an answer of 0 refuses it with message 16001 and no main window; any other lets
// the program run, and at its close the window hears that the program has ended.
TEST_F(StartupHostTest, TheStatusWindowIsAskedBeforeTheStartAndToldOfTheClose)
{
    messages.texts[16001] = "The status window refused the start.";
    for (const platform::LResult answer : {platform::LResult{0}, platform::LResult{1}}) {
        SCOPED_TRACE(answer);
        messages.shown.clear();
        std::mutex lock;
        std::vector<std::string> heard;
        std::atomic<bool> ready{false}, stop{false};
        std::thread peer([&] {
            std::unique_ptr<platform::DesktopWindow> window;
            ASSERT_EQ(platform::DesktopWindow::Open(
                          "QVLDFilter BaseWindow",
                          [&](std::string_view message, platform::WParam w, platform::LParam l) -> platform::LResult {
                              const std::lock_guard<std::mutex> guard(lock);
                              heard.push_back(std::string(message) + " " + std::to_string(w) + " " + std::to_string(l));
                              return answer;
                          },
                          window),
                      S_OK);
            ready = true;
            while (!stop)
                (void)window->Serve(std::chrono::milliseconds(20));
        });
        const auto openBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ready && std::chrono::steady_clock::now() < openBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!ready) {
            stop = true;
            peer.join();
            FAIL() << "the status window did not open within a minute";
        }
        CQtStartupHost host("", DefaultProgramParts());
        bool shown = false;
        host.SetWindowShown([&](CBrantwellDlg& dialog) {
            shown = true;
            QTimer::singleShot(0, &dialog, [&dialog] {
                platform::PostQuitMessage(0);
                dialog.close();
            });
        });
        const int code = CBrantwellApp::InitInstance(host, "");
        // The quit posted above waits on this thread's queue, which no pump here empties
        // (the window's close ended the loop): taken now, it never ends the next test's
        // loop at once.
        for (platform::Message left; platform::PeekMessage(left) && left.id != platform::kMessageQuit;) {
        }
        const std::vector<std::string> expected =
            answer == 0 ? std::vector<std::string>{"QVLDStatusNotifyMessage 1 0"}
                        : std::vector<std::string>{"QVLDStatusNotifyMessage 1 0", "QVLDStatusNotifyMessage 0 0"};
        // The close's notice is served by the peer's own thread; 20 s at most.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (heard.size() >= expected.size() || std::chrono::steady_clock::now() > until)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop = true;
        peer.join();
        EXPECT_EQ(heard, expected) << "what the status window heard";
        if (answer == 0) {
            EXPECT_EQ(code, 1);
            EXPECT_FALSE(shown);
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].text, "The status window refused the start.");
            EXPECT_EQ(messages.shown[0].flags, 0x10u);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(shown);
            EXPECT_TRUE(messages.shown.empty());
        }
    }
}
