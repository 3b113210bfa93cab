// A take whose sound device fails in the middle of it, in the running program on the
// paced device of the recording tests (a private JACK server, a ramp played on it, the
// program's own DirectSound driver module reading the ramp through ALSA's jack device).
// The device fails three ways: its server ends under the driver module, the driver
// module reports its stream failed, or the device watch finds it unplugged. Each time
// the window tells the user that the device was lost, the step stops recording, and the
// take keeps every frame the device gave before it failed, in order.

#include "app/tests/PacedRampDevice.h"
#include "app/tests/RampTakeFile.h"
#include "app/tests/SessionTestSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/RecordingParts.h"
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"
#include "playrec/pcm/CBWAudioDeviceErrWnd.h"
#include "shell/stage/CZuStageCustom.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ramptest;

enum class Failure { ServerEnds, DriverReports, Unplugged };

class DeviceFailsDuringTakeTest : public startuptest::StartupHostTest, public testing::WithParamInterface<Failure> {};

TEST_P(DeviceFailsDuringTakeTest, TheWindowTellsTheUserAndTheTakeKeepsWhatWasRecorded)
{
    const Failure failure = GetParam();
    PacedRamp device("take-fails-" + std::to_string(static_cast<int>(failure)), sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(TakeDevice(device.Ramp()), device.Server().Name());
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();
    constexpr uint32_t kDeviceLost = 13153;
    ASSERT_FALSE(messages.texts[kDeviceLost].empty());
    // Two seconds of the take before the device fails.
    constexpr int64_t kBeforeFailure = 2 * 44100;

    enum class Phase { Monitoring, Recording, Failed, Done };
    Phase phase = Phase::Monitoring;
    int xrunsBefore = -1;
    int64_t recordedAtFailure = 0;
    size_t shownBefore = 0;
    std::filesystem::path folder;
    std::string lastState = "not monitoring";
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWAudioDeviceErrWnd*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        CLDModelProject* project = sessiontest::Project(stage);
        ASSERT_TRUE(manager && panel && recording && project);
        folder = project->Model().GetFolder();
        platform::ui::stage::CZuItem* record = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        platform::ui::stage::CZuItem* synchro = stage.FindItem("SynchroRec", "CZuItemCheckBox");
        ASSERT_TRUE(record && synchro);
        CLDControllerRecordImp* controller = &recording->GetRecordController();
        // The fixture's watchdog bounds every wait below.
        auto* tick = new QTimer(&window);
        QObject::connect(tick, &QTimer::timeout, &window, [&, tick, manager, record, synchro, controller] {
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                stage.Click(*synchro); // Record starts the take at once
                xrunsBefore = device.Ramp().Xruns();
                stage.Click(*record);
                phase = Phase::Recording;
                lastState = "recording";
                return;
            case Phase::Recording:
                if (!manager->IsRecording() || manager->GetRecordedLength() < kBeforeFailure)
                    return;
                recordedAtFailure = manager->GetRecordedLength();
                shownBefore = messages.shown.size();
                phase = Phase::Failed;
                lastState = "failed";
                switch (failure) {
                case Failure::ServerEnds:
                    // The device goes from under the driver module as a card that is
                    // pulled out: its server ends.
                    EXPECT_TRUE(device.Server().Stop()) << "the server had to be killed";
                    break;
                case Failure::DriverReports:
                    // As the driver module reports its stream failed, from its own thread.
                    std::thread([target = manager->WindowHandle()] {
                        (void)platform::PostMessage(target, CBWAudioDeviceErrWnd::ErrorNoticeMessage(), 0, 0);
                    }).join();
                    break;
                case Failure::Unplugged: {
                    // As the device watch reports the device in use gone.
                    std::vector<std::string> names;
                    ASSERT_TRUE(manager->DeviceEngine()->GetSelectedDeviceNames(names));
                    EXPECT_EQ(manager->ApplyDriverLists(nullptr, &names), S_OK);
                    break;
                }
                }
                return;
            case Phase::Failed: {
                const auto told = std::find_if(messages.shown.begin() + static_cast<ptrdiff_t>(shownBefore),
                                               messages.shown.end(),
                                               [&](const auto& box) { return box.text == messages.texts[kDeviceLost]; });
                lastState = std::string("failed; recording ") + (manager->IsRecording() ? "on" : "off") + ", " +
                            std::to_string(messages.shown.size() - shownBefore) + " messages since";
                if (told == messages.shown.end() || manager->IsRecording() ||
                    sessiontest::Sections(stage).empty())
                    return;
                tick->stop();
                phase = Phase::Done;
                // The step no longer records, and the take is in the project: one
                // section, as long as its file.
                EXPECT_FALSE(controller->IsTakeStarting());
                EXPECT_NE(record->GetMode(), "Recording") << "the panel still shows a take running";
                const std::vector<sessiontest::Range> sections = sessiontest::Sections(stage);
                ASSERT_EQ(sections.size(), 1u);
                const std::vector<std::filesystem::path> files = WaveFilesIn(folder);
                ASSERT_EQ(files.size(), 1u);
                TakeFile take;
                ASSERT_TRUE(ReadTake(files.front(), take)) << files.front();
                EXPECT_EQ(static_cast<int64_t>(take.left.size()), sections[0].end - sections[0].start)
                    << "the take's section and its file differ";
                // Every frame recorded before the failure is in the file, each the
                // device's ramp in order.
                ExpectRampTake(folder, static_cast<size_t>(recordedAtFailure), device.Ramp(), xrunsBefore);
                std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
                EXPECT_TRUE(window.grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/take-device-fails-" +
                                                         QString::number(static_cast<int>(failure)) + ".png"));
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
    std::string shownTexts;
    for (const FakeMessageBoxSink::Shown& shown : messages.shown)
        shownTexts += "\n  " + shown.text;
    EXPECT_TRUE(checked) << "the failed device was not told, or the take not kept (" << lastState
                         << "); the messages shown:" << shownTexts;
}

INSTANTIATE_TEST_SUITE_P(Recording, DeviceFailsDuringTakeTest,
                         testing::Values(Failure::ServerEnds, Failure::DriverReports, Failure::Unplugged),
                         [](const testing::TestParamInfo<Failure>& info) {
                             switch (info.param) {
                             case Failure::ServerEnds: return std::string("TheServerEnds");
                             case Failure::DriverReports: return std::string("TheDriverReportsItsStreamFailed");
                             case Failure::Unplugged: return std::string("TheDeviceWatchFindsItUnplugged");
                             }
                             return std::string();
                         });

} // namespace
