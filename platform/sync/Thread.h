#pragma once
// A joinable thread with a scheduling hint. The high hints ask for SCHED_FIFO; when the
// process may not use it (no CAP_SYS_NICE, no rtprio limit) the hint is silently
// ignored and the thread runs with normal scheduling. The low hint raises the thread's
// own nice value. The owner always joins: the
// destructor joins a thread that is still running, so tell it to stop first.

#include <functional>
#include <string_view>
#include <thread>

namespace platform {

enum class ThreadPriority {
    BelowNormal,  // default scheduling, nice value raised (background work)
    Normal,       // default scheduling
    Highest,      // SCHED_FIFO, low real-time level
    TimeCritical, // SCHED_FIFO, high real-time level (audio buffer threads)
};

class Thread final {
public:
    Thread() noexcept = default;
    // Joins the thread if it is still joinable.
    ~Thread();
    Thread(Thread&& other) noexcept;
    // Joins the thread this object held before taking over `other`'s.
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits for the body to return. Not from the thread itself. No-op when empty.
    void Join() noexcept;
    [[nodiscard]] bool Joinable() const noexcept { return m_thread.joinable(); }
    // The thread's id; std::thread::id() when empty.
    [[nodiscard]] std::thread::id Id() const noexcept { return m_thread.get_id(); }
    // Whether the real-time scheduling hint took effect.
    [[nodiscard]] bool RealTime() const noexcept { return m_realTime; }

private:
    friend Thread StartThread(std::function<void()>, ThreadPriority, std::string_view);

    std::thread m_thread;
    bool m_realTime = false;
};

// Starts `body` on a new thread with the given hint and a name for debuggers (at most
// 15 bytes are kept). `body` must not throw. Called from any thread; the returned
// object belongs to the caller, who joins it.
[[nodiscard]] Thread StartThread(std::function<void()> body,
                                 ThreadPriority priority = ThreadPriority::Normal,
                                 std::string_view name = {});

// The processors this process may run on (its affinity mask, which `taskset` or a
// container narrows), at least 1: as many workers as that keep every usable one busy,
// where more only take turns on them.
[[nodiscard]] int UsableProcessors() noexcept;

} // namespace platform
