#pragma once
// The exception that the label content code raises for a failed writer or content
// operation. It carries the HRESULT of the failure and never leaves the label library:
// the library's interface catches it and reports 0.

#include "platform/Result.h"

#include <stdexcept>
#include <string>

namespace labels {

class CLabelError final : public std::runtime_error {
public:
    CLabelError(HRESULT hr, const std::string& what) : std::runtime_error(what), m_hr(hr) {}
    [[nodiscard]] HRESULT Result() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

} // namespace labels
