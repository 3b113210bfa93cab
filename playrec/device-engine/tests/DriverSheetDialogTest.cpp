/*
 * Drives the driver sheet dialog on a real engine with a fake module that shows a settings page.
 * Accepting it must carry the page's value into the driver record and the settings store;
 * rejecting it must leave the record as it was, even after a later ApplySetup.
 */
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"

#include "driver-host/DriverHost.h"
#include "shell/common/ui/CDriverSheetDlg.h"

#include <QApplication>
#include <QSpinBox>
#include <QTimer>

namespace {

// Runs the dialog on the engine; the user sets the fake page's frames, then OK or Cancel.
int RunDialog(CBWAudioDeviceEngineImpl& engine, int frames, bool ok, bool& sawPage)
{
    CDriverSheetDlg dialog;
    dialog.m_engine = &engine;
    dialog.m_driverIndex = 0;
    // Fires once exec runs the event loop. The captured references stay valid because exec does
    // not return before accept or reject.
    QTimer::singleShot(0, &dialog, [&] {
        auto* spin = dialog.SheetArea()->findChild<QSpinBox*>(QStringLiteral("FakeDriverFrames"));
        sawPage = spin != nullptr;
        // Without the spin box the dialog is still ended, so a missing page fails the test through
        // sawPage and does not hang it.
        if (spin != nullptr)
            spin->setValue(frames);
        ok ? dialog.accept() : dialog.reject();
    });
    return dialog.exec();
}

TEST(DriverSheetDialog, OkAppliesThePageAndCancelLeavesTheDriverRecords)
{
    // QApplication keeps references to argc and argv, so these must outlive it.
    int argc = 1;
    char name[] = "playrec_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ScopedSettings settings;
    FakeDriverFolder folder({"BWFakePage"});
    CBWAudioDeviceEngineImpl engine;
    ASSERT_EQ(engine.Open(nullptr, folder.Path().string()), S_OK);

    bool sawPage = false;
    EXPECT_EQ(RunDialog(engine, 1024, true, sawPage), QDialog::Accepted);
    EXPECT_TRUE(sawPage);
    DriverDeviceRecord r;
    ASSERT_EQ(engine.GetDriverSettings(&r, 0), S_OK);
    EXPECT_EQ(r.property.framesPerBuffer, 1024);
    int32_t stored = 0;
    ASSERT_TRUE(DriverKey("DS", "Fake Page").ReadBinary("SampleNum", &stored, sizeof stored));
    EXPECT_EQ(stored, 1024);

    const DriverDeviceRecord before = r;
    EXPECT_EQ(RunDialog(engine, 2048, false, sawPage), QDialog::Rejected);
    ASSERT_EQ(engine.GetDriverSettings(&r, 0), S_OK);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    ASSERT_EQ(engine.ApplySetup(), S_OK); // a later commit carries nothing of the cancelled page
    ASSERT_EQ(engine.GetDriverSettings(&r, 0), S_OK);
    EXPECT_EQ(r.property.framesPerBuffer, 1024);
    EXPECT_FALSE(engine.IsSettingsPageOpen());
    (void)engine.Close();
}

} // namespace
