#include "dsd-engine/io/DsfFormat.h"

#include "dsd-engine/io/CRiffRead.h"

#include <cstring>

namespace {

uint32_t Le32(const unsigned char* p) noexcept
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t Le64(const unsigned char* p) noexcept
{
    return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32;
}
void PutLe32(unsigned char* p, uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutLe64(unsigned char* p, uint64_t v) noexcept
{
    PutLe32(p, static_cast<uint32_t>(v));
    PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

} // namespace

EDsdOpenError ReadDsfLayout(CRiffRead& file, SDsdFileLayout& layout)
{
    unsigned char b[kDsfHeaderBytes];
    if (file.Seek(0, CFileWrapper::eSeekBegin) != 0 || file.Read(b, sizeof b) != sizeof b)
        return eDsdOpenTruncated;
    if (std::memcmp(b + 28, "fmt ", 4) != 0 || Le64(b + 32) != 52)
        return eDsdOpenBadFmtChunk;
    SDSDHeader& h = layout.header;
    const unsigned char* f = b + 32;
    h.l64ChunkSize = Le64(f);
    h.lFormatVersion = Le32(f + 8);
    h.lFormatID = Le32(f + 12);
    h.lChannelType = Le32(f + 16);
    h.lChannelNum = Le32(f + 20);
    h.lSamplingFrequency = Le32(f + 24);
    h.lBitsPerSample = Le32(f + 28);
    h.l64SampleCount = Le64(f + 32);
    h.lBlockSizePerChannel = Le32(f + 40);
    h.lReserved = Le32(f + 44);
    if (h.lFormatID != 0 || h.lChannelNum != kDsdFileChannels || h.lSamplingFrequency != kDsd64Rate ||
        h.lBitsPerSample != 1 || h.lBlockSizePerChannel != kDsfBlockBytes)
        return eDsdOpenUnsupported;
    if (std::memcmp(b + 80, "data", 4) != 0)
        return eDsdOpenBadDataChunk;

    const int64_t length = file.GetLength();
    if (length < kDsfHeaderBytes)
        return eDsdOpenTruncated;
    const int64_t available = length - kDsfHeaderBytes;
    const int64_t channels = h.lChannelNum;
    const int64_t groupBytes = channels * kDsfBlockBytes;
    const uint64_t chunk = Le64(b + 84);
    if (chunk != 0 && chunk < 12)
        return eDsdOpenBadDataChunk;

    // A header left with zero or oversized sizes (a recording that never closed)
    // is recovered from the whole block groups the file holds.
    const bool recovered = chunk == 0 || chunk - 12 > static_cast<uint64_t>(available);
    const int64_t payload = recovered ? available / groupBytes * groupBytes : static_cast<int64_t>(chunk - 12);
    const uint64_t maxCount = static_cast<uint64_t>(payload / channels) * 8;
    if (h.l64SampleCount > maxCount) {
        // A stated data chunk that cannot hold its own sample count is no crash
        // remnant but a damaged or crafted file.
        if (!recovered)
            return eDsdOpenBadDataChunk;
        h.l64SampleCount = maxCount;
    } else if (h.l64SampleCount == 0 && recovered) {
        h.l64SampleCount = maxCount;
    }
    layout.payloadSize = payload;
    layout.dataSize = static_cast<int64_t>(h.l64SampleCount / 8) * channels;
    layout.dataStart = kDsfHeaderBytes;
    layout.dsdiff = false;
    return eDsdOpenOk;
}

SDSDHeader MakeDsfFmt(uint32_t channels) noexcept
{
    SDSDHeader h{};
    h.l64ChunkSize = 52;
    h.lFormatVersion = 1;
    h.lFormatID = 0;
    h.lChannelType = 2;
    h.lChannelNum = channels;
    h.lSamplingFrequency = kDsd64Rate;
    h.lBitsPerSample = 1;
    h.l64SampleCount = 0;
    h.lBlockSizePerChannel = kDsfBlockBytes;
    h.lReserved = 0;
    return h;
}

std::array<unsigned char, kDsfHeaderBytes> BuildDsfHeader(const SDSDHeader& fmt, uint64_t dataBytes,
                                                          bool placeholder) noexcept
{
    std::array<unsigned char, kDsfHeaderBytes> b{};
    unsigned char* p = b.data();
    std::memcpy(p, "DSD ", 4);
    PutLe64(p + 4, placeholder ? 0 : 28);
    PutLe64(p + 12, placeholder ? 0 : kDsfHeaderBytes + dataBytes);
    PutLe64(p + 20, 0);
    std::memcpy(p + 28, "fmt ", 4);
    unsigned char* f = p + 32;
    PutLe64(f, fmt.l64ChunkSize);
    PutLe32(f + 8, fmt.lFormatVersion);
    PutLe32(f + 12, fmt.lFormatID);
    PutLe32(f + 16, fmt.lChannelType);
    PutLe32(f + 20, fmt.lChannelNum);
    PutLe32(f + 24, fmt.lSamplingFrequency);
    PutLe32(f + 28, fmt.lBitsPerSample);
    PutLe64(f + 32, fmt.l64SampleCount);
    PutLe32(f + 40, fmt.lBlockSizePerChannel);
    PutLe32(f + 44, fmt.lReserved);
    std::memcpy(p + 80, "data", 4);
    PutLe64(p + 84, placeholder ? 0 : 12 + dataBytes);
    return b;
}
