#include "model/soundfiles/CWaveRead.h"

#include <algorithm>
#include <cstring>

namespace {

uint16_t Le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) noexcept
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

bool CWaveRead::Open(const std::string& path)
{
    if (m_open)
        Close();
    m_format = {};
    if (path.empty() || !m_file.Open(path, CFileWrapper::kAccessRead))
        return false;
    const int64_t fileSize = m_file.Size();
    uint8_t b[18];
    bool haveFormat = false;
    bool haveData = false;
    if (m_file.Read(b, 12) != 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) {
        m_file.Close();
        return false;
    }
    const int64_t formEnd = std::min<int64_t>(fileSize, 8 + static_cast<int64_t>(Le32(b + 4)));
    int64_t pos = 12;
    while (!(haveFormat && haveData) && pos + 8 <= formEnd) {
        if (m_file.Seek(pos, CFileWrapper::kBegin) != pos || m_file.Read(b, 8) != 8)
            break;
        const uint32_t size = Le32(b + 4);
        if (std::memcmp(b, "fmt ", 4) == 0 && !haveFormat) {
            const uint32_t n = std::min<uint32_t>(size, 18);
            uint8_t f[18] = {};
            if (n < 16 || m_file.Read(f, n) != n)
                break;
            m_format = {Le16(f), Le16(f + 2), Le32(f + 4), Le32(f + 8), Le16(f + 12), Le16(f + 14),
                        n >= 18 ? Le16(f + 16) : uint16_t{0}};
            haveFormat = true;
        } else if (std::memcmp(b, "data", 4) == 0 && !haveData) {
            m_dataStart = pos + 8;
            m_dataSize = static_cast<uint32_t>(std::min<int64_t>(size, std::max<int64_t>(0, fileSize - m_dataStart)));
            haveData = true;
        }
        pos += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    const unsigned bits = m_format.bitsPerSample;
    if (!haveFormat || !haveData || m_format.channels == 0 ||
        !(bits == 8 || bits == 16 || bits == 24 || bits == 32) || m_file.Seek(m_dataStart, CFileWrapper::kBegin) < 0) {
        m_file.Close();
        return false;
    }
    m_frames = m_dataSize / m_format.channels / (bits / 8);
    m_position = 0;
    m_open = true;
    return true;
}

uint32_t CWaveRead::Read(void* buffer, uint32_t bytes)
{
    if (!m_open)
        return 0;
    const uint32_t n = m_file.Read(buffer, std::min(bytes, m_dataSize - m_position));
    m_position += n;
    return n;
}

bool CWaveRead::Seek(uint32_t offset)
{
    if (!m_open || offset >= m_dataSize)
        return false;
    if (m_file.Seek(m_dataStart + offset, CFileWrapper::kBegin) < 0)
        return false;
    m_position = offset;
    return true;
}

bool CWaveRead::Close()
{
    if (!m_open)
        return false;
    m_open = false;
    m_position = 0;
    return m_file.Close();
}
