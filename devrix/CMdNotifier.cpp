/*
 * Hands device records, drive changes and plain messages to two registered message targets.
 * SetChannel stores a target with its message number, and the posting methods take a copy through
 * Get before they post, so the lock is never held during a post.
 */
#include "devrix/CMdNotifier.h"

#include <memory>

bool CMdNotifier::SetChannel(int channel, platform::TargetHandle window, platform::MessageId message)
{
    if (channel < 0 || channel > 1 || !platform::IsTarget(window))
        return false;
    std::lock_guard lock(m_lock);
    m_channels[channel] = {window, message};
    return true;
}

// Does no range check: callers pass 0, 1 or a channel they have already checked.
CMdNotifier::Channel CMdNotifier::Get(int channel)
{
    std::lock_guard lock(m_lock);
    return m_channels[channel];
}

bool CMdNotifier::PostRecord(const CMdNotifyInfo& info)
{
    const Channel c = Get(0);
    std::unique_ptr<CMdNotifyPayload> payload;
    try {
        payload = std::make_unique<CMdNotifyPayload>();
    } catch (...) {
        return false;
    }
    payload->info = info;
    // Taken before the move below empties `payload`; the record stays at the same heap address
    // when ownership passes on, so LPARAM remains valid for as long as the payload lives.
    const auto address = reinterpret_cast<platform::LParam>(&payload->info);
    if (!c.window || !platform::IsTarget(c.window))
        return false; // the record goes with `payload`
    return platform::PostMessage(c.window, c.message, 0, address, std::move(payload));
}

bool CMdNotifier::PostPlain(int channel, platform::WParam wParam, platform::LParam lParam)
{
    if (channel < 0 || channel > 1)
        return false;
    const Channel c = Get(channel);
    return c.window && platform::PostMessage(c.window, c.message, wParam, lParam);
}

bool CMdNotifier::PostDeviceChange(int32_t kind, std::string name)
{
    const Channel c = Get(1);
    std::unique_ptr<CMdDeviceChangePayload> payload;
    try {
        payload = std::make_unique<CMdDeviceChangePayload>();
        payload->name = std::move(name);
    } catch (...) {
        return false;
    }
    const auto address = reinterpret_cast<platform::LParam>(&payload->name);
    if (!c.window || !platform::IsTarget(c.window))
        return false;
    return platform::PostMessage(c.window, c.message, static_cast<platform::WParam>(kind), address,
                                 std::move(payload));
}
