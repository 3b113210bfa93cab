#pragma once
// 128-bit identifiers of classes and interfaces, written
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". The layout is ABI (it crosses module
// entry points), so its size is pinned.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) noexcept
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Parses the braced form; hex digits in either case. False (and out untouched) for
// anything else.
[[nodiscard]] bool GuidFromString(std::string_view text, GUID& out) noexcept;
// The braced form in upper case.
[[nodiscard]] std::string GuidToString(const GUID& guid);

} // namespace platform
