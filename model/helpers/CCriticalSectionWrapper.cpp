/*
 * Counts nested locks under the recursive mutex, so that the flag clears only at the outermost
 * unlock.
 */
#include "model/helpers/CCriticalSectionWrapper.h"

void CCriticalSectionWrapper::Lock()
{
    m_mutex.lock();
    ++m_depth;
    m_locked.store(true, std::memory_order_release);
}

void CCriticalSectionWrapper::Unlock()
{
    if (--m_depth == 0)
        m_locked.store(false, std::memory_order_release);
    m_mutex.unlock();
}
