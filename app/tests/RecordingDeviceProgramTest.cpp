// The recording step in the program's window on a paced sound device: a private JACK
// server with the dummy driver, a client of it that plays a known signal, and the
// program's own DirectSound driver module reading that signal through ALSA's jack
// device, the input the recording step finds by itself.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/CLDLevelMeters.h"
#include "devices/recording/RecordingParts.h"
#include "driver-modules/tests/DummyJackServer.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/CZuStageCustom.h"

#include <jack/jack.h>

#include <QImage>
#include <QTimer>

#include <filesystem>
#include <string>

namespace {

using startuptest::StartupHostTest;

// The signal: server frame f carries ramp step (f mod kRampSteps) + 1 on the left, in
// units of kStep 16-bit steps, and its negative on the right. A step of several units
// keeps each frame's step readable through the conversions between float and 16 bits.
constexpr int kStep = 8;
constexpr int kRampSteps = 2047;

// A client of the server that plays the ramp on its ports "left" and "right".
class RampClient {
public:
    RampClient(const std::string& server, const std::string& name)
    {
        jack_status_t status{};
        m_client = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                    &status, server.c_str());
        if (m_client == nullptr)
            return;
        m_ports[0] = jack_port_register(m_client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        m_ports[1] = jack_port_register(m_client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(m_client, &RampClient::Process, this);
        if (m_ports[0] == nullptr || m_ports[1] == nullptr || jack_activate(m_client) != 0) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    ~RampClient()
    {
        if (m_client != nullptr)
            jack_client_close(m_client);
    }
    RampClient(const RampClient&) = delete;
    RampClient& operator=(const RampClient&) = delete;

    [[nodiscard]] bool Ok() const noexcept { return m_client != nullptr; }
    [[nodiscard]] std::string Port(int p) const { return jack_port_name(m_ports[p]); }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto& c = *static_cast<RampClient*>(self);
        const jack_nframes_t start = jack_last_frame_time(c.m_client);
        auto* left = static_cast<float*>(jack_port_get_buffer(c.m_ports[0], frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(c.m_ports[1], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const int step = static_cast<int>((start + i) % kRampSteps) + 1;
            left[i] = static_cast<float>(step * kStep) / 32768.0f;
            right[i] = -left[i];
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_ports[2] = {nullptr, nullptr};
};

// Whether the meter item shows a level: its lit bar has an area.
bool MeterLit(CLDLevelMeterBase& meters, int channel)
{
    CZuItemLevelMeter* meter = meters.ChannelMeter(channel);
    if (meter == nullptr)
        return false;
    platform::ui::stage::CZuRect lit, unlit, peak;
    return meter->Layout(meter->StageRect(), lit, unlit, peak) && lit.w > 0 && lit.h > 0;
}

TEST_F(StartupHostTest, TheRecordingStepMonitorsAPacedDeviceWithMovingMeters)
{
    const std::string jackd = drivertest::FindJackd();
    if (jackd.empty())
        GTEST_SKIP() << "jackd is not installed";
    const std::string pid = std::to_string(::getpid());
    drivertest::DummyJackServer server(jackd, "qvld-window-device-" + pid, {"-r44100", "-p256", "-C2", "-P2"});
    if (!server.Ready())
        GTEST_SKIP() << "jackd did not start";
    RampClient ramp(server.Name(), "qvld-window-ramp-" + pid);
    ASSERT_TRUE(ramp.Ok());
    // One sound device: ALSA's jack device, recording the ramp and playing to the server.
    UseSoundDevices("pcm.windowtake { type plug slave.pcm { type jack capture_ports { 0 \"" + ramp.Port(0) +
                        "\" 1 \"" + ramp.Port(1) +
                        "\" } playback_ports { 0 system:playback_1 1 system:playback_2 } } "
                        "hint { show on description \"Paced take device\" } }\n",
                    server.Name());
    UseWorkFolder(sandbox.Root() / "work");

    bool monitored = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        window.resize(1280, 800);
        window.show();
        ASSERT_TRUE(stage.NewProject());
        Go(stage, "Step1");
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        auto* meters = dynamic_cast<CLDInputLevelMeter*>(stage.FindItem("MeterPanel", "CLDInputLevelMeter"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        ASSERT_TRUE(recording && meters && manager && panel);
        platform::ui::stage::CZuItem* record = panel->FindChild("RecordStartOnStep2Main", "CZuItemButton", true);
        ASSERT_NE(record, nullptr);
        // The recording step chose the capture device itself, as its line input.
        EXPECT_EQ(recording->GetInputController().GetSelectedDevice(), 1);
        ASSERT_TRUE(recording->GetInputController().HasAnyInputDevice()) << "the step found no input";
        EXPECT_TRUE(stage.IsShown(*panel)) << "the recording panel is hidden";

        // The step monitors the input: the meters move with the device's signal. The
        // fixture's watchdog bounds the wait.
        auto* tick = new QTimer(&window);
        CBrantwellDlg* shown = &window;
        QObject::connect(tick, &QTimer::timeout, &window, [&, shown, tick, meters, manager, record] {
            if (!manager->IsMonitoring() || !MeterLit(*meters, 1) || !MeterLit(*meters, 2))
                return;
            monitored = true;
            tick->stop();
            EXPECT_TRUE(record->IsEnabled()) << "the record button is greyed with an input found";
            std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
            EXPECT_TRUE(shown->grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/recording-step-device.png"));
            Finish(0);
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(monitored) << "the meters did not move while the step monitored the input";
}

} // namespace
