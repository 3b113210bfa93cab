#include "shell/common/ImportTexts.h"

#include "shell/common/MessageBox.h"

#include <cmath>
#include <vector>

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
        size_t width = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            width = width * 10 + static_cast<size_t>(text[j++] - '0');
        // A length (%ld, %lld, %hd) says nothing here: the values come as texts.
        for (int length = 0; length < 2 && j < text.size() && (text[j] == 'l' || text[j] == 'h'); ++length)
            ++j;
        if (j < text.size() && (text[j] == 'd' || text[j] == 'u' || text[j] == 's')) {
            std::string value = next < values.size() ? values[next] : std::string();
            ++next;
            if (value.size() < width)
                value.insert(0, width - value.size(), zero ? '0' : ' ');
            out += value;
            i = j;
        } else {
            out += text[i];
        }
    }
    return out;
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
