#pragma once
// The device's two notification channels (a message target and a message number each)
// and its last error code, shared by the device, the renderers and the writer. The
// worker posts while the host may change a channel, so the channels are guarded.

#include "devrix/CMdDevice.h"
#include "platform/messages/Messages.h"

#include <atomic>
#include <mutex>
#include <string>

// The drive name of a device change; the receiver of the message owns it.
struct CMdDeviceChangePayload final : platform::MessagePayload {
    std::string name;
};

class CMdNotifier {
public:
    // False when the handle is not a live target (the channel is then unchanged).
    bool SetChannel(int channel, platform::TargetHandle window, platform::MessageId message);
    // Posts the record on channel 0; a gone window or a failed post frees it here.
    bool PostRecord(const CMdNotifyInfo& info);
    // Posts a device change on channel 1: the change kind in WPARAM, the drive's name as
    // an owned payload whose text LPARAM points at.
    bool PostDeviceChange(int32_t kind, std::string name);
    // Posts a plain message on a channel.
    bool PostPlain(int channel, platform::WParam wParam, platform::LParam lParam);

    void SetLastError(int32_t code) noexcept { m_lastError.store(code); }
    [[nodiscard]] int32_t GetLastError() const noexcept { return m_lastError.load(); }

private:
    struct Channel {
        platform::TargetHandle window;
        platform::MessageId message = 0;
    };
    Channel Get(int channel);

    std::mutex m_lock;
    Channel m_channels[2];
    std::atomic<int32_t> m_lastError{0};
};
