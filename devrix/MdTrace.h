#pragma once
// The back end's own log, "Devrix.log", through the trace facility's per-log form, so
// the program's log stays open beside it. Opened while a device exists.

#include <cstdarg>

void MdTrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void MdTraceV(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Holds the log open for its lifetime (counted across devices).
class CMdLogUser {
public:
    CMdLogUser() noexcept;
    ~CMdLogUser();
    CMdLogUser(const CMdLogUser&) = delete;
    CMdLogUser& operator=(const CMdLogUser&) = delete;
};
// "<name> enter" / "<name> leave" at level 2 in the back end's log.
class CMdTraceScope {
public:
    explicit CMdTraceScope(const char* name) noexcept : m_name(name) { MdTrace(2, "%s enter", m_name); }
    ~CMdTraceScope() { MdTrace(2, "%s leave", m_name); }
    CMdTraceScope(const CMdTraceScope&) = delete;
    CMdTraceScope& operator=(const CMdTraceScope&) = delete;

private:
    const char* m_name;
};
