/*
 * Turns a WAVE file into a run of 2352-byte CD sectors, and builds the header for audio going the
 * other way. Open walks the chunks, notes where the audio starts and how many of its bytes count,
 * and ends through Rewind at the first sample. ReadSector carries on from there. m_read counts the
 * bytes already handed out, so it and the file position have to change together.
 */
#include "disc-writer/CWaveFile.h"

#include <cstring>

namespace {

uint32_t Le32(const uint8_t* p) noexcept
{
    // The top byte is widened to unsigned before the shift, since as a promoted int it would
    // overflow from 0x80 up.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) noexcept
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void PutLe32(uint8_t* p, uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

std::array<uint8_t, 44> CWaveFile::CdHeader(uint32_t dataBytes) noexcept
{
    std::array<uint8_t, 44> h = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                 16,  0,   0,   0,   1, 0, 2, 0, 0,   0,   0,   0,   0,   0,   0,   0,
                                 4,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36: one sector of 2352 audio
    // bytes gives 2388.
    PutLe32(h.data() + 4, 36 + dataBytes);
    PutLe32(h.data() + 24, 44100);
    PutLe32(h.data() + 28, 44100 * 4);
    PutLe32(h.data() + 40, dataBytes);
    return h;
}

bool CWaveFile::Open(const std::string& path, std::string& error)
{
    m_file.reset(std::fopen(path.c_str(), "rb"));
    m_dataBytes = m_dataOffset = m_read = 0;
    if (!m_file) {
        error = "cannot open the file";
        return false;
    }
    uint8_t header[12];
    if (std::fread(header, 1, 12, m_file.get()) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        m_file.reset();
        return false;
    }
    bool haveFormat = false, haveData = false;
    uint64_t pos = 12;
    uint8_t chunk[8];
    // Stops once both chunks are known, in whichever order they come.
    while (!(haveFormat && haveData) && std::fread(chunk, 1, 8, m_file.get()) == 8) {
        const uint32_t size = Le32(chunk + 4);
        pos += 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, m_file.get()) != 16) {
                error = "the format chunk is too short";
                m_file.reset();
                return false;
            }
            const uint16_t tag = Le16(fmt);
            if ((tag != 1 && tag != 0xFFFE) || Le16(fmt + 2) != 2 || Le32(fmt + 4) != 44100 || Le16(fmt + 14) != 16) {
                error = "only 16-bit 44.1 kHz stereo PCM can go on an audio CD";
                m_file.reset();
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            m_dataOffset = pos;
            m_dataBytes = size;
            haveData = true;
        }
        // Chunks are padded to an even length that their size does not count, so 5 bytes take up
        // 6. The seek is absolute, so it does not matter how much of the chunk was read above.
        pos += size + (size & 1);
        if (std::fseek(m_file.get(), static_cast<long>(pos), SEEK_SET) != 0)
            break;
    }
    if (!haveFormat || !haveData) {
        error = haveFormat ? "no data chunk" : "no format chunk";
        m_file.reset();
        return false;
    }
    // A data chunk that claims more than the file holds is cut to what is there.
    if (std::fseek(m_file.get(), 0, SEEK_END) == 0) {
        // With audio at offset 44 in a file of 10047 bytes, a claimed size of 4000000000 becomes
        // 10003, and the frame rounding below makes that 10000.
        const long end = std::ftell(m_file.get());
        if (end >= 0 && m_dataOffset + m_dataBytes > static_cast<uint64_t>(end))
            m_dataBytes = static_cast<uint64_t>(end) - std::min<uint64_t>(m_dataOffset, static_cast<uint64_t>(end));
    }
    m_dataBytes -= m_dataBytes % 4; // whole stereo frames only
    return Rewind();
}

bool CWaveFile::Rewind()
{
    m_read = 0;
    return m_file && std::fseek(m_file.get(), static_cast<long>(m_dataOffset), SEEK_SET) == 0;
}

bool CWaveFile::ReadSector(uint8_t* out)
{
    if (!m_file || m_read >= m_dataBytes)
        return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kSectorBytes, m_dataBytes - m_read));
    if (std::fread(out, 1, want, m_file.get()) != want)
        return false;
    // 10000 audio bytes fill four sectors and 592 bytes of a fifth, which gets 1760 zero bytes.
    if (want < kSectorBytes)
        std::memset(out + want, 0, kSectorBytes - want);
    m_read += want;
    return true;
}
