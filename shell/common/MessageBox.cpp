/*
 * Routes messages and text look-ups to one installed sink held in an atomic pointer. Each call
 * loads the pointer once and uses that copy throughout, so a swap in between cannot give it two
 * sinks or a null after the check. The sink must outlive calls already under way, as the pointer
 * does not own it.
 */
#include "shell/common/MessageBox.h"

#include "model/helpers/Trace.h"

#include <atomic>

namespace {

std::atomic<CMessageBoxSink*> g_sink{nullptr};

// MB_YESNO (0x04) becomes 0x34, while 0x11 already names an icon and stays.
uint32_t WithDefaultIcon(uint32_t flags) noexcept
{
    return (flags & MB_ICONMASK) == 0 ? flags | MB_ICONEXCLAMATION : flags;
}

} // namespace

CMessageBoxSink* SetMessageBoxSink(CMessageBoxSink* sink) noexcept
{
    return g_sink.exchange(sink);
}

CMessageBoxSink* GetMessageBoxSink() noexcept
{
    return g_sink.load();
}

int ShowMessageText(std::string_view text, uint32_t flags)
{
    CMessageBoxSink* sink = g_sink.load();
    const std::string message(text);
    if (sink == nullptr) {
        TracePrintf(0, "message (no message box): %s", message.c_str());
        return 0;
    }
    return sink->Show(message, sink->ApplicationTitle(), WithDefaultIcon(flags));
}

int ShowMessageId(uint32_t id, uint32_t flags)
{
    CMessageBoxSink* sink = g_sink.load();
    if (sink == nullptr) {
        TracePrintf(0, "message %u (no message box)", id);
        return 0;
    }
    return sink->Show(sink->LoadText(id), sink->ApplicationTitle(), WithDefaultIcon(flags));
}

std::string LoadMessageText(uint32_t id)
{
    CMessageBoxSink* sink = g_sink.load();
    return sink != nullptr ? sink->LoadText(id) : std::string();
}
