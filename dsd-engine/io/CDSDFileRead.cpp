/*
 * Reads DSD sound from disk into per-channel rings, or straight into a caller's planes, and
 * delivers both file layouts as the same engine words. Open reads the layout and sizes the
 * buffers, SetPosition seeks and primes the rings, refills append from the current file position,
 * and TakeWords drains them. ReadWordsAt bypasses the rings and leaves them empty, so SetPosition
 * has to follow before ring reading resumes. Everything that moves the file position after Open
 * holds m_refillLock, while m_ringLock covers just the ring copies, so taking words does not wait
 * for the disk.
 */
#include "dsd-engine/io/CDSDFileRead.h"
#include "model/helpers/CScopedLock.h"

#include <algorithm>
#include <cstring>
#include <sys/uio.h>

namespace {

// DSDIFF stores the earliest bit of a byte as the most significant, the engine as the least
// significant. The table turns each byte round with one lookup, for example 0x01 into 0x80, and is
// built at compile time.
constexpr std::array<unsigned char, 256> MakeReverseTable()
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<size_t>(i)] = ReverseBits(static_cast<unsigned char>(i));
    return t;
}
constexpr std::array<unsigned char, 256> kReverse = MakeReverseTable();

} // namespace

int32_t CDSDFileRead::BlockCount() const noexcept
{
    // The larger of the two counts sizes the read buffer and the rings, so either kind of fill
    // fits. The floor of 1 keeps the sizes above zero when both counts are zero or negative.
    return std::max({m_primeBlocks, m_refillBlocks, 1});
}

EDsdOpenError CDSDFileRead::Open(const char* path, int32_t primeBlocks, int32_t refillBlocks)
{
    Close();
    if (!m_file.Open(path, CFileWrapper::eAccessRead))
        return eDsdOpenCannotOpen;
    m_primeBlocks = primeBlocks;
    m_refillBlocks = refillBlocks;
    m_bPrimed = false;
    const EDsdOpenError result = ReadDsdFileLayout(m_file, m_layout);
    if (result != eDsdOpenOk) {
        (void)m_file.Close();
        return result;
    }
    m_channels = static_cast<int32_t>(m_layout.header.lChannelNum);
    // With 512 blocks and two channels this is 512 * 4096 * 2 = 4 MiB. The buffers start
    // uninitialised, so code that reads them must stay within the bytes a file read really
    // returned.
    m_readBufferBytes = static_cast<size_t>(BlockCount()) * kDsfBlockBytes * static_cast<size_t>(m_channels);
    m_readBuffer = std::make_unique_for_overwrite<int32_t[]>(m_readBufferBytes / 4);
    m_staging = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(kWordsPerBlock) * static_cast<size_t>(m_channels));
    CreateRings();
    if (m_layout.dsdiff)
        (void)m_file.Seek(m_layout.dataStart, CFileWrapper::eSeekBegin);
    m_bOpen = true;
    return eDsdOpenOk;
}

void CDSDFileRead::Close()
{
    // Taking the refill lock first waits for a refill in progress, so the file and the buffers
    // cannot go while it uses them. The rings keep their storage, which CreateRings can reuse for
    // the next file.
    std::lock_guard refill(m_refillLock);
    CScopedLock rings(&m_ringLock);
    (void)m_file.Close();
    m_file.ClearChunks();
    m_readBuffer.reset();
    m_staging.reset();
    m_readBufferBytes = 0;
    m_bOpen = false;
    m_bPrimed = false;
    m_layout.dsdiff = false;
}

size_t CDSDFileRead::GetAllocatedBytes() const noexcept
{
    size_t bytes = m_readBufferBytes;
    if (m_staging)
        bytes += static_cast<size_t>(kWordsPerBlock) * 4 * static_cast<size_t>(m_channels);
    for (const auto& ring : m_rings)
        bytes += static_cast<size_t>(ring.GetCapacity()) * sizeof(int32_t);
    return bytes;
}

