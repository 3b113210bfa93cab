/*
 * Puts a byte block on a stream as four length bytes, low byte first, and then the bytes
 * themselves, and reads such a block back into a BW_READSTREAM rewound to its start.
 */
#include "fxhost/base/BwFramed.h"

#include <cstdint>
#include <vector>

namespace fxhost {

bool BwWriteFramed(platform::IStream* stream, const BW_WRITESTREAM& bytes)
{
    if (!stream || bytes.Size() > INT32_MAX)
        return false;
    const auto n = static_cast<uint32_t>(bytes.Size());
    // A size of 300 goes out as 2C 01 00 00.
    const uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 24)};
    uint32_t written = 0;
    if (stream->Write(len, 4, &written) != S_OK || written != 4)
        return false;
    return stream->Write(bytes.Data(), n, &written) == S_OK && written == n;
}

bool BwReadFramed(platform::IStream* stream, BW_READSTREAM& out)
{
    if (!stream)
        return false;
    uint8_t len[4];
    uint32_t got = 0;
    if (stream->Read(len, 4, &got) != S_OK || got != 4)
        return false;
    const uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<uint32_t>(len[3]) << 24);
    uint64_t size = 0, pos = 0;
    // The seek by zero only asks for the position. pos > size has to be tested before the
    // subtraction, which is unsigned and would wrap to a huge remainder.
    if (n > INT32_MAX || stream->GetSize(&size) != S_OK ||
        stream->Seek(0, platform::SeekOrigin::Current, &pos) != S_OK || pos > size || n > size - pos)
        return false;
    std::vector<uint8_t> bytes(n);
    if (n && (stream->Read(bytes.data(), n, &got) != S_OK || got != n))
        return false;
    out.Open(bytes.data(), bytes.size());
    return true;
}

} // namespace fxhost
