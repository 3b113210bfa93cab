// The program's own play/record manager as DefaultProgramParts makes it: the stage's
// engine start-up initialises it, and a driver error notice sent from another thread
// reaches the main window's extensions through the pump.

#include "shell/app/qt/tests/StartupHostFixture.h"

#include "playrec/pcm/CBWAudioDeviceErrWnd.h"
#include "shell/stage/RegisteredMessages.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using startuptest::StartupHostTest;

// What the probe saw, kept by the test so that it can still be read after Run has returned.
struct ErrorSeen {
    int count = 0;
    platform::WParam first = 0;
    platform::LParam second = 0;
    std::function<void()> then;
};

// A stage extension that records the driver error message and leaves other messages alone.
class ErrorProbe final : public CZuStageExtension {
public:
    explicit ErrorProbe(ErrorSeen& seen) : m_seen(seen) {}
    bool HandleWindowMessage(CZuStageCustom&, uint32_t message, uintptr_t wParam, intptr_t lParam,
                             intptr_t& result) override
    {
        // False passes the message on as not handled; the probe takes just the one it is looking
        // for.
        if (message != MsgPlayRecordManagerAudioLibraryErrorNotify())
            return false;
        ++m_seen.count;
        m_seen.first = wParam;
        m_seen.second = lParam;
        result = 0;
        // Called after the values are stored, so the callback may end the run.
        if (m_seen.then)
            m_seen.then();
        return true;
    }

private:
    // Not owned: the record must outlive the stage that holds the probe.
    ErrorSeen& m_seen;
};

TEST_F(StartupHostTest, TheProgramsPcmManagerStartsAndItsDeviceErrorsReachTheMainWindow)
{
    // Declared before Run is called, since both the probe and the callback refer to it.
    ErrorSeen seen;
    CProgramParts parts = DefaultProgramParts();
    parts.AddExtension([&](CZuStageCustom&) { return std::make_unique<ErrorProbe>(seen); });
    // Lives outside the lambda so that it can be joined after Run; destroying a thread that is
    // still joinable would terminate the program.
    std::thread module;
    bool checked = false;
    const int code = Run(std::move(parts), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        Go(stage, "Step1");
        // A reference cast through its address gives null for a manager of another class instead
        // of throwing.
        auto* manager = dynamic_cast<CBWAudioDeviceErrWnd*>(&stage.GetCurrentPlayRecordManager());
        ASSERT_NE(manager, nullptr);
        EXPECT_TRUE(manager->HasDeviceEngine());
        EXPECT_TRUE(manager->HasPlayEngine());
        EXPECT_TRUE(manager->HasRecordEngine());
        EXPECT_TRUE(manager->HasDriverEnumerator());
        EXPECT_NE(manager->GetPlaybackVolumeControl(), nullptr);
        EXPECT_EQ(manager->GetErrorNotifyWindow(), stage.GetMainWindowTarget());
        EXPECT_EQ(manager->GetAudioLibraryErrorNotifyMessage(), MsgPlayRecordManagerAudioLibraryErrorNotify());
        // Set before the thread starts, so the notice cannot arrive while the callback is still
        // empty.
        seen.then = [&] {
            checked = true;
            Finish(0);
        };
        // As the driver module does, from its own thread.
        const platform::TargetHandle window = manager->WindowHandle();
        // The handle is captured by value, so the thread touches neither the manager nor the
        // lambda's locals.
        module = std::thread([window] {
            (void)platform::PostMessage(window, CBWAudioDeviceErrWnd::ErrorNoticeMessage(), 3, -7);
        });
    });
    // The thread was never started if an ASSERT failed earlier, and joining it then would throw.
    if (module.joinable())
        module.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.first, 3u);
    // The negative value checks that the sign survives the way through the message.
    EXPECT_EQ(seen.second, -7);
}

} // namespace