void CDSDFileRead::CreateRings()
{
    CScopedLock rings(&m_ringLock);
    const long m = BlockCount();
    for (int c = 0; c < static_cast<int>(m_rings.size()); ++c) {
        auto& ring = m_rings[static_cast<size_t>(c)];
        // Storage of the right size is kept: emptying is all a new position needs.
        if (c < m_channels && ring.GetCapacity() == m * 2048)
            ring.Clear();
        else if (c < m_channels)
            ring.Create(m * 2048, m * kWordsPerBlock, m * kWordsPerBlock);
        else
            ring.Free();
    }
}

bool CDSDFileRead::SetPosition(int64_t word)
{
    std::lock_guard refill(m_refillLock);
    if (!m_bOpen)
        return false;
    // Rings still primed at this very word need no disk access. TakeWords and ReadWordsAt clear
    // the flag, because after them the rings no longer begin at m_wordPosition.
    if (m_bPrimed && word == m_wordPosition)
        return true;
    // The old content goes before the range check, so a refused position leaves empty rings and
    // not sound from the previous place.
    m_bPrimed = false;
    CreateRings();
    const int64_t limit = m_layout.dataSize / 4 / m_channels;
    if (word < 0 || word > limit)
        return false;
    const uint64_t byteOffset = static_cast<uint64_t>(word) * 4;
    // A DSF file can only be entered at a block group, a DSDIFF file at any byte. For stereo word
    // 3000 (byte 12000), DSF gives block 2, target dataStart + 16384 and 952 words to skip; DSDIFF
    // gives target dataStart + 24000 and nothing to skip.
    const uint64_t blockSize = m_layout.dsdiff ? 1 : kDsfBlockBytes;
    const int64_t block = static_cast<int64_t>(byteOffset / blockSize);
    const long remainderWords = static_cast<long>(byteOffset % blockSize / 4);
    const int64_t target = m_layout.dataStart + block * m_channels * static_cast<int64_t>(blockSize);
    if (m_file.Seek(target, CFileWrapper::eSeekBegin) != target)
        return false;
    if (!FillLocked(m_primeBlocks > 0 ? m_primeBlocks : m_refillBlocks))
        return false;
    m_wordPosition = word;
    m_bPrimed = true;
    CScopedLock rings(&m_ringLock);
    // The fill began at the start of the block, so the words before the wanted one are dropped
    // from each ring alike.
    for (int c = 0; c < m_channels; ++c)
        m_rings[static_cast<size_t>(c)].Skip(remainderWords);
    return true;
}

bool CDSDFileRead::FillBuffer(int32_t blocks)
{
    std::lock_guard refill(m_refillLock);
    return FillLocked(blocks);
}

bool CDSDFileRead::RefillIfRoom()
{
    std::lock_guard refill(m_refillLock);
    // Check and refill share one hold of the lock, so no other refill can use up the room in
    // between. FillLocked is called directly because FillBuffer would lock the same non-recursive
    // mutex again.
    return NeedsRefill() && FillLocked(m_refillBlocks);
}

bool CDSDFileRead::NeedsRefill()
{
    CScopedLock rings(&m_ringLock);
    const auto& ring = m_rings[0];
    if (!m_bOpen || !ring.IsAllocated())
        return false;
    // The + 1 lets an exact fit count as room: 32 refill blocks need 32768 free words. Ring 0
    // stands for all channels, since fills and takes move the same number of words in each.
    return ring.GetDataSize() == 0 || ring.GetFreeSize() + 1 > static_cast<long>(m_refillBlocks) * kWordsPerBlock;
}

long CDSDFileRead::StoredWords()
{
    CScopedLock rings(&m_ringLock);
    return m_rings[0].GetDataSize();
}

