// Keep-awake inhibitors and the sleep watcher against fake logind and ScreenSaver
// services on a private dbus-daemon.

#include "platform/keepawake/CDBusKeepAwake.h"
#include "platform/keepawake/CPowerWatcher.h"
#include "platform/keepawake/tests/FakeBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using platform::testing::FakeBus;

// The fake services answer on a Qt thread of this process, through Qt's D-Bus thread and
// posted events. Qt is not built with ThreadSanitizer, so the sanitizer sees none of the
// ordering between those threads and reports Qt's own hand-overs as races; under it the
// bus is not started and these cases are skipped.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVLD_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QVLD_UNDER_TSAN)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "platform_keepawake_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv); // for the whole test program
    return *app;
}

// Runs the event loop until done() or 5 s have passed.
bool RunUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

class KeepAwakeTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The buses are those of the private daemon before QtDBus is first used.
        App();
        if (!kUnderThreadSanitizer)
            s_bus = new FakeBus();
    }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }
    void SetUp() override
    {
        if (kUnderThreadSanitizer)
            GTEST_SKIP() << "the fake D-Bus services run on Qt threads that ThreadSanitizer cannot follow";
        if (!s_bus->Running())
            GTEST_SKIP() << "dbus-daemon could not be started";
    }
    static FakeBus* s_bus;
};
FakeBus* KeepAwakeTest::s_bus = nullptr;

TEST_F(KeepAwakeTest, EachObjectHoldsItsOwnInhibitorWithItsNames)
{
    const size_t before = s_bus->Logind().Calls().size();
    const int heldBefore = s_bus->Logind().Held();
    auto first = platform::MakeKeepAwake("Burnwick", "Writing a disc");
    auto second = platform::MakeKeepAwake("Devrix", "Playing");
    ASSERT_NE(dynamic_cast<platform::CDBusKeepAwake*>(first.get()), nullptr);
    first->SetSystemRequired(true);
    first->SetSystemRequired(true); // held already: no second inhibitor
    second->SetSystemRequired(true);
    const auto calls = s_bus->Logind().Calls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls[before].what, "sleep:idle");
    EXPECT_EQ(calls[before].who, "Burnwick");
    EXPECT_EQ(calls[before].why, "Writing a disc");
    EXPECT_EQ(calls[before].mode, "block");
    EXPECT_EQ(calls[before + 1].who, "Devrix");
    EXPECT_EQ(calls[before + 1].why, "Playing");
    EXPECT_TRUE(RunUntil([&] { return s_bus->Logind().Held() == heldBefore + 2; }));
    first->SetSystemRequired(false);
    EXPECT_TRUE(RunUntil([&] { return s_bus->Logind().Held() == heldBefore + 1; }));
    EXPECT_EQ(s_bus->Logind().Held(), heldBefore + 1); // the second's is still held
    second.reset();
    EXPECT_TRUE(RunUntil([&] { return s_bus->Logind().Held() == heldBefore; }));
}

TEST_F(KeepAwakeTest, TheScreenSaverIsInhibitedAndReleasedByCookie)
{
    const size_t b = s_bus->ScreenSaver().Calls().size();
    auto keep = platform::MakeKeepAwake("Burnwick", "Writing a disc");
    EXPECT_TRUE(keep->ScreenSaverActive());
    keep->SetScreenSaverActive(false);
    EXPECT_FALSE(keep->ScreenSaverActive());
    keep->SetScreenSaverActive(false); // once only
    keep->SetScreenSaverActive(true);
    EXPECT_TRUE(keep->ScreenSaverActive());
    keep->SetScreenSaverActive(false);
    keep.reset(); // releases what it holds
    const auto calls = s_bus->ScreenSaver().Calls();
    ASSERT_EQ(calls.size(), b + 4);
    EXPECT_EQ(calls[b].method, "Inhibit");
    EXPECT_EQ(calls[b].who, "Burnwick");
    EXPECT_EQ(calls[b].why, "Writing a disc");
    EXPECT_EQ(calls[b + 1].method, "UnInhibit");
    EXPECT_EQ(calls[b + 1].cookie, calls[b].cookie);
    EXPECT_EQ(calls[b + 2].method, "Inhibit");
    EXPECT_NE(calls[b + 2].cookie, calls[b].cookie);
    EXPECT_EQ(calls[b + 3].method, "UnInhibit");
    EXPECT_EQ(calls[b + 3].cookie, calls[b + 2].cookie);
}

TEST_F(KeepAwakeTest, SleepReachesTheListenersOnceAndTheDelayIsHeldAroundIt)
{
    const size_t before = s_bus->Logind().Calls().size();
    platform::CPowerWatcher watcher("QVLD", "Stopping the recording");
    ASSERT_TRUE(watcher.IsWatching());
    EXPECT_TRUE(watcher.HoldsDelay());
    auto calls = s_bus->Logind().Calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls[before].what, "sleep");
    EXPECT_EQ(calls[before].who, "QVLD");
    EXPECT_EQ(calls[before].why, "Stopping the recording");
    EXPECT_EQ(calls[before].mode, "delay");

    std::vector<std::pair<int, bool>> heard; // listener, sleeping
    bool delayHeldWhileListening = false;
    int removedId = 0;
    watcher.AddListener([&](bool sleeping) {
        heard.emplace_back(1, sleeping);
        delayHeldWhileListening = watcher.HoldsDelay();
    });
    removedId = watcher.AddListener([&](bool sleeping) {
        heard.emplace_back(2, sleeping);
        watcher.RemoveListener(removedId); // once only
    });
    s_bus->EmitPrepareForSleep(true);
    ASSERT_TRUE(RunUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
    EXPECT_TRUE(delayHeldWhileListening);
    EXPECT_FALSE(watcher.HoldsDelay());

    s_bus->EmitPrepareForSleep(false);
    ASSERT_TRUE(RunUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard.back(), std::make_pair(1, false));
    EXPECT_TRUE(watcher.HoldsDelay());
    calls = s_bus->Logind().Calls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls.back().mode, "delay");
}

// Without any bus: in a process of its own whose bus addresses lead nowhere.
TEST(KeepAwakeWithoutBus, GivesTheNullFormsAndHoldsNothing)
{
    // Even a bus that cannot be reached is asked for through Qt's D-Bus thread, by a
    // posted call that the sanitizer cannot see ordered.
    if (kUnderThreadSanitizer)
        GTEST_SKIP() << "QtDBus hands its connection requests to a Qt thread that ThreadSanitizer cannot follow";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qvld-bus", 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qvld-bus", 1);
            App();
            auto keep = platform::MakeKeepAwake("Burnwick", "Writing a disc");
            platform::CPowerWatcher watcher("QVLD", "Stopping");
            const bool null = dynamic_cast<platform::CNullKeepAwake*>(keep.get()) != nullptr;
            std::exit(null && !keep->ScreenSaverActive() && !watcher.IsWatching() && !watcher.HoldsDelay() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
