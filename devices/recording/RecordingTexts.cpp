/*
 * Builds short display texts from numbers. Channel entries take their pattern from the message
 * catalogue and pass it through FillNumbers, a small replacement for printf that copies what it
 * does not recognise; the time and disk texts use fixed formats.
 */
#include "devices/recording/RecordingTexts.h"

#include "shell/common/MessageBox.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

std::string FillNumbers(const std::string& pattern, std::initializer_list<long long> numbers)
{
    std::string out;
    auto next = numbers.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        if (pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        // The leading zero is noted but still read as a digit: "%02d" gives width 2, so 5 becomes
        // "05" and 123 stays whole.
        const bool zero = pattern[j] == '0';
        int width = 0;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) != 0)
            width = width * 10 + (pattern[j++] - '0');
        // With another letter or no number left, only the percent sign is copied; the rest follows
        // as plain text.
        if (j >= pattern.size() || pattern[j] != 'd' || next == numbers.end()) {
            out += pattern[i];
            continue;
        }
        std::string number = std::to_string(*next++);
        if (static_cast<int>(number.size()) < width)
            number.insert(0, static_cast<size_t>(width) - number.size(), zero ? '0' : ' ');
        out += number;
        i = j;
    }
    return out;
}

std::string ChannelEntryText(int channels)
{
    if (channels < 5) {
        const std::string pattern = LoadMessageText(61);
        return FillNumbers(pattern.empty() ? "%d ch" : pattern, {channels});
    }
    const std::string pattern = LoadMessageText(62);
    // One channel is counted as the ".1", so 8 gives "7.1 ch".
    return FillNumbers(pattern.empty() ? "%d.1 ch" : pattern, {channels - 1});
}

std::string FormatRecordingTime(int seconds)
{
    const unsigned s = static_cast<unsigned>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
    return text;
}

CLDDiskUse DiskUse(uint64_t totalBytes, uint64_t freeBytes)
{
    const uint64_t size = totalBytes >> 20;
    // Capping the free bytes at the total keeps the unsigned subtraction from wrapping.
    const uint64_t used = (totalBytes - std::min(freeBytes, totalBytes)) >> 20;
    CLDDiskUse use;
    // With 1000 MiB in all and 250 free, 750 * 100 / 1000 gives 75.
    use.percent = size > 0 ? static_cast<int>(used * 100 / size) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%1.1f / %.1f [GB]", static_cast<double>(used) / 1024.0,
                  static_cast<double>(size) / 1024.0);
    use.text = text;
    return use;
}
