// The importer's text rules: paths, query quoting, folder renames, blank titles and
// the name of a deletion's cancel flag.
#include "framework-components/importer/CTwCdbFileImport.h"

#include "platform/hash/Sha1.h"
#include "platform/text/LabelText.h"
#include "platform/text/Utf.h"

#include <cstdio>

namespace twcdbimport {

std::string NormalizePath(std::string path, bool exact)
{
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    if (!exact)
        path.push_back('/');
    return path;
}

std::string QuoteForQuery(const std::string& text)
{
    std::string q = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            q.push_back('\\');
        q.push_back(c);
    }
    q.push_back('"');
    return q;
}

// Only a leading match of the new path's parent that ends at a separator is
// rewritten: the folder name after it gives way to the new path's last component.
std::string RewriteFolderPrefix(const std::string& value, const std::string& newPath)
{
    const size_t slash = newPath.rfind('/');
    if (slash == std::string::npos)
        return value;
    const std::string parent = newPath.substr(0, slash);
    if (value.size() <= parent.size() + 1 || value.compare(0, parent.size(), parent) != 0 ||
        value[parent.size()] != '/')
        return value;
    const size_t next = value.find('/', parent.size() + 1);
    return next == std::string::npos ? newPath : newPath + value.substr(next);
}

// Each character is folded to half width on its own, so a character that has no
// half-width form (a kanji) counts as text rather than vanishing.
bool IsBlankText(const std::string& text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        (void)platform::DecodeUtf8(text, pos);
        if (pos == start)
            ++pos;
        std::string one = text.substr(start, pos - start);
        platform::NormalizeLabelText(one, false, false);
        if (one != " ")
            return false;
    }
    return true;
}

std::string CancelFlagName(const std::string& normalisedPath)
{
    std::string text = "twcdbimport [" + normalisedPath + "]";
    for (char& c : text)
        if (c == '/')
            c = ' ';
    platform::Sha1 sha;
    sha.Add({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    std::string hex;
    char two[3];
    for (const uint8_t b : sha.Finish()) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

} // namespace twcdbimport
