// A take on a JACK server that the user started under a name of their own, which the
// program finds neither as the default server nor among $QVLD_JACK_SERVERS: from the
// recording step's ASIO set-up the user enters the server's name, picks its driver and
// records from it; the take holds what the server's client played.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/DiscRoadSupport.h"
#include "app/tests/PacedRampDevice.h"
#include "app/tests/RampTakeFile.h"

#include "app/DefaultProgramParts.h"
#include "app/prefs/CPropertyTreeDlg.h"
#include "app/prefs/PreferencesDialog.h"
#include "devices/recording/RecordingParts.h"
#include "driver-modules/tests/JackTest.h"
#include "model/nodes/CMtManager.h"
#include "platform/ui/Skin.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using startuptest::StartupHostTest;

using namespace ramptest;

// The ports of other clients that read the server's capture port `capture`: the
// program's own, once its driver runs.
std::vector<std::string> CaptureReaders(const std::string& server, const std::string& capture)
{
    const std::string listed = discroadtest::CommandOutput("jack_lsp -s '" + server + "' -c '" + capture + "'");
    std::vector<std::string> ports;
    size_t start = 0;
    while (start < listed.size()) {
        size_t end = listed.find('\n', start);
        if (end == std::string::npos)
            end = listed.size();
        const std::string line = listed.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t");
        // A connection is listed indented under its port.
        if (first != 0 && first != std::string::npos)
            ports.push_back(line.substr(first));
        start = end + 1;
    }
    return ports;
}

// Plays the ramp into the ports that read the server's capture ports too (they take
// the silent capture and the ramp summed), once for each pair of such ports: the
// program's driver makes new ones whenever it opens the device again. False while the
// program reads neither capture port.
bool PlayRampInto(const std::string& server, const RampPlayer& ramp, std::vector<std::string>& played)
{
    const std::vector<std::string> left = CaptureReaders(server, "system:capture_1");
    const std::vector<std::string> right = CaptureReaders(server, "system:capture_2");
    const auto own = [&ramp](const std::vector<std::string>& ports) {
        std::vector<std::string> program;
        for (const auto& p : ports)
            if (p.rfind(ramp.Port(0).substr(0, ramp.Port(0).find(':')), 0) != 0)
                program.push_back(p);
        return program;
    };
    const std::vector<std::string> l = own(left), r = own(right);
    if (l.size() != 1 || r.size() != 1)
        return false;
    const std::vector<std::string> pair = {l.front(), r.front()};
    if (pair == played)
        return true;
    const auto connect = [&](const std::string& from, const std::string& to) {
        return std::system(("jack_connect -s '" + server + "' '" + from + "' '" + to + "' >/dev/null 2>&1").c_str()) == 0;
    };
    if (!connect(ramp.Port(0), pair[0]) || !connect(ramp.Port(1), pair[1]))
        return false;
    played = pair;
    return true;
}

