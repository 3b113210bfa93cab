/*
 * Turns INI text into an ordered list of sections, each with an ordered list of key and value
 * strings, and answers lookups from it. Load checks the size, reads the raw bytes, brings UTF-16LE
 * to UTF-8 and hands the text to Parse, which rebuilds m_sections from nothing. The getters share
 * two linear searches, Find for a section and Value for a key inside it, so both follow the same
 * case-blind matching that Parse uses to merge names.
 */
#include "platform/text/IniFile.h"

#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <climits>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

// The result is a view into the caller's text, not a copy, so it lasts only as long as that text.
std::string_view Trim(std::string_view s)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

HRESULT IniFile::Load(const std::filesystem::path& path)
{
    m_sections.clear();
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return E_FAIL;
    if (size > kMaxFileSize)
        return E_INVALIDARG;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return E_FAIL;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size was measured before the file was opened, so the limit is checked again on what was
    // really read; a file that grew past it in between gives E_FAIL.
    if (in.bad() || bytes.size() > kMaxFileSize)
        return E_FAIL;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string wide;
        // Each pair is low byte first: E9 00 becomes 0x00E9. An odd byte at the end has no partner
        // and is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        bytes = Utf16ToUtf8(wide);
    }
    Parse(bytes);
    return S_OK;
}

void IniFile::Parse(std::string_view text)
{
    m_sections.clear();
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    Section* current = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // A last line without a line feed takes all the remaining text, which ends the loop;
        // otherwise the line feed is consumed too.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // For "[ Other ] trailing" the bracket closes at 8, so the 7 characters from 1 are
            // trimmed to "Other" and the rest is ignored. Without a closing bracket the whole rest
            // of the line is the name.
            const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            current = nullptr;
            for (Section& s : m_sections)
                if (!current && EqualsNoCase(s.name, name))
                    current = &s;
            // Growing the vector may move the sections, so a pointer taken earlier would dangle;
            // current is set from the new element at once.
            if (!current)
                current = &m_sections.emplace_back(Section{std::string(name), {}});
            continue;
        }
        // Only the first equals sign splits the line: "a=b=c" gives key "a" and value "b=c".
        const size_t equals = line.find('=');
        if (!current || equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, equals));
        std::string_view value = Trim(line.substr(equals + 1));
        // The length check keeps a lone quote character from serving as both ends. The inside is
        // not trimmed again, so quoted blanks survive.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        bool known = false;
        for (const auto& entry : current->keys)
            known = known || EqualsNoCase(entry.first, key);
        if (!known && !key.empty())
            current->keys.emplace_back(std::string(key), std::string(value));
    }
}

const IniFile::Section* IniFile::Find(std::string_view section) const
{
    for (const Section& s : m_sections)
        if (EqualsNoCase(s.name, section))
            return &s;
    return nullptr;
}

// The pointer leads into m_sections and holds only until the next Load or Parse.
const std::string* IniFile::Value(std::string_view section, std::string_view key) const
{
    if (const Section* s = Find(section))
        for (const auto& entry : s->keys)
            if (EqualsNoCase(entry.first, key))
                return &entry.second;
    return nullptr;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    const std::string* value = Value(section, key);
    return value ? *value : std::string(defaultValue);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const
{
    const std::string* value = Value(section, key);
    if (!value)
        return defaultValue;
    size_t i = 0;
    const bool negative = !value->empty() && (*value)[0] == '-';
    if (!value->empty() && ((*value)[0] == '-' || (*value)[0] == '+'))
        ++i;
    long long number = 0;
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
        // The cap in each round keeps the sum far from overflowing. It is one above INT_MAX, so
        // that "-99999999999" stops at 2147483648 and negates to exactly INT_MIN, while a positive
        // value is brought down to INT_MAX below.
        number = number * 10 + ((*value)[i] - '0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        number = -number;
    if (number > INT_MAX)
        number = INT_MAX;
    return static_cast<int>(number);
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const
{
    // A key with an empty value still counts as present.
    return Value(section, key) != nullptr;
}

std::vector<std::string> IniFile::SectionNames() const
{
    std::vector<std::string> names;
    for (const Section& s : m_sections)
        names.push_back(s.name);
    return names;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const
{
    std::vector<std::string> names;
    if (const Section* s = Find(section))
        for (const auto& entry : s->keys)
            names.push_back(entry.first);
    return names;
}

} // namespace platform
