/*
 * Checks the timed wait that keeps a thread's messages moving, and the delete confirmation's place
 * over the main window. Messages and timers are set up before the blocking call, so what they
 * counted or saw can only have happened inside it. The wait is tried on the Qt thread, where a
 * pump object must be alive, and on a plain worker. The dialog test answers its own modal dialog
 * from a timer, because the calling code stands still until the dialog closes.
 */
#include "editing/controllers/EditNeighbours.h"
#include "editing/controllers/MessagePump.h"
#include "editing/dialogs/EditDialogs.h"
#include "editing/dialogs/TrackDialogs.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/messages/qt/QtMessagePump.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/MessageBox.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

struct EditWaitAndPlacement : ::testing::Test, platform::ui::uitest::WithApplication {};

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

TEST_F(EditWaitAndPlacement, TimedWaitOnTheUiThreadKeepsItsEventsAndMessagesMoving)
{
    // A Qt timer and a platform message, both queued before the wait, are handled in it;
    // the thread's platform messages come through the program's Qt pump.
    platform::QtMessagePump pump;
    // Both counters change in handlers that run on this thread during the wait, so they need no
    // locking.
    int timerRuns = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++timerRuns; });
    tick.start();
    int posted = 0;
    platform::MessageTarget target("EditWaitTest", [&](platform::Message& m) -> platform::LResult {
        if (m.id == platform::kFirstRegisteredMessage + 7)
            ++posted;
        return 0;
    });
    ASSERT_TRUE(platform::PostMessage(target.Handle(), platform::kFirstRegisteredMessage + 7));

    const Clock::time_point start = Clock::now();
    RunThreadWithMessagePump(200);
    const long long waited = MsSince(start);
    EXPECT_GE(waited, 200);
    EXPECT_LT(waited, 10000) << "the wait ends when its time is up";
    // About twenty runs fit into 200 ms, but a loaded machine may deliver far fewer, so two are
    // enough to show that events moved.
    EXPECT_GE(timerRuns, 2) << "a 10 ms timer ran during 200 ms";
    EXPECT_EQ(posted, 1);
}

TEST_F(EditWaitAndPlacement, TimedWaitOnAThreadWithoutQtDispatchesItsOwnMessages)
{
    std::atomic<int> posted{0};
    // Starts at -1, which fails the lower bound if the worker never stores its time.
    std::atomic<long long> waited{-1};
    std::thread worker([&] {
        // Created inside the worker, so the posted messages belong to that thread's queue and its
        // own wait has to dispatch them.
        platform::MessageTarget target("", [&](platform::Message&) -> platform::LResult {
            ++posted;
            return 0;
        });
        (void)platform::PostMessage(target.Handle(), platform::kFirstRegisteredMessage + 8);
        (void)platform::PostMessage(target.Handle(), platform::kFirstRegisteredMessage + 8);
        const Clock::time_point start = Clock::now();
        RunThreadWithMessagePump(50);
        waited = MsSince(start);
    });
    // The results are read after the join, when the worker has finished its wait.
    worker.join();
    EXPECT_EQ(posted.load(), 2);
    EXPECT_GE(waited.load(), 50);
    EXPECT_LT(waited.load(), 10000);
}

TEST_F(EditWaitAndPlacement, DeleteConfirmationIsMadeOnTheMainWindowAndCentredOverIt)
{
    QWidget main;
    main.setGeometry(120, 90, 900, 640);
    main.show();
    // The confirmation is expected to take the active window as its parent, so the test makes sure
    // there is one before going on.
    QApplication::setActiveWindow(&main);
    ASSERT_EQ(QApplication::activeWindow(), &main);

    QWidget* parent = nullptr;
    QPoint dialogCentre, mainCentre;
    bool seen = false;
    QTimer look;
    look.setInterval(10);
    // Polls until the dialog is visible, since its frame has its final place only then. The
    // geometry is copied before the reject, because the dialog may be gone once RunDeleteConfirm
    // returns.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CDlgDeleteTbConfirm*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || seen)
            return;
        seen = true;
        parent = dialog->parentWidget();
        dialogCentre = dialog->frameGeometry().center();
        mainCentre = main.frameGeometry().center();
        dialog->reject(); // as the close box does
    });
    look.start();
    QTimer guard; // never hang when the dialog is not found
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    guard.start(10000);
    const std::unique_ptr<IEditDialogs> dialogs = CreateQtEditDialogs();
    EXPECT_EQ(dialogs->RunDeleteConfirm(1), IDCANCEL) << "a closed confirmation abandons the deletion";
    // Stops here if the dialog was not met, as the values compared below would be unset.
    ASSERT_TRUE(seen);
    EXPECT_EQ(parent, &main);
    // One pixel is allowed, because integer centres of odd and even sizes can differ by that much.
    EXPECT_LE(std::abs(dialogCentre.x() - mainCentre.x()), 1);
    EXPECT_LE(std::abs(dialogCentre.y() - mainCentre.y()), 1);
}
