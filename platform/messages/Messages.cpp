/*
 * Delivers messages to handlers on the thread that created each target. A process-wide table maps
 * a handle to its handler and its thread's queue; callers look the queue up, let go of the table,
 * then lock the queue to add work and wake its owner. The owner takes work out through Fetch and
 * runs handlers with no lock held, so a handler may itself post, send or destroy targets. A send
 * from another thread blocks until the owner reports a result or ends.
 */
#include "platform/messages/Messages.h"
#include "platform/messages/MessageTarget.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Folds ASCII letters only, whatever the locale: "MyWnd" becomes "mywnd", and bytes outside A to Z
// stay as they are.
std::string Fold(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct ThreadQueue;

// A send waiting for the owning thread; lives on the sender's stack until `done`.
struct SendRecord {
    Message msg;
    LResult result = 0;
    bool done = false;                    // under sender->mutex
    // The queue of the sending thread, whose mutex and condition variable carry the answer back.
    std::shared_ptr<ThreadQueue> sender;
};

// The pair of target and id identifies a timer. dueMs is a time on the owning queue's clock.
struct Timer {
    uint64_t target;
    uintptr_t id;
    uint32_t periodMs;
    uint64_t dueMs;
};

using WakeHook = std::shared_ptr<const std::function<void()>>;

// One thread's pending work. It is shared, so other threads can still lock it after its thread has
// ended; they must check `alive` under the mutex before adding anything.
struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable cv;
    // Taken at construction, so a queue must be created on the thread that is to own it. Being
    // const, it may be read without the mutex.
    const std::thread::id thread = std::this_thread::get_id();
    bool alive = true;
    std::deque<Message> posted;
    std::deque<SendRecord*> sent;
    std::vector<Timer> timers;
    // A flag rather than a queued message, so that quitting waits until `posted` is empty.
    bool quit = false;
    int exitCode = 0;
    Clock* clock = &SystemClock();
    WakeHook wake;

    // Under mutex: wakes the owning thread; returns the hook to call after unlocking.
    WakeHook NotifyLocked()
    {
        cv.notify_all();
        return wake;
    }
};

// Runs on the notifying thread and must be called without the queue's mutex, because the hook may
// call back into this layer. The caller's shared copy keeps the hook alive if it is replaced
// meanwhile.
void CallWake(const WakeHook& hook)
{
    if (hook && *hook)
        (*hook)();
}

// Must be the last use of a record: its sender may return and unwind the stack as soon as the lock
// is released.
void Complete(SendRecord& record, LResult result)
{
    // Hold the sender's queue: once `done` is seen the record may vanish.
    const std::shared_ptr<ThreadQueue> sender = record.sender;
    std::lock_guard lock(sender->mutex);
    record.result = result;
    record.done = true;
    sender->cv.notify_all();
}

using HandlerPtr = std::shared_ptr<const MessageTarget::Handler>;

struct Entry {
    std::shared_ptr<ThreadQueue> queue;
    HandlerPtr handler;
    std::string className; // folded
    std::vector<std::pair<std::string, intptr_t>> properties; // folded names
};

// Lock order: Table::mutex before any ThreadQueue::mutex; never the other way.
struct Table {
    std::mutex mutex;
    std::map<uint64_t, Entry> targets; // ordered by handle, i.e. by age
    // Starts at 1 because 0 is the empty handle.
    uint64_t nextHandle = 1;

    // Guards only the two name fields below, independently of the targets.
    std::mutex namesMutex;
    std::unordered_map<std::string, MessageId> names;
    MessageId nextId = kFirstRegisteredMessage;
};

Table& TheTable()
{
    static Table table;
    return table;
}

// Ends the queue of a finished thread: pending sends return 0, posted payloads go.
void Shutdown(ThreadQueue& q)
{
    // Work is moved out under the lock and finished after it: Complete locks another queue, and
    // payload destructors may run arbitrary code. The payloads go when `posted` leaves scope.
    std::deque<Message> posted;
    std::deque<SendRecord*> sent;
    {
        std::lock_guard lock(q.mutex);
        q.alive = false;
        posted.swap(q.posted);
        sent.swap(q.sent);
        q.timers.clear();
        q.wake.reset();
    }
    for (SendRecord* r : sent)
        Complete(*r, 0);
}

