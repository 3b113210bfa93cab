#pragma once
// The header of a PCM WAVE file as the model sees it, parsed and checked by the shared
// sound-file parser (integer PCM, format tag 1 or extensible PCM; chunks in any order,
// odd sizes padded; no channels, rate 0 or a width other than 8, 16, 24 or 32 bits
// refused; a take cut off by a crash recovered from the file's length), and built as
// the 44-byte header the program writes at the head of every WAVE file it creates.

#include "model/soundfiles/CFileWrapper.h"

#include <cstdint>

struct WaveHeader {
    uint32_t riffSize = 0;
    uint32_t formatSize = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t factSize = 0;
    uint32_t factSamples = 0;
    uint32_t dataSize = 0;
};

class CWavePcmHandler final {
public:
    static constexpr uint32_t kNoRiffSizeCheck = 1;
    static constexpr uint32_t kHeaderLength = platform::soundformat::kWaveHeaderBytes;
    // The largest data size a header can state: the RIFF size (data + 36) is 32 bits.
    static constexpr uint64_t kMaxDataSize = platform::soundformat::kWaveMaxDataSize;

    explicit CWavePcmHandler(uint32_t flags = 0) noexcept : m_flags(flags) {}
    void SetFlags(uint32_t flags) noexcept { m_flags = flags; }

    // Seeks to the file start and reads the header; true when it is accepted, with the
    // position of the first data byte in dataOffset. A refused header leaves `header`
    // partly filled: do not use it.
    bool Parse(CFileWrapper& file, WaveHeader& header, int64_t& dataOffset) const;
    // Fills the 44-byte PCM header and sets length to 44.
    static void BuildHeader(uint8_t* header, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels,
                            uint32_t dataSize, uint32_t& length) noexcept;

private:
    uint32_t m_flags;
};
