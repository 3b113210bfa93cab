/*
 * Holds a shared lock on the marker for as long as the object is open: Open stores a new lock in
 * m_lock only once it is held, a second Open changes nothing, and Close or destruction releases
 * it.
 */
#include "devrix/connectors/CMdRunningMarker.h"

#include "devrix/MdTrace.h"
#include "platform/ipc/NamedLock.h"

CMdRunningMarker::CMdRunningMarker() = default;
CMdRunningMarker::~CMdRunningMarker() { Close(); }

HRESULT CMdRunningMarker::Open()
{
    if (m_lock && m_lock->IsHeld())
        return S_OK;
    std::unique_ptr<platform::NamedLock> lock;
    if (FAILED(platform::NamedLock::Open(platform::LockScope::User, kMdRunningMarkerName, lock)) ||
        !lock->TryLockShared()) {
        MdTrace(0, "CMdRunningMarker: the running marker cannot be taken");
        return E_FAIL;
    }
    m_lock = std::move(lock);
    return S_OK;
}

void CMdRunningMarker::Close() { m_lock.reset(); }

bool CMdRunningMarker::IsOpen() const noexcept { return m_lock && m_lock->IsHeld(); }
