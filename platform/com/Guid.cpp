/*
 * Converts GUIDs to and from their braced text, reading the digits into 16 bytes in text order and
 * assembling the fields from those.
 */
#include "platform/com/Guid.h"

#include <cstdio>

namespace platform {

namespace {

int HexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool GuidFromString(std::string_view text, GUID& out) noexcept
{
    // Positions of the hex digits after the opening brace; dashes at 9, 14, 19, 24.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    uint8_t bytes[16];
    // Counts digits without dashes: 36 places less 4 dashes leave 32 digits, exactly two per byte.
    size_t digit = 0;
    for (size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-')
                return false;
            continue;
        }
        const int v = HexValue(text[i]);
        if (v < 0)
            return false;
        // The first digit of a pair sets the byte and clears its low half: C then 0 gives 0xC0.
        if (digit % 2 == 0)
            bytes[digit / 2] = static_cast<uint8_t>(v << 4);
        else
            bytes[digit / 2] |= static_cast<uint8_t>(v);
        ++digit;
    }
    GUID g{};
    // The leading byte is the highest whatever the machine's byte order: 00 02 04 00 becomes
    // 0x00020400.
    g.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    out = g;
    return true;
}

std::string GuidToString(const GUID& g)
{
    // 38 characters and the closing zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

} // namespace platform
