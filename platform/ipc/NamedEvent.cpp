#include "platform/ipc/NamedEvent.h"

#include "platform/ipc/IpcFolders.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <string>
#include <thread>

namespace platform {

namespace {

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
              "the shared word is a plain 32-bit word");

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

} // namespace

HRESULT NamedEvent::Open(std::string_view name, bool initiallySet, std::unique_ptr<NamedEvent>& out)
{
    out.reset();
    if (!IsSafeIpcName(name))
        return E_INVALIDARG;
    std::filesystem::path folder;
    if (const HRESULT hr = UserRuntimeFolder(folder); FAILED(hr))
        return hr;
    const std::filesystem::path path = folder / (std::string(name) + ".event");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return E_FAIL;
    // Every holder keeps a read lock on the word for as long as it has the event open.
    // Whoever gets the write lock at once holds the name alone: no other process has
    // the event open, and it starts afresh, as a named event does once its last holder
    // has gone. That opener gives the state and then turns its lock into a read lock in
    // one step, so no other opener ever finds the name free in between and gives a state
    // too; the others wait for the read lock until the state is given, for a while only:
    // a first opener stopped in between (a debugger, a stop signal) would hold them for
    // ever. The locks belong to this open file, not to the process: two opens in one
    // process are two holders.
    const auto lock = [fd](short type) {
        struct flock hold{};
        hold.l_type = type;
        hold.l_whence = SEEK_SET;
        hold.l_start = 0;
        hold.l_len = 4;
        int result = 0;
        do
            result = fcntl(fd, F_OFD_SETLK, &hold);
        while (result != 0 && errno == EINTR);
        return result == 0;
    };
    const auto waitForReadLock = [&lock] {
        constexpr auto kGiveUp = std::chrono::seconds(5);
        const auto until = std::chrono::steady_clock::now() + kGiveUp;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (lock(F_RDLCK))
                return true;
            if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    };
    const bool first = lock(F_WRLCK);
    if (!first && !waitForReadLock()) {
        close(fd);
        return E_FAIL;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || (st.st_size < 4 && ftruncate(fd, 4) != 0)) {
        close(fd);
        return E_FAIL;
    }
    void* map = mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return E_FAIL;
    }
    auto* state = static_cast<std::atomic<uint32_t>*>(map);
    if (first) {
        state->store(initiallySet ? 1u : 0u);
        if (!lock(F_RDLCK)) {
            munmap(map, 4);
            close(fd);
            return E_FAIL;
        }
    }
    out.reset(new NamedEvent(fd, state));
    return S_OK;
}

NamedEvent::~NamedEvent()
{
    munmap(m_state, 4);
    close(m_fd);
}

void NamedEvent::Set() noexcept
{
    m_state->store(1);
    (void)Futex(m_state, FUTEX_WAKE, INT_MAX, nullptr);
}

void NamedEvent::Reset() noexcept { m_state->store(0); }

bool NamedEvent::IsSet() const noexcept { return m_state->load() != 0; }

bool NamedEvent::Wait(uint32_t timeoutMs) const noexcept
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_state->load() == 0) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero())
            return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        (void)Futex(m_state, FUTEX_WAIT, 0, &timeout);
    }
    return true;
}

} // namespace platform
