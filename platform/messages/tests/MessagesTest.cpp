/*
 * Exercises the message layer through targets owned by the test's thread or a worker: name
 * registration, posting order, payload ownership, sends, timers, properties and broadcast.
 * Handlers run only while the owning thread pumps, through RunLoop, through PeekMessage with
 * DispatchMessage, or while it waits in a send. Workers therefore post or send while the owner
 * loops, and a posted stop or a reached count ends the loop. Waits that could hang are bounded and
 * end the run with a printed reason, since a stuck worker cannot be joined.
 */
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Event.h"
#include "platform/sync/ManualClock.h"
#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr MessageId kWork = kMessageUser + 1;
constexpr MessageId kStop = kMessageUser + 2;

// Counts how often payloads are freed.
struct Counted final : MessagePayload {
    explicit Counted(std::atomic<int>& frees, int value = 0) : frees(frees), value(value) {}
    ~Counted() override { ++frees; }
    // A reference, so the counter must outlive each payload, including those still queued when a
    // target goes.
    std::atomic<int>& frees;
    int value;
};

// Waits a minute at most for a worker's signal. A worker that never signals is stuck in
// its loop and cannot be joined, so the run ends here with the reason.
void AwaitOrEnd(Event& signal, const char* what)
{
    if (signal.Wait(60000))
        return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Runs the calling thread's loop until the quit message; returns its exit code.
int RunLoop()
{
    Message m;
    while (GetMessage(m))
        DispatchMessage(m);
    // GetMessage puts the exit code in wParam when it returns false, so m is declared outside the
    // loop.
    return static_cast<int>(m.wParam);
}

TEST(Messages, RegisteredNamesGiveOneIdPerNameWithoutCase)
{
    const MessageId a = RegisterMessage("QuenvarQVLDTestNotify");
    const MessageId b = RegisterMessage("quenvarqvldtestnotify");
    // The longer name shares its whole beginning with the first, so an id taken from a prefix
    // would fail here.
    const MessageId c = RegisterMessage("QuenvarQVLDTestNotify2");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_GE(c, kFirstRegisteredMessage);
    EXPECT_EQ(RegisterMessage(""), 0u);

    // Registration races from several threads still agree on one id.
    std::vector<MessageId> seen(8);
    {
        std::vector<Thread> threads;
        // Each thread writes only its own element, so seen needs no lock. The enclosing block ends
        // the threads before the results are compared.
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.push_back(StartThread([&, i] { seen[i] = RegisterMessage("RacedName"); }));
    }
    for (MessageId id : seen)
        EXPECT_EQ(id, seen[0]);
}

TEST(Messages, PostsFromWorkersAreHandledOnOwningThreadInOrder)
{
    constexpr int kWorkers = 3, kEach = 300;
    // Starting at -1 lets the first sequence number, 0, pass the check that each value is one
    // above the last.
    std::vector<int> last(kWorkers, -1);
    int handled = 0;
    bool orderKept = true, rightThread = true;
    const auto owner = std::this_thread::get_id();
    MessageTarget target("Receiver", [&](Message& m) -> LResult {
        rightThread &= std::this_thread::get_id() == owner;
        if (m.id == kWork) {
            const int worker = static_cast<int>(m.wParam), seq = static_cast<int>(m.lParam);
            // Order is checked per worker, because posts from different workers may interleave
            // freely.
            orderKept &= seq == last[worker] + 1;
            last[worker] = seq;
            // The 900th message (3 workers times 300) quits the loop, so a lost post would leave
            // it waiting.
            if (++handled == kWorkers * kEach)
                PostQuitMessage(7);
        }
        return 0;
    });
    std::vector<Thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.push_back(StartThread([&, w] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(PostMessage(target.Handle(), kWork, static_cast<WParam>(w), i));
        }));
    EXPECT_EQ(RunLoop(), 7);
    EXPECT_TRUE(orderKept);
    EXPECT_TRUE(rightThread);
}

TEST(Messages, PayloadIsFreedExactlyOnceWhoeverEndsUpHoldingIt)
{
    std::atomic<int> frees{0};
    // Declared before target, so it outlives the handler that stores into it.
    std::unique_ptr<MessagePayload> kept;
    auto target = std::make_unique<MessageTarget>("Keeper", [&](Message& m) -> LResult {
        if (m.wParam == 1)
            kept = std::move(m.payload);
        return 0;
    });
    const TargetHandle h = target->Handle();
    auto post = [&](WParam w) {
        return PostMessage(h, kWork, w, 0, std::make_unique<Counted>(frees));
    };
    Message m;

    ASSERT_TRUE(post(0)); // handled and left in the message: freed with it
    ASSERT_TRUE(PeekMessage(m));
    DispatchMessage(m);
    // Replacing m destroys the payload that the handler left in it.
    m = Message{};
    EXPECT_EQ(frees.load(), 1);

    ASSERT_TRUE(post(1)); // taken by the handler: freed when it lets go
    ASSERT_TRUE(PeekMessage(m));
    DispatchMessage(m);
    m = Message{};
    // Still 1: the second payload now belongs to kept, and clearing m frees nothing.
    EXPECT_EQ(frees.load(), 1);
    kept.reset();
    EXPECT_EQ(frees.load(), 2);

    ASSERT_TRUE(post(0)); // still queued when the target goes
    ASSERT_TRUE(post(0));
    target.reset();
    // Destroying the target frees its two queued payloads as well: 2 + 2 = 4.
    EXPECT_EQ(frees.load(), 4);
    EXPECT_FALSE(PeekMessage(m));

    EXPECT_FALSE(IsTarget(h));
    EXPECT_FALSE(post(0)); // target gone: refused and freed
    EXPECT_EQ(SendMessage(h, kWork, 0, 0, std::make_unique<Counted>(frees)), 0);
    // The refused post and the refused send each freed their payload: 4 + 2 = 6.
    EXPECT_EQ(frees.load(), 6);
}

