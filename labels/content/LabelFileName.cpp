/*
 * Makes file names from a printf-style format, a tick, a counter and a suffix. The format is
 * checked conversion by conversion before it reaches snprintf, since a wrong one would read
 * arguments that are not there. The finished name is then checked too, because the literal text
 * and the suffix also shape it.
 */
#include "labels/content/LabelFileName.h"

#include "platform/sync/Clock.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace labels {

namespace {

// Shared by all threads; relaxed order is enough, as each call only needs a different value. It
// wraps to 0 after 2^32 names.
std::atomic<uint32_t> g_nameCounter{0};

constexpr size_t kMaxFileName = 255;

// Skips up to two digits; false when more follow.
bool SkipDigits(std::string_view format, size_t& i)
{
    size_t count = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        ++i;
        ++count;
    }
    return count <= 2;
}

} // namespace

bool IsValidLabelFileNameFormat(std::string_view format)
{
    static constexpr const char* kExpected[] = {"uxX", "uxX", "s"};
    size_t conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            continue;
        }
        ++i;
        // The loop's own increment steps over the second percent sign.
        if (i < format.size() && format[i] == '%') {
            continue;
        }
        while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) {
            ++i;
        }
        if (!SkipDigits(format, i)) {
            return false;
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!SkipDigits(format, i)) {
                return false;
            }
        }
        // The count is tested before it is used as an index. A star, a length modifier such as the
        // l in "%lu", and %n all end here, as none is in the expected set.
        if (i >= format.size() || conversions >= 3 || std::strchr(kExpected[conversions], format[i]) == nullptr) {
            return false;
        }
        ++conversions;
    }
    return conversions == 3;
}

std::optional<std::string> FormatLabelFileName(std::string_view format, uint32_t tick, uint32_t counter,
                                               std::string_view suffix)
{
    // strchr also finds the terminating null of its set, and a null would cut the C strings short,
    // so nulls are refused separately.
    if (!IsValidLabelFileNameFormat(format) || format.find('\0') != std::string_view::npos ||
        suffix.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string fmt(format);
    const std::string sfx(suffix);
    char buffer[kMaxFileName + 2];
    // The format was checked above: two unsigned conversions and one string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), static_cast<unsigned>(tick),
                                static_cast<unsigned>(counter), sfx.c_str());
#pragma GCC diagnostic pop
    // snprintf returns the full length even when it had to cut the text, so a name that is too
    // long is refused, not shortened.
    if (n <= 0 || static_cast<size_t>(n) > kMaxFileName) {
        return std::nullopt;
    }
    std::string name(buffer, static_cast<size_t>(n));
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> MakeUniqueLabelFileName(std::string_view format, std::string_view suffix)
{
    // Two calls within the same tick still get different counter values.
    const uint32_t counter = g_nameCounter.fetch_add(1, std::memory_order_relaxed);
    return FormatLabelFileName(format, platform::SystemClock().TickCount(), counter, suffix);
}

} // namespace labels
