// A driver's own settings page used as a person uses it, in the running program on the
// paced device of the recording tests (the program's DirectSound driver module reading a
// private JACK server through ALSA's jack device): the frames per buffer picked in the
// page's box with a click and the arrow keys, then OK or Cancel clicked. OK stores the
// choice in the driver's settings and the device engine streams with it; Cancel leaves
// both as they were. The page is reached from the recording step's "Driver set-up"
// button (the preferences at the driver's page) and in the driver sheet dialog that the
// input controller runs.

#include "app/tests/OutputStepHands.h"
#include "app/tests/PacedRampDevice.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/RecordingParts.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/ui/Skin.h"
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"
#include "playrec/pcm/CBWAudioDeviceErrWnd.h"
#include "shell/common/ui/CDriverSheetDlg.h"
#include "shell/stage/CZuStageCustom.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using outputx11::Await;
using outputx11::StageHands;
using outputx11::WhenReady;
using namespace ramptest;

constexpr int kFramesBox = 1008; // the DirectSound page's "Frames per buffer"

// The stored frames per buffer of the DirectSound driver `name`; 0 when none is stored.
int StoredFrames(const std::string& name)
{
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DS\\" + name);
    int32_t frames = 0;
    return key.ReadBinary("SampleNum", &frames, sizeof frames) ? frames : 0;
}

