#pragma once
// A message target ("hidden window"): a handler that receives the messages sent and
// posted to its handle, always on the thread that created it.

#include "platform/messages/Message.h"

#include <functional>
#include <string_view>

namespace platform {

class MessageTarget final {
public:
    // Returns the handler's result; the message (and its payload) may be moved from.
    using Handler = std::function<LResult(Message&)>;

    // Registers a target owned by the calling thread, findable by `className`
    // (compared without case; may be empty). The handler runs on this thread only.
    MessageTarget(std::string_view className, Handler handler);
    // On the owning thread. Unregisters the handle: later posts and sends fail, the
    // messages still queued for it are dropped and their payloads freed, its timers
    // and properties go. The handler may destroy its own target.
    ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    [[nodiscard]] TargetHandle Handle() const noexcept { return m_handle; }

private:
    TargetHandle m_handle;
};

} // namespace platform
