#include "dsd-engine/io/CPCMFileWrite.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

void PutLe(unsigned char* p, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

int16_t ToSample(float x) noexcept
{
    const float v = x * 32767.0f;
    if (!(v > -32768.0f)) // also NaN
        return std::isnan(v) ? int16_t{0} : int16_t{-32768};
    if (v >= 32767.0f)
        return 32767;
    return static_cast<int16_t>(v); // truncated toward zero
}

} // namespace

CPCMFileWrite::~CPCMFileWrite()
{
    if (m_bOpen)
        Close();
    m_ring.Free();
    if (m_file.IsOpen())
        (void)m_file.Close();
}

bool CPCMFileWrite::CreateFile()
{
    if (!m_file.Open(m_name.c_str(), CFileWrapper::eAccessWrite))
        return false;
    unsigned char h[kHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    PutLe(h + 16, 16, 4);
    PutLe(h + 20, 1, 2);
    PutLe(h + 22, static_cast<uint32_t>(m_channels), 2);
    PutLe(h + 24, 44100, 4);
    PutLe(h + 28, 176400, 4);
    PutLe(h + 32, static_cast<uint32_t>(m_channels * 2), 2);
    PutLe(h + 34, 16, 2);
    std::copy_n("data", 4, h + 36);
    if (!m_file.Write(h, kHeaderBytes)) {
        (void)m_file.Close();
        return false;
    }
    return true;
}

bool CPCMFileWrite::Open(const char* name, long channels, bool preRecord)
{
    if (m_bOpen)
        Close();
    if (name == nullptr || channels < 1 || channels > 8)
        return false;
    m_channels = channels;
    m_bPreRecord = preRecord;
    m_name = name;
    m_bFailed = false;
    m_dataBytes = m_riffSize = 0;
    m_framesQueued = 0;
    m_rewound = 0;
    if (!preRecord && !CreateFile())
        return false;
    m_block.reset(new (std::nothrow) int16_t[static_cast<size_t>(channels * kBlockFrames)]);
    m_ring.Create(kRingSamples, 1, 1, preRecord);
    if (!m_block || !m_ring.IsAllocated()) {
        if (m_file.IsOpen())
            (void)m_file.Close();
        return false;
    }
    m_bOpen = true;
    return true;
}

void CPCMFileWrite::Write(const float* const* planes, long frames)
{
    if (!m_bOpen || planes == nullptr)
        return;
    for (long f = 0; f < frames; ++f)
        for (long c = 0; c < m_channels; ++c) {
            const int16_t s = ToSample(planes[c][f]);
            (void)m_ring.Write(&s, 1);
        }
    m_framesQueued += std::max(frames, 0L);
    if (!m_bPreRecord)
        WriteBlocks(false);
}

void CPCMFileWrite::WriteSamples(long samples)
{
    const uint32_t bytes = static_cast<uint32_t>(samples) * 2;
    uint32_t written = 0;
    if (!m_bFailed && m_file.IsOpen()) {
        if (!m_file.Write(m_block.get(), bytes, &written))
            m_bFailed = true;
        m_dataBytes += written;
    }
}

void CPCMFileWrite::WriteBlocks(bool all)
{
    const long block = m_channels * kBlockFrames;
    while (m_ring.Read(m_block.get(), block))
        WriteSamples(block);
    if (!all)
        return;
    for (long rest = m_ring.GetDataSize(); rest > 0; rest = m_ring.GetDataSize()) {
        const long n = std::min(rest, block);
        if (!m_ring.Read(m_block.get(), n))
            break;
        WriteSamples(n);
    }
}

bool CPCMFileWrite::Trigger(long offset)
{
    if (!m_bOpen || !m_bPreRecord || offset > 0)
        return false;
    if (!CreateFile())
        return false;
    const int64_t reach = std::min<int64_t>({-static_cast<int64_t>(offset), m_framesQueued,
                                             (kRingSamples - 1) / m_channels});
    m_ring.RewindRead(static_cast<long>(reach * m_channels));
    m_rewound = reach;
    m_bPreRecord = false;
    WriteBlocks(false);
    return true;
}

void CPCMFileWrite::Close()
{
    if (m_bOpen && !m_bPreRecord && m_file.IsOpen()) {
        WriteBlocks(true);
        m_riffSize = m_dataBytes + 36;
        unsigned char v[4];
        PutLe(v, static_cast<uint32_t>(std::min<int64_t>(m_riffSize, 0xFFFFFFFF)), 4);
        bool ok = m_file.Seek(4, CFileWrapper::eSeekBegin) == 4 && m_file.Write(v, 4);
        PutLe(v, static_cast<uint32_t>(std::min<int64_t>(m_dataBytes, 0xFFFFFFFF)), 4);
        ok = ok && m_file.Seek(40, CFileWrapper::eSeekBegin) == 40 && m_file.Write(v, 4);
        if (!m_file.Close() || !ok)
            m_bFailed = true;
    }
    m_block.reset();
    m_ring.Clear();
    m_bOpen = false;
    m_bPreRecord = false;
}
