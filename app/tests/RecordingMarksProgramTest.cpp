// A take with a track mark, recorded from the recording step's window on the private
// JACK server: the song ends with one output track per section, end to end from 0, and
// the take's edit track over the take.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/PacedRampDevice.h"

#include "app/DefaultProgramParts.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/RecordingParts.h"
#include "driver-modules/tests/JackTest.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtOutputTrack.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundElement.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"

#include <QTimer>

#include <utility>
#include <vector>

namespace {

using startuptest::StartupHostTest;
using namespace ramptest;

// Drives a real recording through the program's own window from a timer-run state machine: wait
// for monitoring, start the take, mark it once, stop it, then compare the controller's sections
// with the song model. Each phase moves on only when the manager or controller reports the state
// it waits for, so no step relies on a fixed delay.
TEST_F(StartupHostTest, ATakeMarkedFromTheWindowLeavesOneOutputTrackPerSection)
{
    PacedRamp device("take-mark", sandbox.Root());
    // Checked before the assertion on the ramp, so a machine without a usable JACK server takes
    // the unavailable path instead of failing.
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(TakeDevice(device.Ramp()), device.Server().Name());
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();

    enum class Phase { Monitoring, Recording, Stopped };
    // These three live outside the callback given to Run because the timer slot changes them by
    // reference on later ticks, after that callback has returned.
    Phase phase = Phase::Monitoring;
    bool marked = false, checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        auto* model = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        // An ASSERT in here leaves only the lambda, not the test, so the test body needs the
        // checked flag to notice an early exit.
        ASSERT_TRUE(recording && manager && panel && model);
        platform::ui::stage::CZuItem* record = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        platform::ui::stage::CZuItem* stop = panel->SearchChildCItem("RecordStop", "CZuItemButton", true);
        platform::ui::stage::CZuItem* synchro = stage.FindItem("SynchroRec", "CZuItemCheckBox");
        ASSERT_TRUE(record && stop && synchro);
        CLDControllerRecordImp& controller = recording->GetRecordController();
        // The fixture's watchdog bounds every wait below.
        auto* tick = new QTimer(&window);
        // The pointers are captured by value because they are locals of the enclosing callback,
        // which is gone when the first tick fires.
        QObject::connect(tick, &QTimer::timeout, &window, [&, tick, manager, model, record, stop, synchro] {
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                stage.Click(*synchro); // record at once, not with the input signal
                stage.Click(*record);
                phase = Phase::Recording;
                return;
            case Phase::Recording:
                if (!manager->IsRecording())
                    return;
                // The threshold is 66150 samples. The marked flag keeps the menu command to a
                // single use, as this condition stays true on every later tick.
                if (!marked && manager->GetRecordedLength() >= 3 * 44100 / 2) {
                    // Edit > Add track mark, while the take runs.
                    EXPECT_TRUE(stage.OnMenuCommand(32798));
                    marked = true;
                    return;
                }
                // One section counted means the mark has been taken in. Waiting for 132300 samples
                // leaves the second section about 66150 long, well above the 44100 checked later.
                if (marked && controller.GetSectionCount() == 1 && manager->GetRecordedLength() >= 3 * 44100) {
                    stage.Click(*stop);
                    phase = Phase::Stopped;
                }
                return;
            case Phase::Stopped:
                // The last section is counted only once the take has ended, so both conditions
                // must hold before the model is read.
                if (manager->IsRecording() || controller.GetSectionCount() < 2)
                    return;
                // Stopped before the checks so they run once, even if an ASSERT returns before
                // Finish.
                tick->stop();
                break;
            }
            using Range = std::pair<double, double>;
            std::vector<Range> sections, outputs;
            for (int i = 0; i < controller.GetSectionCount(); ++i) {
                double start = 0, end = 0;
                ASSERT_EQ(controller.GetSectionTimes(i, &start, &end), S_OK);
                sections.emplace_back(start, end);
            }
            CMtManager* song = model->Model().GetManager();
            ASSERT_NE(song, nullptr);
            // Null tracks are skipped, so a missing one shows up as a shorter list in the
            // comparison with the sections.
            for (int i = 0; i < song->GetOutputTrackCount(); ++i)
                if (CMtOutputTrack* track = song->GetSong()->GetOutputTrack(i))
                    outputs.emplace_back(track->start, track->end);
            ASSERT_EQ(sections.size(), 2U);
            ASSERT_EQ(song->GetEditTrackCount(), 1);
            ASSERT_EQ(song->GetElementCount(0), 1);
            CMtSoundElement* take = song->GetElement(0, 0);
            ASSERT_NE(take, nullptr);
            // The mark closed the first section a second and a half or more into the
            // take; the second one runs to the take's end.
            EXPECT_EQ(sections[0].first, 0);
            EXPECT_GE(sections[0].second, 44100);
            // Section ends are inclusive: if the first ends at 70000, the second starts at 70001.
            EXPECT_EQ(sections[1].first, sections[0].second + 1);
            EXPECT_EQ(sections[1].second, take->GetEnd());
            EXPECT_GE(take->GetEnd() - sections[0].second, 44100);
            EXPECT_EQ(outputs, sections);
            CMtEditTrack* track = song->GetEditTrack(0);
            ASSERT_NE(track, nullptr);
            // The extra parentheses keep the commas inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ((Range{track->GetStart(), track->GetEnd()}), (Range{take->GetStart(), take->GetEnd()}));
            checked = true;
            Finish(0);
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked) << "the marked take was not checked";
}

} // namespace
