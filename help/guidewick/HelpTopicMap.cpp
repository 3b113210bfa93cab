/*
 * Keeps topic numbers under two nested keys and moves them to and from a text file. Read passes
 * each line that is not skipped through ParseHelpTopicLine and stores the result with Set, so
 * entries merge into what the map already holds and a later line wins over an earlier one. Write
 * goes the other way, in sorted key order, through a temporary file.
 */
#include "help/guidewick/HelpTopicMap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace help {

namespace {

// The decimal value at the start of text (after blanks), clamped to 32 bits.
int32_t LeadingNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                               text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at every digit keeps the next multiplication within 64 bits. The limit is one
        // above INT32_MAX so that -2147483648 stays reachable; 99999999999 stops at 2147483648 and
        // is lowered to 2147483647 below.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            value = static_cast<int64_t>(INT32_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

} // namespace

// A leading CR marks an empty line of a CR LF file, since getline removes only the LF. A line that
// starts with a blank is not skipped.
bool IsSkippedHelpTopicLine(std::string_view line)
{
    return line.empty() || line.front() == '#' || line.front() == '\r';
}

HelpTopicEntry ParseHelpTopicLine(std::string_view line)
{
    // For the line "M", "T1", 1 the quotes are at 0, 2, 5 and 8, which gives the keys M and T1;
    // the comma at 9 leaves " 1" for the number.
    size_t quotes[4];
    size_t found = 0;
    for (size_t i = 0; i < line.size() && found < 4; ++i) {
        if (line[i] == '"') {
            quotes[found++] = i;
        }
    }
    HelpTopicEntry entry;
    if (found >= 2) {
        entry.mapKey = std::string(line.substr(quotes[0] + 1, quotes[1] - quotes[0] - 1));
    }
    if (found >= 4) {
        entry.topicKey = std::string(line.substr(quotes[2] + 1, quotes[3] - quotes[2] - 1));
    }
    // The search starts behind the fourth quote, so commas inside or between the keys are passed
    // over.
    const size_t comma = found == 4 ? line.find(',', quotes[3] + 1) : std::string_view::npos;
    entry.number = LeadingNumber(comma == std::string_view::npos ? line : line.substr(comma + 1));
    return entry;
}

int32_t HelpTopicMap::Get(std::string_view mapKey, std::string_view topicKey) const
{
    // The transparent std::less<> lets find take a string_view without building a string.
    const auto map = m_maps.find(mapKey);
    if (map == m_maps.end()) {
        return 0;
    }
    const auto topic = map->second.find(topicKey);
    return topic == map->second.end() ? 0 : topic->second;
}

void HelpTopicMap::Set(std::string_view mapKey, std::string_view topicKey, int32_t number)
{
    auto map = m_maps.find(mapKey);
    if (map == m_maps.end()) {
        map = m_maps.emplace(std::string(mapKey), std::map<std::string, int32_t, std::less<>>()).first;
    }
    map->second.insert_or_assign(std::string(topicKey), number);
}

bool HelpTopicMap::Read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (IsSkippedHelpTopicLine(line)) {
            continue;
        }
        const HelpTopicEntry entry = ParseHelpTopicLine(line);
        Set(entry.mapKey, entry.topicKey, entry.number);
    }
    return true;
}

bool HelpTopicMap::Write(const std::filesystem::path& file) const
{
    std::string text;
    for (const auto& [mapKey, topics] : m_maps) {
        for (const auto& [topicKey, number] : topics) {
            text += '"' + mapKey + "\", \"" + topicKey + "\", " + std::to_string(number) + '\n';
        }
    }
    // A new file beside the old one replaces it only when written completely.
    std::string temp = file.string() + ".XXXXXX";
    // mkstemp writes the real name into temp. Being in the same folder, the file can be renamed
    // over the target in one step.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is repeated; a short one advances done and the loop writes the
        // rest.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    // mkstemp creates the file for its owner only, so this lets others read it. The calls stand
    // before "&& ok" so that the descriptor is closed even after a failed write.
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // The rename waits for close, which can still report a write error; on failure the old file
    // keeps its content.
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace help
