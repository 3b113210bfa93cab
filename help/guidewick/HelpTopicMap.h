#pragma once
// The help topic map: map key -> (topic key -> topic number), keys compared with case.
// Its file has one entry a line: "map key", "topic key", number.
//
// Reading is lenient: lines starting with '#' and empty lines are skipped; in any other
// line the map key lies between the first and second double quote, the topic key
// between the third and fourth, and the number is the decimal text after the first
// comma behind the fourth quote (leading blanks and a sign allowed, reading stops at the
// first other character, out-of-range values are clamped). Missing quotes give empty
// keys; a missing comma takes the number from the whole line. CR LF and LF both end a
// line. Writing replaces the file and ends each line with LF.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace help {

struct HelpTopicEntry {
    std::string mapKey;
    std::string topicKey;
    int32_t number = 0;
};

// The entry one line stands for (the line without its end).
[[nodiscard]] HelpTopicEntry ParseHelpTopicLine(std::string_view line);
// True for lines that the reader skips.
[[nodiscard]] bool IsSkippedHelpTopicLine(std::string_view line);

class HelpTopicMap final {
public:
    // The number, or 0 when either key is unknown (a stored 0 looks the same).
    [[nodiscard]] int32_t Get(std::string_view mapKey, std::string_view topicKey) const;
    // Creates or replaces the entry.
    void Set(std::string_view mapKey, std::string_view topicKey, int32_t number);
    // The number of map keys (not of topics).
    [[nodiscard]] size_t MapCount() const noexcept { return m_maps.size(); }

    // Adds the file's entries to the map; false when it cannot be opened.
    [[nodiscard]] bool Read(const std::filesystem::path& file);
    // Writes every entry, replacing the file's content; false when it cannot be written.
    [[nodiscard]] bool Write(const std::filesystem::path& file) const;

private:
    std::map<std::string, std::map<std::string, int32_t, std::less<>>, std::less<>> m_maps;
};

} // namespace help
