/*
 * Keeps the four current names for the whole process, starting from built-in values. Reading,
 * setting and resetting take the same lock, so threads may mix them.
 */
#include "labels/tagsmith/TagsmithNames.h"

#include <array>
#include <mutex>

namespace labels {

namespace {

// Indexed by the numeric value of TagsmithName, so the order must match that enum.
constexpr std::array<const char*, 4> kBuiltIn = {
    "Quenvar Corporation\\Kessin Zizerer", "Export", "ZRQ%8.8X%8.8X%s", "Labelvane.exe"};

struct Names {
    std::mutex lock;
    std::array<std::string, 4> values{kBuiltIn[0], kBuiltIn[1], kBuiltIn[2], kBuiltIn[3]};
};

Names& Shared()
{
    // Built on first use, whichever function comes first.
    static Names names;
    return names;
}

} // namespace

std::string CurrentTagsmithName(TagsmithName which)
{
    Names& names = Shared();
    std::lock_guard guard(names.lock);
    // Copied while the lock is held, so later changes cannot affect the caller's string.
    return names.values[static_cast<size_t>(which)];
}

void SetCurrentTagsmithName(TagsmithName which, std::string value)
{
    Names& names = Shared();
    std::lock_guard guard(names.lock);
    names.values[static_cast<size_t>(which)] = std::move(value);
}

void ResetTagsmithNames()
{
    Names& names = Shared();
    std::lock_guard guard(names.lock);
    for (size_t i = 0; i < kBuiltIn.size(); ++i) {
        names.values[i] = kBuiltIn[i];
    }
}

} // namespace labels
