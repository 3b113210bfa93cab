#pragma once
// The user-visible texts of the program, keyed by numeric id, read once from a UTF-8
// text file. Each line is "<id><tab><text>"; "#" starts a comment line, blank lines are
// skipped. In the text, "\n", "\t" and "\\" stand for a line break, a tab and a
// backslash. A line that is not of that form is skipped and counted; the first text of
// an id wins. An unknown id gives an empty text.
//
// Threads: load on the UI thread before use; afterwards lookups may run on any thread.

#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::ui {

class CTextCatalogue final {
public:
    // Replaces the content by the file's; E_FAIL (content untouched) when it cannot be read.
    [[nodiscard]] HRESULT LoadFile(const std::filesystem::path& file);
    // Replaces the content by the texts of `content` (the file format above).
    void LoadString(std::string_view content);

    [[nodiscard]] bool Has(uint32_t id) const;
    // The text of the id, "" when it has none.
    [[nodiscard]] std::string Text(uint32_t id) const;
    [[nodiscard]] std::size_t Count() const noexcept { return m_texts.size(); }
    // Lines skipped as malformed or duplicate by the last load, by line number (from 1).
    [[nodiscard]] const std::vector<int>& BadLines() const noexcept { return m_badLines; }

private:
    std::unordered_map<uint32_t, std::string> m_texts;
    std::vector<int> m_badLines;
};

} // namespace platform::ui
