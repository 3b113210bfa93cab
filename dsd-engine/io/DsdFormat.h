#pragma once
// Shared pieces of the two DSD container formats: what the reader learns about an
// opened file, why it refused one, and the DSDIFF bit order.

#include "dsd-engine/io/SDSDHeader.h"

#include <cstdint>

class CRiffRead;

// Why a file was refused when opened for reading; eDsdOpenOk when it was accepted.
enum EDsdOpenError : int32_t {
    eDsdOpenOk = 0,
    eDsdOpenCannotOpen,      // the file does not open
    eDsdOpenUnknownFormat,   // first four bytes are neither "DSD " nor "FRM8"
    eDsdOpenTruncated,       // shorter than its fixed header
    eDsdOpenBadFmtChunk,     // DSF: no "fmt " chunk of size 52 at offset 28
    eDsdOpenUnsupported,     // not raw 1-bit stereo DSD64 with 4096-byte blocks
    eDsdOpenBadDataChunk,    // DSF: no "data" chunk at 80, or an impossible size/count
    eDsdOpenNoForm,          // DSDIFF: no FRM8 form of type "DSD "
    eDsdOpenNoVersion,       // DSDIFF: no complete FVER chunk
    eDsdOpenNoProperties,    // DSDIFF: no PROP chunk of type "SND "
    eDsdOpenIncompleteProperties, // DSDIFF: FS, CHNL or CMPR missing or cut short
    eDsdOpenCompressed,      // DSDIFF: compressed ("DST " or any type but "DSD ")
    eDsdOpenNoSoundData,     // DSDIFF: no "DSD " sound data chunk
};

// What the reader records about an accepted file.
struct SDsdFileLayout {
    SDSDHeader header{};
    int64_t dataSize = 0;    // bytes of real sound data of all channels
    int64_t payloadSize = 0; // DSF: bytes of the data chunk after its header, zero fill included
    int64_t dataStart = 0;   // file position of the first sound data byte
    bool dsdiff = false;
};

inline constexpr uint32_t kDsd64Rate = 2822400;
inline constexpr int64_t kDsfHeaderBytes = 92;
inline constexpr int64_t kDsfBlockBytes = 4096;
inline constexpr int64_t kDsdiffHeaderBytes = 130;
inline constexpr int64_t kDsdiffLeadInBytes = 1918;
inline constexpr uint32_t kDsdFileChannels = 2;

// A byte with its bit order reversed: the DSDIFF form of an engine byte and back.
[[nodiscard]] constexpr unsigned char ReverseBits(unsigned char b) noexcept
{
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Reads and checks an open file of either format (by its first four bytes).
[[nodiscard]] EDsdOpenError ReadDsdFileLayout(CRiffRead& file, SDsdFileLayout& layout);
