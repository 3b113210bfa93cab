#include "editing/controllers/EditTexts.h"

#include "shell/common/MessageBox.h"

#include <cctype>
#include <cstdio>

std::string FillText(const std::string& pattern, const std::vector<std::string>& args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < pattern.size() && (std::isdigit(static_cast<unsigned char>(pattern[j])) || pattern[j] == '-' ||
                                      pattern[j] == '.' || pattern[j] == 'l'))
            ++j;
        if (j < pattern.size() && (pattern[j] == 's' || pattern[j] == 'd' || pattern[j] == 'u')) {
            if (next < args.size())
                out += args[next];
            ++next;
            i = j;
        } else {
            out += '%';
        }
    }
    return out;
}

std::string FillTextId(uint32_t id, const std::vector<std::string>& args)
{
    return FillText(LoadMessageText(id), args);
}

std::string TwoDigits(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}