// Races posts against the target's destruction. Whether a post is handled, dropped with the target
// or refused, its payload must be freed once, so frees must equal attempts.
TEST(Messages, TargetDestroyedWhileWorkersPostLosesNoPayloadAndFreesNoneTwice)
{
    std::atomic<int> frees{0}, accepted{0}, attempts{0};
    std::atomic<bool> go{false};
    auto target = std::make_unique<MessageTarget>("Doomed", [](Message&) -> LResult { return 0; });
    const TargetHandle h = target->Handle();
    std::vector<Thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.push_back(StartThread([&] {
            // Holds the workers back until all are started, so that their posts overlap the
            // pumping and the destruction below.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 400; ++i) {
                ++attempts;
                if (PostMessage(h, kWork, 0, 0, std::make_unique<Counted>(frees)))
                    ++accepted;
            }
        }));
    go = true;
    Message m;
    for (int i = 0; i < 50; ++i)
        if (PeekMessage(m))
            DispatchMessage(m);
    // The last fetched message may still hold a payload, which would be missing from the count.
    m = Message{};
    target.reset();
    // The workers must be finished before the counters are compared, or attempts could still grow.
    workers.clear();
    while (PeekMessage(m))
        DispatchMessage(m);
    m = Message{};
    EXPECT_EQ(frees.load(), attempts.load());
    EXPECT_EQ(attempts.load(), 1200);
}

TEST(Messages, SendFromWorkerReturnsResultOfHandlerOnOwningThread)
{
    const auto owner = std::this_thread::get_id();
    std::atomic<int> frees{0};
    MessageTarget ui("UiWindow", [&](Message& m) -> LResult {
        if (m.id == kStop) {
            PostQuitMessage(0);
            return 0;
        }
        // A handler run on the wrong thread answers -1, which matches none of the expected
        // results.
        if (std::this_thread::get_id() != owner)
            return -1;
        auto* p = dynamic_cast<Counted*>(m.payload.get());
        // Without a payload, wParam 4 gives 40. With a payload of value 3, wParam 1 to 5 give 13,
        // 23, 33, 43 and 53.
        return static_cast<LResult>(m.wParam) * 10 + (p ? p->value : 0);
    });
    EXPECT_EQ(SendMessage(ui.Handle(), kWork, 4), 40) << "same thread runs directly";

    std::vector<LResult> results;
    Thread worker = StartThread([&] {
        for (WParam i = 1; i <= 5; ++i)
            results.push_back(
                SendMessage(ui.Handle(), kWork, i, 0, std::make_unique<Counted>(frees, 3)));
        // Posted after the last send has returned, so the loop cannot quit while a send still
        // needs it.
        EXPECT_TRUE(PostMessage(ui.Handle(), kStop));
    });
    RunLoop();
    worker.Join();
    EXPECT_EQ(results, (std::vector<LResult>{13, 23, 33, 43, 53}));
    EXPECT_EQ(frees.load(), 5);
}

TEST(Messages, SendsBetweenTwoThreadsCrossWithoutDeadlock)
{
    // The worker's handler sends back to the main thread while the main thread
    // is itself blocked sending to the worker.
    MessageTarget mainTarget("Main", [](Message& m) -> LResult { return m.lParam + 1; });
    // The target lives on the worker's stack, so only its handle value crosses threads, and ready
    // is set after it is stored.
    std::atomic<uint64_t> workerHandle{0};
    Event ready(EventReset::Manual);
    Thread worker = StartThread([&] {
        MessageTarget w("Worker", [&](Message& m) -> LResult {
            if (m.id == kStop) {
                PostQuitMessage(0);
                return 0;
            }
            // Runs on the worker while the main thread is blocked in its own send, so the main
            // thread must handle this inner send as it waits.
            return SendMessage(mainTarget.Handle(), kWork, 0, m.lParam) * 2;
        });
        workerHandle = w.Handle().value;
        ready.Set();
        RunLoop();
    });
    AwaitOrEnd(ready, "the worker never made its target");
    const TargetHandle w{workerHandle.load()};
    // The worker passes 20 back, the main target answers 21, and the worker doubles it to 42.
    EXPECT_EQ(SendMessage(w, kWork, 0, 20), 42);
    EXPECT_TRUE(PostMessage(w, kStop));
    worker.Join();
    // The target was local to the worker's function, so it is gone once the thread has been
    // joined.
    EXPECT_FALSE(IsTarget(w));
    EXPECT_FALSE(PostMessage(w, kWork));
}

