#pragma once
// A manual-reset event that other processes of the same user open by its name: its
// state is one word of a file in the per-user runtime folder, mapped into every process
// that has it open, and waiters sleep on that word. The first process to open the name
// (no other holds it) gives it its initial state; later ones find it as it stands.
//
// Threads: any.

#include "platform/Result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

class NamedEvent final {
public:
    // Opens or creates the event. E_INVALIDARG for a name that IsSafeIpcName refuses,
    // E_FAIL when its file cannot be made or mapped, or when the process opening the
    // name first has not given its state within a few seconds (it is stopped).
    [[nodiscard]] static HRESULT Open(std::string_view name, bool initiallySet, std::unique_ptr<NamedEvent>& out);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    void Set() noexcept;
    void Reset() noexcept;
    [[nodiscard]] bool IsSet() const noexcept;
    // True once the event is set, false when timeoutMs passed first.
    bool Wait(uint32_t timeoutMs) const noexcept;

private:
    NamedEvent(int fd, std::atomic<uint32_t>* state) noexcept : m_fd(fd), m_state(state) {}

    int m_fd;
    std::atomic<uint32_t>* m_state;
};

} // namespace platform
