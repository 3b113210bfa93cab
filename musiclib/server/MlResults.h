#pragma once
// Result codes of the music library database layer and its record sets.

#include "platform/Result.h"

namespace ml {
inline constexpr HRESULT S_NOVALUE = 0x00041005;                          // no value at the cursor
inline constexpr HRESULT E_SERVER_MISSINGFILE = static_cast<HRESULT>(0x80041001u);
inline constexpr HRESULT E_SERVER_DATABASE = static_cast<HRESULT>(0x80041002u);  // SQLite failure
inline constexpr HRESULT E_SERVER_NOTFOUND = static_cast<HRESULT>(0x80041009u);  // seek found nothing
inline constexpr HRESULT E_SERVER_NOCURSOR = static_cast<HRESULT>(0x8004100Au);  // cursor not open / no row
inline constexpr HRESULT E_SERVER_BADFILE = static_cast<HRESULT>(0x8004100Bu);
inline constexpr HRESULT E_FILE_NOTFOUND = static_cast<HRESULT>(0x80041203u);
inline constexpr HRESULT E_TEXT_TOOLONG = static_cast<HRESULT>(0x80041205u);
inline constexpr HRESULT E_STORE_REFUSED = static_cast<HRESULT>(0x80041206u);
inline constexpr HRESULT E_UPDATE_REFUSED = static_cast<HRESULT>(0x80041207u);
inline constexpr HRESULT E_READONLY_FILE = static_cast<HRESULT>(0x80041213u);
inline constexpr HRESULT E_PROTECTED = static_cast<HRESULT>(0x80042202u);
inline constexpr HRESULT E_NOVALUE = static_cast<HRESULT>(0x80042204u);
inline constexpr HRESULT E_OPEN_MISSING = static_cast<HRESULT>(0x80042205u);
inline constexpr HRESULT E_OPEN_FAILED = static_cast<HRESULT>(0x80042206u);
} // namespace ml
