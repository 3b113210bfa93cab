/*
 * Checks the whole text before converting it, so the destination receives either the complete
 * result or, given room, just a terminating zero.
 */
#include "shell/common/ui/MultiByteToWideString.h"

#include "platform/text/Utf.h"

#include <cstring>
#include <string_view>

char16_t* MultiByteToWideString(char16_t* destination, const char* source, std::size_t capacity, uint32_t)
{
    if (destination == nullptr || source == nullptr)
        return nullptr;
    if (capacity > 0)
        destination[0] = u'\0';
    const std::string_view text(source, std::strlen(source));
    // Refuse malformed input rather than passing replacement characters on.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // U+FFFD marks a decoding failure unless the source really holds that character, encoded
        // as EF BF BD.
        if (platform::DecodeUtf8(text, pos) == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD")
            return nullptr;
    }
    const std::u16string wide = platform::Utf8ToUtf16(text);
    // The zero needs a place too: "abc" requires a capacity of 4.
    if (wide.size() + 1 > capacity)
        return nullptr;
    std::memcpy(destination, wide.data(), wide.size() * sizeof(char16_t));
    destination[wide.size()] = u'\0';
    return destination;
}
