#pragma once
// UTF-8 / UTF-16 conversion. Malformed input (bad or truncated sequences, overlong
// forms, encoded surrogates, lone surrogates, values past U+10FFFF) becomes U+FFFD,
// one replacement per bad unit; input is never read past its end.

#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] std::u16string Utf8ToUtf16(std::string_view text);
[[nodiscard]] std::string Utf16ToUtf8(std::u16string_view text);

// Decodes one code point from text at pos and advances pos past it (at least one
// unit). Malformed input gives U+FFFD. pos must be below text.size().
[[nodiscard]] char32_t DecodeUtf8(std::string_view text, size_t& pos) noexcept;
[[nodiscard]] char32_t DecodeUtf16(std::u16string_view text, size_t& pos) noexcept;

// Appends the UTF-8 form of one code point (at most U+10FFFF) to out.
void AppendUtf8(std::string& out, char32_t c);

} // namespace platform
