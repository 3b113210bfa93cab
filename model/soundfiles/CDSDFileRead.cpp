#include "model/soundfiles/CDSDFileRead.h"

#include <cstring>

namespace {

constexpr uint32_t kDsd64Rate = 2822400;

uint32_t Le32(const uint8_t* p) noexcept
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) noexcept { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
uint32_t Be32(const uint8_t* p) noexcept
{
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

} // namespace

void CDSDFileRead::ResetValues() noexcept
{
    m_version = m_channels = m_sampleRate = m_bits = m_blockSize = 0;
    m_sampleCount = m_dataBytes = m_dataChunkSize = 0;
}

bool CDSDFileRead::Open(const std::string& path, int blockCount, int secondBlockCount)
{
    if (m_open)
        Close();
    ResetValues();
    m_file.SetMode(false, false);
    if (!m_file.Open(path, CFileWrapper::kAccessRead))
        return false;
    m_blockCount = blockCount;
    m_secondBlockCount = secondBlockCount;
    bool ok = false;
    char magic[4];
    if (m_file.Seek(0, CFileWrapper::kBegin) == 0 && m_file.Read(magic, 4) == 4) {
        if (std::memcmp(magic, "DSD ", 4) == 0) {
            m_kind = kDsf;
            ok = ParseDsf();
        } else if (std::memcmp(magic, "FRM8", 4) == 0) {
            m_kind = kDsdiff;
            m_file.SetMode(true, true);
            ok = ParseDsdiff();
        }
    }
    if (!ok) {
        m_file.Close();
        ResetValues();
        return false;
    }
    m_open = true;
    return true;
}

bool CDSDFileRead::Close()
{
    if (!m_open)
        return false;
    m_file.Close();
    m_file.ClearChunks();
    m_open = false;
    ResetValues();
    return true;
}

bool CDSDFileRead::ParseDsf()
{
    uint8_t b[48];
    if (m_file.Seek(28, CFileWrapper::kBegin) != 28 || m_file.Read(b, 4) != 4 || std::memcmp(b, "fmt ", 4) != 0)
        return false;
    if (m_file.Read(b, 48) != 48)
        return false;
    // Offsets below are relative to byte 32 of the file.
    if (Le64(b) != 52 || Le32(b + 12) != 0 || Le32(b + 20) != 2 || Le32(b + 24) != kDsd64Rate ||
        Le32(b + 28) != 1 || Le32(b + 40) != 4096)
        return false;
    m_version = Le32(b + 8);
    m_channels = Le32(b + 20);
    m_sampleRate = Le32(b + 24);
    m_bits = Le32(b + 28);
    m_sampleCount = Le64(b + 32);
    m_blockSize = Le32(b + 40);
    m_dataBytes = static_cast<uint64_t>(static_cast<int64_t>(m_sampleCount) / 8 * 2);
    uint8_t d[12];
    if (m_file.Read(d, 12) != 12 || std::memcmp(d, "data", 4) != 0 || Le64(d + 4) < 12)
        return false;
    m_dataChunkSize = Le64(d + 4) - 12;
    return true;
}

bool CDSDFileRead::ParseDsdiff()
{
    uint8_t b[4];
    if (!m_file.FindChunk("FRM8", true) || m_file.Read(b, 4) != 4 || std::memcmp(b, "DSD ", 4) != 0)
        return false;
    if (!m_file.FindChunk("FVER", false) || m_file.Read(b, 4) != 4)
        return false;
    m_version = Be32(b);
    m_file.Ascend();
    if (!m_file.FindChunk("PROP", false) || m_file.Read(b, 4) != 4 || std::memcmp(b, "SND ", 4) != 0)
        return false;
    if (m_file.FindChunk("FS  ", false)) {
        if (m_file.Read(b, 4) != 4)
            return false;
        m_sampleRate = Be32(b);
        m_bits = 1;
        m_blockSize = 1;
        if (m_sampleRate != kDsd64Rate)
            return false;
        m_file.Ascend();
    }
    if (m_file.FindChunk("CHNL", false)) {
        if (m_file.Read(b, 2) != 2)
            return false;
        m_channels = static_cast<uint32_t>((b[0] << 8) | b[1]);
        if (m_channels != 2)
            return false;
        m_file.Ascend();
    }
    if (m_file.FindChunk("CMPR", false)) {
        if (m_file.Read(b, 4) != 4 || std::memcmp(b, "DSD ", 4) != 0)
            return false;
        m_file.Ascend();
    }
    m_file.Ascend(); // past the end of "PROP"
    if (!m_file.FindChunk("DSD ", false))
        return false;
    m_dataBytes = m_file.GetChunkSize();
    if (m_channels != 0)
        m_sampleCount = m_dataBytes / m_channels * 8;
    return true;
}
