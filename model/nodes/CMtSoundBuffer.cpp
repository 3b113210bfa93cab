/*
 * Passes sound between the caller and a worker thread through a ring of blocks. In play mode the
 * thread fills the block at the write index, and Process or MixBuffered empty the one at the read
 * index; in record mode WriteBuffered fills and the thread writes out. A block's free and ready
 * events hand it from one side to the other, and the caller keeps the block it stands on between
 * calls without waiting again. BeginProcess allocates the blocks and starts the thread; EndProcess
 * stops it and frees them. m_end with m_endIndex marks the last block.
 */
#include "model/nodes/CMtSoundBuffer.h"

#include "model/helpers/CScopedLock.h"
#include "model/nodes/MixKernels.h"

#include <algorithm>
#include <array>

namespace {

platform::ThreadPriority ToThreadPriority(int priority) noexcept
{
    if (priority >= 15)
        return platform::ThreadPriority::TimeCritical;
    if (priority >= 1)
        return platform::ThreadPriority::Highest;
    return platform::ThreadPriority::Normal;
}

// Waits for `event` or `stop`; true only when `event` released the wait.
bool WaitFor(platform::Event& event, platform::Event& stop) noexcept
{
    std::array<platform::Event*, 2> events{&event, &stop};
    return platform::WaitAny(events) == 0;
}

} // namespace

CMtSoundBuffer::CMtSoundBuffer(std::string name) : m_name(std::move(name)) {}

// A derived class whose FillBuffers uses its own members must stop the thread in its own
// destructor, since they are gone by the time this one runs.
CMtSoundBuffer::~CMtSoundBuffer()
{
    StopThread();
}

int CMtSoundBuffer::Next(int index) const noexcept
{
    const int next = index + 1;
    return next >= static_cast<int>(m_ring.size()) ? 0 : next;
}

HRESULT CMtSoundBuffer::Initialize(int channels, int blockCount, uint32_t blockFrames)
{
    if (channels <= 0 || channels > kMaxChannels || blockCount <= 0 || blockCount > kMaxBlockCount ||
        blockFrames == 0 || blockFrames > kMaxBlockFrames)
        return E_INVALIDARG;
    if (m_thread.Joinable())
        return E_UNEXPECTED;
    // The ring's shape is set here, its sample memory only while it plays or records
    // (BeginProcess to EndProcess): a project holds a ring for every segment, group, track
    // and the song, and only the few that sound at a time need their blocks.
    if (m_ring.size() == static_cast<size_t>(blockCount) && m_channels == channels && m_blockFrames == blockFrames) {
        ReleaseBlocks();
        ResetRing();
        return S_OK;
    }
    std::vector<std::unique_ptr<Block>> ring;
    ring.reserve(static_cast<size_t>(blockCount));
    for (int i = 0; i < blockCount; ++i)
        ring.push_back(std::make_unique<Block>());
    m_ring = std::move(ring);
    m_channels = channels;
    m_blockFrames = blockFrames;
    m_readIndex = 0;
    m_writeIndex = 0;
    m_readOffset = 0;
    m_writeOffset = 0;
    m_end = false;
    m_endIndex = -1;
    return S_OK;
}

HRESULT CMtSoundBuffer::GetBufferFormat(int* channels, int* blockCount, uint32_t* blockFrames)
{
    if (channels == nullptr || blockCount == nullptr || blockFrames == nullptr)
        return E_INVALIDARG;
    *channels = m_channels;
    *blockCount = static_cast<int>(m_ring.size());
    *blockFrames = m_blockFrames;
    return S_OK;
}

// Makes the blocks free and clears an earlier stop, which would otherwise end the next thread at
// its first wait.
void CMtSoundBuffer::ResetRing() noexcept
{
    m_stopEvent.Reset();
    for (auto& block : m_ring) {
        block->frames = 0;
        block->freeEvent.Set();
        block->readyEvent.Reset();
    }
    m_readIndex = 0;
    m_writeIndex = 0;
    m_readOffset = 0;
    m_writeOffset = 0;
    m_end = false;
    m_endIndex = -1;
    m_flushResult = S_OK;
}

