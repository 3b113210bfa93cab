#pragma once
// The lock object of the sound model and the engines: a mutex that the thread holding
// it may take again. Owned by the object it protects; hold it for a block with
// CScopedLock.

#include <atomic>
#include <mutex>

class CCriticalSectionWrapper {
public:
    CCriticalSectionWrapper() = default;
    virtual ~CCriticalSectionWrapper() = default;
    CCriticalSectionWrapper(const CCriticalSectionWrapper&) = delete;
    CCriticalSectionWrapper& operator=(const CCriticalSectionWrapper&) = delete;

    // Blocks until the lock is held; the holding thread may lock again (each Lock needs
    // its Unlock).
    void Lock();
    // Releases one Lock of the calling thread, which must hold the lock.
    void Unlock();
    // Whether some thread holds the lock (not which); for checks and diagnostics only.
    [[nodiscard]] bool IsLocked() const noexcept { return m_locked.load(std::memory_order_acquire); }

private:
    std::recursive_mutex m_mutex;
    int m_depth = 0; // guarded by m_mutex
    std::atomic<bool> m_locked{false};
};