TEST(Messages, TimersFireOnThreadClockAndStopWhenKilled)
{
    ManualClock clock;
    std::atomic<bool> done{false};
    int handled = 0;
    Event checked(EventReset::Manual);
    Thread worker = StartThread([&] {
        // Set before SetTimer, because the timer's due time is measured on this clock.
        SetThreadMessageClock(clock);
        MessageTarget t("Timed", [&](Message& m) -> LResult {
            // Counts only dispatched ticks. The stepped checks below fetch messages without
            // dispatching them, so both counted ticks come from RunLoop.
            if (m.id == kMessageTimer && m.wParam == 7 && ++handled == 2) {
                EXPECT_TRUE(KillTimer(m.target, 7));
                // The second kill finds no timer and must say so.
                EXPECT_FALSE(KillTimer(m.target, 7));
                PostQuitMessage(0);
            }
            return 0;
        });
        ASSERT_TRUE(SetTimer(t.Handle(), 7, 100));
        Message m;
        struct Step {
            uint32_t advanceMs;
            bool fires;
        };
        // Not before the period; one message per elapsed wait, never a burst.
        const Step steps[] = {{0, false}, {99, false}, {1, true}, {0, false}, {5000, true}, {0, false}};
        // The period is 100: at 0 and 99 nothing is due, and 1 more fires it. A jump of 5000 spans
        // 50 periods but yields one message, and the next look finds nothing.
        for (const Step& s : steps) {
            clock.Advance(s.advanceMs);
            const bool got = PeekMessage(m);
            EXPECT_EQ(got, s.fires) << "after " << s.advanceMs;
            if (got) {
                EXPECT_TRUE(m.id == kMessageTimer && m.wParam == 7 && m.target == t.Handle());
            }
        }
        // Until this signal the main thread leaves the clock alone, which keeps the steps above
        // exact.
        checked.Set();
        RunLoop(); // blocks until another thread moves the clock on
        clock.Advance(100000);
        EXPECT_FALSE(PeekMessage(m)) << "killed timer";
        done = true;
    });
    AwaitOrEnd(checked, "the worker never finished its timer checks");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done.load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "the worker's loop never ended on its timer\n");
            std::abort(); // the worker cannot be joined
        }
        // Moves the clock one period per turn, and keeps going until the worker has seen both
        // ticks and finished its last check.
        clock.Advance(100);
        std::this_thread::yield();
    }
    worker.Join();
    EXPECT_EQ(handled, 2);
}

TEST(Messages, PropertiesClassesAndBroadcastFindOnlyLiveTargets)
{
    int got = 0;
    auto handler = [&](Message& m) -> LResult {
        got += m.id == kWork;
        return 0;
    };
    auto a = std::make_unique<MessageTarget>("QVLDFilter BaseWindow", handler);
    MessageTarget b("Other", handler);
    EXPECT_EQ(FindTargetByClass("qvldfilter basewindow"), a->Handle());
    // Class names match as a whole, so the first word alone finds nothing.
    EXPECT_FALSE(FindTargetByClass("QVLDFilter"));

    EXPECT_TRUE(SetProperty(b.Handle(), "Marovane Loomdeck MainWindow", 1));
    // The same name in another case replaces the value, so 5 is read back instead of 1.
    EXPECT_TRUE(SetProperty(b.Handle(), "MAROVANE LOOMDECK MAINWINDOW", 5));
    EXPECT_EQ(GetProperty(b.Handle(), "marovane loomdeck mainwindow"), 5);
    EXPECT_EQ(FindTargetByProperty("Marovane Loomdeck MainWindow"), b.Handle());
    EXPECT_EQ(RemoveProperty(b.Handle(), "Marovane Loomdeck MainWindow"), 5);
    EXPECT_FALSE(GetProperty(b.Handle(), "Marovane Loomdeck MainWindow"));
    EXPECT_FALSE(FindTargetByProperty("Marovane Loomdeck MainWindow"));

    // The handle is copied before the target is destroyed, so that the calls below can use a
    // handle that is no longer live.
    const TargetHandle gone = a->Handle();
    EXPECT_TRUE(SetProperty(gone, "Tag", 9));
    a.reset();
    EXPECT_FALSE(FindTargetByClass("QVLDFilter BaseWindow"));
    EXPECT_FALSE(SetProperty(gone, "Tag", 1));
    EXPECT_FALSE(GetProperty(gone, "Tag"));
    EXPECT_FALSE(SetTimer(gone, 1, 10));

    // Only a lower bound, since the broadcast goes to every live target in the process.
    EXPECT_GE(BroadcastMessage(kWork), 1u);
    Message m;
    while (PeekMessage(m))
        DispatchMessage(m);
    // Both targets share the handler, but a is gone before the broadcast, so only b adds to the
    // count.
    EXPECT_EQ(got, 1);
}

} // namespace
} // namespace platform
