#pragma once
// An owned UTF-16 text with its length (it may hold zeros). A null and an empty
// text are the same.

#include <string>
#include <string_view>

namespace platform {

class BStr final {
public:
    BStr() = default;
    explicit BStr(std::u16string_view text) : m_text(text) {}
    [[nodiscard]] static BStr FromUtf8(std::string_view text);

    [[nodiscard]] std::string Utf8() const;
    [[nodiscard]] size_t Length() const noexcept { return m_text.size(); }
    [[nodiscard]] bool Empty() const noexcept { return m_text.empty(); }
    // Zero-terminated for callers that need it; Length() counts the units.
    [[nodiscard]] const char16_t* Data() const noexcept { return m_text.c_str(); }
    [[nodiscard]] std::u16string_view View() const noexcept { return m_text; }

    friend bool operator==(const BStr&, const BStr&) = default;

private:
    std::u16string m_text;
};

} // namespace platform
