/*
 * Name and text handling for the fixed-size fields of the settings record: the name writers cut
 * text to leave room for a zero and clear the rest, and the readers stop at the first zero.
 */
#include "driver-modules/common/DriverRecord.h"

#include <algorithm>

namespace drivermodules {

void RecordFresh(DriverPropertyRecord& record) noexcept
{
    std::memset(&record, 0, kRecordExchangedBytes);
    record.framesPerBuffer = -1;
    record.bufferCount = -1;
    record.sampleRate = -1.0;
    record.inputChannels = -1;
    record.outputChannels = -1;
    record.bits = -1;
}

void RecordCopy(DriverPropertyRecord& to, const DriverPropertyRecord& from) noexcept
{
    // memcpy must not be given overlapping ranges, so a self-copy is skipped.
    if (&to != &from)
        std::memcpy(&to, &from, kRecordExchangedBytes);
}

std::u16string_view NameOf(const char16_t (&name)[kDriverNameUnits]) noexcept
{
    size_t n = 0;
    while (n < kDriverNameUnits - 1 && name[n] != 0)
        ++n;
    return {name, n};
}

void SetName(char16_t (&name)[kDriverNameUnits], std::u16string_view text) noexcept
{
    const size_t n = std::min<size_t>(text.size(), kDriverNameUnits - 1);
    std::copy_n(text.data(), n, name);
    // Writes the terminator and also clears what a longer earlier name left behind.
    std::fill(name + n, name + kDriverNameUnits, u'\0');
}

std::string CutUtf8(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    // text[n] is the first byte dropped. Cutting 61 C3 A9 to 2 bytes finds A9, steps back to C3
    // and keeps only 61.
    size_t n = maxBytes;
    // Step back over continuation bytes so the cut falls before a lead byte.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n));
}

void SetNameSlot(unsigned char* slot, std::string_view text) noexcept
{
    std::memset(slot, 0, kDriverAreaNameBytes);
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos)
        text = text.substr(0, zero);
    size_t n = std::min<size_t>(text.size(), kDriverAreaNameBytes - 1);
    // Uncut text skips this, as text[n] would lie past its end.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(slot, text.data(), n);
}

std::string NameSlot(const unsigned char* slot)
{
    // Without a zero, all 32 bytes are taken.
    const auto* end = std::find(slot, slot + kDriverAreaNameBytes, 0);
    return std::string(reinterpret_cast<const char*>(slot), static_cast<size_t>(end - slot));
}

} // namespace drivermodules
