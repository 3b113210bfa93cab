/*
 * Opens a WAVE file, lets the shared parser find its layout and then hands out the sound bytes in
 * sequence. Open must succeed before Read does anything. Once the file object exists, a failed
 * step in Open goes through Fail, which closes and drops it, so no half-opened file remains.
 */
#include "dsd-engine/convert/CWaveRead.h"

#include "dsd-engine/io/DsdFormat.h"
#include "platform/soundformat/SoundFormat.h"

#include <algorithm>
#include <climits>

CWaveRead::CWaveRead() = default;

CWaveRead::~CWaveRead()
{
    if (m_file)
        m_file->Close();
}

bool CWaveRead::Fail()
{
    if (m_file)
        m_file->Close();
    m_file.reset();
    return false;
}

bool CWaveRead::Open(const char* name)
{
    if (m_bOpen)
        Close();
    m_lDataSize = 0;
    if (name == nullptr || *name == '\0')
        return false;
    m_file = std::make_unique<CRiffRead>();
    if (!m_file->Open(name, CFileWrapper::eAccessRead))
        return Fail();
    // The shared parser checks the header; this class only keeps what it found.
    CFileByteSource source(*m_file);
    platform::soundformat::WaveLayout layout;
    if (platform::soundformat::ReadWaveLayout(source, layout) != platform::soundformat::eWaveOk)
        return Fail();
    m_format = SWaveFormatEx{layout.formatTag,     layout.channels,      layout.sampleRate, layout.bytesPerSecond,
                             layout.blockAlign,    layout.bitsPerSample, layout.extraSize};
    // The header was parsed through this same file object, so its position must be set before Read
    // can start at the first sound byte.
    if (m_file->Seek(layout.dataStart, CFileWrapper::eSeekBegin) != layout.dataStart)
        return Fail();
    m_bOpen = true;
    // Where long has 32 bits, a longer data chunk is reported as LONG_MAX instead of a wrapped
    // value.
    m_lDataSize = static_cast<long>(std::min<int64_t>(layout.dataSize, LONG_MAX));
    return true;
}

bool CWaveRead::Read(void* buffer, long count)
{
    if (!m_bOpen || !m_file || count < 0)
        return false;
    const auto got = m_file->Read(buffer, static_cast<uint32_t>(std::min<long>(count, UINT32_MAX)));
    m_lBytesRead += static_cast<long>(got);
    return static_cast<long>(got) == count;
}

bool CWaveRead::Close()
{
    if (!m_bOpen)
        return false;
    const bool closed = m_file && m_file->Close();
    m_file.reset();
    if (!closed)
        return false;
    m_bOpen = false;
    return true;
}
