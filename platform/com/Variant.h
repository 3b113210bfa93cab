#pragma once
// A tagged value: empty, 32-bit signed or unsigned integer, 64-bit integer, double,
// boolean, text, interface, or a one-dimensional array of 32-bit integers or of
// texts. Copies share an interface (add a reference) and copy arrays.

#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace platform {

enum class VarType : uint16_t {
    Empty = 0,
    I4 = 3,
    R8 = 5,
    Bstr = 8,
    Bool = 11,
    Unknown = 13,
    UI4 = 19,
    I8 = 20,
    // Arrays carry the array flag 0x2000 over their element type.
    I4Array = 0x2003,
    BstrArray = 0x2008,
};

using Int32Array = std::vector<int32_t>;
using BStrArray = std::vector<BStr>;

class Variant final {
public:
    Variant() = default;
    Variant(int32_t v) : m_value(v) {}
    Variant(uint32_t v) : m_value(v) {}
    Variant(int64_t v) : m_value(v) {}
    Variant(double v) : m_value(v) {}
    Variant(bool v) : m_value(v) {}
    Variant(BStr v) : m_value(std::move(v)) {}
    Variant(ComPtr<IUnknown> v) : m_value(std::move(v)) {}
    Variant(Int32Array v) : m_value(std::move(v)) {}
    Variant(BStrArray v) : m_value(std::move(v)) {}
    // A bare character pointer would silently become a boolean: make a BStr.
    Variant(const char*) = delete;
    Variant(const char16_t*) = delete;

    [[nodiscard]] VarType Type() const noexcept;
    // The value when it has type T (int32_t, uint32_t, int64_t, double, bool, BStr,
    // ComPtr<IUnknown>, Int32Array, BStrArray), else nullptr.
    template <class T>
    [[nodiscard]] const T* Get() const noexcept
    {
        return std::get_if<T>(&m_value);
    }
    void Clear() noexcept { m_value = std::monostate{}; }

    friend bool operator==(const Variant& a, const Variant& b) noexcept { return a.m_value == b.m_value; }

private:
    std::variant<std::monostate, int32_t, uint32_t, int64_t, double, bool, BStr, ComPtr<IUnknown>, Int32Array,
                 BStrArray>
        m_value;
};

} // namespace platform
