// The program's own play/record manager as DefaultProgramParts makes it: the stage's
// engine start-up initialises it, a driver error notice sent from another thread
// reaches the main window's extensions through the pump, and the project manager the
// program opens offers Convert over the program's DSD engine manager.

#include "app/tests/StartupHostFixture.h"

#include "app/CDlgProjectManager.h"
#include "app/DefaultProgramParts.h"
#include "output/conversion/tests/ConvertTestSupport.h"
#include "playrec/pcm/CBWAudioDeviceErrWnd.h"
#include "shell/stage/RegisteredMessages.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include <thread>

namespace {

using startuptest::StartupHostTest;

struct ErrorSeen {
    int count = 0;
    platform::WParam first = 0;
    platform::LParam second = 0;
    std::function<void()> then;
};

class ErrorProbe final : public CZuStageExtension {
public:
    explicit ErrorProbe(ErrorSeen& seen) : m_seen(seen) {}
    bool HandleWindowMessage(CZuStageCustom&, uint32_t message, uintptr_t wParam, intptr_t lParam,
                             intptr_t& result) override
    {
        if (message != MsgPlayRecordManagerAudioLibraryErrorNotify())
            return false;
        ++m_seen.count;
        m_seen.first = wParam;
        m_seen.second = lParam;
        result = 0;
        if (m_seen.then)
            m_seen.then();
        return true;
    }

private:
    ErrorSeen& m_seen;
};

TEST_F(StartupHostTest, TheProgramsPcmManagerStartsAndItsDeviceErrorsReachTheMainWindow)
{
    ErrorSeen seen;
    CProgramParts parts = DefaultProgramParts();
    parts.AddExtension([&](CZuStageCustom&) { return std::make_unique<ErrorProbe>(seen); });
    std::thread module;
    bool checked = false;
    const int code = Run(std::move(parts), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        Go(stage, "Step1");
        auto* manager = dynamic_cast<CBWAudioDeviceErrWnd*>(&stage.GetCurrentPlayRecordManager());
        ASSERT_NE(manager, nullptr);
        EXPECT_TRUE(manager->HasDeviceEngine());
        EXPECT_TRUE(manager->HasPlayEngine());
        EXPECT_TRUE(manager->HasRecordEngine());
        EXPECT_TRUE(manager->HasDriverEnumerator());
        EXPECT_NE(manager->GetPlaybackVolumeControl(), nullptr);
        EXPECT_EQ(manager->GetErrorNotifyWindow(), stage.GetMainWindowTarget());
        EXPECT_EQ(manager->GetAudioLibraryErrorNotifyMessage(), MsgPlayRecordManagerAudioLibraryErrorNotify());
        seen.then = [&] {
            checked = true;
            Finish(0);
        };
        // As the driver module does, from its own thread.
        const platform::TargetHandle window = manager->WindowHandle();
        module = std::thread([window] {
            (void)platform::PostMessage(window, CBWAudioDeviceErrWnd::ErrorNoticeMessage(), 3, -7);
        });
    });
    if (module.joinable())
        module.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.first, 3u);
    EXPECT_EQ(seen.second, -7);
}

TEST_F(StartupHostTest, TheProgramsProjectManagerOffersConvert)
{
    // A saved PCM project in the work folder.
    const std::filesystem::path work = sandbox.Root() / "work";
    const std::filesystem::path folder = work / "Jazz";
    std::filesystem::create_directories(folder);
    const std::string sound = (folder / "jazz.wav").string();
    pooltest::WriteTone(sound, 2, 16, 44100, 4410);
    {
        auto project = convtest::MakeSource(CLDProject::kModePcm, 2, 16, 44100, sound, {}, "Jazz");
        project->SetFileName("Jazz.smp");
        ASSERT_EQ(project->Save((folder / "Jazz.smp").string()), S_OK);
    }
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    settings.WriteString("WorkDirectory", work.string() + "/", true);

    bool checked = false, seen = false, offered = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        Go(stage, "Step1");
        EXPECT_NE(stage.GetCurrentPlayRecordManager().GetDSDProcessManager(), nullptr);
        // A DSD driver chosen: the program offers DSD work.
        CBWRegistry driver;
        driver.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
        driver.WriteString("AsioDsdDriverName0", "Test DSD", true);
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* manager = dynamic_cast<CDlgProjectManager*>(w);
                if (manager == nullptr || !manager->isVisible())
                    continue;
                QTreeWidget& list = manager->ProjectList();
                // The list may already have a current item without a selection (a list
                // that takes the focus makes its first row current): choose by selection.
                for (int i = 0; i < list.topLevelItemCount() && list.selectedItems().isEmpty(); ++i)
                    if (list.topLevelItem(i)->text(0) == "Jazz")
                        list.setCurrentItem(list.topLevelItem(i), 0, QItemSelectionModel::ClearAndSelect);
                if (manager->ProjectTree().topLevelItemCount() == 0)
                    return; // the folder's projects are read once the selection rests
                seen = true;
                offered = manager->ConvertButton().isVisible() && manager->ConvertButton().isEnabled();
                manager->reject();
            }
        });
        poll.start();
        (void)stage.ShowProjectManager();
        poll.stop();
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(offered);
}

} // namespace
