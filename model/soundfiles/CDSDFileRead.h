#pragma once
// Header description of DSD files for the sound model: DSF ("DSD ") or DSDIFF ("FRM8"),
// parsed and checked by the shared sound-file parser (stereo, uncompressed 2.8224 MHz
// one-bit files only; takes cut off by a crash recovered from the file's length). The
// audio itself is read by the DSD engine.

#include "model/soundfiles/CFileWrapper.h"

#include <cstdint>
#include <string>

// The DSD engine has file classes of the same names; this namespace keeps the
// two apart in programs that link both, while callers keep the plain names.
inline namespace mtsound {

class CDSDFileRead final {
public:
    enum Kind { kDsf = 0, kDsdiff = 1 };

    CDSDFileRead() = default;

    // Opens and parses the header; false (file closed) when it does not open or the
    // header is refused. The block counts are kept for the engine's streaming buffers.
    bool Open(const std::string& path, int blockCount, int secondBlockCount);
    // False when not open; else closes and clears the parse state.
    bool Close();

    [[nodiscard]] bool IsOpen() const noexcept { return m_open; }
    [[nodiscard]] int GetKind() const noexcept { return m_kind; }
    [[nodiscard]] uint32_t GetFormatVersion() const noexcept { return m_version; }
    [[nodiscard]] uint32_t GetChannels() const noexcept { return m_channels; }
    [[nodiscard]] uint32_t GetSampleRate() const noexcept { return m_sampleRate; }
    [[nodiscard]] uint32_t GetBitsPerSample() const noexcept { return m_bits; }
    [[nodiscard]] uint64_t GetSampleCount() const noexcept { return m_sampleCount; }
    [[nodiscard]] uint32_t GetBlockSize() const noexcept { return m_blockSize; }
    [[nodiscard]] uint64_t GetDataBytes() const noexcept { return m_dataBytes; }
    [[nodiscard]] uint64_t GetDataChunkSize() const noexcept { return m_dataChunkSize; }

private:
    void ResetValues() noexcept;

    CFileWrapper m_file;
    bool m_open = false;
    int m_kind = kDsf;
    int m_blockCount = 0;
    int m_secondBlockCount = 0;
    uint32_t m_version = 0;
    uint32_t m_channels = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bits = 0;
    uint64_t m_sampleCount = 0;
    uint32_t m_blockSize = 0;
    uint64_t m_dataBytes = 0;
    uint64_t m_dataChunkSize = 0;
};

} // namespace mtsound
