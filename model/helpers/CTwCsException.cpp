/*
 * Builds the description of a failed call once, in the constructor, so that GetDescription only
 * hands out a stored string. The two free functions throw such an exception and trace a caught
 * one.
 */
#include "model/helpers/CTwCsException.h"

#include <cinttypes>
#include <cstdio>

CTwCsException::CTwCsException(const char* file, int line, HRESULT code, std::string_view text) : m_code(code)
{
    char codeText[24];
    // PRIx32 expects an unsigned value, hence the cast; a code of -1 prints as " [0xffffffff] ",
    // 14 characters, which the buffer holds.
    std::snprintf(codeText, sizeof codeText, " [0x%08" PRIx32 "] ", static_cast<uint32_t>(code));

    std::string_view name = file != nullptr ? file : "";
    const size_t sep = name.find_last_of("\\/");
    if (sep != std::string_view::npos)
        name.remove_prefix(sep + 1);

    m_description.reserve(name.size() + text.size() + 40);
    m_description.append(name);
    m_description.append(" (");
    m_description.append(std::to_string(line));
    m_description.append(") :");
    m_description.append(codeText);
    m_description.append(text);
    m_description.append(" ");
}

void ThrowTwCsException(HRESULT code, std::string_view text, std::source_location where)
{
    throw CTwCsException(where.file_name(), static_cast<int>(where.line()), code, text);
}

void TraceTwCsException(const CTwCsException& e)
{
    TracePrintf(0, "%s", e.GetDescription());
}
