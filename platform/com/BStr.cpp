/*
 * Converts BStr text between UTF-8 and UTF-16 through the helpers of Utf.h.
 */
#include "platform/com/BStr.h"

#include "platform/text/Utf.h"

namespace platform {

BStr BStr::FromUtf8(std::string_view text)
{
    return BStr(Utf8ToUtf16(text));
}

std::string BStr::Utf8() const
{
    return Utf16ToUtf8(m_text);
}

} // namespace platform
