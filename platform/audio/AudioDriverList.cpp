/*
 * Keeps the backends and lends out one driver at a time. Acquire claims the lease flag and the
 * process token under m_mutex, then finds and creates the driver from a copy of the backend list.
 * Destroying the lease destroys the driver and calls Release, which gives both back. Backends are
 * queried outside the mutex, so a slow one doesn't hold up other callers.
 */
#include "platform/audio/AudioDriverList.h"

#include "platform/audio/AlsaAudioBackend.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace platform::audio {

namespace {

// Binds this process's lease name; -1 when another holder in the process has it.
int TakeProcessToken() noexcept
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The name starts after a zero byte, which puts it in Linux's abstract namespace: no file is
    // created, and closing the socket frees the name.
    const int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "qvld-audio-lease-%ld",
                                static_cast<long>(::getpid()));
    // An abstract name is delimited by its length, so only the bytes in use are counted; for
    // process 1234 that is the zero byte plus 21 characters.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

AudioDriverLease::AudioDriverLease(AudioDriverList& list, std::unique_ptr<IAudioDriver> driver, std::string name)
    : m_list(list), m_driver(std::move(driver)), m_name(std::move(name))
{
}

AudioDriverLease::~AudioDriverLease()
{
    // Members would be destroyed only after this body, so the driver is reset by hand: it must be
    // gone before Release lets another one load.
    m_driver.reset();
    m_list.Release();
}

AudioDriverList& AudioDriverList::Instance()
{
    static AudioDriverList* list = [] {
        auto* created = new AudioDriverList;
        created->AddBackend(std::make_shared<AlsaAudioBackend>());
        return created;
    }();
    return *list;
}

void AudioDriverList::AddBackend(std::shared_ptr<IAudioBackend> backend)
{
    if (!backend)
        return;
    std::lock_guard lock(m_mutex);
    m_backends.push_back(std::move(backend));
}

void AudioDriverList::RemoveBackend(const IAudioBackend* backend)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_backends, [&](const auto& b) { return b.get() == backend; });
}

std::vector<std::string> AudioDriverList::DriverNames() const
{
    std::vector<std::shared_ptr<IAudioBackend>> backends;
    {
        std::lock_guard lock(m_mutex);
        backends = m_backends;
    }
    std::vector<std::string> names;
    for (const auto& backend : backends)
        for (auto& name : backend->DriverNames())
            names.push_back(std::move(name));
    return names;
}

bool AudioDriverList::NeverStreamsDsd(std::string_view name) const
{
    std::vector<std::shared_ptr<IAudioBackend>> backends;
    {
        std::lock_guard lock(m_mutex);
        backends = m_backends;
    }
    return std::any_of(backends.begin(), backends.end(),
                       [name](const auto& backend) { return backend->NeverStreamsDsd(name); });
}

std::unique_ptr<AudioDriverLease> AudioDriverList::Acquire(std::string_view name)
{
    std::vector<std::shared_ptr<IAudioBackend>> backends;
    {
        std::lock_guard lock(m_mutex);
        // Tested before the token is taken: a second bind would fail and overwrite m_token with
        // -1, losing the socket of the running lease.
        if (m_leased)
            return nullptr;
        m_token = TakeProcessToken();
        if (m_token < 0)
            return nullptr;
        m_leased = true;
        backends = m_backends;
    }
    std::unique_ptr<IAudioDriver> driver;
    for (const auto& backend : backends) {
        const auto names = backend->DriverNames();
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            driver = backend->CreateDriver(name);
            // The first backend that lists the name decides; if it returns null, later ones aren't
            // tried.
            break;
        }
    }
    if (!driver) {
        // No lease object exists yet to do this, and without it every later Acquire would fail.
        Release();
        return nullptr;
    }
    return std::unique_ptr<AudioDriverLease>(new AudioDriverLease(*this, std::move(driver), std::string(name)));
}

bool AudioDriverList::IsLeased() const
{
    std::lock_guard lock(m_mutex);
    return m_leased;
}

void AudioDriverList::Release() noexcept
{
    std::lock_guard lock(m_mutex);
    m_leased = false;
    if (m_token >= 0)
        ::close(m_token);
    m_token = -1;
}

} // namespace platform::audio
