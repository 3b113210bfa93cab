// Record on a device of one input: a private JACK server of one capture port, chosen
// in the recording step's ASIO set-up. Takes are stereo or 5.1, so no take can start:
// the user is told why, with the device's channel count, nothing is left in the project
// (no track, no sound file), and the next click on Record is a start again that tells
// the same.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "app/prefs/CPropertyTreeDlg.h"
#include "app/prefs/PreferencesDialog.h"
#include "driver-modules/tests/JackTest.h"
#include "model/nodes/CMtManager.h"
#include "platform/ui/Skin.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/common/ImportTexts.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using startuptest::StartupHostTest;

// The sound files the project's folder holds, below it.
std::vector<std::string> SoundFiles(const std::filesystem::path& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    // The error_code overloads keep the walk from throwing: a folder that can't be opened gives an
    // empty list, and an error part way ends the loop with the names found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        // The match is exact, so an extension in capitals is not counted.
        if (ext == ".wav" || ext == ".dsf")
            files.push_back(it->path().filename().string());
    }
    return files;
}

// The callback given to Run sets the device up and returns; the rest runs as timer ticks in the
// program's event loop, one phase after another, until the last phase calls Finish.
TEST_F(StartupHostTest, RecordOnADeviceOfOneInputTellsWhyNoTakeStartsAndLeavesNothing)
{
    const std::string jackd = drivertest::FindJackd();
    if (const std::string skip = drivertest::JackUnavailable(jackd); !skip.empty())
        QVLD_JACK_UNAVAILABLE(skip);
    // The process id keeps servers of test runs going on side by side apart.
    const std::string name = "qvld-one-input-" + std::to_string(::getpid());
    // One capture port (-C1) makes the one-input device; the two playback ports (-P2) don't count
    // as inputs.
    drivertest::DummyJackServer server(jackd, name, {"-r44100", "-p256", "-C1", "-P2"});
    if (!server.Ready())
        QVLD_JACK_UNAVAILABLE("jackd did not start");
    // The entry the driver list must show once the server's name is entered.
    const std::string driver = "JACK " + server.Name();
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();
    // Saving the picture later does not create its folder.
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);

    enum class Phase { Monitoring, FirstClick, SecondClick, Done };
    Phase phase = Phase::Monitoring;
    // A failed ASSERT leaves only the lambda it stands in, so these flags tell the code outside
    // how far the walk came.
    bool entered = false, checked = false;
    int waited = 0; // ticks since the last click
    const std::string told = FillTextId(13160, {"1"});
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        auto* model = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_TRUE(manager && model);
        const std::filesystem::path folder = model->Model().GetFolder();

        // The ASIO inputs, and the server's driver chosen in their set-up.
        platform::ui::stage::CZuItem* asioMode = stage.FindItem("ModeChangeRF");
        ASSERT_NE(asioMode, nullptr);
        stage.Click(*asioMode);
        platform::ui::stage::CZuItem* setUp = stage.FindItem("AsioDriverSetup");
        ASSERT_NE(setUp, nullptr);
        // Set before the click on the set-up item, because the dialog is driven while that click
        // is being handled.
        SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
            dialog.show();
            auto* serverName = qobject_cast<QLineEdit*>(platform::ui::FindControl(dialog, 3035));
            auto* drivers = qobject_cast<QComboBox*>(platform::ui::FindControl(dialog, 3002));
            EXPECT_TRUE(serverName && drivers) << "the ASIO page did not open";
            if (serverName != nullptr && drivers != nullptr) {
                serverName->setFocus();
                serverName->setText(QString::fromStdString(server.Name()));
                // setText alone does not count as the user finishing the entry; the Return key
                // sent here does, and sendEvent handles it before the list is read.
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(serverName, &enter);
                entered = drivers->currentText().toStdString() == driver;
            }
            // Outside the if, so that a page without the two fields still gets its click and the
            // failure shows in `entered`.
            static_cast<QAbstractButton*>(platform::ui::FindControl(dialog, 1))->click();
            return dialog.result();
        });
        stage.Click(*setUp);
        // The driver holds references to locals of this test, so it is taken out again once the
        // dialog is done.
        SetPreferencesDialogDriver({});
        ASSERT_TRUE(entered) << "the ASIO page did not choose the server's driver";
        platform::ui::stage::CZuItem* asioIn = stage.FindItem("AsioIn");
        ASSERT_NE(asioIn, nullptr);
        stage.Click(*asioIn);
        // Leaving the step and entering it again gives the watch another start if choosing the
        // input did not begin it.
        if (!manager->IsMonitoring()) {
            Go(stage, "Step2");
            Go(stage, "Step1");
        }
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        ASSERT_NE(panel, nullptr);
        platform::ui::stage::CZuItem* record = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        ASSERT_NE(record, nullptr);
        // Counts this one text among all messages shown so far, so the second refusal is known by
        // a count of 2, not by a cleared list.
        const auto toldCount = [this, told] {
            int count = 0;
            for (const auto& shown : messages.shown)
                count += shown.text == told ? 1 : 0;
            return count;
        };
        // The fixture's watchdog bounds every wait below.
        auto* tick = new QTimer(&window);
        // The callback's own locals are captured by value since they are gone when the first tick
        // comes; phase, waited and checked belong to the test body, which outlives Run.
        QObject::connect(tick, &QTimer::timeout, &window, [&, tick, manager, model, folder, record, toldCount] {
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                EXPECT_EQ(manager->GetDeviceChannelCount(0), 1) << "the device is not the server's one input";
                stage.Click(*record);
                phase = Phase::FirstClick;
                waited = 0;
                return;
            // Both clicks wait alike: a tick returns while there is no new message, no recording
            // and fewer than 50 ticks counted. At 20 ms a tick that is about 1 s, after which the
            // checks run whatever happened.
            case Phase::FirstClick:
            case Phase::SecondClick:
                // A take that started would show within a second.
                if (toldCount() < (phase == Phase::FirstClick ? 1 : 2) && !manager->IsRecording() && ++waited < 50)
                    return;
                EXPECT_FALSE(manager->IsRecording()) << "a take started on the one input";
                ASSERT_EQ(toldCount(), phase == Phase::FirstClick ? 1 : 2)
                    << "the user was not told why no take starts; shown: " << messages.shown.size();
                if (phase == Phase::FirstClick) {
                    (void)window.grab().save(QStringLiteral(QVLD_SCREENSHOT_DIR "/one-input-record.png"));
                    // The next click is a start again, not a click into a start under way.
                    stage.Click(*record);
                    phase = Phase::SecondClick;
                    waited = 0;
                    return;
                }
                // Timer and phase are settled before the last checks, so no later tick can repeat
                // them.
                tick->stop();
                phase = Phase::Done;
                {
                    CMtManager* song = model->Model().GetManager();
                    ASSERT_NE(song, nullptr);
                    EXPECT_EQ(song->GetEditTrackCount(), 0) << "a track was left for a take that never started";
                    EXPECT_EQ(SoundFiles(folder), std::vector<std::string>{}) << "a sound file was left in " << folder;
                }
                EXPECT_TRUE(manager->IsMonitoring()) << "the input is no longer watched";
                // Takes in fatal failures of earlier ticks as well, which ended only their own
                // tick.
                checked = !HasFatalFailure();
                Finish(0);
                return;
            case Phase::Done:
                return;
            }
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    // The number is the phase's place in the enum: 0 means the input was never seen watched, 1
    // that the walk stuck after the first click.
    EXPECT_TRUE(checked) << "the walk ended at step " << static_cast<int>(phase);
}

} // namespace
