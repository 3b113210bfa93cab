#pragma once
// A WAVE file read as CD audio: RIFF chunks are walked to find "fmt " and "data"
// wherever they are; anything but 16-bit 44.1 kHz stereo PCM is refused with a clear
// message. Sectors are 2352 bytes (588 frames); the last one is padded with silence.
// One object per reader thread.

#include <cstdint>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

class CWaveFile final {
public:
    static constexpr uint32_t kSectorBytes = 2352;

    // The 44-byte header of a 16-bit 44.1 kHz stereo WAVE of `dataBytes` audio bytes.
    [[nodiscard]] static std::array<uint8_t, 44> CdHeader(uint32_t dataBytes) noexcept;

    // Opens and checks the file. False with error set when it is not usable.
    [[nodiscard]] bool Open(const std::string& path, std::string& error);
    // Audio bytes in the data chunk, and whole sectors they fill (rounded up).
    [[nodiscard]] uint64_t DataBytes() const noexcept { return m_dataBytes; }
    [[nodiscard]] uint32_t Sectors() const noexcept
    {
        return static_cast<uint32_t>((m_dataBytes + kSectorBytes - 1) / kSectorBytes);
    }
    [[nodiscard]] uint64_t DataOffset() const noexcept { return m_dataOffset; }
    // Reads the next sector into out (2352 bytes); false at the end or on a read error.
    [[nodiscard]] bool ReadSector(uint8_t* out);
    // Back to the first sector.
    [[nodiscard]] bool Rewind();

private:
    struct Closer {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> m_file;
    uint64_t m_dataOffset = 0;
    uint64_t m_dataBytes = 0;
    uint64_t m_read = 0;
};
