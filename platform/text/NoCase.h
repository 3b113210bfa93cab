#pragma once
// Comparison without regard to letter case. ASCII letters, the Latin-1 letters, and
// the basic Greek and Cyrillic alphabets fold; other characters compare by code
// point. UTF-8 texts are compared by decoded code point, so malformed bytes compare
// as U+FFFD.

#include <string_view>

namespace platform {

[[nodiscard]] char32_t FoldCase(char32_t c) noexcept;

// Negative, zero or positive as a sorts before, equal to or after b.
[[nodiscard]] int CompareNoCase(std::string_view a, std::string_view b) noexcept;
[[nodiscard]] int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept;
[[nodiscard]] inline bool EqualsNoCase(std::string_view a, std::string_view b) noexcept
{
    return CompareNoCase(a, b) == 0;
}
[[nodiscard]] inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) noexcept
{
    return CompareNoCase(a, b) == 0;
}

// Ordering for maps and sets keyed without case.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return CompareNoCase(a, b) < 0; }
};

} // namespace platform
