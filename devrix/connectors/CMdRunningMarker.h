#pragma once
// The marker that tells other processes an output device is open: a shared lock on a
// file named by the marker's class id in this user's lock folder. Several open devices
// (the output step's and a conversion's) hold it at once; it goes with the device or the
// process.

#include "devrix/CMdConnectors.h"

#include <memory>

namespace platform {
class NamedLock;
}

inline constexpr const char* kMdRunningMarkerName = "{D1829D61-E6CE-4B4D-BBAB-372A9050A04B}";

class CMdRunningMarker final : public IMdRunningMarker {
public:
    CMdRunningMarker();
    ~CMdRunningMarker() override;
    CMdRunningMarker(const CMdRunningMarker&) = delete;
    CMdRunningMarker& operator=(const CMdRunningMarker&) = delete;
    // E_FAIL when the lock folder cannot be reached or the marker is held exclusively.
    HRESULT Open() override;
    void Close() override;
    [[nodiscard]] bool IsOpen() const noexcept;

private:
    std::unique_ptr<platform::NamedLock> m_lock;
};
