/*
 * Turns a result code into a string literal through one switch, so the returned view stays valid
 * for good and nothing is allocated. A code without a case is told only by its sign:
 * VFW_S_NO_MORE_ITEMS, being positive, gives "success".
 */
#include "platform/Result.h"

namespace platform {

std::string_view ResultName(HRESULT hr) noexcept
{
    switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_NOTIMPL: return "E_NOTIMPL";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case E_POINTER: return "E_POINTER";
    case E_ABORT: return "E_ABORT";
    case E_FAIL: return "E_FAIL";
    case E_UNEXPECTED: return "E_UNEXPECTED";
    case E_ACCESSDENIED: return "E_ACCESSDENIED";
    case E_HANDLE: return "E_HANDLE";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case E_INVALIDARG: return "E_INVALIDARG";
    case CLASS_E_NOAGGREGATION: return "CLASS_E_NOAGGREGATION";
    case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE";
    default: return SUCCEEDED(hr) ? "success" : "unknown error";
    }
}

} // namespace platform
