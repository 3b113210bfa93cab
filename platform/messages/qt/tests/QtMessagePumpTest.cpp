/*
 * Runs a Qt event loop with the message pump on the test's thread and drives it from a worker. The
 * worker posts 500 numbered messages, makes one send, then posts the message that starts a timer;
 * the timer's second tick quits the loop with code 5. The handler records order and thread
 * identity, which are checked once the loop has ended.
 */
#include "platform/messages/qt/QtMessagePump.h"

#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Thread.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

constexpr MessageId kWork = kMessageUser + 1;
constexpr MessageId kAsk = kMessageUser + 2;
constexpr MessageId kDone = kMessageUser + 3;

TEST(QtMessagePump, EventLoopHandlesWorkerPostsSendsAndTimersOnUiThread)
{
    int argc = 1;
    char name[] = "platform_messages_qt_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Made after app, because its constructor already schedules an event through Qt.
    QtMessagePump pump;

    const auto ui = std::this_thread::get_id();
    std::vector<LParam> order;
    bool onUiThread = true;
    int ticks = 0;
    MessageTarget target("UiTarget", [&](Message& m) -> LResult {
        onUiThread &= std::this_thread::get_id() == ui;
        switch (m.id) {
        case kWork:
            order.push_back(m.lParam);
            return 0;
        case kAsk:
            return m.lParam * 3;
        case kMessageTimer:
            // The timer is killed before quitting, so the count stays at 2.
            if (++ticks == 2) {
                EXPECT_TRUE(KillTimer(m.target, m.wParam));
                PostQuitMessage(5);
            }
            return 0;
        case kDone:
            EXPECT_TRUE(SetTimer(m.target, 1, 1));
            return 0;
        default:
            return 0;
        }
    });

    LResult answer = 0;
    Thread worker = StartThread([&] {
        for (LParam i = 0; i < 500; ++i)
            EXPECT_TRUE(PostMessage(target.Handle(), kWork, 0, i));
        // Blocks until the UI thread has run the handler, which turns 14 into 42.
        answer = SendMessage(target.Handle(), kAsk, 0, 14);
        EXPECT_TRUE(PostMessage(target.Handle(), kDone));
    });

    // A loop that never gets its quit message ends after a minute; the worker may then
    // still wait on a send, so the run ends with the reason rather than at a join.
    QTimer::singleShot(60000, &app, [] {
        std::fprintf(stderr, "the loop never got its quit message within a minute\n");
        std::abort();
    });
    EXPECT_EQ(app.exec(), 5);
    // The worker writes answer, so it is read only after the join.
    worker.Join();
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(answer, 42);
    ASSERT_EQ(order.size(), 500u);
    for (std::size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], static_cast<LParam>(i));
    EXPECT_EQ(ticks, 2);
}

} // namespace
} // namespace platform
