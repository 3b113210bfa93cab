/*
 * Locks on construction and unlocks on destruction, so the wrapper must outlive the holder.
 */
#include "model/helpers/CScopedLock.h"

#include "model/helpers/CCriticalSectionWrapper.h"

CScopedLock::CScopedLock(CCriticalSectionWrapper* lock) : m_pLock(lock)
{
    if (m_pLock != nullptr)
        m_pLock->Lock();
}

CScopedLock::~CScopedLock()
{
    if (m_pLock != nullptr)
        m_pLock->Unlock();
}
