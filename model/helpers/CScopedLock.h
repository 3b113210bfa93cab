#pragma once
// Holds a CCriticalSectionWrapper for one block of code and releases it on every way
// out, exceptions included. A null wrapper makes the holder do nothing.

class CCriticalSectionWrapper;

class CScopedLock {
public:
    explicit CScopedLock(CCriticalSectionWrapper* lock);
    virtual ~CScopedLock();
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CCriticalSectionWrapper* m_pLock; // not owned
};