// Its destructor runs at thread exit. Table entries may keep the queue object alive beyond that,
// which is why Shutdown marks it as ended.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder()
    {
        if (queue)
            Shutdown(*queue);
    }
};

thread_local QueueHolder t_queue;

// Creates the queue on the thread's first use of it. The reference is to thread-local storage, so
// it is not to be handed to another thread.
const std::shared_ptr<ThreadQueue>& CurrentQueue()
{
    if (!t_queue.queue)
        t_queue.queue = std::make_shared<ThreadQueue>();
    return t_queue.queue;
}

// The handler of `target` if it lives and belongs to the calling thread.
HandlerPtr OwnHandler(TargetHandle target)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.targets.find(target.value);
    if (it == t.targets.end() || it->second.queue->thread != std::this_thread::get_id())
        return nullptr;
    // The shared copy lets the handler run without the table lock and keeps it alive even if it
    // destroys its own target during the call.
    return it->second.handler;
}

LResult Invoke(const HandlerPtr& handler, Message& msg) noexcept
{
    if (!handler || !*handler)
        return 0;
    try {
        return (*handler)(msg);
    } catch (...) {
        // A handler's failure must not escape into the loop or leave a sender waiting.
        return 0;
    }
}

// The handler is looked up now and not when the message was sent, so a target destroyed in between
// yields 0. Call it with no lock held.
void DispatchSent(SendRecord& record)
{
    const LResult result = Invoke(OwnHandler(record.msg.target), record.msg);
    Complete(record, result);
}

// The table lock is gone when this returns, so the target may be destroyed or its thread may end
// before the caller locks the queue.
std::shared_ptr<ThreadQueue> QueueOf(TargetHandle target)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.targets.find(target.value);
    return it == t.targets.end() ? nullptr : it->second.queue;
}

enum class Fetched { Message, Quit, Nothing };

// Takes work in a fixed order: sends, posted messages, quit, then timers. Sends are handled in
// here and never returned, so even a call that does not wait can run handlers.
Fetched Fetch(Message& out, bool wait)
{
    const std::shared_ptr<ThreadQueue>& q = CurrentQueue();
    std::unique_lock lock(q->mutex);
    for (;;) {
        if (!q->sent.empty()) {
            SendRecord* r = q->sent.front();
            q->sent.pop_front();
            lock.unlock();
            DispatchSent(*r);
            // The handler may have changed any part of the queue while it was unlocked, so the
            // scan starts over.
            lock.lock();
            continue;
        }
        if (!q->posted.empty()) {
            out = std::move(q->posted.front());
            q->posted.pop_front();
            return Fetched::Message;
        }
        // The flag is cleared on delivery, so one request ends one loop. The exit code travels as
        // an unsigned word; a reader gets a negative one back by casting to int.
        if (q->quit) {
            q->quit = false;
            out = Message{TargetHandle{}, kMessageQuit, static_cast<WParam>(q->exitCode), 0, nullptr};
            return Fetched::Quit;
        }
        uint64_t nextDue = UINT64_MAX;
        Timer* due = nullptr;
        for (Timer& tm : q->timers) {
            // The strict comparison lets the timer set up first win when two are due at the same
            // time.
            if (tm.dueMs < nextDue) {
                nextDue = tm.dueMs;
                due = &tm;
            }
        }
        const uint64_t now = q->clock->NowMs();
        // With a period of 100 due at 1000 and a thread busy until 1350, one message comes out and
        // the next is due at 1450.
        if (due != nullptr && due->dueMs <= now) {
            // Periods missed while the thread was busy fold into one message.
            due->dueMs = now + due->periodMs;
            out = Message{TargetHandle{due->target}, kMessageTimer, due->id, 0, nullptr};
            return Fetched::Message;
        }
        if (!wait)
            return Fetched::Nothing;
        // Every wake-up leads back to the top, so new work and changed timers are noticed and
        // nextDue is computed afresh.
        q->clock->WaitUntil(lock, q->cv, nextDue);
    }
}

} // namespace

