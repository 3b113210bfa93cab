#pragma once
// A named lock shared between processes: an flock'ed lock file. The lock is held by
// one NamedLock at a time (two objects in one process exclude each other too) and is
// freed when its holder unlocks, is destroyed, or its process dies. The file itself
// stays; only the lock matters.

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

    // Takes the lock when it is free; never blocks. True when held afterwards.
    [[nodiscard]] bool TryLock() noexcept;
    // Waits up to timeout for the lock. True when held afterwards.
    [[nodiscard]] bool LockFor(std::chrono::milliseconds timeout) noexcept;
    void Unlock() noexcept;
    [[nodiscard]] bool IsHeld() const noexcept { return m_held; }

private:
    explicit NamedLock(int fd) noexcept : m_fd(fd) {}
    int m_fd;
    bool m_held = false;
};

} // namespace platform
