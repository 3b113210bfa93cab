/*
 * Builds display texts by putting ready-made strings into the placeholders of a pattern. FillText
 * scans the pattern once from left to right and takes the arguments in order; FillTextId first
 * gets the pattern from LoadMessageText.
 */
#include "editing/controllers/EditTexts.h"

#include "shell/common/MessageBox.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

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
            if (next < args.size()) {
                // "%02d": a number is padded with zeros to the width.
                std::string arg = args[next];
                const std::string conversion = pattern.substr(i + 1, j - i - 1);
                // Only an argument made purely of digits is padded, so "-5" goes in as it stands.
                // With "%03d" and "7" the conversion is "03", the width is 3 and the result is
                // "007".
                if (pattern[j] != 's' && conversion.size() > 1 && conversion[0] == '0' && !arg.empty() &&
                    arg.find_first_not_of("0123456789") == std::string::npos) {
                    const size_t width = static_cast<size_t>(std::atoi(conversion.c_str() + 1));
                    if (arg.size() < width)
                        arg.insert(0, width - arg.size(), '0');
                }
                out += arg;
            }
            // Counted even when the arguments have run out.
            ++next;
            i = j;
        } else {
            // Not a known conversion: the percent sign stays and scanning goes on right after it,
            // so "50% off" comes out unchanged.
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