MessageTarget::MessageTarget(std::string_view className, Handler handler)
{
    auto queue = CurrentQueue();
    auto shared = std::make_shared<const Handler>(std::move(handler));
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    m_handle = TargetHandle{t.nextHandle++};
    // Handles only grow, so walking the map visits the oldest target first; the Find functions
    // rely on this.
    t.targets.emplace(m_handle.value, Entry{std::move(queue), std::move(shared), Fold(className), {}});
}

MessageTarget::~MessageTarget()
{
    std::shared_ptr<ThreadQueue> queue;
    HandlerPtr handler; // released outside the table lock
    {
        Table& t = TheTable();
        std::lock_guard lock(t.mutex);
        const auto it = t.targets.find(m_handle.value);
        if (it == t.targets.end())
            return;
        queue = std::move(it->second.queue);
        handler = std::move(it->second.handler);
        // Removed from the table before the queue is swept, so no new lookup can reach the target
        // during the sweep.
        t.targets.erase(it);
    }
    std::vector<Message> dropped;
    std::vector<SendRecord*> refused;
    {
        std::lock_guard lock(queue->mutex);
        auto& posted = queue->posted;
        for (auto it = posted.begin(); it != posted.end();) {
            if (it->target == m_handle) {
                dropped.push_back(std::move(*it));
                it = posted.erase(it);
            } else {
                ++it;
            }
        }
        auto& sent = queue->sent;
        for (auto it = sent.begin(); it != sent.end();) {
            if ((*it)->msg.target == m_handle) {
                // These senders are still blocked. They are answered after unlocking, so that two
                // queue mutexes are never held together.
                refused.push_back(*it);
                it = sent.erase(it);
            } else {
                ++it;
            }
        }
        std::erase_if(queue->timers, [&](const Timer& tm) { return tm.target == m_handle.value; });
    }
    for (SendRecord* r : refused)
        Complete(*r, 0);
    // `dropped` frees the payloads here, with no lock held.
}

// The same name in any case gives the same id for the life of the process. The range from 0xC000
// to 0xFFFF has room for 16384 names; after that, as for an empty name, the result is 0.
MessageId RegisterMessage(std::string_view name)
{
    if (name.empty())
        return 0;
    Table& t = TheTable();
    std::lock_guard lock(t.namesMutex);
    std::string key = Fold(name);
    if (const auto it = t.names.find(key); it != t.names.end())
        return it->second;
    if (t.nextId > kLastRegisteredMessage)
        return 0;
    const MessageId id = t.nextId++;
    t.names.emplace(std::move(key), id);
    return id;
}

bool IsTarget(TargetHandle target) { return QueueOf(target) != nullptr; }

// On failure the payload is freed with the local message, after any lock is released. True means
// queued, not handled: a target destroyed later drops the message.
bool PostMessage(TargetHandle target, MessageId id, WParam wParam, LParam lParam,
                 std::unique_ptr<MessagePayload> payload)
{
    Message msg{target, id, wParam, lParam, std::move(payload)};
    const std::shared_ptr<ThreadQueue> q = QueueOf(target);
    if (!q)
        return false;
    WakeHook hook;
    {
        std::lock_guard lock(q->mutex);
        if (!q->alive)
            return false;
        q->posted.push_back(std::move(msg));
        hook = q->NotifyLocked();
    }
    CallWake(hook);
    return true;
}