bool CDSDFileRead::FillLocked(int32_t blocks)
{
    // The caller holds m_refillLock. That makes the free space measured below a lower bound: with
    // the ring lock released for the disk read, other threads can only take words out, not add
    // them.
    if (!m_bOpen || blocks <= 0)
        return false;
    long freeWords = 0;
    {
        CScopedLock rings(&m_ringLock);
        freeWords = m_rings[0].GetFreeSize();
        for (int c = 1; c < m_channels; ++c)
            freeWords = std::min(freeWords, m_rings[static_cast<size_t>(c)].GetFreeSize());
    }
    // Only whole blocks are read, limited by the read buffer and the fullest ring; 5000 free words
    // allow 4 blocks.
    blocks = static_cast<int32_t>(std::min<long>({blocks, BlockCount(), freeWords / kWordsPerBlock}));
    if (blocks <= 0)
        return false;
    return m_layout.dsdiff ? FillDsdiff(blocks) : FillDsf(blocks);
}

bool CDSDFileRead::FillDsf(int32_t blocks)
{
    const int64_t p = m_file.Tell();
    if (p < 0)
        return false;
    const int64_t offset = p - kDsfHeaderBytes;
    if (offset < 0 || offset >= m_layout.payloadSize)
        return false;
    const int64_t groupBytes = kDsfBlockBytes * m_channels;
    // The request covers whole block groups even at the end of the sound, because each channel's
    // last block is stored at full length. valid counts the real sound bytes, so the padding is
    // read but not passed on.
    const int64_t request = blocks * groupBytes;
    int64_t valid = std::min(request, m_layout.dataSize - offset);
    if (valid <= 0)
        return false;
    auto* buffer = reinterpret_cast<unsigned char*>(m_readBuffer.get());
    int64_t got = m_file.Read(buffer, static_cast<uint32_t>(request));
    if (got <= 0)
        return false;
    CScopedLock rings(&m_ringLock);
    for (int64_t group = 0; got > 0 && valid > 0; ++group) {
        // With 10000 valid stereo bytes left, the first group gives 4096 bytes per channel; the
        // remaining 1808 give 904 each, or 226 words.
        int64_t perChannel = valid < groupBytes ? valid / m_channels : kDsfBlockBytes;
        // A short read leaves the tail of the buffer stale: take only bytes read.
        if (got < groupBytes)
            perChannel = std::min(perChannel, std::max<int64_t>(0, got - (m_channels - 1) * kDsfBlockBytes));
        valid -= m_channels * perChannel;
        const long words = static_cast<long>(perChannel / 4);
        for (int c = 0; c < m_channels && words > 0; ++c) {
            const auto* block = reinterpret_cast<const int32_t*>(buffer + group * groupBytes + c * kDsfBlockBytes);
            (void)m_rings[static_cast<size_t>(c)].Write(block, words);
        }
        got -= groupBytes;
    }
    return true;
}

