#pragma once
// Text forms that the library stores: identifier texts of new objects and upper-case
// hexadecimal text of binary identifiers. Every buffer is sized by the caller's span.

#include "platform/Result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// "{" + 32 upper-case hexadecimal digits + "}" from a new random identifier.
[[nodiscard]] HRESULT MakeIdentifierText(std::string& out);
// Two upper-case digits per byte.
[[nodiscard]] std::string BytesToHexText(std::span<const uint8_t> bytes);
// Decodes pairs of digits (either case) into out, stopping at the first bad pair or when
// out is full; an odd or too short text writes nothing. Returns the bytes written.
size_t HexTextToBytes(std::span<uint8_t> out, std::string_view text);
// The same for UTF-16 text; a null text writes a single 0 byte.
size_t WideHexTextToBytes(std::span<uint8_t> out, const char16_t* text);

// Doubles every apostrophe (for texts shown in display conditions; SQL binds values).
[[nodiscard]] std::string EscapeQuotes(std::string_view text);
// Length in UTF-16 units of a UTF-8 text.
[[nodiscard]] size_t Utf16Length(std::string_view text) noexcept;