LResult SendMessage(TargetHandle target, MessageId id, WParam wParam, LParam lParam,
                    std::unique_ptr<MessagePayload> payload)
{
    Message msg{target, id, wParam, lParam, std::move(payload)};
    const std::shared_ptr<ThreadQueue> q = QueueOf(target);
    if (!q)
        return 0;
    // On the owner's own thread the handler runs directly, ahead of everything queued. Queueing
    // here would make the thread wait for itself.
    if (q->thread == std::this_thread::get_id())
        return Invoke(OwnHandler(target), msg);

    const std::shared_ptr<ThreadQueue>& mine = CurrentQueue();
    // Other threads use this record through a pointer, so once it is queued this function must not
    // return before `done` is set.
    SendRecord record{std::move(msg), 0, false, mine};
    WakeHook hook;
    {
        std::lock_guard lock(q->mutex);
        if (!q->alive)
            return 0;
        q->sent.push_back(&record);
        hook = q->NotifyLocked();
    }
    CallWake(hook);

    std::unique_lock lock(mine->mutex);
    // Incoming sends are served while waiting; otherwise two threads sending to each other would
    // block for good. Posted messages and timers stay queued until the thread fetches again.
    while (!record.done) {
        if (!mine->sent.empty()) {
            SendRecord* incoming = mine->sent.front();
            mine->sent.pop_front();
            lock.unlock();
            DispatchSent(*incoming);
            lock.lock();
            continue;
        }
        // `done` is set under this same mutex, so the notification cannot slip in between the
        // check and the wait.
        mine->cv.wait(lock);
    }
    return record.result;
}

std::size_t BroadcastMessage(MessageId id, WParam wParam, LParam lParam)
{
    // The handles are copied first because PostMessage locks the table itself, and std::mutex
    // cannot be locked twice by one thread. Targets destroyed in the meantime are not counted.
    std::vector<uint64_t> handles;
    {
        Table& t = TheTable();
        std::lock_guard lock(t.mutex);
        for (const auto& [handle, entry] : t.targets)
            handles.push_back(handle);
    }
    std::size_t count = 0;
    for (uint64_t h : handles)
        count += PostMessage(TargetHandle{h}, id, wParam, lParam) ? 1 : 0;
    return count;
}

bool SetTimer(TargetHandle target, uintptr_t timerId, uint32_t periodMs)
{
    const std::shared_ptr<ThreadQueue> q = QueueOf(target);
    if (!q)
        return false;
    // A period of 0 would leave the timer due at every look, and a waiting Fetch would never
    // sleep.
    periodMs = std::max<uint32_t>(periodMs, 1);
    WakeHook hook;
    {
        std::lock_guard lock(q->mutex);
        if (!q->alive)
            return false;
        const uint64_t due = q->clock->NowMs() + periodMs;
        // Setting an existing timer again replaces its period and restarts it from now, instead of
        // adding a second one.
        const auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& tm) {
            return tm.target == target.value && tm.id == timerId;
        });
        if (it != q->timers.end())
            *it = Timer{target.value, timerId, periodMs, due};
        else
            q->timers.push_back(Timer{target.value, timerId, periodMs, due});
        // The owner may be asleep until a later due time, so it has to wake and compute its wait
        // again.
        hook = q->NotifyLocked();
    }
    CallWake(hook);
    return true;
}

// No wake-up is needed: a waiting owner at worst wakes at the old time, finds nothing due and
// waits again. Timer messages are made only in Fetch, so none is left in the queue.
bool KillTimer(TargetHandle target, uintptr_t timerId)
{
    const std::shared_ptr<ThreadQueue> q = QueueOf(target);
    if (!q)
        return false;
    std::lock_guard lock(q->mutex);
    return std::erase_if(q->timers, [&](const Timer& tm) {
               return tm.target == target.value && tm.id == timerId;
           }) > 0;
}

// Overwrites the value if the folded name exists. Values are plain integers; destroying the target
// drops them without releasing anything they may refer to.
bool SetProperty(TargetHandle target, std::string_view name, intptr_t value)
{
    if (name.empty())
        return false;
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.targets.find(target.value);
    if (it == t.targets.end())
        return false;
    std::string key = Fold(name);
    for (auto& [n, v] : it->second.properties) {
        if (n == key) {
            v = value;
            return true;
        }
    }
    it->second.properties.emplace_back(std::move(key), value);
    return true;
}

