#pragma once
// The CD-R writer component (libTwCsCdr.so): the identifiers of its classes and
// module, the names of its partner modules, and the component's own failure codes
// with the message keys that travel in its log. Clients (the output back end) tell
// these codes apart; every other failure is a standard HRESULT or one passed through
// from the framework core, the disc writer or the CD helper.

#include "platform/Result.h"
#include "platform/com/Guid.h"
#include "platform/ipc/NamedLock.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace twcscdr {

inline constexpr platform::CLSID CLSID_TwCsCdrClass{
    0x54572CBA, 0x5CB8, 0x4773, {0xA6, 0x5C, 0x6A, 0xD4, 0x4F, 0xA8, 0xAD, 0xCA}};
inline constexpr platform::CLSID CLSID_TwCsCdrObject{
    0xC9A4286A, 0x29CD, 0x473B, {0x93, 0xD9, 0xD9, 0xC6, 0x92, 0x0E, 0x7F, 0x62}};
inline constexpr platform::CLSID CLSID_TwCsCdrConverter{
    0x4BBB4A22, 0x733E, 0x4554, {0x9D, 0x38, 0xB9, 0x3C, 0x4E, 0xCF, 0x14, 0x6D}};
inline constexpr platform::GUID LIBID_TwCsCdrLib{
    0x048F8F6D, 0x4CB5, 0x4EB2, {0x8F, 0x9C, 0x90, 0x95, 0x07, 0x65, 0xE8, 0x47}};
inline constexpr platform::GUID APPID_TwCsCdr{
    0x379C3822, 0x2C9B, 0x4606, {0x81, 0x2D, 0x4A, 0x05, 0x17, 0xF9, 0xC9, 0x00}};

// Partner modules, loaded from the component's own folder.
inline constexpr const char* kBurnwickModule = "libBurnwick.so";
// The component's log, opened through the trace bridge while its class object lives.
inline constexpr const char* kTwCsCdrLogName = "TwCsCdrLog.txt";

// The component's own codes (FACILITY_ITF, 0x5500 and up).
inline constexpr HRESULT TW_E_CDR_ALREADY_OPEN = static_cast<HRESULT>(0x80045500u);
inline constexpr HRESULT TW_E_CDR_ALREADY_EXISTS = static_cast<HRESULT>(0x80045501u);
inline constexpr HRESULT TW_E_CDR_NOT_OPEN = static_cast<HRESULT>(0x80045502u);
inline constexpr HRESULT TW_E_CDR_FILE_NOT_FOUND = static_cast<HRESULT>(0x80045503u);
inline constexpr HRESULT TW_E_CDR_DRIVE_NOT_FOUND = static_cast<HRESULT>(0x80045504u);
inline constexpr HRESULT TW_E_CDR_MEDIA_FULL = static_cast<HRESULT>(0x80045505u);
inline constexpr HRESULT TW_E_CDR_MEDIA_NOT_BLANK = static_cast<HRESULT>(0x80045506u);
inline constexpr HRESULT TW_E_CDR_MEDIA_INVALID = static_cast<HRESULT>(0x80045507u);
inline constexpr HRESULT TW_E_CDR_MEDIA_NOT_INSERTED = static_cast<HRESULT>(0x80045508u);
inline constexpr HRESULT TW_E_CDR_MEDIA_NOT_FORMATTABLE = static_cast<HRESULT>(0x80045509u);
// An internal failure (the HRESULT of the system's error 1359), used where the disc
// writer offers no CD-Text code page.
inline constexpr HRESULT TW_E_CDR_INTERNAL_ERROR = static_cast<HRESULT>(0x8007054Fu);

// Message keys. The object and the converter report the same condition on their own
// mutex under one code with two keys.
inline constexpr std::string_view kKeyMutexAlreadyOpen = "cdr_mutex_already_open";
inline constexpr std::string_view kKeyAlreadyOpen = "cdr_already_open";
inline constexpr std::string_view kKeyMutexAlreadyExists = "cdr_mutex_already_exists";
inline constexpr std::string_view kKeyAlreadyExists = "cdr_already_exists";
inline constexpr std::string_view kKeyMutexNotOpen = "cdr_mutex_not_open";
inline constexpr std::string_view kKeyFileNotFound = "cdr_file_not_found";
inline constexpr std::string_view kKeyDriveNotFound = "cdr_drive_not_found";
inline constexpr std::string_view kKeyMediaFull = "cdr_media_full";
inline constexpr std::string_view kKeyMediaNotBlank = "cdr_media_not_blank";
inline constexpr std::string_view kKeyMediaInvalid = "cdr_media_invalid";
inline constexpr std::string_view kKeyMediaNotInserted = "cdr_media_not_inserted";
inline constexpr std::string_view kKeyMediaNotFormattable = "cdr_media_not_formattable";
// Records that cannot be allocated while the drive list is built (with E_OUTOFMEMORY).
inline constexpr std::string_view kKeyDriveRecordNull = "pCdrDrive is null.";
inline constexpr std::string_view kKeyDeviceRecordNull = "pCdrDevice is null.";
inline constexpr std::string_view kKeyMediaRecordNull = "pCdrMedia is null.";

struct CdrErrorKey {
    HRESULT code;
    std::string_view name; // the code's symbol, as log lines name it
    std::string_view key;
};

// The one table of the component's codes and keys, in code order.
[[nodiscard]] std::span<const CdrErrorKey> CdrErrorKeys() noexcept;
// The symbol of one of the codes above ("TW_E_CDR_FILE_NOT_FOUND"); empty for others.
[[nodiscard]] std::string_view CdrErrorName(HRESULT code) noexcept;

// The names of the cross-process markers of a drive (the object's and the
// converter's), followed by "_" and the unit id in eight upper-case hex digits.
inline constexpr const char* kObjectMarkerName = "{C3188095-66B9-4587-B118-5248CABDC265}";
inline constexpr const char* kConverterMarkerName = "{4679958E-3A25-4AB0-B9F0-03B353534F00}";

// Takes the machine-wide marker "<name>_<unit id>" without waiting; it goes with its
// holder or the process. A marker held anywhere, in this process or another, throws
// TW_E_CDR_ALREADY_EXISTS with existsKey; a marker that cannot be made throws E_FAIL
// with the system's text.
[[nodiscard]] std::unique_ptr<platform::NamedLock> TakeDriveMarker(const char* name, uint32_t unitId,
                                                                   std::string_view existsKey);

} // namespace twcscdr
