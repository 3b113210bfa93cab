/*
 * Streams DSD words from per-channel rings into a DSF or DSDIFF file whose header is rewritten as
 * the take grows. Open sets up the take, Take feeds the rings, Drain moves ring words into
 * m_output in the file's layout, and Flush writes that buffer and counts what arrived. PatchHeader
 * turns those counters into header sizes. SetFormat has to come before Open; after a pending open,
 * Drain does nothing until Trigger has created the file. Finish ends the take and resets the
 * format.
 */
#include "dsd-engine/io/CDSDFileWrite.h"

#include "dsd-engine/chain/CProcessUnit.h"
#include "dsd-engine/io/DsdFormat.h"
#include "dsd-engine/io/DsdiffFormat.h"
#include "dsd-engine/io/DsfFormat.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 256> MakeReverseTable()
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<size_t>(i)] = ReverseBits(static_cast<unsigned char>(i));
    return t;
}
constexpr std::array<unsigned char, 256> kReverse = MakeReverseTable();
// Already in file bit order, because the lead-in is written directly and not through kReverse:
// 0x69 is 01101001, which reversed is 10010110, or 0x96.
constexpr unsigned char kDsdiffIdleByte = ReverseBits(0x69);
constexpr uint64_t kBytesPerSecondPerChannel = kDsd64Rate / 8;

} // namespace

CDSDFileWrite::~CDSDFileWrite()
{
    if (m_bOpen)
        (void)Finish();
}

bool CDSDFileWrite::SetFormat(bool dsdiff, bool leadIn)
{
    if (m_bOpen)
        return false;
    m_bDSDIFF = dsdiff;
    m_bLeadIn = leadIn;
    return true;
}

bool CDSDFileWrite::Open(const char* path, int32_t channels, bool pending)
{
    if (m_bOpen || path == nullptr || channels < 1 || channels > static_cast<int32_t>(m_rings.size()))
        return false;
    m_path = path;
    m_channels = channels;
    m_bPending = pending;
    m_bFailed = false;
    m_bCreated = false;
    m_dataBytes = m_patchedBytes = 0;
    m_capturedWords = 0;
    m_rewoundWords = 0;
    m_fmt = MakeDsfFmt(static_cast<uint32_t>(channels));
    // CreateFile already writes a header from m_channels, m_fmt and the counters, so these are set
    // first. A failure here leaves m_bOpen false, and Open can be called again.
    if (!pending && !CreateFile())
        return false;
    for (int c = 0; c < static_cast<int>(m_rings.size()); ++c) {
        if (c < channels)
            m_rings[static_cast<size_t>(c)].Create(kRingWords, kBlockWords, kBlockWords, pending);
        else
            m_rings[static_cast<size_t>(c)].Free();
    }
    const size_t groupBytes = static_cast<size_t>(channels) * kBlockWords * 4;
    m_staging = std::make_unique_for_overwrite<unsigned char[]>(groupBytes);
    m_output = std::make_unique_for_overwrite<unsigned char[]>(kFlushGroups * groupBytes);
    m_outputUsed = 0;
    m_bOpen = true;
    return true;
}

bool CDSDFileWrite::CreateFile()
{
    if (!m_file.Open(m_path.c_str(), CFileWrapper::eAccessWrite))
        return false;
    bool ok = PatchHeader(true);
    if (ok && m_bDSDIFF && m_bLeadIn) {
        std::array<unsigned char, kDsdiffLeadInBytes> leadIn;
        leadIn.fill(kDsdiffIdleByte);
        ok = m_file.Write(leadIn.data(), static_cast<uint32_t>(leadIn.size()));
    }
    if (!ok) {
        (void)m_file.Close();
        return false;
    }
    m_bCreated = true;
    return true;
}

bool CDSDFileWrite::PatchHeader(bool provisional)
{
    const int64_t end = m_file.Tell();
    if (end < 0 || m_file.Seek(0, CFileWrapper::eSeekBegin) != 0)
        return false;
    const uint64_t leadIn = (m_bDSDIFF && m_bLeadIn) ? kDsdiffLeadInBytes : 0;
    // Between two patches a take writes at most one patch interval and one gathered
    // output buffer; twice the interval and the buffer lie past any cut-off point.
    const uint64_t patchBytes = kPatchSeconds * kBytesPerSecondPerChannel * static_cast<uint64_t>(m_channels);
    // Stereo DSD64 at 2822400 bits a second per channel makes patchBytes 5 * 352800 * 2 = 3528000,
    // so a provisional header states 2 * 3528000 + 131072 = 7187072 bytes more than m_dataBytes.
    const uint64_t stated =
        provisional ? m_dataBytes + 2 * patchBytes + kFlushGroups * GroupBytes() : m_dataBytes;
    bool ok = false;
    if (m_bDSDIFF) {
        const auto header = BuildDsdiffHeader(leadIn, stated, false);
        ok = m_file.Write(header.data(), static_cast<uint32_t>(header.size()));
    } else {
        SDSDHeader fmt = m_fmt;
        // Bytes per channel times eight bits. The exact header keeps the count from Flush instead,
        // which leaves out the padding of the last group.
        if (provisional)
            fmt.l64SampleCount = stated / static_cast<uint64_t>(std::max(m_channels, 1)) * 8;
        const auto header = BuildDsfHeader(fmt, stated, false);
        ok = m_file.Write(header.data(), static_cast<uint32_t>(header.size()));
    }
    // A new file continues right behind its header.
    if (end > 0 && m_file.Seek(end, CFileWrapper::eSeekBegin) != end)
        ok = false;
    m_patchedBytes = m_dataBytes;
    return ok;
}

