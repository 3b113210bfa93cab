// The recording step in the program's window on a paced sound device: a private JACK
// server with the dummy driver, a client of it that plays a known signal, and the
// program's own DirectSound driver module reading that signal through ALSA's jack
// device, the input the recording step finds by itself.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/PacedRampDevice.h"
#include "app/tests/RampTakeFile.h"

#include "app/DefaultProgramParts.h"
#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/CLDLevelMeters.h"
#include "devices/recording/RecordingParts.h"
#include "driver-modules/tests/JackTest.h"
#include "model/nodes/CMtManager.h"
#include "model/project/CLDProject.h"
#include "playrec/CBWPlayRecordManager.h"
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"
#include "playrec/pcm/CBWAudioDeviceErrWnd.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/CZuStageCustom.h"

#include <signal.h>
#include <sys/wait.h>

#include <QImage>
#include <QTimer>

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using startuptest::StartupHostTest;

using namespace ramptest;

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
    PacedRamp device("window-device", sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(TakeDevice(device.Ramp()), device.Server().Name());
    UseWorkFolder(sandbox.Root() / "work");

    bool monitored = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        auto* meters = dynamic_cast<CLDInputLevelMeter*>(stage.FindItem("MeterPanel", "CLDInputLevelMeter"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        ASSERT_TRUE(recording && meters && manager && panel);
        platform::ui::stage::CZuItem* record = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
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

// The recording panel's channel choice, made with the mouse in the window: the paced
// stereo device offers its one channel layout, selected and shown; the user's choice
// from the drop-down sets the recorder's channel count, and a pick of the entry
// already shown changes nothing.
TEST_F(StartupHostTest, TheRecordingPanelsChannelChoiceFromTheWindowSetsTheRecorder)
{
    PacedRamp device("window-channels", sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(TakeDevice(device.Ramp()), device.Server().Name());
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();

    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        using platform::ui::stage::CZuItemComboBox;
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        ASSERT_TRUE(recording && manager && panel);
        ASSERT_TRUE(recording->GetInputController().HasAnyInputDevice()) << "the step found no input";
        auto* channels = dynamic_cast<CZuItemComboBox*>(panel->SearchChildCItem("SelectRecordingChannel", "CZuItemComboBox", false));
        ASSERT_NE(channels, nullptr);
        EXPECT_TRUE(stage.IsShown(*channels));
        EXPECT_TRUE(channels->IsEnabled());
        ASSERT_EQ(channels->GetStringNumber(), 1);
        EXPECT_EQ(channels->GetString(0), "2 ch");
        EXPECT_EQ(channels->GetSelectedIndex(), 0);
        EXPECT_EQ(channels->GetText(), "2 ch");

        // The user opens the list and picks an entry: the window's drop-down stands in
        // as a chooser that picks by text and notes what it offered.
        std::vector<std::string> offered;
        int offeredSelected = -2;
        CZuItemComboBox::SetChooser([&](CZuItemComboBox& combo) {
            offered.clear();
            for (int i = 0; i < combo.GetStringNumber(); ++i)
                offered.push_back(combo.GetString(i));
            offeredSelected = combo.GetSelectedIndex();
            return combo.FindStringExact("2 ch");
        });
        const platform::ui::stage::CZuRect at = channels->StageRect();
        const auto click = [&] {
            stage.MouseDown(at.x + at.w / 2, at.y + at.h / 2);
            stage.MouseUp(at.x + at.w / 2, at.y + at.h / 2);
        };
        // The recorder is set to one channel behind the panel's back and the list
        // shows no entry: the user's pick of 2 ch reaches the recorder.
        ASSERT_EQ(manager->SetRecordChannelCount(1), S_OK);
        channels->SelectString(-1);
        EXPECT_EQ(channels->GetText(), "");
        click();
        EXPECT_EQ(offered, std::vector<std::string>{"2 ch"}) << "the click did not open the channel list";
        EXPECT_EQ(offeredSelected, -1);
        EXPECT_EQ(channels->GetSelectedIndex(), 0);
        EXPECT_EQ(channels->GetText(), "2 ch");
        EXPECT_EQ(manager->GetRecordChannelCount(), 2) << "the choice did not reach the recorder";
        // Picking the shown entry again is no change: nothing reaches the recorder.
        ASSERT_EQ(manager->SetRecordChannelCount(1), S_OK);
        click();
        EXPECT_EQ(offeredSelected, 0);
        EXPECT_EQ(manager->GetRecordChannelCount(), 1);
        CZuItemComboBox::SetChooser({});
        ASSERT_EQ(manager->SetRecordChannelCount(2), S_OK);
        stage.AdvanceTime(1000);
        std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/recording-step-channels.png"));
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// How a take from the recording step's window ends.
enum class TakeEnd {
    Stop,    // Stop, once the take has about a second
    Quit,    // the program ends while the take runs
};

// Records a take from the recording step's window as a user does: a new project, the
// recording step, Record (Stand by with "Start with the input signal" on), and the
// end; then checks the take's file in the project's folder.
class RecordingTakeTest : public StartupHostTest {
protected:
    void RecordTakeFromTheWindow(bool startWithSignal, TakeEnd end);
    void CheckTakeFile(const std::filesystem::path& folder, size_t atLeast, const RampPlayer& ramp, int xrunsBefore);
    bool checked = false;
};

void RecordingTakeTest::RecordTakeFromTheWindow(bool startWithSignal, TakeEnd end)
{
    const std::string kind = end == TakeEnd::Quit ? "quit" : startWithSignal ? "standby" : "record";
    PacedRamp device("take-" + kind, sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(TakeDevice(device.Ramp()), device.Server().Name());
    UseWorkFolder(sandbox.Root() / "work");
    RampPlayer& ramp = device.Ramp();
    UseProgramTexts(); // the new project's folder takes its name from the
                       // program's texts

    enum class Phase { Monitoring, Recording, Stopped };
    Phase phase = Phase::Monitoring;
    std::filesystem::path folder;
    int recordedAtQuit = 0;
    int xrunsBefore = -1; // the server's xruns before the take
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        auto* model = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_TRUE(recording && manager && panel && model);
        folder = model->Model().GetFolder();
        platform::ui::stage::CZuItem* record = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        platform::ui::stage::CZuItem* stop = panel->SearchChildCItem("RecordStop", "CZuItemButton", true);
        platform::ui::stage::CZuItem* synchro = stage.FindItem("SynchroRec", "CZuItemCheckBox");
        ASSERT_TRUE(record && stop && synchro);
        CLDControllerRecordImp& controller = recording->GetRecordController();
        int autoStart = -1;
        ASSERT_EQ(controller.GetAutoRecordingStart(&autoStart), S_OK);
        EXPECT_EQ(autoStart, 1) << "a take starts with the input signal by default";
        // The fixture's watchdog bounds every wait below.
        auto* tick = new QTimer(&window);
        QObject::connect(tick, &QTimer::timeout, &window, [&, this, tick, manager, model, record, stop, synchro, ctl = &controller] {
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                if (!startWithSignal) {
                    stage.Click(*synchro);
                    int on = -1;
                    EXPECT_EQ(ctl->GetAutoRecordingStart(&on), S_OK);
                    EXPECT_EQ(on, 0) << "the box did not switch the start with the input signal off";
                }
                xrunsBefore = ramp.Xruns();
                stage.Click(*record);
                phase = Phase::Recording;
                return;
            case Phase::Recording:
                if (!manager->IsRecording() || manager->GetRecordedLength() < 44100)
                    return;
                if (end == TakeEnd::Quit) {
                    // The program ends under the running take: its teardown ends the
                    // take and finishes the file before the project goes.
                    tick->stop();
                    recordedAtQuit = manager->GetRecordedLength();
                    platform::PostQuitMessage(0);
                    return;
                }
                stage.Click(*stop);
                phase = Phase::Stopped;
                return;
            case Phase::Stopped:
                if (manager->IsRecording())
                    return;
                tick->stop();
                break;
            }
            CheckTakeFile(folder, 44100, ramp, xrunsBefore);
            // The song has the take on a track of its own.
            CMtManager* song = model->Model().GetManager();
            ASSERT_NE(song, nullptr);
            EXPECT_EQ(song->GetEditTrackCount(), 1);
            EXPECT_EQ(song->GetElementCount(0), 1);
            Finish(0);
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    if (end == TakeEnd::Quit) {
        ASSERT_GT(recordedAtQuit, 0) << "the take did not run when the program ended";
        // Everything the take had recorded when the program ended is in the file.
        CheckTakeFile(folder, static_cast<size_t>(recordedAtQuit), ramp, xrunsBefore);
    }
    EXPECT_TRUE(checked) << "no take was checked";
}

void RecordingTakeTest::CheckTakeFile(const std::filesystem::path& folder, size_t atLeast, const RampPlayer& ramp,
                                      int xrunsBefore)
{
    ExpectRampTake(folder, atLeast, ramp, xrunsBefore);
    checked = !HasFatalFailure();
}

TEST_F(RecordingTakeTest, StandByInTheRecordingStepRecordsATakeOnceTheSignalStarts)
{
    RecordTakeFromTheWindow(true, TakeEnd::Stop);
}

TEST_F(RecordingTakeTest, RecordInTheRecordingStepRecordsATakeAtOnce)
{
    RecordTakeFromTheWindow(false, TakeEnd::Stop);
}

TEST_F(RecordingTakeTest, TheProgramEndingDuringATakeKeepsTheWholeTake)
{
    RecordTakeFromTheWindow(false, TakeEnd::Quit);
}

// A take the program refuses, or throws away as too short, tells the user why, and leaves
// the recording step as it was before Record: the button reads Record again, the
// selectors take input, the song holds nothing of the take, and the next Record is heard.
struct RefusedTake {
    const char* name;
    uint32_t message;     // the text the user reads
    bool noDiskSpace;     // the disk stop setting exceeds any free space
    bool stopAtOnce;      // Stop as soon as the take runs
};

class RefusedTakeTest : public StartupHostTest, public testing::WithParamInterface<RefusedTake> {};

TEST_P(RefusedTakeTest, TellsTheUserAndLeavesTheStepReadyForTheNextTake)
{
    const RefusedTake& c = GetParam();
    PacedRamp device(std::string("refused-") + c.name, sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(TakeDevice(device.Ramp()), device.Server().Name());
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();
    ASSERT_FALSE(messages.texts[c.message].empty()) << "the program has no text " << c.message;
    // Record starts the take at once.
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    settings.WriteString("AutoRecordingStart", "0", true);
    if (c.noDiskSpace) {
        CBWRegistry record;
        record.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Record");
        record.WriteDword("AutoStopDiskSize", 0x7FFFFFFFu, true);
    }

    enum class Phase { Monitoring, Started, Told, Again };
    Phase phase = Phase::Monitoring;
    bool checked = false;
    std::string lastState;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        auto* model = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        ASSERT_TRUE(manager && panel && model && recording);
        platform::ui::stage::CZuItem* record = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        platform::ui::stage::CZuItem* text = panel->SearchChildCItem("RecordStartOnStep2MainText", "CZuItemTextBox", true);
        platform::ui::stage::CZuItem* stop = panel->SearchChildCItem("RecordStop", "CZuItemButton", true);
        platform::ui::stage::CZuItem* synchro = stage.FindItem("SynchroRec", "CZuItemCheckBox");
        platform::ui::stage::CZuItem* channels = stage.FindItem("SelectRecordingChannel", "CZuItemComboBox");
        ASSERT_TRUE(record && text && stop && synchro && channels);
        CLDControllerRecordImp& controller = recording->GetRecordController();
        const auto told = [&, this](size_t count) {
            size_t seen = 0;
            for (const FakeMessageBoxSink::Shown& shown : messages.shown)
                seen += shown.text == messages.texts[c.message] ? 1 : 0;
            return seen >= count;
        };
        // The fixture's watchdog bounds every wait below.
        auto* tick = new QTimer(&window);
        QObject::connect(tick, &QTimer::timeout, &window, [&, told, tick, manager, model, record, text, stop,
                                                           synchro, channels, ctl = &controller] {
            lastState = "phase " + std::to_string(static_cast<int>(phase)) + " recording " +
                        std::to_string(manager->IsRecording()) + " monitoring " + std::to_string(manager->IsMonitoring()) +
                        " length " + std::to_string(manager->GetRecordedLength()) + " button " + record->GetMode() +
                        " starting " + std::to_string(ctl->IsTakeStarting());
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                stage.Click(*record);
                phase = Phase::Started;
                return;
            case Phase::Started:
                if (c.stopAtOnce && manager->IsRecording()) {
                    stage.Click(*stop);
                    return;
                }
                if (!told(1))
                    return;
                phase = Phase::Told;
                return;
            case Phase::Told: {
                if (manager->IsRecording())
                    return;
                const std::string shownText = messages.shown.empty() ? "" : messages.shown.back().text;
                EXPECT_EQ(shownText, messages.texts[c.message]) << "another message came last";
                EXPECT_EQ(record->GetMode(), "Stop") << "the record button does not read Record";
                EXPECT_EQ(text->GetMode(), "RecStart");
                EXPECT_TRUE(record->IsEnabled());
                EXPECT_TRUE(synchro->IsEnabled()) << "the start with the input signal stays greyed";
                EXPECT_TRUE(channels->IsEnabled()) << "the channel selector stays greyed";
                EXPECT_FALSE(ctl->IsTakeStarting()) << "the controller still counts a take as starting";
                EXPECT_EQ(ctl->GetRecordingSegment(), nullptr);
                EXPECT_EQ(ctl->GetSectionCount(), 0) << "the refused take left a section";
                CMtManager* song = model->Model().GetManager();
                ASSERT_NE(song, nullptr);
                int elements = 0;
                for (int t = 0; t < song->GetEditTrackCount(); ++t)
                    elements += song->GetElementCount(t);
                EXPECT_EQ(elements, 0) << "the refused take left a segment in the song";
                // The next Record is not silently refused.
                stage.Click(*record);
                phase = Phase::Again;
                return;
            }
            case Phase::Again:
                if (c.stopAtOnce && manager->IsRecording()) {
                    stage.Click(*stop);
                    return;
                }
                if (!told(2))
                    return;
                tick->stop();
                checked = true;
                Finish(0);
                return;
            }
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    std::string shownTexts;
    for (const FakeMessageBoxSink::Shown& shown : messages.shown)
        shownTexts += "\n  " + shown.text;
    EXPECT_TRUE(checked) << "the refusal was not told (" << lastState << "); the messages shown:" << shownTexts;
}

INSTANTIATE_TEST_SUITE_P(Recording, RefusedTakeTest,
                         testing::Values(RefusedTake{"NoDiskSpace", 13102, true, false},
                                         RefusedTake{"ShorterThanASecond", 6019, false, true}),
                         [](const testing::TestParamInfo<RefusedTake>& info) { return std::string(info.param.name); });

// The sound device goes while the step stands by for the input signal, as the device
// watch finds it unplugged or as its driver module reports it failed: the user is told,
// and the step no longer stands by: the button offers Stand by again and the selectors
// take input.
class LostDeviceTest : public StartupHostTest, public testing::WithParamInterface<bool> {};

TEST_P(LostDeviceTest, DuringStandByTellsTheUserAndEndsTheStandBy)
{
    const bool unplugged = GetParam();
    PacedRamp device(unplugged ? "lost-unplugged" : "lost-failed", sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(TakeDevice(device.Ramp()), device.Server().Name());
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();
    constexpr uint32_t kDeviceLost = 13153;
    ASSERT_FALSE(messages.texts[kDeviceLost].empty());
    // The ramp never reaches the level that starts a take.
    CBWRegistry record;
    record.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Record");
    record.WriteString("SynchroLevel", "0.99", true);

    enum class Phase { Monitoring, StandingBy, Lost };
    Phase phase = Phase::Monitoring;
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWAudioDeviceErrWnd*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        ASSERT_TRUE(manager && panel && recording);
        platform::ui::stage::CZuItem* record = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        platform::ui::stage::CZuItem* text = panel->SearchChildCItem("RecordStartOnStep2MainText", "CZuItemTextBox", true);
        platform::ui::stage::CZuItem* synchro = stage.FindItem("SynchroRec", "CZuItemCheckBox");
        platform::ui::stage::CZuItem* channels = stage.FindItem("SelectRecordingChannel", "CZuItemComboBox");
        ASSERT_TRUE(record && text && synchro && channels);
        CLDControllerRecordImp* controller = &recording->GetRecordController();
        // The fixture's watchdog bounds every wait below.
        auto* tick = new QTimer(&window);
        QObject::connect(tick, &QTimer::timeout, &window, [&, this, tick, manager, record, text, synchro, channels,
                                                           controller] {
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                stage.Click(*record);
                phase = Phase::StandingBy;
                return;
            case Phase::StandingBy: {
                if (record->GetMode() != "StandBy")
                    return;
                EXPECT_FALSE(synchro->IsEnabled()) << "the selectors take input while the step stands by";
                phase = Phase::Lost;
                if (unplugged) {
                    // As the device watch reports the device in use gone.
                    std::vector<std::string> names;
                    ASSERT_TRUE(manager->DeviceEngine()->GetSelectedDeviceNames(names));
                    EXPECT_EQ(manager->ApplyDriverLists(nullptr, &names), S_OK);
                } else {
                    // As the driver module reports its stream failed, from its own thread.
                    const platform::TargetHandle target = manager->WindowHandle();
                    std::thread([target] {
                        (void)platform::PostMessage(target, CBWAudioDeviceErrWnd::ErrorNoticeMessage(), 0, 0);
                    }).join();
                }
                return;
            }
            case Phase::Lost:
                if (messages.shown.empty() || manager->IsMonitoring())
                    return;
                tick->stop();
                EXPECT_EQ(messages.shown.back().text, messages.texts[kDeviceLost]);
                EXPECT_FALSE(controller->IsTakeStarting());
                EXPECT_EQ(record->GetMode(), "RecordStandByStop") << "the step still stands by";
                EXPECT_EQ(text->GetMode(), "StandBy");
                EXPECT_TRUE(synchro->IsEnabled()) << "the start with the input signal stays greyed";
                EXPECT_TRUE(channels->IsEnabled()) << "the channel selector stays greyed";
                std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
                EXPECT_TRUE(window.grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/recording-step-device-lost-" +
                                                         (unplugged ? "unplugged" : "failed") + ".png"));
                checked = true;
                Finish(0);
                return;
            }
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked) << "the lost device was not told";
}

// Two takes from the recording step's window: while each runs the panel shows that it
// records (the button's state, the running clock, the moving meters), and both takes and
// the project keep the project's format and its title.
TEST_F(StartupHostTest, TakesShowWhileTheyRunAndKeepTheProjectsFormat)
{
    PacedRamp device("take-shown", sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(TakeDevice(device.Ramp()), device.Server().Name());
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();

    enum class Phase { Monitoring, Recording, Stopped, Done };
    Phase phase = Phase::Monitoring;
    int takes = 0;
    // The panel's clock when each take has run two and a half seconds or more, with the
    // take's whole seconds just before and just after it was read.
    struct ClockReading {
        std::string shown;
        long before = 0, after = 0;
    };
    std::vector<ClockReading> clocks;
    std::filesystem::path folder;
    int projectBits = 0;
    std::string title;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        auto* meters = dynamic_cast<CLDInputLevelMeter*>(stage.FindItem("MeterPanel", "CLDInputLevelMeter"));
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        auto* model = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_TRUE(manager && meters && panel && model);
        folder = model->Model().GetFolder();
        platform::ui::stage::CZuItem* record = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        platform::ui::stage::CZuItem* text = panel->SearchChildCItem("RecordStartOnStep2MainText", "CZuItemTextBox", true);
        platform::ui::stage::CZuItem* stop = panel->SearchChildCItem("RecordStop", "CZuItemButton", true);
        platform::ui::stage::CZuItem* clock = panel->SearchChildCItem("RecordingTime", "CZuItemTextBox", true);
        platform::ui::stage::CZuItem* synchro = stage.FindItem("SynchroRec", "CZuItemCheckBox");
        ASSERT_TRUE(record && text && stop && clock && synchro);
        auto* tick = new QTimer(&window);
        QObject::connect(tick, &QTimer::timeout, &window, [&, tick, manager, meters, model, record, text, stop, clock,
                                                           synchro] {
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                if (takes == 0) {
                    stage.Click(*synchro); // Record starts the take at once
                    int channels = 0, rate = 0;
                    model->Model().GetAudioFormat(channels, projectBits, rate);
                    title = stage.FindItem("ProjectTitle")->GetText();
                }
                stage.Click(*record);
                phase = Phase::Recording;
                return;
            case Phase::Recording:
                if (!manager->IsRecording() || manager->GetRecordedLength() < 2 * 44100 + 22050)
                    return;
                // The take runs: the panel says so, its clock has counted two seconds and
                // the meters move.
                EXPECT_EQ(record->GetMode(), "Recording");
                EXPECT_EQ(text->GetMode(), "RecStop");
                EXPECT_EQ(text->GetText(), "Recording");
                {
                    ClockReading reading;
                    reading.before = static_cast<long>(manager->GetRecordedLength() / 44100);
                    reading.shown = clock->GetText();
                    reading.after = static_cast<long>(manager->GetRecordedLength() / 44100);
                    clocks.push_back(reading);
                }
                EXPECT_TRUE(MeterLit(*meters, 1) && MeterLit(*meters, 2)) << "the meters stand still";
                if (takes == 0) {
                    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
                    EXPECT_TRUE(window.grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/recording-take-running.png"));
                }
                stage.Click(*stop);
                phase = Phase::Stopped;
                return;
            case Phase::Stopped: {
                if (manager->IsRecording())
                    return;
                ++takes;
                EXPECT_EQ(record->GetMode(), "Stop");
                EXPECT_EQ(text->GetMode(), "RecStart");
                int channels = 0, bits = 0, rate = 0;
                model->Model().GetAudioFormat(channels, bits, rate);
                EXPECT_EQ(bits, projectBits) << "the take changed the project's format";
                EXPECT_EQ(stage.FindItem("ProjectTitle")->GetText(), title);
                std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
                EXPECT_TRUE(window.grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/recording-take-ended-" +
                                                         QString::number(takes) + ".png"));
                if (takes == 2) {
                    // Both take files in the project's word length (read while the new
                    // project's folder is still there).
                    const std::vector<std::filesystem::path> files = WaveFilesIn(folder);
                    EXPECT_EQ(files.size(), 2U);
                    for (const auto& file : files) {
                        TakeFile take;
                        EXPECT_TRUE(ReadTake(file, take)) << file;
                        EXPECT_EQ(take.bits, projectBits) << file;
                        EXPECT_EQ(take.rate, 44100) << file;
                        EXPECT_GE(take.left.size(), 2U * 44100) << file;
                    }
                    phase = Phase::Done;
                    tick->stop();
                    Finish(0);
                    return;
                }
                // The editing step and back, as a user looks at the take, monitors again.
                Go(stage, "Step2");
                Go(stage, "Step1");
                phase = Phase::Monitoring;
                return;
            }
            case Phase::Done:
                return;
            }
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(takes, 2);
    // The clock counts whole seconds as they are reported: the take's, or one fewer when
    // the last report is still on its way (a loaded machine may look later than two and a
    // half seconds in, so the take's length bounds it, not the moment of the look).
    ASSERT_EQ(clocks.size(), 2U);
    for (const ClockReading& reading : clocks) {
        int h = -1, m = -1, sec = -1;
        ASSERT_EQ(std::sscanf(reading.shown.c_str(), "%d:%2d:%2d", &h, &m, &sec), 3) << reading.shown;
        const long shown = h * 3600L + m * 60L + sec;
        EXPECT_GE(shown, reading.before - 1) << reading.shown << " shown after " << reading.before << " s recorded";
        EXPECT_LE(shown, reading.after) << reading.shown << " shown after " << reading.after << " s recorded";
    }
}

INSTANTIATE_TEST_SUITE_P(Recording, LostDeviceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Unplugged" : "FailedInTheDriver");
                         });

} // namespace
