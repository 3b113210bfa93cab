#pragma once
// The CD-R component's log: "TwCsCdrLog.txt" through the trace bridge's per-log form,
// so that it never closes the program's own log. The log is opened by the CD-R class
// object when it is made and closed when it goes (counted, so two class objects share
// one log); lines written while no log is open are dropped, formatting nothing.
//
// Levels: 0 for failures, 2 for scope and progress lines. Lines are cut at 1023
// bytes. Any thread may write; opening and closing run where class objects are made.

#include "model/helpers/CTwCsException.h"
#include "platform/Result.h"

#include <new>
#include <string>
#include <type_traits>

namespace twcscdr {

// Opens the component's log (name: a plain file name) unless it is open already;
// mode is accepted and not used (the log is appended to). Without the bridge, or when
// it refuses the name, tracing stays off.
void TraceBridgeLoadW(const char* name, int mode) noexcept;
// Closes the log after the last TraceBridgeLoadW's partner call.
void TraceBridgeUnload() noexcept;
[[nodiscard]] bool TraceBridgeIsBound() noexcept;

void TraceLine(int level, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
// Writes text as it stands; several raw pieces and a raw "\n" make one line.
void TraceRaw(const char* text) noexcept;
// A formatted text of at most 1023 bytes.
[[nodiscard]] std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The system's message for an error number; -1 stands for the calling thread's errno.
[[nodiscard]] std::string SystemMessageText(int code);

// "<name> enter" at level 2 when made, "<name> leave" on every way out.
class CTwCsCdrScope final {
public:
    explicit CTwCsCdrScope(const char* name) noexcept;
    ~CTwCsCdrScope();
    CTwCsCdrScope(const CTwCsCdrScope&) = delete;
    CTwCsCdrScope& operator=(const CTwCsCdrScope&) = delete;

private:
    char m_name[256];
};

// Writes a caught exception's text as one level-0 line (the text is data, not a format).
void TraceException(const CTwCsException& e) noexcept;

// The frame of every interface method of the component: a scope named after the
// method, the body, and on a CTwCsException its text at level 0 and its code as the
// result. Memory exhaustion gives E_OUTOFMEMORY and any other exception E_UNEXPECTED,
// so nothing leaves an interface. body returns HRESULT or nothing (S_OK).
template <typename Body>
HRESULT TwCsCdrGuard(const char* scope, Body&& body) noexcept
{
    CTwCsCdrScope traceScope(scope);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (const CTwCsException& e) {
        TraceException(e);
        return e.GetResult();
    } catch (const std::bad_alloc&) {
        TraceLine(0, "%s: out of memory", scope);
        return E_OUTOFMEMORY;
    } catch (...) {
        TraceLine(0, "%s: unexpected exception", scope);
        return E_UNEXPECTED;
    }
}

// The same frame for helpers that answer a value (a count, an id, a truth value):
// failureValue on any exception.
template <typename Result, typename Body>
Result TwCsCdrGuardValue(const char* scope, Result failureValue, Body&& body) noexcept
{
    CTwCsCdrScope traceScope(scope);
    try {
        return body();
    } catch (const CTwCsException& e) {
        TraceException(e);
    } catch (...) {
        TraceLine(0, "%s: unexpected exception", scope);
    }
    return failureValue;
}

} // namespace twcscdr
