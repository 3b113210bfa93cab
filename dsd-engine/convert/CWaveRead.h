#pragma once
// CWaveRead: the sound data of a RIFF WAVE file of integer PCM, its header checked by
// the shared sound-file parser (a take cut off by a crash is recovered from the file's
// length). Open leaves the file at the first byte of the "data" chunk; Read then reads
// on from there, past the chunk's end if asked.

#include "dsd-engine/io/CRiffRead.h"

#include <cstdint>
#include <memory>

// The start of a "fmt " chunk, little-endian as stored (18 bytes, no padding).
#pragma pack(push, 1)
struct SWaveFormatEx {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(SWaveFormatEx) == 18);

class CWaveRead {
public:
    CWaveRead();
    virtual ~CWaveRead();
    CWaveRead(const CWaveRead&) = delete;
    CWaveRead& operator=(const CWaveRead&) = delete;

    // False (and closed) on an empty name, an unreadable file, or a header the shared
    // parser refuses (not PCM WAVE, no channels, rate 0, an unknown width, no data).
    bool Open(const char* name);
    // True only when all `count` bytes were read.
    bool Read(void* buffer, long count);
    bool Close();

    [[nodiscard]] bool IsOpen() const noexcept { return m_bOpen; }
    [[nodiscard]] long GetDataSize() const noexcept { return m_lDataSize; }
    [[nodiscard]] const SWaveFormatEx& GetFormat() const noexcept { return m_format; }
    [[nodiscard]] long GetBytesRead() const noexcept { return m_lBytesRead; }

private:
    bool Fail();

    std::unique_ptr<CRiffRead> m_file;
    long m_lDataSize = 0;
    SWaveFormatEx m_format{};
    long m_lBytesRead = 0;
    bool m_bOpen = false;
};
