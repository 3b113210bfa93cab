#include "model/soundfiles/CWavePcmHandler.h"

#include <cstring>

namespace {

uint16_t Le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) noexcept
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) noexcept
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// The sub-format of an extensible format chunk that stands for integer PCM: the
// format tag 1 followed by the fixed tail of the media sub-type identifiers.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool ValidLayout(const WaveHeader& h) noexcept
{
    const unsigned bits = h.bitsPerSample;
    return h.channels != 0 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

} // namespace

bool CWavePcmHandler::Parse(CFileWrapper& file, WaveHeader& h, int64_t& dataOffset) const
{
    if (file.Seek(0, CFileWrapper::kBegin) != 0)
        return false;
    uint8_t b[40];
    if (file.Read(b, 24) != 24)
        return false;
    if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0 || std::memcmp(b + 12, "fmt ", 4) != 0)
        return false;
    h.riffSize = Le32(b + 4);
    const int64_t fileSize = file.Size();
    if ((m_flags & kNoRiffSizeCheck) == 0 && static_cast<int64_t>(h.riffSize) != fileSize - 8)
        return false;
    h.formatSize = Le32(b + 16);
    if (h.formatSize < 16)
        return false;
    h.formatTag = Le16(b + 20);
    if (h.formatTag != 1 && h.formatTag != 0xFFFE)
        return false;
    h.channels = Le16(b + 22);
    if (file.Read(b, 12) != 12)
        return false;
    h.sampleRate = Le32(b);
    h.bytesPerSecond = Le32(b + 4);
    h.blockAlign = Le16(b + 8);
    h.bitsPerSample = Le16(b + 10);
    if (!ValidLayout(h))
        return false;
    const uint32_t rest = h.formatSize - 16;
    if (h.formatTag == 0xFFFE) {
        // cbSize, valid bits, channel mask, then the sub-format.
        if (rest < 24 || file.Read(b, 24) != 24 || std::memcmp(b + 8, kPcmSubFormat, 16) != 0)
            return false;
        if (file.Seek(static_cast<int64_t>(rest - 24) + (h.formatSize & 1), CFileWrapper::kCurrent) < 0)
            return false;
    } else if (file.Seek(static_cast<int64_t>(rest) + (h.formatSize & 1), CFileWrapper::kCurrent) < 0) {
        return false;
    }
    for (;;) {
        if (file.Read(b, 8) != 8)
            return false;
        const uint32_t size = Le32(b + 4);
        if (std::memcmp(b, "data", 4) == 0) {
            dataOffset = file.Tell();
            if (dataOffset < 0)
                return false;
            const int64_t available = fileSize - dataOffset;
            h.dataSize = static_cast<int64_t>(size) > available ? static_cast<uint32_t>(available) : size;
            return true;
        }
        int64_t skip = static_cast<int64_t>(size) + (size & 1);
        if (std::memcmp(b, "fact", 4) == 0 && size >= 4) {
            if (file.Read(b + 8, 4) != 4)
                return false;
            h.factSize = size;
            h.factSamples = Le32(b + 8);
            skip -= 4;
        }
        const int64_t pos = file.Tell();
        if (pos < 0 || pos + skip > fileSize || file.Seek(skip, CFileWrapper::kCurrent) < 0)
            return false;
    }
}

void CWavePcmHandler::BuildHeader(uint8_t* p, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels,
                                  uint32_t dataSize, uint32_t& length) noexcept
{
    const uint32_t blockAlign = static_cast<uint32_t>(bitsPerSample) * channels / 8;
    std::memcpy(p, "RIFF", 4);
    Put32(p + 4, dataSize + 36);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    Put32(p + 16, 16);
    Put16(p + 20, 1);
    Put16(p + 22, channels);
    Put32(p + 24, sampleRate);
    Put32(p + 28, sampleRate * blockAlign);
    Put16(p + 32, blockAlign);
    Put16(p + 34, bitsPerSample);
    std::memcpy(p + 36, "data", 4);
    Put32(p + 40, dataSize);
    length = kHeaderLength;
}
