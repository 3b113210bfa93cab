#pragma once
// The lock object of the sound model and the engines: a mutex that the thread holding
// it may take again. Owned by the object it protects; hold it for a block with
// CScopedLock.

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

private:
    std::recursive_mutex m_mutex;
};
