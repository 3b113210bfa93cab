// The component log is one shared CTraceLog; writers take their own reference to it,
// so closing the log while another thread writes never frees it under that thread.

#include "cdr-writer/TwCsCdrTrace.h"

#include "model/helpers/Trace.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace twcscdr {
namespace {

constexpr size_t kLineSize = 1024;

std::mutex g_loadLock; // opening and closing
// Counts every load call, even one whose log did not open, so each load needs its own unload:
// after two loads and one unload the log stays open.
int g_loads = 0;
std::atomic<std::shared_ptr<const CTraceLog>> g_log;

} // namespace

void TraceBridgeLoadW(const char* name, int /*mode*/) noexcept
{
    try {
        std::lock_guard lock(g_loadLock);
        ++g_loads;
        // With a log already open, the new name is ignored.
        if (g_log.load())
            return;
        auto log = std::make_shared<const CTraceLog>(name);
        // A log that did not open is not published, so tracing stays off and the next load tries
        // again.
        if (log->IsOpen())
            g_log.store(std::move(log));
    } catch (...) {
        g_log.store(nullptr);
    }
}

void TraceBridgeUnload() noexcept
{
    std::lock_guard lock(g_loadLock);
    // The check makes a surplus unload harmless to the count, which never goes below zero.
    if (g_loads > 0 && --g_loads == 0)
        g_log.store(nullptr);
}

bool TraceBridgeIsBound() noexcept
{
    return g_log.load() != nullptr;
}

void TraceLine(int level, const char* format, ...) noexcept
{
    const std::shared_ptr<const CTraceLog> log = g_log.load();
    if (!log || !format)
        return;
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line goes through "%s", so percent signs that came in with the arguments are
    // not read as a format again.
    log->Printf(level, "%s", line);
}

void TraceRaw(const char* text) noexcept
{
    const std::shared_ptr<const CTraceLog> log = g_log.load();
    if (log && text)
        log->Raw("%s", text);
}

std::string FormatText(const char* format, ...)
{
    char text[kLineSize];
    // A null format skips the formatting and returns this empty text.
    text[0] = '\0';
    va_list args;
    va_start(args, format);
    if (format)
        std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string SystemMessageText(int code)
{
    // errno is read before any other call here can change it.
    const int error = code == -1 ? errno : code;
    char scratch[512];
    // The GNU strerror_r answers either scratch or a static text.
    const char* message = strerror_r(error, scratch, sizeof scratch);
    return message ? message : "Unknown error";
}

CTwCsCdrScope::CTwCsCdrScope(const char* name) noexcept
{
    // Copied, and cut at 255 bytes, so the leave line does not depend on the caller's string still
    // existing.
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
    TraceLine(2, "%s enter", m_name);
}

CTwCsCdrScope::~CTwCsCdrScope()
{
    TraceLine(2, "%s leave", m_name);
}

void TraceException(const CTwCsException& e) noexcept
{
    TraceLine(0, "%s", e.GetDescription());
}

} // namespace twcscdr