// An empty result means no such target or name, which keeps it distinct from a stored 0.
std::optional<intptr_t> GetProperty(TargetHandle target, std::string_view name)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.targets.find(target.value);
    if (it == t.targets.end())
        return std::nullopt;
    const std::string key = Fold(name);
    for (const auto& [n, v] : it->second.properties)
        if (n == key)
            return v;
    return std::nullopt;
}

std::optional<intptr_t> RemoveProperty(TargetHandle target, std::string_view name)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.targets.find(target.value);
    if (it == t.targets.end())
        return std::nullopt;
    const std::string key = Fold(name);
    auto& props = it->second.properties;
    for (auto p = props.begin(); p != props.end(); ++p) {
        if (p->first == key) {
            const intptr_t v = p->second;
            props.erase(p);
            return v;
        }
    }
    return std::nullopt;
}

// Returns the oldest match. An empty name matches targets that were registered without one.
TargetHandle FindTargetByClass(std::string_view className)
{
    const std::string key = Fold(className);
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    for (const auto& [handle, entry] : t.targets)
        if (entry.className == key)
            return TargetHandle{handle};
    return TargetHandle{};
}

TargetHandle FindTargetByProperty(std::string_view name)
{
    const std::string key = Fold(name);
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    for (const auto& [handle, entry] : t.targets)
        for (const auto& [n, v] : entry.properties)
            if (n == key)
                return TargetHandle{handle};
    return TargetHandle{};
}

// False means quit, and `out` then still carries the exit code.
bool GetMessage(Message& out) { return Fetch(out, true) == Fetched::Message; }

// Unlike GetMessage this returns true for the quit message too, so callers have to check the id.
bool PeekMessage(Message& out) { return Fetch(out, false) != Fetched::Nothing; }

// Lets a thread that is not fetching messages answer waiting senders, without taking anything
// posted.
void DispatchSentMessages()
{
    const std::shared_ptr<ThreadQueue>& q = CurrentQueue();
    std::unique_lock lock(q->mutex);
    while (!q->sent.empty()) {
        SendRecord* r = q->sent.front();
        q->sent.pop_front();
        lock.unlock();
        DispatchSent(*r);
        lock.lock();
    }
}

// The quit message has no target and gives 0, as does a call from a thread other than the target's
// owner.
LResult DispatchMessage(Message& msg)
{
    if (!msg.target)
        return 0;
    return Invoke(OwnHandler(msg.target), msg);
}

// Concerns the calling thread only. Calls made before the flag is fetched merge into one quit with
// the last exit code.
void PostQuitMessage(int exitCode)
{
    const std::shared_ptr<ThreadQueue>& q = CurrentQueue();
    WakeHook hook;
    {
        std::lock_guard lock(q->mutex);
        q->quit = true;
        q->exitCode = exitCode;
        hook = q->NotifyLocked();
    }
    CallWake(hook);
}

// Only the address is kept, so the clock must outlive its use by this thread. Due times already
// set are not converted to the new clock.
void SetThreadMessageClock(Clock& clock)
{
    const std::shared_ptr<ThreadQueue>& q = CurrentQueue();
    std::lock_guard lock(q->mutex);
    q->clock = &clock;
}

Clock& ThreadMessageClock()
{
    const std::shared_ptr<ThreadQueue>& q = CurrentQueue();
    std::lock_guard lock(q->mutex);
    return *q->clock;
}

// Gives a foreign event loop the limit for its sleep. The time may already have passed; no value
// means no timers.
std::optional<uint64_t> NextTimerDueMs()
{
    const std::shared_ptr<ThreadQueue>& q = CurrentQueue();
    std::lock_guard lock(q->mutex);
    std::optional<uint64_t> due;
    for (const Timer& tm : q->timers)
        if (!due || tm.dueMs < *due)
            due = tm.dueMs;
    return due;
}

void SetThreadWakeHook(std::function<void()> hook)
{
    const std::shared_ptr<ThreadQueue>& q = CurrentQueue();
    // An empty function is stored as null, which removes the hook. A notifier that copied the old
    // hook earlier may still call it after this returns.
    WakeHook shared = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
    std::lock_guard lock(q->mutex);
    q->wake = std::move(shared);
}

} // namespace platform