TEST_F(StartupHostTest, ATakeOnAJackServerOfTheUsersOwnNameEnteredInTheAsioSetUp)
{
    PacedRamp device("own-server", sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    // The test's own ears on the server: JACK's port tools, beside jackd.
    if (discroadtest::CommandOutput("command -v jack_lsp && command -v jack_connect").find("jack_connect") ==
        std::string::npos)
        QVLD_JACK_UNAVAILABLE("jack_lsp and jack_connect are not installed");
    const std::string server = device.Server().Name();
    const std::string driver = "JACK " + server;
    // The fixture's sound devices: no ALSA device, a default JACK server nobody runs.
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
    RampPlayer& ramp = device.Ramp();

    enum class Phase { Monitoring, StandingBy, Recording, Stopped };
    Phase phase = Phase::Monitoring;
    bool entered = false, checked = false;
    std::string listedBefore = "(not shown)";
    std::vector<std::string> played;
    int xrunsBefore = -1;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        auto* model = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_TRUE(manager && model);
        const std::filesystem::path folder = model->Model().GetFolder();

        // The ASIO inputs, and their set-up: the preferences at the ASIO page.
        platform::ui::stage::CZuItem* asioMode = stage.FindItem("ModeChangeRF");
        ASSERT_NE(asioMode, nullptr);
        stage.Click(*asioMode);
        platform::ui::stage::CZuItem* setUp = stage.FindItem("AsioDriverSetup");
        ASSERT_NE(setUp, nullptr);
        SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
            dialog.show();
            auto* name = qobject_cast<QLineEdit*>(platform::ui::FindControl(dialog, 3035));
            auto* drivers = qobject_cast<QComboBox*>(platform::ui::FindControl(dialog, 3002));
            EXPECT_TRUE(name && drivers) << "the ASIO page did not open";
            if (name != nullptr && drivers != nullptr) {
                listedBefore = std::to_string(drivers->findText(QString::fromStdString(driver)));
                name->setFocus();
                name->setText(QString::fromStdString(server));
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(name, &enter);
                entered = drivers->currentText().toStdString() == driver;
                (void)dialog.grab().save(QStringLiteral(QVLD_SCREENSHOT_DIR "/own-jack-server-asio-set-up.png"));
            }
            static_cast<QAbstractButton*>(platform::ui::FindControl(dialog, 1))->click();
            return dialog.result();
        });
        stage.Click(*setUp);
        SetPreferencesDialogDriver({});
        EXPECT_EQ(listedBefore, "-1") << "the server was listed before its name was entered";
        ASSERT_TRUE(entered) << "the ASIO page did not choose the entered server's driver";

        // The ASIO input: the step monitors the chosen server's driver.
        platform::ui::stage::CZuItem* asioIn = stage.FindItem("AsioIn");
        ASSERT_NE(asioIn, nullptr);
        stage.Click(*asioIn);
        // The input found after the step was entered is watched from the step's next
        // entry on (the input controller restarts a monitor only where one ran).
        if (!manager->IsMonitoring()) {
            Go(stage, "Step2");
            Go(stage, "Step1");
        }
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        ASSERT_NE(panel, nullptr);
        platform::ui::stage::CZuItem* record = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        platform::ui::stage::CZuItem* stop = panel->SearchChildCItem("RecordStop", "CZuItemButton", true);
        ASSERT_TRUE(record && stop);
        // The fixture's watchdog bounds every wait below.
        auto* tick = new QTimer(&window);
        QObject::connect(tick, &QTimer::timeout, &window, [&, tick, manager, model, folder, record, stop] {
            switch (phase) {
            case Phase::Monitoring:
                if (!manager->IsMonitoring())
                    return;
                (void)window.grab().save(QStringLiteral(QVLD_SCREENSHOT_DIR "/own-jack-server-asio-input.png"));
                // Stand by: the take starts with the ramp.
                xrunsBefore = ramp.Xruns();
                stage.Click(*record);
                phase = Phase::StandingBy;
                return;
            case Phase::StandingBy:
                (void)PlayRampInto(server, ramp, played);
                if (manager->IsRecording())
                    phase = Phase::Recording;
                return;
            case Phase::Recording:
                if (!manager->IsRecording() || manager->GetRecordedLength() < 44100)
                    return;
                (void)window.grab().save(QStringLiteral(QVLD_SCREENSHOT_DIR "/own-jack-server-recording.png"));
                stage.Click(*stop);
                phase = Phase::Stopped;
                return;
            case Phase::Stopped:
                if (manager->IsRecording())
                    return;
                tick->stop();
                // The recorder keeps what came in shortly before the signal: the
                // silence before the ramp reached the device, less than a second.
                ExpectRampTake(folder, 44100, ramp, xrunsBefore, 44100);
                CMtManager* song = model->Model().GetManager();
                ASSERT_NE(song, nullptr);
                EXPECT_EQ(song->GetEditTrackCount(), 1);
                checked = !HasFatalFailure();
                Finish(0);
                return;
            }
        });
        tick->start(20);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked) << "no take was checked; the walk ended at step " << static_cast<int>(phase);
}

} // namespace
