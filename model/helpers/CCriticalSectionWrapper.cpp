#include "model/helpers/CCriticalSectionWrapper.h"

void CCriticalSectionWrapper::Lock()
{
    m_mutex.lock();
}

void CCriticalSectionWrapper::Unlock()
{
    m_mutex.unlock();
}
