#pragma once
// CCriticalSectionWrapper: the engine's lock, recursive, with a flag that reports
// whether some thread holds it (it does not say which). Used as the chain's process
// lock and the file reader's ring lock.

#include <atomic>
#include <mutex>

class CCriticalSectionWrapper {
public:
    CCriticalSectionWrapper() = default;
    virtual ~CCriticalSectionWrapper() = default;
    CCriticalSectionWrapper(const CCriticalSectionWrapper&) = delete;
    CCriticalSectionWrapper& operator=(const CCriticalSectionWrapper&) = delete;

    // Blocks; the same thread may lock again (and unlocks as often).
    void Lock() noexcept
    {
        m_mutex.lock();
        ++m_depth;
        m_locked.store(true, std::memory_order_release);
    }
    void Unlock() noexcept
    {
        if (--m_depth == 0)
            m_locked.store(false, std::memory_order_release);
        m_mutex.unlock();
    }
    [[nodiscard]] bool IsLocked() const noexcept { return m_locked.load(std::memory_order_acquire); }

private:
    std::recursive_mutex m_mutex;
    int m_depth = 0; // guarded by m_mutex
    std::atomic<bool> m_locked{false};
};

// Scoped holder of a CCriticalSectionWrapper.
class CCriticalSectionLock {
public:
    explicit CCriticalSectionLock(CCriticalSectionWrapper& lock) noexcept : m_lock(lock) { m_lock.Lock(); }
    ~CCriticalSectionLock() { m_lock.Unlock(); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    CCriticalSectionWrapper& m_lock;
};