bool CDSDFileRead::FillDsdiff(int32_t blocks)
{
    const int64_t p = m_file.Tell();
    if (p < 0)
        return false;
    const int64_t offset = p - m_layout.dataStart;
    if (offset < 0 || offset >= m_layout.dataSize)
        return false;
    const int64_t request = std::min<int64_t>(blocks * kDsfBlockBytes * m_channels, m_layout.dataSize - offset);
    const auto* buffer = reinterpret_cast<const unsigned char*>(m_readBuffer.get());
    const uint32_t got = m_file.Read(m_readBuffer.get(), static_cast<uint32_t>(request));
    if (got == 0)
        return false;
    const size_t frameBytes = 4 * static_cast<size_t>(m_channels);
    // A frame is one word of every channel. An incomplete frame at the end is dropped: 8197 stereo
    // bytes make 1024 frames and 5 bytes over.
    size_t frames = got / frameBytes;
    auto* staging = reinterpret_cast<unsigned char*>(m_staging.get());
    const size_t channelStride = static_cast<size_t>(kWordsPerBlock) * 4;
    CScopedLock rings(&m_ringLock);
    while (frames > 0) {
        // The staging buffer holds one block per channel, so longer reads are sorted in runs of at
        // most 1024 frames.
        const size_t n = std::min<size_t>(frames, static_cast<size_t>(kWordsPerBlock));
        if (m_channels == 2) {
            // The common stereo case with fixed offsets: bytes alternate left, right.
            unsigned char* left = staging;
            unsigned char* right = staging + channelStride;
            for (size_t j = 0; j < 4 * n; ++j, buffer += 2) {
                left[j] = kReverse[buffer[0]];
                right[j] = kReverse[buffer[1]];
            }
        } else {
            for (size_t f = 0; f < n; ++f)
                for (size_t i = 0; i < 4; ++i)
                    for (size_t c = 0; c < static_cast<size_t>(m_channels); ++c)
                        staging[c * channelStride + 4 * f + i] = kReverse[*buffer++];
        }
        for (int c = 0; c < m_channels; ++c)
            (void)m_rings[static_cast<size_t>(c)].Write(m_staging.get() + static_cast<size_t>(c) * kWordsPerBlock,
                                                        static_cast<long>(n));
        frames -= n;
    }
    return true;
}

long CDSDFileRead::TakeWords(unsigned char* const* out, size_t byteOffset, long words)
{
    CScopedLock rings(&m_ringLock);
    long n = std::max(words, 0L);
    // The emptiest ring sets the count for all, which keeps the channels in step.
    for (int c = 0; c < m_channels; ++c)
        n = std::min(n, m_rings[static_cast<size_t>(c)].GetDataSize());
    if (n > 0) {
        for (int c = 0; c < m_channels; ++c)
            (void)m_rings[static_cast<size_t>(c)].Read(reinterpret_cast<int32_t*>(out[c] + byteOffset), n);
    }
    m_bPrimed = false;
    return n;
}

long CDSDFileRead::ReadWordsAt(int64_t word, long words, unsigned char* const* out)
{
    std::lock_guard refill(m_refillLock);
    if (!m_bOpen || m_channels <= 0)
        return -1;
    const int64_t limit = m_layout.dataSize / 4 / m_channels;
    if (word < 0 || word > limit)
        return -1;
    // The shared file position and staging buffer may change below. Clearing the flag makes the
    // next SetPosition seek and prime again, even for the same word.
    m_bPrimed = false;
    CreateRings();
    const long n = static_cast<long>(std::min<int64_t>(std::max(words, 0L), limit - word));
    if (n == 0)
        return 0;
    return m_layout.dsdiff ? ReadDsdiffWordsAt(word, n, out) : ReadDsfWordsAt(word, n, out);
}

