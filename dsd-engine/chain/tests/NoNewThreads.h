#pragma once
// While one lives, every thread this process starts with the default attributes fails
// to start, as at the process's thread limit: each asks for a stack larger than any
// address space, and pthread_create answers EAGAIN (std::thread throws
// std::system_error). Threads already running go on. Nothing outside the process is
// touched.

#include <pthread.h>

#include <cstddef>

class NoNewThreads final {
public:
    NoNewThreads()
    {
        pthread_attr_t attr;
        m_ok = pthread_getattr_default_np(&attr) == 0;
        if (m_ok) {
            (void)pthread_attr_getstacksize(&attr, &m_stack);
            m_ok = pthread_attr_setstacksize(&attr, static_cast<size_t>(1) << 50) == 0 &&
                   pthread_setattr_default_np(&attr) == 0;
            (void)pthread_attr_destroy(&attr);
        }
    }
    ~NoNewThreads()
    {
        pthread_attr_t attr;
        if (m_ok && pthread_getattr_default_np(&attr) == 0) {
            (void)pthread_attr_setstacksize(&attr, m_stack);
            (void)pthread_setattr_default_np(&attr);
            (void)pthread_attr_destroy(&attr);
        }
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;
    // Whether the limit took hold.
    [[nodiscard]] bool Holds() const noexcept { return m_ok; }

private:
    bool m_ok = false;
    size_t m_stack = 0;
};
