/*
 * Compares two texts by folding and comparing one decoded code point at a time, without building
 * folded copies. The UTF-8 and UTF-16 overloads share one template and differ only in the decoder
 * they pass.
 */
#include "platform/text/NoCase.h"

#include "platform/text/Utf.h"

namespace platform {

char32_t FoldCase(char32_t c) noexcept
{
    if (c >= 'A' && c <= 'Z')
        return c + 0x20;
    if (c < 0xC0)
        return c;
    if (c <= 0xDE && c != 0xD7) // Latin-1 capitals, without the multiplication sign
        return c + 0x20;
    // 0x3A2 is an unassigned gap among the capitals.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) // Greek capitals
        return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) // Cyrillic capitals
        return c + 0x20;
    // These capitals lie 0x50 below their small letters: 0x401 folds to 0x451.
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

namespace {

template <class View, class Decode>
int Compare(View a, View b, Decode decode) noexcept
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // The decoder moves the index itself, by one or more units.
        const char32_t x = FoldCase(decode(a, i));
        const char32_t y = FoldCase(decode(b, j));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // One text is a prefix of the other here, and the shorter sorts first.
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

} // namespace

int CompareNoCase(std::string_view a, std::string_view b) noexcept
{
    return Compare(a, b, [](std::string_view t, size_t& p) { return DecodeUtf8(t, p); });
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept
{
    return Compare(a, b, [](std::u16string_view t, size_t& p) { return DecodeUtf16(t, p); });
}

} // namespace platform