size_t CDSDFileWrite::GroupBytes() const noexcept
{
    return static_cast<size_t>(m_channels) * kBlockWords * 4;
}

void CDSDFileWrite::Flush()
{
    if (m_outputUsed == 0)
        return;
    uint32_t written = 0;
    const uint32_t bytes = static_cast<uint32_t>(m_outputUsed);
    // After an earlier failure the write is skipped, written stays 0 and the gathered bytes are
    // dropped uncounted.
    const bool ok = !m_bFailed && m_file.Write(m_output.get(), bytes, &written);
    if (!ok)
        m_bFailed = true;
    if (m_bDSDIFF) {
        const uint32_t frame = 4 * static_cast<uint32_t>(m_channels);
        // A frame is one 32-bit word per channel. If 100 bytes of a stereo take went out, that is
        // 12 frames of 8 bytes: 96 data bytes and 384 samples per channel.
        const uint32_t frames = written / frame;
        m_dataBytes += uint64_t{frames} * frame;
        m_fmt.l64SampleCount += uint64_t{frames} * 32;
    } else {
        // Only whole groups count; the last gathered group may hold fewer words.
        const size_t group = GroupBytes();
        const size_t gathered = m_outputUsed / group;
        const size_t groups = written / group;
        m_dataBytes += groups * group;
        m_fmt.l64SampleCount += uint64_t{32} * kBlockWords * groups;
        // The data size includes the padding, the sample count does not. Three gathered groups
        // whose last holds 1000 words give 3 * 32768 - 32 * 24 = 97536 samples. Nothing is
        // subtracted when that last group was not completely written.
        if (groups == gathered && groups > 0)
            m_fmt.l64SampleCount -= uint64_t{32} * static_cast<uint64_t>(kBlockWords - m_lastGroupWords);
    }
    m_outputUsed = 0;
    // A failed write (a full disk) leaves a header that describes what did reach the
    // file, FRM8 and sound chunk sizes included, whatever happens afterwards.
    if (!ok) {
        (void)PatchHeader(false);
        // Cutting here removes the bytes of an incomplete frame or group, so the file ends where
        // the stated data ends.
        const int64_t header = m_bDSDIFF ? kDsdiffHeaderBytes + ((m_bLeadIn) ? kDsdiffLeadInBytes : 0) : kDsfHeaderBytes;
        (void)m_file.Truncate(header + static_cast<int64_t>(m_dataBytes));
    }
}

void CDSDFileWrite::Take(const unsigned char* const* planes, size_t byteOffset, long words)
{
    if (!m_bOpen || words <= 0)
        return;
    for (int c = 0; c < m_channels; ++c)
        (void)m_rings[static_cast<size_t>(c)].Write(reinterpret_cast<const int32_t*>(planes[c] + byteOffset), words);
    if (m_bPending)
        m_capturedWords += words;
}

void CDSDFileWrite::Drain()
{
    if (!m_bOpen || m_bPending || !m_bCreated)
        return;
    if (m_bDSDIFF)
        DrainDsdiff();
    else
        DrainDsf(false);
    const uint64_t patchBytes = kPatchSeconds * kBytesPerSecondPerChannel * static_cast<uint64_t>(m_channels);
    // Gathered bytes count towards the interval too. A stereo DSF take at 3528000 bytes per
    // interval gets there with group 431, as 431 * 8192 = 3530752.
    if (!m_bFailed && m_dataBytes + m_outputUsed - m_patchedBytes >= patchBytes) {
        Flush();
        // A DSF reader stops at the stated data chunk; a DSDIFF reader walks on to the
        // next chunk, so a DSDIFF stays provisional until its end.
        if (!PatchHeader(m_bDSDIFF))
            m_bFailed = true;
    }
}

