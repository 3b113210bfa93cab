#pragma once
// The values carried by a message between message targets: ids, handles, the two
// parameter words and an optional owned payload.

#include <cstdint>
#include <memory>

namespace platform {

using MessageId = uint32_t;
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// System message ids used by this layer; ids from kFirstRegisteredMessage on are
// handed out by RegisterMessage.
inline constexpr MessageId kMessageQuit = 0x0012;
inline constexpr MessageId kMessageTimer = 0x0113;
inline constexpr MessageId kMessageUser = 0x0400;
inline constexpr MessageId kMessageApp = 0x8000;
inline constexpr MessageId kFirstRegisteredMessage = 0xC000;
inline constexpr MessageId kLastRegisteredMessage = 0xFFFF;

// A message target's handle: an id looked up in the process's table on every use, so
// a handle of a destroyed target is recognised as gone. Ids are never reused.
struct TargetHandle {
    uint64_t value = 0;

    [[nodiscard]] explicit operator bool() const noexcept { return value != 0; }
    [[nodiscard]] LParam ToLParam() const noexcept { return static_cast<LParam>(value); }
    [[nodiscard]] static TargetHandle FromLParam(LParam l) noexcept
    {
        return TargetHandle{static_cast<uint64_t>(l)};
    }
    friend bool operator==(TargetHandle, TargetHandle) = default;
};

// Base of every object posted or sent with a message. Whoever holds the message
// when it is finished with frees the payload: the handler (by moving it out), or this
// layer when the target is gone, posting fails or the handler left it in place.
class MessagePayload {
public:
    virtual ~MessagePayload() = default;
};

struct Message {
    TargetHandle target;          // empty for the quit message
    MessageId id = 0;
    WParam wParam = 0;            // the exit code for kMessageQuit, the timer id for kMessageTimer
    LParam lParam = 0;
    std::unique_ptr<MessagePayload> payload;
};

} // namespace platform
