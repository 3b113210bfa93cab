/*
 * Decodes a file into a queue of formatted PCM blocks that a client takes with ReadBuffer. A
 * thread in Decode reads ahead until the queue is full; when a reader finds too little queued, it
 * takes over the decoding and the thread ends. m_lock guards the shared state and m_changed
 * announces changes to it. Decoding itself runs outside the lock, and m_decoding is the turn that
 * lets one thread at a time use the file and the formatter. A file has to be opened before Play,
 * and a seek or stop raises m_generation so that a run begun earlier is thrown away.
 */
#include "soundpool/decoders/CPcmBufferConverter.h"

#include "platform/com/TaskMemory.h"

#include <algorithm>
#include <cstring>

namespace soundpool {

namespace {

constexpr int kBlockFrames = 1024; // the reader's block unless it asks otherwise
// Decoded at a time: the reader takes several blocks per wake-up of either thread.
constexpr int kDecodeFrames = 8192;

// Leaves out untouched unless the property exists and holds a 32-bit integer.
bool IntProperty(ITwCsMedia* media, int32_t id, int& out)
{
    Variant value;
    if (!media || FAILED(media->GetProperty(id, &value)) || !value.Get<int32_t>())
        return false;
    out = *value.Get<int32_t>();
    return true;
}

} // namespace

CPcmBufferConverter::~CPcmBufferConverter()
{
    // Decode works on the members, so the thread has to be over before they are destroyed.
    Join();
}

// Never below one read: a reader waits for m_readSize bytes, and a smaller limit would stop the
// decoding before it had them. A limit of 65536 with reads of 100000 gives 100000.
size_t CPcmBufferConverter::FullLevel() const noexcept
{
    return std::max(m_queueLimit, m_readSize);
}

// For stereo, 24 bits at 48000 Hz with the default limit, a full queue holds at least 288000 bytes
// and decoding resumes below 144000.
size_t CPcmBufferConverter::ResumeLevel() const noexcept
{
    // Once full, decoding resumes at half the queue (never below one read: the reader
    // waits for that much).
    return m_full ? std::max(FullLevel() / 2, m_readSize) : FullLevel();
}

// 6 bytes for stereo at 24 bits. OpenFile admits only 16 and 24 bits, so the division leaves no
// remainder.
size_t CPcmBufferConverter::FrameBytes() const noexcept
{
    return static_cast<size_t>(m_format.channels) * static_cast<size_t>(m_format.bitsPerSample / 8);
}

HRESULT CPcmBufferConverter::SetConverterCsManager(const IID&, IUnknown*) noexcept
{
    return S_OK;
}

HRESULT CPcmBufferConverter::SetConverterSource(const IID&, ITwCsMedia* source) noexcept
{
    m_source = ComPtr<ITwCsMedia>(source);
    return S_OK;
}

HRESULT CPcmBufferConverter::SetConverterDestination(const IID&, ITwCsMedia* destination) noexcept
{
    m_destination = ComPtr<ITwCsMedia>(destination);
    return S_OK;
}

HRESULT CPcmBufferConverter::SetConverterCallback(const IID&, IUnknown* callback) noexcept
{
    ComPtr<ITwCsConverterCallback> held;
    if (callback && FAILED(callback->QueryInterface(ITwCsConverterCallback::kIid, held.PutVoid())))
        return E_NOINTERFACE;
    // The decoding thread copies this pointer in Notify, so it is exchanged under the lock; the
    // query above needs none.
    std::lock_guard lock(m_lock);
    m_callback = std::move(held);
    return S_OK;
}

// The source names the file and the destination the output format. All three format properties
// have to be present, as none has a default here.
HRESULT CPcmBufferConverter::OpenConverter(int32_t) noexcept
{
    try {
        Variant path;
        if (!m_source || FAILED(m_source->GetProperty(twCsProp_FilePath, &path)) || !path.Get<BStr>())
            return E_FAIL;
        PcmFormat format;
        if (!IntProperty(m_destination.Get(), twCsProp_Channels, format.channels) ||
            !IntProperty(m_destination.Get(), twCsProp_BitsPerSample, format.bitsPerSample) ||
            !IntProperty(m_destination.Get(), twCsProp_SampleRate, format.sampleRate))
            return E_FAIL;
        return OpenFile(path.Get<BStr>()->Utf8(), format);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CPcmBufferConverter::OpenFile(const std::string& path, const PcmFormat& format) noexcept
{
    try {
        (void)CloseConverter();
        // Tested after the close, so a refused format also leaves the converter closed.
        if (format.channels <= 0 || format.channels > 32 || format.sampleRate <= 0 || format.sampleRate > 768000 ||
            (format.bitsPerSample != 16 && format.bitsPerSample != 24))
            return E_FAIL;
        std::unique_ptr<CPcmSource> file;
        if (const HRESULT hr = OpenPcmSource(path, file, PcmSourceUse::Decode); FAILED(hr))
            return hr;
        std::lock_guard lock(m_lock);
        // Set only once the file has been opened. The other methods take a null m_file as not
        // open.
        m_file = std::move(file);
        m_format = format;
        // One second of output ahead of the reader unless the client asks otherwise.
        m_queueLimit = std::max<size_t>(FrameBytes() * static_cast<size_t>(format.sampleRate), 64 * 1024);
        // 4096 bytes for stereo at 16 bits. Opening resets both this and the queue limit, so a
        // client sets its own sizes afterwards.
        m_readSize = FrameBytes() * kBlockFrames;
        m_startFrame = 0;
        m_deliveredBytes = 0;
        m_decoded = false;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Join comes before the lock, because it takes the lock itself and the thread needs it to end.
HRESULT CPcmBufferConverter::CloseConverter() noexcept
{
    Join();
    std::lock_guard lock(m_lock);
    m_file.reset();
    m_queue.clear();
    m_queuedBytes = 0;
    m_full = false;
    m_frontOffset = 0;
    m_run = Run::Stopped;
    return S_OK;
}

// Ends the thread and waits until no reader is decoding, so that the caller may touch the file. It
// must be called without m_lock held. With no thread and no run in progress it returns at once.
void CPcmBufferConverter::Join() noexcept
{
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    // Waited for without the lock, which Decode needs in order to see m_quit.
    if (m_thread.joinable())
        m_thread.join();
    std::unique_lock lock(m_lock);
    m_threadEnded = false;
    // A reader may still be in its run: the decoder is not touched until it is back.
    m_decoderReady = false;
    m_changed.wait(lock, [&] { return !m_decoding; });
    // Cleared for the next Play, whose thread would otherwise end at once. A reader still waiting
    // is held back by m_decoderReady instead.
    m_quit = false;
}

// The pointer is copied under the lock and called outside it, since the callback may call methods
// that take m_lock.
void CPcmBufferConverter::Notify(int32_t event, HRESULT hr) noexcept
{
    ComPtr<ITwCsConverterCallback> callback;
    {
        std::lock_guard lock(m_lock);
        callback = m_callback;
    }
    if (callback)
        (void)callback->OnConvertEvent(BStr(), event, twCsState_Done, Variant(static_cast<int32_t>(hr)));
}

// Decodes one run of up to kDecodeFrames source frames into block. The caller holds the turn but
// not the lock. A result of zero or less means there are no more frames; the formatter is flushed
// then, so the block can still hold a last piece of output.
int64_t CPcmBufferConverter::DecodeRun(std::vector<uint8_t>& block)
{
    block.clear();
    if (m_inPlace) {
        // Formatted straight from where the source holds its frames.
        block.reserve(static_cast<size_t>(kDecodeFrames) * FrameBytes());
        int64_t n = 0;
        const float* run = nullptr;
        // One call may give fewer frames than asked for, so runs are gathered: 5000 frames are
        // followed by a request for 3192. Each run is formatted before the next call replaces the
        // pointer.
        for (int64_t got = 0; n < kDecodeFrames && (got = m_file->ReadInPlace(&run, kDecodeFrames - n)) > 0; n += got)
            m_formatter.Process(run, static_cast<int>(got), block);
        if (n == 0)
            m_formatter.Flush(block);
        return n;
    }
    // Straight into the rate converter's planes where the source can.
    const int64_t n = m_planar ? m_file->ReadPlanes(m_formatter.InputPlanes(), kDecodeFrames)
                               : m_file->Read(m_frames.data(), kDecodeFrames);
    if (n > 0 && m_planar)
        m_formatter.ProcessPlanes(static_cast<int>(n), block);
    else if (n > 0)
        m_formatter.Process(m_frames.data(), static_cast<int>(n), block);
    else
        m_formatter.Flush(block);
    return n;
}

// Books a finished run; m_lock must be held. Returns true once, for the run that met the end or a
// failure, and the caller then sends the event after leaving the lock.
bool CPcmBufferConverter::FinishRun(std::vector<uint8_t>& block, int64_t frames, uint64_t generation)
{
    if (generation != m_generation)
        return false; // the run belongs to the position left behind
    // Queued before the frame count is looked at, because the flushed tail arrives with a count of
    // zero.
    if (!block.empty()) {
        m_queuedBytes += block.size();
        m_queue.push_back(std::move(block));
        block = {};
    }
    m_full = m_queuedBytes >= FullLevel();
    // Puts the read-ahead to sleep until ReadBuffer has drained the queue to its resume level.
    if (m_full)
        m_fill = false;
    if (frames > 0)
        return false;
    m_decoded = true;
    // A failed source is not read again; m_decoded alone lets a waiting reader return.
    if (m_file->Failed())
        m_decoderReady = false;
    return true;
}

// Each pass waits for work, takes the turn under the lock, seeks or decodes outside it, and gives
// the turn back. Breaking out of the loop reports a failure; the plain returns do not.
void CPcmBufferConverter::Decode() noexcept
{
    HRESULT failure = S_OK;
    bool holding = false; // the turn
    try {
        std::vector<uint8_t> block;
        for (;;) {
            int64_t seekTo = -1;
            uint64_t generation = 0;
            {
                std::unique_lock lock(m_lock);
                // Ending needs no turn, but seeking and decoding wait until it is free. A seek is
                // carried out even when paused or full, while decoding also needs the playing
                // state, m_fill and room in the queue.
                m_changed.wait(lock, [&] {
                    return m_quit || FAILED(m_setupFailure) || (m_handedOver && m_seekFrame < 0) ||
                           (!m_decoding && (m_seekFrame >= 0 || (m_run == Run::Playing && !m_decoded && m_fill &&
                                                                 m_queuedBytes < FullLevel())));
                });
                // Tested before m_quit, so a format the formatter refuses is reported even when a
                // stop follows Play at once.
                if (FAILED(m_setupFailure)) {
                    failure = m_setupFailure;
                    break;
                }
                // Ends when told, or when the reader decodes for itself (a seek starts
                // it again).
                if (m_quit)
                    return;
                if (m_handedOver && m_seekFrame < 0) {
                    m_threadEnded = true;
                    return;
                }
                // holding remembers the turn for the failure path: if decoding throws, it has to
                // be given back there, or Join would wait for it forever.
                m_decoding = holding = true;
                // The request and the generation are taken under one lock, so the run below is
                // matched to the position it was decoded for.
                seekTo = std::exchange(m_seekFrame, -1);
                generation = m_generation;
            }
            if (seekTo >= 0) {
                // Drops what the formatter still holds from the old position, so that it does not
                // run into the new one.
                m_formatter.Reset();
                const bool moved = m_file->Seek(seekTo);
                {
                    std::lock_guard lock(m_lock);
                    m_decoding = holding = false;
                }
                m_changed.notify_all();
                if (!moved) {
                    failure = E_FAIL;
                    break;
                }
                continue;
            }
            const int64_t n = DecodeRun(block);
            bool ended = false;
            {
                std::lock_guard lock(m_lock);
                m_decoding = holding = false;
                ended = FinishRun(block, n, generation);
            }
            m_changed.notify_all();
            if (ended) {
                if (m_file->Failed()) {
                    failure = E_FAIL;
                    break;
                }
                Notify(twCsEvent_Completed, S_OK);
                // Nothing is left to do until a seek, which starts the thread again:
                // ending now spares Stop the wake-up of a sleeping thread.
                std::lock_guard lock(m_lock);
                // A seek that arrived during the event found the thread alive and left its frame
                // in m_seekFrame, so the loop goes on for it. Otherwise m_threadEnded is set under
                // the lock, which tells a later Seek to start a new thread.
                if (m_quit || m_seekFrame < 0) {
                    m_threadEnded = true;
                    return;
                }
            }
        }
    } catch (...) {
        failure = E_OUTOFMEMORY;
    }
    {
        std::lock_guard lock(m_lock);
        // Lets a waiting reader return, while m_decoderReady keeps it from trying the failed
        // decoder itself.
        m_decoded = true;
        m_decoderReady = false;
        if (holding)
            m_decoding = false;
    }
    m_changed.notify_all();
    Notify(twCsEvent_Failed, failure);
}

HRESULT CPcmBufferConverter::GetPlayCaps(int32_t* caps) noexcept
{
    if (!caps)
        return E_POINTER;
    *caps = 0;
    return S_OK;
}

HRESULT CPcmBufferConverter::Play() noexcept
{
    try {
        std::lock_guard lock(m_lock);
        if (!m_file)
            return E_UNEXPECTED;
        // A joinable thread, even one that has ended, means the formatter is set up, and Play then
        // only resumes. After Stop it is not joinable, so the setup is done afresh.
        if (!m_thread.joinable()) {
            // Set up here, so that a reader can decode at once; a format the formatter
            // cannot make is reported by the thread as its failure.
            const PcmSourceInfo& info = m_file->Info();
            const HRESULT hr = m_formatter.Setup(info.channels, info.sampleRate,
                                                 info.compressed ? 0 : info.bitsPerSample, m_format, kDecodeFrames);
            m_planar = m_formatter.TakesPlanes() && m_file->ReadsPlanes();
            // Without a rate converter the frames go from the source straight to the
            // formatter; a converter is still fed whole runs.
            m_inPlace = !m_formatter.TakesPlanes() && m_file->ReadsInPlace();
            // The interleaved buffer is needed only when the source can neither fill planes nor
            // lend its frames: 16384 floats for a stereo source.
            m_frames.assign(m_planar || m_inPlace ? 0 : static_cast<size_t>(kDecodeFrames) * static_cast<size_t>(info.channels),
                            0.0f);
            m_decoderReady = SUCCEEDED(hr);
            m_setupFailure = hr;
            m_handedOver = false;
            m_threadEnded = false;
            try {
                m_thread = std::thread([this] { Decode(); });
            } catch (...) {
                m_decoderReady = false;
                throw;
            }
        }
        m_run = Run::Playing;
        m_fill = true;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    m_changed.notify_all();
    return S_OK;
}

// Returns everything to the state after opening, with the file at its first frame. After Join
// nobody holds the turn, so the file can be moved directly.
HRESULT CPcmBufferConverter::Stop() noexcept
{
    Join();
    std::unique_lock lock(m_lock);
    m_run = Run::Stopped;
    m_queue.clear();
    m_queuedBytes = 0;
    m_full = false;
    m_frontOffset = 0;
    m_startFrame = 0;
    m_deliveredBytes = 0;
    m_decoded = false;
    m_seekFrame = -1;
    ++m_generation;
    if (m_file)
        (void)m_file->Seek(0);
    lock.unlock();
    m_changed.notify_all(); // a reader waiting returns
    return S_OK;
}

HRESULT CPcmBufferConverter::Pause(int32_t pause) noexcept
{
    {
        std::lock_guard lock(m_lock);
        // Switches only between playing and paused, so neither value starts a stopped converter. A
        // waiting reader is woken by a pause and returns with what is queued.
        if (pause && m_run == Run::Playing)
            m_run = Run::Paused;
        else if (!pause && m_run == Run::Paused)
            m_run = Run::Playing;
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CPcmBufferConverter::GetDuration(int64_t* duration) noexcept
{
    if (!duration)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *duration = 0;
    // The length is measured at the source's own rate: 1323000 frames at 44100 Hz are 30000 ms,
    // whatever the output rate.
    if (!m_file)
        return E_UNEXPECTED;
    *duration = m_file->Info().frames * 1000 / m_file->Info().sampleRate;
    return S_OK;
}

HRESULT CPcmBufferConverter::GetPosition(int64_t* position) noexcept
{
    if (!position)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *position = 0;
    if (!m_file)
        return E_UNEXPECTED;
    // The start counts frames at the source's rate, the delivered bytes at the output's. A start
    // at frame 44100 of a 44100 Hz file gives 1000 ms, and 144000 bytes of stereo, 24 bits at
    // 48000 Hz, add 500.
    const int64_t outFrames = m_deliveredBytes / static_cast<int64_t>(FrameBytes());
    *position = m_startFrame * 1000 / m_file->Info().sampleRate + outFrames * 1000 / m_format.sampleRate;
    return S_OK;
}

HRESULT CPcmBufferConverter::Seek(uint32_t low, uint32_t high) noexcept
{
    const int64_t ms = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    {
        std::lock_guard lock(m_lock);
        if (!m_file)
            return E_UNEXPECTED;
        const int64_t frame = ms * m_file->Info().sampleRate / 1000;
        // Refused before the queue is touched, so a bad position leaves playback as it was. The
        // frame just past the last is allowed and leads straight to the end.
        if (ms < 0 || frame > m_file->Info().frames)
            return E_INVALIDARG;
        m_queue.clear();
        m_queuedBytes = 0;
        m_full = false;
        m_frontOffset = 0;
        m_startFrame = frame;
        m_deliveredBytes = 0;
        m_decoded = false;
        ++m_generation;
        // There are three cases: an ended thread is replaced, a live one finds the request in
        // m_seekFrame, and without a thread the file is moved here. After a handover m_handedOver
        // stays set, so the new thread only carries out the seek and ends again, and the reader
        // goes on decoding.
        if (m_thread.joinable() && m_threadEnded) {
            // Ended after the end of the file (it no longer takes the lock): a new one
            // decodes from the new position.
            m_thread.join();
            m_threadEnded = false;
            m_seekFrame = frame;
            try {
                m_thread = std::thread([this] { Decode(); });
            } catch (...) {
                m_seekFrame = -1;
                m_decoderReady = false;
                m_decoded = true; // a waiting reader returns
                return E_OUTOFMEMORY;
            }
        } else if (m_thread.joinable()) {
            m_seekFrame = frame;
        } else if (!m_file->Seek(frame)) {
            return E_FAIL;
        }
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CPcmBufferConverter::GetTimeFormatCaps(int32_t* caps) noexcept
{
    if (!caps)
        return E_POINTER;
    *caps = 0;
    return TWCS_E_NOTSUPPORTED;
}

HRESULT CPcmBufferConverter::GetTimeFormat(int32_t* format) noexcept
{
    if (!format)
        return E_POINTER;
    *format = 0;
    return TWCS_E_NOTSUPPORTED;
}

HRESULT CPcmBufferConverter::SetTimeFormat(int32_t) noexcept
{
    return TWCS_E_NOTSUPPORTED;
}

HRESULT CPcmBufferConverter::GetState(int32_t* state) noexcept
{
    if (!state)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *state = m_run == Run::Playing ? 1 : m_run == Run::Paused ? 2 : 0;
    return S_OK;
}

HRESULT CPcmBufferConverter::GetBufferWriter(int32_t, const IID& riid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (riid != ITwCsBufferWriter::kIid)
        return E_NOINTERFACE;
    // The converter is its own writer, so the caller gets another interface of this object.
    return QueryInterface(riid, out);
}

HRESULT CPcmBufferConverter::SetBufferSize(int32_t size) noexcept
{
    if (size <= 0)
        return E_INVALIDARG;
    {
        std::lock_guard lock(m_lock);
        // The sample width comes from the opened format, so a file is needed first. For 24 bits a
        // size of 96000 gives 288000 bytes; small sizes are raised to 65536.
        if (!m_file)
            return E_UNEXPECTED;
        // size counts samples (channels x rate: one second).
        m_queueLimit = std::max<size_t>(static_cast<size_t>(size) * static_cast<size_t>(m_format.bitsPerSample / 8),
                                        64 * 1024);
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CPcmBufferConverter::SetStopBuffering(int32_t stop) noexcept
{
    // A nonzero value is a full Stop: the queue is dropped and the file goes back to its start.
    return stop ? Stop() : S_OK;
}

HRESULT CPcmBufferConverter::SetReadSize(int32_t bytes) noexcept
{
    if (bytes <= 0)
        return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    m_readSize = static_cast<size_t>(bytes);
    return S_OK;
}

// Waits for one read's worth of bytes and copies it into a block from CoTaskMemAlloc, which then
// belongs to the caller. No bytes with moreData at 1 means that there is nothing for now, as in a
// pause; moreData at 0 means that the end is reached and the queue is empty.
HRESULT CPcmBufferConverter::ReadBuffer(int32_t* moreData, int32_t* byteCount, uint8_t** data) noexcept
{
    if (!moreData || !byteCount || !data)
        return E_POINTER;
    *moreData = 1;
    *byteCount = 0;
    *data = nullptr;
    std::unique_lock lock(m_lock);
    if (!m_file)
        return E_UNEXPECTED;
    std::vector<uint8_t> run;
    HRESULT ended = S_FALSE; // the end or a failure met here, told once the lock is left
    bool wake = false;
    // A pause, a stop or the end of the file also ends the wait, and the read then returns
    // whatever is queued, perhaps less than asked for.
    while (m_queuedBytes < m_readSize && !m_decoded && m_run == Run::Playing) {
        // The read-ahead did not keep up: from now on the runs are decoded here, which
        // saves a switch of threads per run, and the thread ends (woken once for it).
        m_fill = false;
        // Another thread has the turn, the decoder cannot be used, or a seek is waiting for the
        // thread to carry it out. After a wake-up the loop tests everything again.
        if (m_decoding || !m_decoderReady || m_quit || m_seekFrame >= 0) {
            m_changed.wait(lock);
            continue;
        }
        if (!m_handedOver)
            m_handedOver = wake = true;
        // Taken before the lock is released, so that neither the thread nor Join touches the file
        // during the run.
        m_decoding = true;
        const uint64_t generation = m_generation;
        lock.unlock();
        int64_t n = -1;
        try {
            n = DecodeRun(run);
        } catch (...) {
            n = -1;
        }
        lock.lock();
        m_decoding = false;
        // A seek's thread or a stop may wait for the turn: it goes on now, before this
        // reader waits in its turn.
        m_changed.notify_all();
        if (n < 0) {
            m_decoded = true;
            m_decoderReady = false;
            ended = E_OUTOFMEMORY;
        } else if (FinishRun(run, n, generation)) {
            ended = m_file->Failed() ? E_FAIL : S_OK;
        }
    }
    size_t take = std::min(m_readSize, m_queuedBytes);
    // Keeps frames whole: 4096 bytes at 6 per frame become 4092, and the other 4 stay queued for
    // the next read.
    take -= take % FrameBytes();
    HRESULT result = S_OK;
    auto* block = take > 0 ? static_cast<uint8_t*>(CoTaskMemAlloc(take)) : nullptr;
    // The queue has not been touched yet, so a failed allocation loses no audio.
    if (take > 0 && !block)
        result = E_OUTOFMEMORY;
    if (block) {
        // Queue blocks and reads differ in size, so a read may span several blocks. m_frontOffset
        // marks how far the front block has been used.
        for (size_t copied = 0; copied < take;) {
            std::vector<uint8_t>& front = m_queue.front();
            const size_t n = std::min(take - copied, front.size() - m_frontOffset);
            std::memcpy(block + copied, front.data() + m_frontOffset, n);
            copied += n;
            m_frontOffset += n;
            if (m_frontOffset == front.size()) {
                m_queue.pop_front();
                m_frontOffset = 0;
            }
        }
        m_queuedBytes -= take;
        m_deliveredBytes += static_cast<int64_t>(take);
        *data = block;
        *byteCount = static_cast<int32_t>(take);
    }
    *moreData = m_decoded && m_queuedBytes == 0 ? 0 : 1;
    // A full queue makes the thread sleep until it has drained to its resume level:
    // waking it for every block would cost a switch of threads per block.
    if (m_full && m_queuedBytes < ResumeLevel()) {
        m_full = false;
        m_fill = wake = true;
    }
    lock.unlock();
    if (wake)
        m_changed.notify_all();
    // Told after the unlock, because Notify takes m_lock itself. The initial S_FALSE is a success
    // code other than S_OK, so it sends no event.
    if (ended == S_OK)
        Notify(twCsEvent_Completed, S_OK);
    else if (FAILED(ended))
        Notify(twCsEvent_Failed, ended);
    return result;
}

// Releases a reader that waits for more: it gets what is still queued and is then told there is
// nothing further. The mark lasts until a Stop, a Seek or a new OpenFile clears it; Play alone
// does not.
HRESULT CPcmBufferConverter::EndOfStream() noexcept
{
    Join();
    {
        std::lock_guard lock(m_lock);
        m_decoded = true;
    }
    m_changed.notify_all();
    return S_OK;
}

} // namespace soundpool
