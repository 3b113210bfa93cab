/*
 * Serves task memory from the C heap; malloc(0) may return null, hence one byte.
 */
#include "platform/com/TaskMemory.h"

#include <cstdlib>

namespace platform {

void* CoTaskMemAlloc(size_t size) noexcept
{
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* block) noexcept
{
    std::free(block);
}

} // namespace platform
