#pragma once
// Counts heap allocations made by the test binary (global operator new), so a test
// can show that a packet path allocates nothing.

#include <cstddef>

namespace dsdtest {

// Allocations made so far by any thread.
[[nodiscard]] size_t AllocationCount() noexcept;

} // namespace dsdtest