void CDSDFileWrite::DrainDsf(bool final)
{
    const size_t blockBytes = kBlockWords * 4;
    const size_t group = GroupBytes();
    for (;;) {
        const long available = m_rings[0].GetDataSize();
        // Channel 0 sets the pace. Before the end only full blocks leave the rings, since a short
        // group is padded and so has to be the last; the final call also takes the rest.
        const long words = final ? std::min(available, kBlockWords) : (available >= kBlockWords ? kBlockWords : 0);
        if (words <= 0)
            return;
        if (m_outputUsed + group > kFlushGroups * group)
            Flush();
        unsigned char* out = m_output.get() + m_outputUsed;
        for (int c = 0; c < m_channels; ++c) {
            auto& ring = m_rings[static_cast<size_t>(c)];
            unsigned char* block = out + static_cast<size_t>(c) * blockBytes;
            const long n = std::min(words, ring.GetDataSize());
            (void)ring.Read(reinterpret_cast<int32_t*>(block), n);
            // A channel that fell short is silent up to the others; the last group
            // of the file is zero-filled after its real bytes.
            if (n < words)
                std::memset(block + 4 * n, kDsdIdleByte, static_cast<size_t>(4 * (words - n)));
            std::memset(block + 4 * words, 0, static_cast<size_t>(4 * (kBlockWords - words)));
        }
        m_outputUsed += group;
        m_lastGroupWords = words;
        if (words < kBlockWords)
            Flush(); // a partial group is always the file's last
    }
}

void CDSDFileWrite::DrainDsdiff()
{
    const size_t channels = static_cast<size_t>(m_channels);
    const size_t stride = kBlockWords * 4;
    for (;;) {
        // Interleaved frames need no block alignment, so any number of words up to 1024 is taken
        // and none wait for a full block.
        const long words = std::min(m_rings[0].GetDataSize(), kBlockWords);
        if (words <= 0)
            return;
        // Asks for a whole group's space even when fewer words follow, so the interleaving below
        // cannot run past m_output.
        if (m_outputUsed + GroupBytes() > kFlushGroups * GroupBytes())
            Flush();
        for (size_t c = 0; c < channels; ++c) {
            auto& ring = m_rings[c];
            unsigned char* staging = m_staging.get() + c * stride;
            const long n = std::min(words, ring.GetDataSize());
            (void)ring.Read(reinterpret_cast<int32_t*>(staging), n);
            if (n < words)
                std::memset(staging + 4 * n, kDsdIdleByte, static_cast<size_t>(4 * (words - n)));
        }
        unsigned char* out = m_output.get() + m_outputUsed;
        // Interleaves byte by byte: for stereo, byte 0 of channel 0, byte 0 of channel 1, then
        // byte 1 of channel 0. Idle bytes set above are reversed here too.
        for (size_t b = 0; b < static_cast<size_t>(words) * 4; ++b)
            for (size_t c = 0; c < channels; ++c)
                *out++ = kReverse[m_staging[c * stride + b]];
        m_outputUsed += static_cast<size_t>(words) * 4 * channels;
    }
}

bool CDSDFileWrite::Trigger(int64_t words)
{
    if (!m_bOpen || !m_bPending)
        return false;
    // If creation fails the take stays pending with its rings untouched, so the trigger can be
    // tried again.
    if (!CreateFile())
        return false;
    // Whole packet samples (two words each), so the file starts at a position the
    // recorder can name.
    const int64_t kept = std::min<int64_t>(m_capturedWords, kRingWords - 1) & ~int64_t{1};
    // After 50000 captured words kept is 40958, so a request for 60000 rewinds 40958 words and a
    // negative one rewinds none.
    const long rewind = static_cast<long>(std::clamp<int64_t>(words, 0, kept));
    m_rewoundWords = rewind;
    for (int c = 0; c < m_channels; ++c)
        m_rings[static_cast<size_t>(c)].RewindRead(rewind);
    // Drain returns at once while this is set, so it has to be cleared first.
    m_bPending = false;
    Drain();
    Flush();
    return true;
}

bool CDSDFileWrite::Finish()
{
    bool ok = true;
    // A pending take that was never triggered has no file, so it skips this block and still
    // returns true.
    if (m_bOpen && m_bCreated) {
        if (!m_bDSDIFF)
            DrainDsf(true);
        else
            DrainDsdiff();
        Flush();
        ok = !m_bFailed;
        if (!PatchHeader(false))
            ok = false;
        if (!m_file.Close())
            ok = false;
    }
    m_staging.reset();
    m_output.reset();
    m_outputUsed = 0;
    m_bOpen = m_bCreated = m_bPending = false;
    // The next take is DSF again unless SetFormat is called before its Open.
    m_bDSDIFF = m_bLeadIn = false;
    return ok;
}
