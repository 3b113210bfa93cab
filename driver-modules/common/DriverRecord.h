#pragma once
// Helpers over the settings record a driver module shares with its host: the fresh
// record, the copy that stops at the exchanged bytes, typed access to the module
// area by record offset, and the record's UTF-16 names.

#include "driver-modules/driver_module.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace drivermodules {

// Bytes a module exchanges with its host: 0..2075.
inline constexpr size_t kRecordExchangedBytes = offsetof(DriverPropertyRecord, reserved);

// Names empty, module area zero, the six stream fields -1 and -1.0.
void RecordFresh(DriverPropertyRecord& record) noexcept;
// Copies bytes 0..2075 only; copying a record onto itself does nothing.
void RecordCopy(DriverPropertyRecord& to, const DriverPropertyRecord& from) noexcept;

// A value of the module area at its record offset (1024..2047).
template <typename T>
[[nodiscard]] T AreaGet(const DriverPropertyRecord& record, size_t offset) noexcept
{
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof(T));
    return value;
}
template <typename T>
void AreaSet(DriverPropertyRecord& record, size_t offset, T value) noexcept
{
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + offset, &value, sizeof(T));
}
[[nodiscard]] inline unsigned char* AreaBytes(DriverPropertyRecord& record, size_t offset) noexcept
{
    return reinterpret_cast<unsigned char*>(&record) + offset;
}

// A record name up to its terminator (at most 255 units).
[[nodiscard]] std::u16string_view NameOf(const char16_t (&name)[kDriverNameUnits]) noexcept;
// Stores at most 255 units and the terminator.
void SetName(char16_t (&name)[kDriverNameUnits], std::u16string_view text) noexcept;

// UTF-8 text cut to at most `maxBytes` bytes without splitting a character.
[[nodiscard]] std::string CutUtf8(std::string_view text, size_t maxBytes);
// Stores `text` in a 32-byte slot: zero-filled, at most 31 bytes, whole characters.
void SetNameSlot(unsigned char* slot, std::string_view text) noexcept;
// The text of a 32-byte slot, up to its first zero byte.
[[nodiscard]] std::string NameSlot(const unsigned char* slot);

} // namespace drivermodules
