/*
 * Builds the DSF header byte by byte in little-endian order, whatever the host's own order. A new
 * file's fmt values come from one function and are laid out by the other, which adds the sizes
 * that depend on the sound data.
 */
#include "dsd-engine/io/DsfFormat.h"

#include <cstring>

namespace {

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

SDSDHeader MakeDsfFmt(uint32_t channels) noexcept
{
    SDSDHeader h{};
    // The size counts the whole chunk: 4 id bytes and the 48-byte body.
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
    // The body starts at its size field, behind the id at 28. These values are written even for a
    // placeholder.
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
    // Unlike in DSDIFF, the chunk's own 12 header bytes count.
    PutLe64(p + 84, placeholder ? 0 : 12 + dataBytes);
    return b;
}
