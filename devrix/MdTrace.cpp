/*
 * One mutex guards both the log and its user count, so a message cannot meet a log that is being
 * closed. Messages sent while no user exists are dropped.
 */
#include "devrix/MdTrace.h"

#include "model/helpers/Trace.h"

#include <memory>
#include <mutex>

namespace {

std::mutex g_logLock;
std::unique_ptr<CTraceLog> g_log;
int g_users = 0;

} // namespace

CMdLogUser::CMdLogUser() noexcept
{
    std::lock_guard lock(g_logLock);
    if (g_users++ == 0) {
        try {
            g_log = std::make_unique<CTraceLog>("Devrix.log");
        } catch (...) {
            // The user still counts, so opening is tried again only after the count has fallen to
            // 0.
            g_log.reset();
        }
    }
}

CMdLogUser::~CMdLogUser()
{
    std::lock_guard lock(g_logLock);
    if (--g_users == 0)
        g_log.reset();
}

void MdTraceV(int level, const char* format, va_list args)
{
    std::lock_guard lock(g_logLock);
    if (g_log && g_log->IsOpen())
        g_log->PrintfV(level, format, args);
}

void MdTrace(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    MdTraceV(level, format, args);
    va_end(args);
}