// DSF: blocks of every channel in turn. One scatter read takes a run of blocks, each
// channel's part into its own plane; the parts of a block outside the span go to the
// staging block, so the read stays one contiguous stretch of the file.
long CDSDFileRead::ReadDsfWordsAt(int64_t word, long words, unsigned char* const* out)
{
    constexpr int64_t kBlockWords = kDsfBlockBytes / 4;
    constexpr int kMaxPieces = 256;
    iovec pieces[kMaxPieces];
    auto* skip = reinterpret_cast<unsigned char*>(m_staging.get());
    const int64_t end = word + words;
    const int64_t groupBytes = static_cast<int64_t>(kDsfBlockBytes) * m_channels;
    int64_t group = word / kBlockWords;
    long delivered = 0;
    while (group * kBlockWords < end) {
        // Pieces for as many whole groups as fit, from `group` on.
        int count = 0;
        const int64_t firstGroup = group;
        const int64_t from = std::max(word, group * kBlockWords) - group * kBlockWords;
        int64_t lastWord = word;
        // A group needs at most three pieces per channel: lead-in, sound and tail. Full stereo
        // groups use two pieces each, so one read takes up to 126 of them.
        while (group * kBlockWords < end && count + 3 * m_channels <= kMaxPieces) {
            const int64_t lo = std::max(word, group * kBlockWords) - group * kBlockWords;
            const int64_t hi = std::min(end, (group + 1) * kBlockWords) - group * kBlockWords;
            for (int c = 0; c < m_channels; ++c) {
                // Lead-in of this channel's block (only the first group of the span).
                if (lo > 0 && !(group == firstGroup && c == 0))
                    pieces[count++] = {skip, static_cast<size_t>(4 * lo)};
                // Stereo words 1000 to 1099 start at byte 4000 of the data. The pieces are 96
                // bytes left, 4000 skipped, 96 right, then from the next group 304 left, 3792
                // skipped and 304 right.
                pieces[count++] = {out[c] + 4 * (group * kBlockWords + lo - word), static_cast<size_t>(4 * (hi - lo))};
                // Tail of the block, unless the span ends with it.
                if (hi < kBlockWords && c + 1 < m_channels)
                    pieces[count++] = {skip, static_cast<size_t>(4 * (kBlockWords - hi))};
            }
            lastWord = group * kBlockWords + hi;
            ++group;
        }
        const int64_t start = m_layout.dataStart + firstGroup * groupBytes + 4 * from;
        size_t expected = 0;
        for (int i = 0; i < count; ++i)
            expected += pieces[i].iov_len;
        const int64_t got = m_file.ReadPiecesAt(start, pieces, count);
        if (got < 0)
            return delivered > 0 ? delivered : -1;
        if (static_cast<size_t>(got) < expected) {
            // A short file: the words every channel received in full.
            int64_t left = got;
            int64_t full = lastWord;
            // Walks the pieces in file order, with left as the bytes still unaccounted for; c
            // follows the channels because sound pieces come in channel order. If only 5000 bytes
            // of the example above arrive, the right channel's second piece at word 1024 gets
            // nothing, so 24 words count as complete.
            for (int i = 0, c = 0; i < count; ++i) {
                const auto len = static_cast<int64_t>(pieces[i].iov_len);
                if (pieces[i].iov_base != skip) {
                    const int64_t at = (static_cast<unsigned char*>(pieces[i].iov_base) - out[c]) / 4 + word;
                    if (left < len)
                        full = std::min(full, at + left / 4);
                    c = (c + 1) % m_channels;
                }
                left = std::max<int64_t>(0, left - len);
            }
            return static_cast<long>(full - word);
        }
        delivered = static_cast<long>(lastWord - word);
    }
    return delivered;
}

// DSDIFF: bytes of the channels interleaved, in reversed bit order; each read fills
// the read buffer and is sorted straight into the planes.
long CDSDFileRead::ReadDsdiffWordsAt(int64_t word, long words, unsigned char* const* out)
{
    const auto frameBytes = static_cast<int64_t>(4 * m_channels);
    const int64_t bufferWords = static_cast<int64_t>(m_readBufferBytes) / frameBytes;
    const auto* buffer = reinterpret_cast<const unsigned char*>(m_readBuffer.get());
    long delivered = 0;
    while (delivered < words) {
        const int64_t n = std::min<int64_t>(words - delivered, bufferWords);
        const int64_t at = m_layout.dataStart + (word + delivered) * frameBytes;
        if (m_file.Seek(at, CFileWrapper::eSeekBegin) != at)
            break;
        const uint32_t got = m_file.Read(m_readBuffer.get(), static_cast<uint32_t>(n * frameBytes));
        const int64_t whole = got / frameBytes;
        const unsigned char* b = buffer;
        for (int64_t j = 0; j < 4 * whole; ++j)
            for (int c = 0; c < m_channels; ++c)
                out[c][4 * delivered + j] = kReverse[*b++];
        delivered += static_cast<long>(whole);
        // A short read means the data ended early, so the loop stops with the whole frames
        // delivered so far.
        if (whole < n)
            break;
    }
    return delivered;
}
