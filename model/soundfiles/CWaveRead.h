#pragma once
// Sequential reading of a WAVE file's samples: the header is checked by the shared
// sound-file parser; data bytes are read from a position within the data. One thread
// at a time.

#include "model/soundfiles/CFileWrapper.h"

#include <cstdint>
#include <string>

// The DSD engine has file classes of the same names; this namespace keeps the
// two apart in programs that link both, while callers keep the plain names.
inline namespace mtsound {

struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

class CWaveRead final {
public:
    // Closes an open file first; false for an empty path, a file that does not open,
    // or a header the shared parser refuses.
    bool Open(const std::string& path);
    // Bytes read (never past the data), 0 when not open.
    uint32_t Read(void* buffer, uint32_t bytes);
    // Moves to an offset within the data; false (position unchanged) when not open or
    // when the offset is not below the data size.
    bool Seek(uint32_t offset);
    bool Close();

    [[nodiscard]] const WaveFormat& GetFormat() const noexcept { return m_format; }
    [[nodiscard]] uint32_t GetDataSize() const noexcept { return m_dataSize; }
    [[nodiscard]] int64_t GetDataStart() const noexcept { return m_dataStart; }
    [[nodiscard]] uint32_t GetFrameCount() const noexcept { return m_frames; }
    [[nodiscard]] bool IsOpen() const noexcept { return m_open; }

private:
    CFileWrapper m_file;
    bool m_open = false;
    uint32_t m_dataSize = 0;
    int64_t m_dataStart = 0;
    WaveFormat m_format;
    uint32_t m_position = 0;
    uint32_t m_frames = 0;
};

} // namespace mtsound
