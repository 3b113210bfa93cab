/*
 * Reads the data bytes of a WAVE file in sequence. Opening parses the header and puts the file at
 * the data start; from there m_position counts bytes in step with the file pointer, so a read
 * needs no seek of its own.
 */
#include "model/soundfiles/CWaveRead.h"

#include <algorithm>
#include <cstring>

bool CWaveRead::Open(const std::string& path)
{
    if (m_open)
        Close();
    m_format = {};
    if (path.empty() || !m_file.Open(path, CFileWrapper::kAccessRead))
        return false;
    SoundFileSource source(m_file);
    platform::soundformat::WaveLayout w;
    if (platform::soundformat::ReadWaveLayout(source, w) != platform::soundformat::eWaveOk ||
        m_file.Seek(w.dataStart, CFileWrapper::kBegin) != w.dataStart) {
        m_file.Close();
        return false;
    }
    m_format = {w.formatTag, w.channels, w.sampleRate, w.bytesPerSecond, w.blockAlign, w.bitsPerSample, w.extraSize};
    m_dataStart = w.dataStart;
    m_dataSize = static_cast<uint32_t>(std::min<int64_t>(w.dataSize, 0xFFFFFFFF));
    // Whole frames only: 1003 bytes at 4 per frame give 250.
    m_frames = m_dataSize / w.blockAlign;
    m_position = 0;
    m_open = true;
    return true;
}

uint32_t CWaveRead::Read(void* buffer, uint32_t bytes)
{
    if (!m_open)
        return 0;
    // m_position stays within m_dataSize, so the subtraction does not wrap: at 900 of 1000 bytes,
    // a request for 200 asks for 100.
    const uint32_t n = m_file.Read(buffer, std::min(bytes, m_dataSize - m_position));
    m_position += n;
    return n;
}

bool CWaveRead::Seek(uint32_t offset)
{
    // The end itself is refused, so with empty data even offset 0 fails.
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
