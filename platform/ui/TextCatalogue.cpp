/*
 * Parses id and text lines into a map in one pass and answers lookups from it. LoadFile gathers
 * the whole file before LoadString clears anything, so the old texts survive a file that cannot be
 * opened. Malformed lines do not make a load fail; they show only in the list of bad lines.
 */
#include "platform/ui/TextCatalogue.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace platform::ui {

namespace {

// Undoes the escapes; a backslash before any other character is kept as it stands.
std::string Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                // Skips the character just used, so a doubled backslash followed by n gives a
                // backslash and an n, not a line break.
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

HRESULT CTextCatalogue::LoadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return E_FAIL;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return E_FAIL;
    LoadString(content.str());
    return S_OK;
}

void CTextCatalogue::LoadString(std::string_view content)
{
    m_texts.clear();
    m_badLines.clear();
    int lineNumber = 0;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t tab = line.find('\t');
        uint32_t id = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + (tab == std::string_view::npos ? 0 : tab), id);
        // The digits must reach exactly to the tab, so an id with a space before or after it is
        // bad, as is one beyond 32 bits. The insertion comes last: it runs only for a well-formed
        // line and fails on a duplicate id.
        if (tab == std::string_view::npos || tab == 0 || ec != std::errc() || ptr != line.data() + tab ||
            !m_texts.emplace(id, Unescape(line.substr(tab + 1))).second) {
            m_badLines.push_back(lineNumber);
        }
    }
}

bool CTextCatalogue::Has(uint32_t id) const
{
    return m_texts.find(id) != m_texts.end();
}

// An id stored with an empty text looks the same as an unknown one; Has tells them apart.
std::string CTextCatalogue::Text(uint32_t id) const
{
    const auto it = m_texts.find(id);
    return it != m_texts.end() ? it->second : std::string();
}

} // namespace platform::ui
