/*
 * Pairs the component's failure codes with their log names and message keys, and takes the
 * cross-process marker of a drive. The table is a compile-time constant that lookups only read, so
 * they need no lock. Taking a marker first opens the named lock and then tries it; either failure
 * leaves as an exception, so a marker that comes back is already held.
 */
#include "cdr-writer/TwCsCdr.h"

#include "cdr-writer/TwCsCdrTrace.h"
#include "model/helpers/CTwCsException.h"

#include <array>

namespace twcscdr {
namespace {

// Two codes have two rows each, one per key; rows that share a code must also share the name,
// because the lookup by code stops at the first.
constexpr std::array kKeys{
    CdrErrorKey{TW_E_CDR_ALREADY_OPEN, "TW_E_CDR_ALREADY_OPEN", kKeyMutexAlreadyOpen},
    CdrErrorKey{TW_E_CDR_ALREADY_OPEN, "TW_E_CDR_ALREADY_OPEN", kKeyAlreadyOpen},
    CdrErrorKey{TW_E_CDR_ALREADY_EXISTS, "TW_E_CDR_ALREADY_EXISTS", kKeyMutexAlreadyExists},
    CdrErrorKey{TW_E_CDR_ALREADY_EXISTS, "TW_E_CDR_ALREADY_EXISTS", kKeyAlreadyExists},
    CdrErrorKey{TW_E_CDR_NOT_OPEN, "TW_E_CDR_NOT_OPEN", kKeyMutexNotOpen},
    CdrErrorKey{TW_E_CDR_FILE_NOT_FOUND, "TW_E_CDR_FILE_NOT_FOUND", kKeyFileNotFound},
    CdrErrorKey{TW_E_CDR_DRIVE_NOT_FOUND, "TW_E_CDR_DRIVE_NOT_FOUND", kKeyDriveNotFound},
    CdrErrorKey{TW_E_CDR_MEDIA_FULL, "TW_E_CDR_MEDIA_FULL", kKeyMediaFull},
    CdrErrorKey{TW_E_CDR_MEDIA_NOT_BLANK, "TW_E_CDR_MEDIA_NOT_BLANK", kKeyMediaNotBlank},
    CdrErrorKey{TW_E_CDR_MEDIA_INVALID, "TW_E_CDR_MEDIA_INVALID", kKeyMediaInvalid},
    CdrErrorKey{TW_E_CDR_MEDIA_NOT_INSERTED, "TW_E_CDR_MEDIA_NOT_INSERTED", kKeyMediaNotInserted},
    CdrErrorKey{TW_E_CDR_MEDIA_NOT_FORMATTABLE, "TW_E_CDR_MEDIA_NOT_FORMATTABLE", kKeyMediaNotFormattable},
};

} // namespace

std::span<const CdrErrorKey> CdrErrorKeys() noexcept
{
    return kKeys;
}

std::string_view CdrErrorName(HRESULT code) noexcept
{
    for (const CdrErrorKey& k : kKeys)
        if (k.code == code)
            return k.name;
    return {};
}

std::unique_ptr<platform::NamedLock> TakeDriveMarker(const char* name, uint32_t unitId, std::string_view existsKey)
{
    const std::string markerName = FormatText("%s_%08X", name, unitId);
    TraceLine(2, "MutexName: Global\\%s", markerName.c_str());
    std::unique_ptr<platform::NamedLock> marker;
    const HRESULT hr = platform::NamedLock::Open(platform::LockScope::Machine, markerName, marker);
    if (FAILED(hr) || !marker)
        ThrowTwCsException(E_FAIL, SystemMessageText(-1));
    // Tried once, without waiting. On a throw the local pointer closes the opened lock again.
    if (!marker->TryLock())
        ThrowTwCsException(TW_E_CDR_ALREADY_EXISTS, existsKey);
    return marker;
}

} // namespace twcscdr
