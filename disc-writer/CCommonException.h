#pragma once
// The error Burnwick's own code raises: one HRESULT, turned into the result of the
// interface method that catches it.

#include "platform/Result.h"

#include <exception>

class CCommonException final : public std::exception {
public:
    explicit CCommonException(HRESULT hr) noexcept : m_hr(hr) {}
    [[nodiscard]] HRESULT Result() const noexcept { return m_hr; }
    [[nodiscard]] const char* what() const noexcept override { return "Burnwick error"; }

private:
    HRESULT m_hr;
};

// An engine failure inside a unit operation.
[[nodiscard]] constexpr HRESULT EngineFailure(uint32_t result) noexcept
{
    return static_cast<HRESULT>(0x81000000u | (result & 0xFFFFu));
}
