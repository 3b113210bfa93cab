#pragma once
// The exception that engine and library code throws where a call fails. The interface
// method through which the caller entered catches it (TwCsGuard below), writes its
// description to the trace at the error level and returns its code; it never leaves
// an interface method or crosses a library boundary.
//
// One class serves every library. Texts are UTF-8; a component that speaks UTF-16 to
// its callers converts the description where it hands it out.

#include "model/helpers/Trace.h"
#include "platform/Result.h"

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

class CTwCsException final {
public:
    // file is the source path as the compiler gives it; only its name after the last
    // '/' or '\' is kept. The description reads
    // "<name> (<line>) : [0x<code as 8 lower-case hex digits>] <text> ".
    CTwCsException(const char* file, int line, HRESULT code, std::string_view text);
    CTwCsException(const CTwCsException&) = default;
    CTwCsException& operator=(const CTwCsException&) = default;
    virtual ~CTwCsException() = default;

    // Valid as long as the object.
    [[nodiscard]] virtual const char* GetDescription() const noexcept { return m_description.c_str(); }
    [[nodiscard]] virtual HRESULT GetResult() const noexcept { return m_code; }

private:
    HRESULT m_code;
    std::string m_description;
};

// Throws a CTwCsException for the calling line.
[[noreturn]] void ThrowTwCsException(HRESULT code, std::string_view text = {},
                                     std::source_location where = std::source_location::current());

// Throws when the call's result is a failure; returns the result otherwise.
inline HRESULT ThrowIfFailed(HRESULT code, std::source_location where = std::source_location::current())
{
    if (FAILED(code))
        ThrowTwCsException(code, {}, where);
    return code;
}

// Reports a caught exception: its description as one error-level trace line, taken
// as plain text (a '%' in it is no conversion).
void TraceTwCsException(const CTwCsException& e);

// The frame of an interface method: writes "<scope> enter", runs body, and on a
// CTwCsException traces its description and returns its code; writes "<scope> leave"
// on every way out. body returns HRESULT or nothing (then the result is S_OK). Other
// exceptions pass through.
template <typename Body>
HRESULT TwCsGuard(const char* scope, Body&& body)
{
    CTraceScope traceScope(scope);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
        return e.GetResult();
    }
}

// The same frame for a method whose result is not an HRESULT (a count, an index, a
// truth value): failureValue is returned on a caught exception.
template <typename Result, typename Body>
Result TwCsGuardValue(const char* scope, Result failureValue, Body&& body)
{
    CTraceScope traceScope(scope);
    try {
        return body();
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
        return failureValue;
    }
}
