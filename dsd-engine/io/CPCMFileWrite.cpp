/*
 * Turns float planes into interleaved 16-bit samples and writes them as a WAVE file. Write
 * converts into one shared ring, WriteBlocks takes blocks out of it through m_block, and
 * WriteSamples writes them and counts the whole frames in m_dataBytes, from which PatchSizes fills
 * the two size fields. In pre-record nothing leaves the ring until Trigger has created the file.
 * Close writes the rest, and only then are the sizes final.
 */
#include "dsd-engine/io/CPCMFileWrite.h"

#include "platform/soundformat/SoundFormat.h"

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
    // The range is checked before the cast, as casting a float beyond the int16_t range is
    // undefined. 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383.5, cut to 16383.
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
    const auto h = platform::soundformat::BuildWaveHeader(44100, 16, static_cast<uint16_t>(m_channels), 0);
    if (!m_file.Write(h.data(), kHeaderBytes)) {
        (void)m_file.Close();
        return false;
    }
    m_patchedBytes = 0;
    return true;
}

bool CPCMFileWrite::PatchSizes()
{
    // The sizes of what reached the file, so a take cut off by a crash stays readable.
    const int64_t end = m_file.Tell();
    unsigned char v[4];
    // The RIFF size leaves out the 8 bytes up to and including itself, so it counts 44 - 8 = 36
    // header bytes plus the data. Both sizes stop at the largest 32-bit value.
    PutLe(v, static_cast<uint32_t>(std::min<int64_t>(m_dataBytes + 36, 0xFFFFFFFF)), 4);
    bool ok = end >= 0 && m_file.Seek(platform::soundformat::kWaveRiffSizeOffset, CFileWrapper::eSeekBegin) == 4 &&
              m_file.Write(v, 4);
    PutLe(v, static_cast<uint32_t>(std::min<int64_t>(m_dataBytes, 0xFFFFFFFF)), 4);
    ok = ok && m_file.Seek(platform::soundformat::kWaveDataSizeOffset, CFileWrapper::eSeekBegin) == 40 &&
         m_file.Write(v, 4);
    // Sample data continues at the old end. An earlier failure skips this step; WriteSamples then
    // has m_bFailed set, which stops further data writes.
    ok = ok && m_file.Seek(end, CFileWrapper::eSeekBegin) == end;
    m_patchedBytes = m_dataBytes;
    return ok;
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

// Writes samples already in m_block, or drops them after an earlier failure. For stereo a size
// patch is due after 44100 * 2 * 2 = 176400 bytes, reached with the 22nd block of 8192 bytes.
void CPCMFileWrite::WriteSamples(long samples)
{
    const uint32_t bytes = static_cast<uint32_t>(samples) * 2;
    uint32_t written = 0;
    if (!m_bFailed && m_file.IsOpen()) {
        const bool ok = m_file.Write(m_block.get(), bytes, &written);
        // Only whole frames count; a failed write leaves the header describing them.
        m_dataBytes += written - written % static_cast<uint32_t>(2 * m_channels);
        if (!ok) {
            m_bFailed = true;
            (void)PatchSizes();
            (void)m_file.Truncate(kHeaderBytes + m_dataBytes);
        } else if (m_dataBytes - m_patchedBytes >= kPatchSeconds * 44100 * 2 * m_channels && !PatchSizes()) {
            m_bFailed = true;
        }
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
        // Leaves the loop on a refused read, because the remaining count might then never fall.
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
    // Counting in whole frames keeps the channels in step after the rewind. In stereo with 200000
    // frames queued, an offset of -100000 is cut to 163839 / 2 = 81919 frames.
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
        const bool ok = PatchSizes();
        if (!m_file.Close() || !ok)
            m_bFailed = true;
    }
    m_block.reset();
    m_ring.Clear();
    m_bOpen = false;
    m_bPreRecord = false;
}
