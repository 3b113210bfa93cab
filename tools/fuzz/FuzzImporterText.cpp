// The content database importer's own text rules on any text a library file or a path
// can carry: a quoted value must come back whole through the database's query parser
// (no text ends the quote early and adds a condition of its own), and the path rules
// (normalising, renaming a folder prefix, blank titles, the cancel flag's name) take any
// bytes. The input is split at its first NUL into a value and a second path.
#include "framework-components/importer/CTwCdbFileImport.h"
#include "platform/framework/contentdb/ContentDatabase.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string value = input.substr(0, nul);
    const std::string path = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    platform::cdb::SearchQuery query;
    if (!platform::cdb::ParseSearchQuery("12 = " + twcdbimport::QuoteForQuery(value), query) ||
        query.property != 12 || query.contains || query.text != value)
        std::abort();

    // A folder search is the exact path with one "/" after it, whatever the text ends with.
    if (twcdbimport::NormalizePath(value, false) != twcdbimport::NormalizePath(value, true) + "/")
        std::abort();
    (void)twcdbimport::RewriteFolderPrefix(value, path);
    (void)twcdbimport::IsBlankText(value);
    if (twcdbimport::CancelFlagName(twcdbimport::NormalizePath(value, false)).size() != 40)
        std::abort();
    return 0;
}
