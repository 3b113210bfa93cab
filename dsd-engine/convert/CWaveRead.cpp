#include "dsd-engine/convert/CWaveRead.h"

#include <algorithm>
#include <climits>
#include <cstring>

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
    char form[4] = {};
    if (!m_file->FindChunk("RIFF", true) || m_file->Read(form, 4) != 4 || std::memcmp(form, "WAVE", 4) != 0)
        return Fail();
    if (!m_file->FindChunk("fmt ", false))
        return Fail();
    const auto want = static_cast<uint32_t>(std::min<int64_t>(m_file->GetChunks().back().size, sizeof m_format));
    m_format = SWaveFormatEx{};
    if (m_file->Read(&m_format, want) != want)
        return Fail();
    if (!m_file->Ascend() || !m_file->FindChunk("data", false))
        return Fail();
    m_bOpen = true;
    m_lDataSize = static_cast<long>(std::min<int64_t>(m_file->GetChunks().back().size, LONG_MAX));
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
