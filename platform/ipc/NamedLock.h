#pragma once
// A named lock shared between processes: an flock'ed lock file. The exclusive lock is
// held by one NamedLock at a time (two objects in one process exclude each other too);
// shared holders coexist, and an exclusive lock waits until none is left and keeps
// them out. A lock is freed when its holder unlocks, is destroyed, or its process
// dies. The file itself stays; only the lock matters.

#include "platform/Result.h"

#include <chrono>
#include <memory>
#include <string_view>

namespace platform {

enum class LockScope {
    User,    // this user's processes only
    Machine, // every user's processes, e.g. all writers of one drive
};

class NamedLock final {
public:
    // Opens (creating when needed) the lock file for name, without following links.
    // E_INVALIDARG for a name that IsSafeIpcName refuses; E_FAIL or E_ACCESSDENIED
    // when the folder or file cannot be used.
    [[nodiscard]] static HRESULT Open(LockScope scope, std::string_view name, std::unique_ptr<NamedLock>& out);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Takes the lock exclusively when it is free; never blocks. True when held
    // exclusively afterwards (false while this object holds it shared).
    [[nodiscard]] bool TryLock() noexcept;
    // Waits up to timeout for the exclusive lock. True when held afterwards.
    [[nodiscard]] bool LockFor(std::chrono::milliseconds timeout) noexcept;
    // Takes the lock shared unless it is held exclusively; never blocks. True when
    // held shared afterwards (false while this object holds it exclusively).
    [[nodiscard]] bool TryLockShared() noexcept;
    // Waits up to timeout for the shared lock. True when held afterwards.
    [[nodiscard]] bool LockSharedFor(std::chrono::milliseconds timeout) noexcept;
    void Unlock() noexcept;
    [[nodiscard]] bool IsHeld() const noexcept { return m_held; }
    [[nodiscard]] bool IsShared() const noexcept { return m_held && m_shared; }

private:
    explicit NamedLock(int fd) noexcept : m_fd(fd) {}
    [[nodiscard]] bool Take(bool shared) noexcept;
    [[nodiscard]] bool TakeFor(bool shared, std::chrono::milliseconds timeout) noexcept;
    int m_fd;
    bool m_held = false;
    bool m_shared = false;
};

} // namespace platform
