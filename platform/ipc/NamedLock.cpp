/*
 * Builds a lock between processes on flock, which ties a lock to one open of the file, so each
 * object opens the file for itself. Open yields an unlocked object; the public lock calls then go
 * through Take, which never blocks, or TakeFor, which repeats it. The held state is kept in plain
 * fields, so threads sharing one object must take turns.
 */
#include "platform/ipc/NamedLock.h"

#include "platform/ipc/IpcFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace platform {

HRESULT NamedLock::Open(LockScope scope, std::string_view name, std::unique_ptr<NamedLock>& out)
{
    out.reset();
    if (!IsSafeIpcName(name))
        return E_INVALIDARG;
    std::filesystem::path folder;
    const HRESULT hr = scope == LockScope::User ? UserRuntimeFolder(folder) : MachineLockFolder(folder);
    if (FAILED(hr))
        return hr;
    const std::string file = scope == LockScope::User ? std::string(name) + ".lock"
                                                      : "QVLD." + std::string(name) + ".lock";
    const std::filesystem::path path = folder / file;
    // flock needs no write access, so a machine-wide file opened read-only serves
    // every user. O_NONBLOCK keeps a planted FIFO from hanging the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        scope == LockScope::User ? 0600 : 0644);
    if (fd < 0)
        return errno == EACCES ? E_ACCESSDENIED : E_FAIL;
    struct stat st{};
    // Checked on the descriptor, not the path, so the file tested is the very one that gets
    // locked.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return E_ACCESSDENIED;
    }
    out.reset(new NamedLock(fd));
    return S_OK;
}

NamedLock::~NamedLock()
{
    close(m_fd);
}

bool NamedLock::Take(bool shared) noexcept
{
    if (m_held)
        return m_shared == shared; // never converted: flock would let go in between
    int r;
    do {
        r = flock(m_fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    // A failed try changes m_shared too, so that field means something only while m_held is true.
    m_held = r == 0;
    m_shared = shared;
    return m_held;
}

bool NamedLock::TakeFor(bool shared, std::chrono::milliseconds timeout) noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The try comes before the deadline check, so a timeout of 0 still tries once; with 12 ms the
    // tries fall at about 0, 5, 10 and 15 ms.
    while (!Take(shared)) {
        // A refusal while m_held is set means this object holds the other mode, which no waiting
        // here would change.
        if (m_held || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool NamedLock::TryLock() noexcept { return Take(false); }
bool NamedLock::LockFor(std::chrono::milliseconds timeout) noexcept { return TakeFor(false, timeout); }
bool NamedLock::TryLockShared() noexcept { return Take(true); }
bool NamedLock::LockSharedFor(std::chrono::milliseconds timeout) noexcept { return TakeFor(true, timeout); }

void NamedLock::Unlock() noexcept
{
    if (m_held)
        flock(m_fd, LOCK_UN);
    m_held = false;
}

} // namespace platform
