/*
 * Turns a unit's parameters into a compact byte list and back, and moves whole byte vectors
 * between memory and disk. Building and applying reach the unit only through its parameter count,
 * getter and setter, so the list carries values by index and nothing else. Both directions share
 * the little-endian helpers, which keep the bytes the same on any machine. No state is kept
 * between calls.
 */
#include "effects/units/EffectState.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace effects {

void PutLittleEndian32(uint8_t* at, uint32_t value) noexcept
{
    // Lowest byte first: 0x3F800000, the float 1.0, is stored as 00 00 80 3F.
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian32(const uint8_t* at) noexcept
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

HRESULT BuildParameterList(CEffectUnit& unit, std::vector<uint8_t>& list)
{
    int count = 0;
    // A count that cannot be read or does not fit 16 bits gives an empty list of two zero bytes,
    // still with S_OK.
    if (FAILED(unit.GetParameterCount(&count)) || count < 0 || count > 0xFFFF)
        count = 0;
    list.assign(2 + 4 * static_cast<size_t>(count), 0);
    list[0] = static_cast<uint8_t>(count & 0xFF);
    list[1] = static_cast<uint8_t>(count >> 8);
    for (int i = 0; i < count; ++i) {
        float value = 0.0f;
        (void)unit.GetParameter(i, &value, nullptr, nullptr, nullptr);
        PutLittleEndian32(list.data() + 2 + 4 * static_cast<size_t>(i), std::bit_cast<uint32_t>(value));
    }
    return S_OK;
}

HRESULT ApplyParameterList(CEffectUnit& unit, const uint8_t* data, size_t size, HRESULT* last)
{
    if (last != nullptr)
        *last = S_OK;
    if (data == nullptr || size < 2)
        return E_FAIL;
    const size_t count = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
    // A count of 3 needs 14 bytes; extra bytes after the list are ignored.
    if (size < 2 + 4 * count)
        return E_FAIL; // shorter than it says: nothing from outside the data is read
    for (size_t i = 0; i < count; ++i) {
        const float value = std::bit_cast<float>(GetLittleEndian32(data + 2 + 4 * i));
        const HRESULT hr = unit.SetParameter(static_cast<int>(i), value);
        if (last != nullptr)
            *last = hr;
    }
    return S_OK;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { (void)std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

HRESULT ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return S_FALSE;
    uint8_t chunk[4096];
    for (;;) {
        // A short read means end or error, told apart by ferror below. A file of exactly 4096
        // bytes takes a second read that gets 0.
        const size_t got = std::fread(chunk, 1, sizeof(chunk), file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof(chunk))
            break;
    }
    if (std::ferror(file.get()))
        return E_FAIL;
    return bytes.empty() ? S_FALSE : S_OK;
}

HRESULT WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* raw = std::fopen(path.c_str(), "wb");
    if (raw == nullptr)
        return E_FAIL;
    File file(raw);
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    const bool flushed = std::fflush(file.get()) == 0;
    // Ownership is taken back so that fclose runs once and its result counts: buffered data can
    // still fail to reach the disk there.
    std::FILE* closing = file.release();
    const bool closed = std::fclose(closing) == 0;
    return written && flushed && closed ? S_OK : E_FAIL;
}

} // namespace effects