class DriverSetupX11Test : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        input.emplace(); // on the application's platform, which the fixture has made
        QVLD_XUSER_REQUIRE_OR_SKIP(*input);
        UseWorkFolder(sandbox.Root() / "work");
        UseProgramTexts();
    }

    // In the modal dialog that shows the driver's page: a click on the frames box, the
    // arrow key to the next entry (the one before at the list's end) and Return, then a
    // click on OK or Cancel. Answers the frames picked (0 when the page was not found).
    int PickFramesThenClick(QWidget& dialog, int button)
    {
        auto* box = qobject_cast<QComboBox*>(platform::ui::FindControl(dialog, kFramesBox));
        auto* close = qobject_cast<QWidget*>(platform::ui::FindControl(dialog, button));
        EXPECT_TRUE(box && close) << "the dialog shows no driver page with a frames box";
        if (box == nullptr || close == nullptr)
            return 0;
        const int from = box->currentIndex();
        const bool down = from + 1 < box->count();
        input->ClickWidget(box);
        if (!Await([&] { return box->view()->isVisible(); }, "the frames box's list"))
            return 0;
        input->Key(down ? Qt::Key_Down : Qt::Key_Up);
        input->Key(Qt::Key_Return);
        if (!Await([&] { return !box->view()->isVisible() && box->currentIndex() != from; }, "the frames picked"))
            return 0;
        const int frames = box->currentText().trimmed().toInt();
        Shot(dialog, button == IDOK ? "ok" : "cancel");
        input->ClickWidget(close);
        return frames;
    }
    void Shot(QWidget& dialog, const char* how)
    {
        std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(dialog.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/driver-page-" + shotName + "-" + how + ".png")));
    }

    // The recording step on the paced device, monitoring, the window active.
    struct Step {
        CBWAudioDeviceErrWnd* manager = nullptr;
        CBWAudioDeviceEngineImpl* engine = nullptr;
        CLDControllerInputImp* input = nullptr;
        std::string driver; // the DirectSound driver in use
    };
    bool ShowTheRecordingStep(CBrantwellDlg& window, StageHands& hands, Step& step)
    {
        CZuStageCustom& stage = window.Stage();
        if (!ShowNewProjectIn(window, "Step1") || !hands.ShowWindow())
            return false;
        step.manager = dynamic_cast<CBWAudioDeviceErrWnd*>(&stage.GetCurrentPlayRecordManager());
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        if (step.manager == nullptr || recording == nullptr)
            return false;
        step.input = &recording->GetInputController();
        if (!Await([&] { return step.manager->IsMonitoring(); }, "the step monitoring the paced device", 60000))
            return false;
        step.engine = step.manager->DeviceEngine();
        int index = -1;
        std::vector<std::string> names;
        if (step.engine == nullptr || FAILED(step.engine->GetSelectedDriverIndex(&index)) ||
            FAILED(step.engine->GetDriverNames(names)) || index < 0 || index >= static_cast<int>(names.size()))
            return false;
        step.driver = names[static_cast<size_t>(index)];
        window.activateWindow();
        return Await([&] { return window.isActiveWindow(); }, "the main window active");
    }
    // What the engine holds for the driver in use.
    static int EngineFrames(const Step& step)
    {
        int index = -1;
        DriverDeviceRecord record{};
        if (FAILED(step.engine->GetSelectedDriverIndex(&index)) || FAILED(step.engine->GetDriverSettings(&record, index)))
            return -1;
        return record.property.framesPerBuffer;
    }

    // On the paced device: the page reached by `open` (which returns once the modal
    // dialog that `isPage` finds has closed) used twice, first with Cancel (nothing
    // changes), then with OK (the picked frames are stored, held and streamed).
    void CancelThenOk(const std::string& tag, const std::function<bool(QWidget&)>& isPage,
                      const std::function<void(StageHands&, Step&)>& open)
    {
        PacedRamp device(tag, sandbox.Root());
        if (!device.SkipReason().empty())
            QVLD_JACK_UNAVAILABLE(device.SkipReason());
        UseSoundDevices(TakeDevice(device.Ramp()), device.Server().Name());
        shotName = tag;
        bool checked = false;
        const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
            StageHands hands(*input, window);
            Step step;
            ASSERT_TRUE(ShowTheRecordingStep(window, hands, step));
            const int before = EngineFrames(step);
            ASSERT_GT(before, 0);
            const int storedBefore = StoredFrames(step.driver);
            for (const int button : {IDCANCEL, IDOK}) {
                SCOPED_TRACE(button == IDOK ? "OK" : "Cancel");
                int picked = 0;
                WhenReady use(
                    [&] {
                        QWidget* modal = QApplication::activeModalWidget();
                        return modal != nullptr && isPage(*modal) && platform::ui::FindControl(*modal, kFramesBox);
                    },
                    [&] { picked = PickFramesThenClick(*QApplication::activeModalWidget(), button); },
                    "the driver's page in " + tag, 60000);
                ASSERT_NO_FATAL_FAILURE(open(hands, step));
                ASSERT_TRUE(Await([&] { return use.Done() && QApplication::activeModalWidget() == nullptr; },
                                  "the dialog to close", 60000));
                ASSERT_GT(picked, 0);
                ASSERT_NE(picked, before);
                if (button == IDCANCEL) {
                    EXPECT_EQ(StoredFrames(step.driver), storedBefore) << "Cancel stored the frames";
                    EXPECT_EQ(EngineFrames(step), before) << "Cancel changed the engine's driver";
                    EXPECT_EQ(step.engine->GetFramesPerBuffer(), before);
                    continue;
                }
                EXPECT_EQ(StoredFrames(step.driver), picked);
                EXPECT_EQ(EngineFrames(step), picked);
                EXPECT_TRUE(Await([&] { return step.engine->GetFramesPerBuffer() == picked && step.manager->IsMonitoring(); },
                                  "the engine streaming with the picked frames", 30000))
                    << "the engine streams with " << step.engine->GetFramesPerBuffer() << " frames";
            }
            checked = true;
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(checked);
    }

    std::optional<xuser::XUserInput> input;
    std::string shotName;
};

// The window's road: the "Driver set-up" button of the recording step opens the
// preferences at the DirectSound driver's page.
TEST_F(DriverSetupX11Test, TheDriverSetUpButtonsPageStoresTheFramesOnOkAndTheEngineStreamsWithThem)
{
    CancelThenOk(
        "preferences", [](QWidget& modal) { return qobject_cast<CDriverSheetDlg*>(&modal) == nullptr; },
        [](StageHands& hands, Step&) { ASSERT_TRUE(hands.Click("DxDriverSetup")); });
}

// The driver sheet dialog, as the input controller runs it for the driver in use: its own
// OK takes the page's frames over and the engine streams with them, its Cancel gives the
// old settings back.
TEST_F(DriverSetupX11Test, TheDriverSheetDialogTakesThePageOverOnOkAndGivesItBackOnCancel)
{
    CancelThenOk(
        "sheet", [](QWidget& modal) { return qobject_cast<CDriverSheetDlg*>(&modal) != nullptr; },
        [](StageHands&, Step& step) { EXPECT_EQ(step.input->ShowDriverSetup(false), S_OK); });
}

} // namespace
