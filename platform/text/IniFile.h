#pragma once
// A reader of Windows-style INI files with private-profile semantics: sections keep
// their file order, section and key names compare without case, a missing key gives
// the caller's default. A section named twice is one section; its first value of a
// key wins. Text is UTF-8 (a UTF-8 or UTF-16LE byte-order mark is honoured).
//
// Lines: "[Section]" opens a section, "key=value" sets a key (both sides trimmed, one
// pair of matching surrounding quotes removed from the value), lines starting with
// ';' or '#' and lines without '=' are skipped, as are keys before the first section.

#include "platform/Result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class IniFile final {
public:
    static constexpr std::uintmax_t kMaxFileSize = 8u << 20;

    // Reads the file, replacing what was held. E_FAIL when it cannot be read,
    // E_INVALIDARG when it is larger than kMaxFileSize; the held content is then empty.
    [[nodiscard]] HRESULT Load(const std::filesystem::path& path);
    void Parse(std::string_view text);

    [[nodiscard]] std::string GetString(std::string_view section, std::string_view key,
                                        std::string_view defaultValue) const;
    // The value's leading decimal number (optional sign; 0 when it starts with no
    // digit, clamped to the int range); the default when the key is missing.
    [[nodiscard]] int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
    [[nodiscard]] bool HasKey(std::string_view section, std::string_view key) const;
    [[nodiscard]] std::vector<std::string> SectionNames() const;
    // The section's keys in file order; empty for a missing section.
    [[nodiscard]] std::vector<std::string> KeyNames(std::string_view section) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    [[nodiscard]] const Section* Find(std::string_view section) const;
    [[nodiscard]] const std::string* Value(std::string_view section, std::string_view key) const;

    std::vector<Section> m_sections;
};

} // namespace platform
