#include "shell/common/ImportTexts.h"

#include "shell/common/MessageBox.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// A wider field or a longer precision than this is no field of ours: it stays as written.
constexpr size_t kMaxFieldWidth = 64;

// Reads the digits at text[j...] into value, counting no further than past the cap.
size_t ReadDigits(std::string_view text, size_t& j)
{
    size_t value = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
        if (value <= kMaxFieldWidth)
            value = value * 10 + static_cast<size_t>(text[j] - '0');
        ++j;
    }
    return value;
}

// The value of a %f field: a number given as text is written with the text's own
// precision; any other value is placed as it is.
std::string FixedValue(const std::string& value, size_t precision)
{
    double number = 0;
    const char* const end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || error != std::errc() || stop != end)
        return value;
    char text[400]; // the largest double has 309 digits before the point
    const int n = std::snprintf(text, sizeof text, "%.*f", static_cast<int>(precision), number);
    return n > 0 ? std::string(text, std::min(static_cast<size_t>(n), sizeof text - 1)) : value;
}

} // namespace

std::string FillText(std::string_view text, std::initializer_list<std::string> args)
{
    const std::vector<std::string> values(args);
    size_t next = 0;
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        if (text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        const bool zero = text[j] == '0';
        const size_t width = ReadDigits(text, j);
        std::optional<size_t> precision;
        if (j + 1 < text.size() && text[j] == '.' && text[j + 1] >= '0' && text[j + 1] <= '9')
            precision = ReadDigits(text, ++j);
        // A length (%ld, %lld, %hd) says nothing here: the values come as texts.
        for (int length = 0; length < 2 && j < text.size() && (text[j] == 'l' || text[j] == 'h'); ++length)
            ++j;
        const char type = j < text.size() ? text[j] : '\0';
        const bool placed = type == 'f' || (!precision && (type == 'd' || type == 'u' || type == 's'));
        if (!placed) {
            out += text[i];
            continue;
        }
        std::string value = next < values.size() ? values[next] : std::string();
        ++next;
        // An oversized field takes its value (the later fields keep theirs) and stays text.
        if (width > kMaxFieldWidth || precision.value_or(0) > kMaxFieldWidth) {
            out.append(text.substr(i, j + 1 - i));
            i = j;
            continue;
        }
        if (type == 'f')
            value = FixedValue(value, precision.value_or(6));
        if (value.size() < width) {
            // Zeros go after a sign, as printf puts them.
            const size_t at = zero && !value.empty() && value[0] == '-' ? 1 : 0;
            value.insert(at, width - value.size(), zero ? '0' : ' ');
        }
        out += value;
        i = j;
    }
    return out;
}

std::string FillNumber(double value)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

std::string FillTextId(uint32_t id, std::initializer_list<std::string> args)
{
    return FillText(LoadMessageText(id), args);
}

std::string ImportRemainingText(int64_t seconds)
{
    if (seconds < 0)
        return {};
    if (seconds >= 3600)
        return FillTextId(8003, {std::to_string(seconds / 3600), std::to_string(seconds / 60 % 60),
                                 std::to_string(seconds % 60)});
    if (seconds < 60)
        return FillTextId(8005, {std::to_string(seconds)});
    return FillTextId(8004, {std::to_string(seconds / 60), std::to_string(seconds % 60)});
}

SingleProgressValues ComputeSingleProgress(double done, double total, int64_t elapsedMs)
{
    SingleProgressValues values;
    // Neither amount divides before it is set.
    if (total > 0) {
        const double percent = std::floor(done / total * 100.0);
        values.percent = percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
    }
    if (done > 0 && total > 0) {
        const double remaining = std::floor(static_cast<double>(elapsedMs) * (total / done - 1.0));
        values.remainingMs = remaining > 0 ? static_cast<int64_t>(remaining) : 0;
    }
    return values;
}

std::string SingleRemainingText(int64_t remainingMs)
{
    const int64_t seconds = remainingMs / 1000;
    if (remainingMs < 60000)
        return FillTextId(14002, {std::to_string(seconds)});
    return FillTextId(14004, {std::to_string(seconds / 60), std::to_string(seconds % 60)});
}