HRESULT CMtSoundBuffer::StartBufferThread(bool record)
{
    // Set before the start: a thread that ends at once clears it, and setting it afterwards would
    // show a dead thread as alive.
    m_threadAlive = true;
    try {
        if (record)
            m_thread = platform::StartThread([this] { RecordThreadBody(); }, ToThreadPriority(m_recordPriority),
                                             "mt-record");
        else
            m_thread = platform::StartThread([this] { PlayThreadBody(); }, ToThreadPriority(m_playPriority),
                                             "mt-play");
    } catch (...) {
        m_threadAlive = false;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CMtSoundBuffer::BeginProcess()
{
    if (m_ring.empty())
        return E_UNEXPECTED;
    StopThread();
    for (auto& block : m_ring)
        if (FAILED(block->data.Allocate(m_channels, m_blockFrames))) { // zeroed in place when kept
            ReleaseBlocks();
            return E_OUTOFMEMORY;
        }
    ResetRing();
    // WriteBuffered waits for a free event only when it moves to another block, so the first one
    // is taken here; left set, it would let the writer back into block 0 before that is flushed.
    if (m_record) {
        m_ring[0]->freeEvent.Reset(); // the producer holds the block at the write index
        return StartBufferThread(true);
    }
    const HRESULT hr = StartBufferThread(false);
    if (FAILED(hr))
        return hr;
    // Takes the ready event of block 0, since Drain does not wait for the block it already stands
    // on. A first fill that fails also sets it, and the failure then shows up in Drain.
    if (!WaitFor(m_ring[0]->readyEvent, m_stopEvent)) {
        StopThread();
        return E_FAIL;
    }
    return S_OK;
}

void CMtSoundBuffer::StopThread() noexcept
{
    if (!m_thread.Joinable())
        return;
    if (m_record) {
        const int w = m_writeIndex;
        // The index goes in before the flag, because FlushBuffers reads the flag first and then
        // relies on the index.
        m_endIndex = w;
        m_end = true;
        // Ready before stop, so the thread writes the partly filled block before it leaves.
        if (w >= 0 && w < static_cast<int>(m_ring.size()))
            m_ring[static_cast<size_t>(w)]->readyEvent.Set();
        m_stopEvent.Set();
    } else {
        m_stopEvent.Set();
    }
    m_thread.Join();
    m_threadAlive = false;
}

// The result is read after the thread has ended, so in record mode it covers the last write and
// FitToSource.
HRESULT CMtSoundBuffer::EndProcess()
{
    StopThread();
    ReleaseBlocks();
    return m_record ? m_flushResult.load() : S_OK;
}

void CMtSoundBuffer::ReleaseBlocks() noexcept
{
    if (m_thread.Joinable())
        return;
    for (auto& block : m_ring) {
        block->frames = 0;
        (void)block->data.Allocate(0, 0); // frees the buffers
    }
}

void CMtSoundBuffer::PlayThreadBody() noexcept
{
    for (;;) {
        const int index = m_writeIndex;
        if (index < 0 || index >= static_cast<int>(m_ring.size()))
            break;
        // Noted before the waits: a different count afterwards means SkipBuffered moved the write
        // index and this index is stale.
        const uint32_t skips = m_skipCount;
        Block& waited = *m_ring[static_cast<size_t>(index)];
        if (m_ring.size() >= kBatchRing && !waited.freeEvent.IsSet()) {
            // The ring is full, and the consumer frees its blocks in ring order from this
            // one on: sleeping until half the ring is free lets one wake-up fill half the
            // ring while the consumer still holds the other half. Only this thread takes
            // free events in play mode, so handing the event straight back keeps it set.
            const size_t half = (static_cast<size_t>(index) + m_ring.size() / 2 - 1) % m_ring.size();
            // In a ring of 8 at index 2 this is block (2 + 4 - 1) % 8 = 5: once it is free, so are
            // 2 to 4.
            Block& last = *m_ring[half];
            if (!WaitFor(last.freeEvent, m_stopEvent))
                break;
            last.freeEvent.Set();
        }
        if (!WaitFor(waited.freeEvent, m_stopEvent))
            break;
        // Held over the whole fill, so SkipBuffered cannot clear a block while FillBuffers writes
        // it.
        CScopedLock fill(&m_fillLock);
        if (m_skipCount != skips) {
            // The ring was emptied meanwhile: every block but the read block is free again.
            waited.freeEvent.Set();
            continue;
        }
        Block& block = *m_ring[static_cast<size_t>(m_writeIndex)];
        const HRESULT hr = FillBuffers();
        CScopedLock ring(&m_ringLock);
        // The ready event is set on failure too, or a reader waiting for this block would not
        // learn of the end.
        if (FAILED(hr)) {
            m_endIndex = m_writeIndex.load();
            m_end = true;
            block.readyEvent.Set();
            break;
        }
        block.readyEvent.Set();
        m_writeIndex = Next(m_writeIndex);
    }
    m_threadAlive = false;
}

void CMtSoundBuffer::RecordThreadBody() noexcept
{
    (void)FlushBuffers();
    m_threadAlive = false;
}

// Writes blocks in ring order until the marked last one is written, a write fails or a stop comes.
// Errors go into m_flushResult for WriteBuffered and EndProcess, while the return value stays
// S_OK. FitToSource runs in each of these cases, and its error counts only if none is stored yet.
HRESULT CMtSoundBuffer::FlushBuffers()
{
    for (;;) {
        const int r = m_readIndex;
        if (r < 0 || r >= static_cast<int>(m_ring.size()))
            break;
        Block& block = *m_ring[static_cast<size_t>(r)];
        if (!WaitFor(block.readyEvent, m_stopEvent))
            break;
        const HRESULT hr = FlushBlock();
        CScopedLock ring(&m_ringLock);
        block.freeEvent.Set();
        if (FAILED(hr)) {
            // Recorded data could not be written: the producer must learn it at once.
            m_flushResult = hr;
            m_stopEvent.Set();
            break;
        }
        if (m_end && m_endIndex == r)
            break;
        m_readIndex = Next(r);
    }
    const HRESULT fit = FitToSource();
    if (FAILED(fit) && SUCCEEDED(m_flushResult.load()))
        m_flushResult = fit;
    return S_OK;
}

// Passes buffered frames to sink as place in the output, block, first frame in the block and
// count. With 1024 frames in the block, an offset of 1000 and 100 asked for, it gives 24, frees
// the block and takes 76 from the next. On failure *done may still count delivered frames.
template <typename Sink>
HRESULT CMtSoundBuffer::Drain(uint32_t frames, uint32_t* done, Sink&& sink)
{
    int r = m_readIndex;
    if (r < 0 || r >= static_cast<int>(m_ring.size()))
        return E_UNEXPECTED;
    Block* block = m_ring[static_cast<size_t>(r)].get();
    const uint32_t held = block->frames;
    if (held == 0)
        return E_FAIL;
    // Strictly less: a request that uses up the block exactly goes through the part below and
    // leaves the block held, to be freed by the next call.
    if (m_readOffset + frames < held) {
        if (!sink(0, block->data, m_readOffset, frames))
            return E_INVALIDARG;
        m_readOffset += frames;
        *done = frames;
        return S_OK;
    }
    if (m_readOffset > held)
        return E_FAIL;
    const uint32_t rest = held - m_readOffset;
    if (!sink(0, block->data, m_readOffset, rest))
        return E_INVALIDARG;
    m_readOffset = held;
    *done = rest;
    // After CheckFill, a block that was not full ends the read early instead of waiting for the
    // next.
    if (m_partialRead && held < m_blockFrames)
        return S_OK;
    while (*done < frames) {
        if (m_end && m_endIndex == r)
            return E_FAIL;
        {
            CScopedLock ring(&m_ringLock);
            block->frames = 0;
            block->freeEvent.Set();
            r = Next(r);
            m_readIndex = r;
            m_readOffset = 0;
        }
        block = m_ring[static_cast<size_t>(r)].get();
        if (!WaitFor(block->readyEvent, m_stopEvent))
            return E_FAIL;
        const uint32_t n = std::min<uint32_t>(block->frames, frames - *done);
        if (*done > 0 && n == 0)
            return S_OK;
        if (!sink(*done, block->data, 0, n))
            return E_INVALIDARG;
        m_readOffset += n;
        *done += n;
    }
    return S_OK;
}

HRESULT CMtSoundBuffer::Process(CMtSampleData* out, uint32_t frames, uint32_t* done)
{
    if (done != nullptr)
        *done = 0;
    if (m_record || out == nullptr || done == nullptr)
        return E_FAIL;
    return Drain(frames, done, [out](uint32_t at, const CMtSampleData& block, uint32_t from, uint32_t n) {
        return SUCCEEDED(out->CopyFrom(at, block, from, n));
    });
}

HRESULT CMtSoundBuffer::MixBuffered(CMtSampleData& out, uint32_t dstFrame, uint32_t frames, int channels,
                                    uint32_t* done)
{
    if (done != nullptr)
        *done = 0;
    if (m_record || done == nullptr)
        return E_FAIL;
    return Drain(frames, done,
                 [&out, dstFrame, channels](uint32_t at, const CMtSampleData& block, uint32_t from, uint32_t n) {
                     if (static_cast<uint64_t>(from) + n > block.GetCapacity())
                         return false;
                     // Frames that out cannot hold are taken from the ring and dropped.
                     if (static_cast<uint64_t>(dstFrame) + at + n > out.GetCapacity())
                         return true;
                     const int common = std::min({channels, out.GetChannelCount(), block.GetChannelCount()});
                     for (int c = 0; c < common; ++c)
                         mix::AddScaled(out.GetChannel(c, dstFrame + at), block.GetChannel(c, from), n, 1.0f);
                     return true;
                 });
}

// Returns 1 when the current and the next block cover the request with at least one frame left
// over: 512 held, offset 500 and 512 in the next allow 523 but not 524. It also switches Drain to
// short reads.
int CMtSoundBuffer::CheckFill(uint32_t frames)
{
    m_partialRead = true;
    const int r = m_readIndex;
    if (r < 0 || r >= static_cast<int>(m_ring.size()))
        return 0;
    const uint32_t held = m_ring[static_cast<size_t>(r)]->frames;
    if (m_readOffset + frames < held)
        return 1;
    Block& next = *m_ring[static_cast<size_t>(Next(r))];
    if (m_readOffset + frames < held + next.frames) {
        next.readyEvent.Set();
        return 1;
    }
    return 0;
}

// The mirror of Drain: a block that becomes exactly full stays with the writer until the next call
// or StopThread hands it over. An earlier flush error is returned before anything is copied.
HRESULT CMtSoundBuffer::WriteBuffered(CMtSampleData* in, uint32_t frames, uint32_t* done)
{
    if (done != nullptr)
        *done = 0;
    if (!m_record || in == nullptr || done == nullptr)
        return E_FAIL;
    if (FAILED(m_flushResult.load()))
        return m_flushResult;
    int w = m_writeIndex;
    if (w < 0 || w >= static_cast<int>(m_ring.size()))
        return E_UNEXPECTED;
    Block* block = m_ring[static_cast<size_t>(w)].get();
    if (m_writeOffset + frames < m_blockFrames) {
        if (FAILED(block->data.CopyFrom(m_writeOffset, *in, 0, frames)))
            return E_INVALIDARG;
        m_writeOffset += frames;
        block->frames += frames;
        *done = frames;
        return S_OK;
    }
    if (m_writeOffset > m_blockFrames)
        return E_FAIL;
    const uint32_t first = m_blockFrames - m_writeOffset;
    if (FAILED(block->data.CopyFrom(m_writeOffset, *in, 0, first)))
        return E_INVALIDARG;
    block->frames += first;
    m_writeOffset = m_blockFrames;
    *done = first;
    while (*done < frames) {
        {
            CScopedLock ring(&m_ringLock);
            block->readyEvent.Set();
            w = Next(w);
            m_writeIndex = w;
            m_writeOffset = 0;
        }
        block = m_ring[static_cast<size_t>(w)].get();
        // A failed flush sets the stop event, so the wait ends here and its error is passed on; a
        // plain stop gives E_FAIL.
        if (!WaitFor(block->freeEvent, m_stopEvent))
            return FAILED(m_flushResult.load()) ? m_flushResult.load() : E_FAIL;
        const uint32_t n = std::min(m_blockFrames, frames - *done);
        if (FAILED(block->data.CopyFrom(0, *in, *done, n)))
            return E_INVALIDARG;
        // Assigned, not added: the block still has the count from its last round, which
        // FlushBuffers does not clear.
        block->frames = n;
        m_writeOffset = n;
        *done += n;
    }
    return S_OK;
}

int CMtSoundBuffer::GetThreadState() const noexcept
{
    if (!m_threadAlive)
        return 0;
    return m_end ? 2 : 1;
}

// True once the reader stands on the last block, even while frames remain in it.
bool CMtSoundBuffer::IsExhausted() const noexcept
{
    return m_end && m_endIndex == m_readIndex;
}

void CMtSoundBuffer::SetThreadPriorities(int play, int record) noexcept
{
    m_playPriority = play;
    m_recordPriority = record;
}

// Drops what is buffered ahead of the reader. The locks are taken in the play thread's order, fill
// before ring; the reverse could deadlock.
HRESULT CMtSoundBuffer::SkipBuffered()
{
    CScopedLock fill(&m_fillLock);
    CScopedLock ring(&m_ringLock);
    const int r = m_readIndex;
    if (r < 0 || r >= static_cast<int>(m_ring.size()))
        return E_UNEXPECTED;
    // The read block keeps its count and is marked as read to the end, so Drain frees it and moves
    // on, where a count of 0 would make it fail.
    m_readOffset = m_ring[static_cast<size_t>(r)]->frames;
    for (int i = 0; i < static_cast<int>(m_ring.size()); ++i) {
        if (i == r)
            continue;
        Block& block = *m_ring[static_cast<size_t>(i)];
        block.frames = 0;
        // A leftover ready event would let the reader take the block before it is filled again.
        block.readyEvent.Reset();
        block.freeEvent.Set();
    }
    m_writeIndex = Next(r);
    ++m_skipCount;
    return S_OK;
}

CMtSoundBuffer::Block* CMtSoundBuffer::WriteBlock() noexcept
{
    const int w = m_writeIndex;
    return w >= 0 && w < static_cast<int>(m_ring.size()) ? m_ring[static_cast<size_t>(w)].get() : nullptr;
}

CMtSoundBuffer::Block* CMtSoundBuffer::ReadBlock() noexcept
{
    const int r = m_readIndex;
    return r >= 0 && r < static_cast<int>(m_ring.size()) ? m_ring[static_cast<size_t>(r)].get() : nullptr;
}

// Looks without moving the read offset, and gives 0 when the block has nothing left to read.
float CMtSoundBuffer::PeekReadSample(int channel) noexcept
{
    Block* block = ReadBlock();
    if (block == nullptr || m_readOffset >= block->frames)
        return 0.0f;
    const float* sample = block->data.GetChannel(channel, m_readOffset);
    return sample != nullptr ? *sample : 0.0f;
}
