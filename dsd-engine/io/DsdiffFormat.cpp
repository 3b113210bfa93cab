/*
 * Builds the fixed DSDIFF header in one zeroed array, each chunk at a constant offset. The sizes
 * are constants tied to those offsets, so a change to one chunk shifts everything after it.
 */
#include "dsd-engine/io/DsdiffFormat.h"

#include <cstring>

namespace {

void PutBe(unsigned char* p, uint64_t v, int bytes) noexcept
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

} // namespace

std::array<unsigned char, kDsdiffHeaderBytes> BuildDsdiffHeader(uint64_t leadIn, uint64_t dataBytes,
                                                               bool placeholder) noexcept
{
    std::array<unsigned char, kDsdiffHeaderBytes> b{};
    unsigned char* p = b.data();
    auto chunk = [&](int at, const char* id, uint64_t size) {
        std::memcpy(p + at, id, 4);
        PutBe(p + at + 4, size, 8);
    };
    // A chunk's size leaves out its own 12 header bytes: 130 - 12 = 118.
    chunk(0, "FRM8", placeholder ? 0 : 118 + leadIn + dataBytes);
    std::memcpy(p + 12, "DSD ", 4);
    chunk(16, "FVER", 4);
    PutBe(p + 28, 0x01040000, 4);
    // 4 for the type, then FS 16, CHNL 22 and CMPR 32, headers included.
    chunk(32, "PROP", 74);
    std::memcpy(p + 44, "SND ", 4);
    chunk(48, "FS  ", 4);
    PutBe(p + 60, kDsd64Rate, 4);
    chunk(64, "CHNL", 10);
    PutBe(p + 76, 2, 2);
    std::memcpy(p + 78, "SLFT", 4);
    std::memcpy(p + 82, "SRGT", 4);
    // 4 + 1 length byte + 14 characters + 1 zero byte.
    chunk(86, "CMPR", 20);
    std::memcpy(p + 98, "DSD ", 4);
    p[102] = 14;
    std::memcpy(p + 103, "not compressed", 14);
    p[117] = 0;
    chunk(118, "DSD ", placeholder ? 0 : leadIn + dataBytes);
    return b;
}
