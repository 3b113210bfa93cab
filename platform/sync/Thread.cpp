#include "platform/sync/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace platform {

namespace {

// The nice value of below-normal threads.
constexpr int kBelowNormalNice = 5;

} // namespace

Thread::~Thread() { Join(); }

Thread::Thread(Thread&& other) noexcept
    : m_thread(std::move(other.m_thread)), m_realTime(other.m_realTime)
{
    other.m_realTime = false;
}

Thread& Thread::operator=(Thread&& other) noexcept
{
    if (this != &other) {
        Join();
        m_thread = std::move(other.m_thread);
        m_realTime = other.m_realTime;
        other.m_realTime = false;
    }
    return *this;
}

void Thread::Join() noexcept
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

Thread StartThread(std::function<void()> body, ThreadPriority priority, std::string_view name)
{
    Thread t;
    if (priority == ThreadPriority::BelowNormal) {
        // The nice value is per thread on Linux and can only be set for a thread id,
        // so the thread lowers itself before it runs the body. Failure is ignored.
        body = [inner = std::move(body)] {
            const auto tid = static_cast<id_t>(::gettid());
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, tid);
            if (errno == 0 && nice < kBelowNormalNice)
                (void)::setpriority(PRIO_PROCESS, tid, kBelowNormalNice);
            inner();
        };
    }
    t.m_thread = std::thread(std::move(body));
    const pthread_t handle = t.m_thread.native_handle();
    if (!name.empty()) {
        const std::string shortName(name.substr(0, 15));
        pthread_setname_np(handle, shortName.c_str());
    }
    if (priority == ThreadPriority::Highest || priority == ThreadPriority::TimeCritical) {
        const int lo = sched_get_priority_min(SCHED_FIFO);
        const int hi = sched_get_priority_max(SCHED_FIFO);
        sched_param param{};
        param.sched_priority = priority == ThreadPriority::TimeCritical ? hi - 9 : lo + 9;
        if (param.sched_priority < lo)
            param.sched_priority = lo;
        // Refused without the right to real-time scheduling; the hint is then dropped.
        t.m_realTime = pthread_setschedparam(handle, SCHED_FIFO, &param) == 0;
    }
    return t;
}

int UsableProcessors() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace platform
