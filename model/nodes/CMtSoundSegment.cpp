/*
 * Plays, records and edits one region of one sound file. Playback runs from BeginProcess, which
 * opens and seeks the source, through FillBuffers, which reads, ramps and processes blocks ahead
 * of time, to Process or MixInto, which take frames out and advance the position. Recording runs
 * the other way: FlushBuffers starts a detection thread, and FlushBlock writes blocks to the
 * source and hands copies to that thread. The start, end and boundaries count song frames, while
 * the fill position and play position count output frames from the segment start, so the rate
 * ratio converts between them. The editing methods work on clones that own a duplicate of the
 * source.
 */
#include "model/nodes/CMtSoundSegment.h"

#include "model/helpers/CScopedLock.h"
#include "model/nodes/CMtSoundElementCallback.h"
#include "model/nodes/CMtSoundVisitor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <strings.h>

namespace {

// Gives whole milliseconds without sign: 66150 frames at a rate of 44100 give 1500. The rate must
// not be 0.
double Millis(double value, double rate)
{
    return std::trunc(std::fabs(value / rate * 1000.0));
}

} // namespace

CMtSoundSegment::CMtSoundSegment() : CMtSoundElement("CMtSoundSegment")
{
    // Seek pushes at most kMaxChannels values and clear() keeps the capacity, so the vector does
    // not allocate while the locks are held.
    m_lastValues.reserve(kMaxChannels);
}

// The threads are stopped and joined before the source is closed, because their bodies use the
// source, the detector and other members of this object.
CMtSoundSegment::~CMtSoundSegment()
{
    (void)StopBufferThread();
    StopThread();
    m_recordDetectStop.Set();
    m_recordDetectThread.Join();
    CloseSource();
}

void CMtSoundSegment::CloseSource() noexcept
{
    if (m_source && m_source->IsOpen(nullptr))
        (void)m_source->Close();
}

// The length of a click-free ramp, 5 ms of source frames: a rate of 44100 gives 220.5, cut to 220.
// Without a source or a known rate it is 0.
uint32_t CMtSoundSegment::RampFrames() const noexcept
{
    const int rate = m_source ? m_source->GetSampleRate() : 0;
    return rate > 0 ? static_cast<uint32_t>(std::trunc(rate * 0.005)) : 0;
}

void CMtSoundSegment::Accept(CMtSoundVisitor* visitor)
{
    if (visitor != nullptr)
        visitor->VisitSoundSegment(this);
}

HRESULT CMtSoundSegment::BeginProcess()
{
    try {
        // The old thread must be gone before the source is opened or moved below, since it may
        // still be reading from it.
        StopThread();
        const double r = GetRateRatio();
        if (!GetRecordMode()) {
            if (!m_source)
                return E_FAIL;
            if (!m_source->IsOpen(nullptr)) {
                const HRESULT hr = m_source->Open();
                if (FAILED(hr))
                    return hr;
            }
            // The position is rounded down to a whole song frame, and the fill position is derived
            // from that same frame so that both agree. With a ratio of 2 and position 1001, the
            // source is sought 500 frames past the media start and filling begins at 1000.
            const double frame = std::floor(GetPosition() / r);
            const HRESULT hr = m_source->Seek(m_mediaStart + frame);
            if (FAILED(hr))
                return hr;
            m_fillPosition = frame * r;
        }
        // Makes the first block filled after a start fade in from silence.
        m_rampPending = 1;
        const HRESULT hr = CMtSoundBuffer::BeginProcess();
        m_detectorState = 0;
        return hr;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CMtSoundSegment::EndProcess()
{
    try {
        // The region is fitted to the recorded file only when the thread state is 0 and no thread
        // is left to join. A failure here is not reported.
        if (GetRecordMode() && GetThreadState() == 0 && !ThreadJoinable())
            (void)FitToSource();
        const HRESULT hr = CMtSoundBuffer::EndProcess();
        // The playback source is closed after the base class has ended its processing. A recording
        // source is left as it is here.
        if (!GetRecordMode())
            CloseSource();
        if (SUCCEEDED(hr))
            DeleteDetector();
        return hr;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CMtSoundSegment::Process(CMtSampleData* out, uint32_t frames, uint32_t* done)
{
    // The position moves on by the frames asked for, not by the count returned in done. On failure
    // it stays where it was.
    const HRESULT hr = CMtSoundBuffer::Process(out, frames, done);
    if (SUCCEEDED(hr))
        SetPosition(GetPosition() + frames);
    return hr;
}

HRESULT CMtSoundSegment::MixInto(CMtSampleData& out, uint32_t dstFrame, uint32_t frames, int channels,
                                 uint32_t* done)
{
    const HRESULT hr = MixBuffered(out, dstFrame, frames, channels, done);
    if (SUCCEEDED(hr))
        SetPosition(GetPosition() + frames);
    return hr;
}

// Makes the region cover the whole file, keeping the start: a start of 1000 and a file of 5000
// frames give an end of 6000 and the media range 0 to 5000. The source is closed afterwards.
HRESULT CMtSoundSegment::FitToSource()
{
    if (!m_source)
        return E_FAIL;
    const double frames = m_source->GetFrameCount();
    m_end = m_start + frames;
    m_mediaStart = 0;
    m_mediaEnd = frames;
    CloseSource();
    return S_OK;
}

HRESULT CMtSoundSegment::FillBuffers()
{
    // Guards m_lastValues, which Seek fills under the same lock.
    CScopedLock detector(&m_detectorLock);
    Block* block = WriteBlock();
    if (block == nullptr || !m_source)
        return E_FAIL;
    const uint32_t length = GetBlockFrames();
    block->data.Clear();
    (void)block->data.SetFrameCount(length);
    const double r = GetRateRatio();
    const double frame = std::floor(m_fillPosition / r);
    // Output frames left in the region (the region holds (end - start) x r of them).
    const double left = std::trunc((m_end - m_start) * r - m_fillPosition);
    // Limits the read to what the region still holds. For a region of 1000 song frames at ratio 2,
    // a fill position of 1536 and a block of 512, 464 output frames are left, so 464 are read.
    // Past the end the value of left is zero or negative and nothing is read.
    const uint32_t n = left <= 0 ? 0 : left < length ? static_cast<uint32_t>(left) : length;
    uint32_t read = 0;
    if (n > 0) {
        const HRESULT hr = m_source->Read(block->data, n, &read);
        if (FAILED(hr)) {
            block->frames = 0;
            return hr;
        }
    }
    (void)block->data.SetFrameCount(read);
    // No data counts as a failure, and the block is marked empty so that stale frames are not
    // taken from it.
    if (read == 0) {
        block->frames = 0;
        return E_FAIL;
    }
    const uint32_t ramp = RampFrames();
    float last = 0.0f;
    // The fade-in is used up by the first block that has data. With the join ramp off the flag
    // simply stays set.
    if (m_rampPending != 0 && m_joinRamp == 1) {
        m_rampPending = 0;
        block->data.ApplyRamp(ramp, 0.0f, 1.0f, last);
    }
    HRESULT hr = S_OK;
    {
        // Editors change the effect under this lock. An exception becomes an error code, so the
        // bookkeeping below still runs for a block whose processing failed.
        CScopedLock process(&m_processLock);
        try {
            hr = ApplyProcessing(frame, block->data);
        } catch (...) {
            hr = E_UNEXPECTED;
        }
    }
    // After a seek, the last sample of each channel from the old place fades to zero on top of the
    // new audio, which hides the jump. This comes after ApplyProcessing, so the effect and gain do
    // not act on the tail.
    if (!m_lastValues.empty() && m_joinRamp == 1) {
        for (size_t c = 0; c < m_lastValues.size(); ++c)
            (void)block->data.AddRamp(static_cast<int>(c), ramp, m_lastValues[c], 0.0f, last);
        m_lastValues.clear();
    }
    // The block's count is taken again from the processed data, while the fill position advances
    // by what was read from the source.
    block->frames = block->data.GetFrameCount();
    m_fillPosition += read;
    if (FAILED(hr))
        return hr;
    // A block cut short by the region's end is reported as E_FAIL although its frames are valid
    // and its count is set, so a caller must not discard the block on that result alone.
    return n != length ? E_FAIL : S_OK;
}

HRESULT CMtSoundSegment::FlushBlock()
{
    try {
        if (!m_source)
            return E_FAIL;
        // The file is created at the first block and stays open for the following ones.
        if (!m_source->IsOpen(nullptr)) {
            const HRESULT hr = m_source->Create(0);
            if (FAILED(hr))
                return hr;
        }
        Block* block = ReadBlock();
        if (block == nullptr)
            return E_UNEXPECTED;
        const uint32_t frames = block->frames;
        uint32_t written = 0;
        HRESULT hr = S_OK;
        if (frames > 0) {
            (void)block->data.SetFrameCount(frames);
            hr = m_source->Write(block->data, frames, &written);
        }
        if (FAILED(hr))
            return hr;
        // A partial write is a failure, because the rest of the block would otherwise be missing
        // from the file.
        if (written < frames)
            return E_FAIL;
        if (m_detect != 0 && !IsExhausted()) {
            // The detector works on its own copy, so the ring block is free for reuse once this
            // method returns. The lock keeps the copy from changing the buffer while a block is
            // being examined, and the event is set only after a complete copy.
            CScopedLock detector(&m_detectorLock);
            if (SUCCEEDED(m_detectBuffer.CopyFrom(0, block->data, 0, frames)) &&
                SUCCEEDED(m_detectBuffer.SetFrameCount(frames)))
                m_dataReady.Set();
        }
        m_fillPosition += written;
        return S_OK;
    } catch (...) {
        // Recorded data was lost: never report that as success.
        return E_UNEXPECTED;
    }
}

HRESULT CMtSoundSegment::FlushBuffers()
{
    // Signals left from an earlier run are cleared before the thread starts; an old stop signal
    // would end it at once.
    m_recordDetectStop.Reset();
    m_dataReady.Reset();
    bool detecting = false;
    // Detection is optional: if its buffer or thread cannot be made, recording goes on without it.
    if (SUCCEEDED(m_detectBuffer.Allocate(GetBufferChannels(), GetBlockFrames()))) {
        try {
            m_recordDetectThread = platform::StartThread([this] { RecordDetectionBody(); },
                                                         platform::ThreadPriority::Normal, "mt-detect");
            detecting = true;
        } catch (...) {
            detecting = false;
        }
    }
    const HRESULT hr = CMtSoundBuffer::FlushBuffers();
    if (detecting) {
        // The base call returns when flushing is over. Stopping and joining here ensures that no
        // detection outlives this method.
        m_recordDetectStop.Set();
        m_recordDetectThread.Join();
    }
    return hr;
}

void CMtSoundSegment::RecordDetectionBody() noexcept
{
    for (;;) {
        std::array<platform::Event*, 2> events{&m_dataReady, &m_recordDetectStop};
        // Index 0 is the data event; the stop event or a failed wait ends the thread.
        if (platform::WaitAny(events) != 0)
            return;
        CScopedLock detector(&m_detectorLock);
        try {
            // The detector is built at the first block with the parameters of that moment. Later
            // changes to the parameters take effect only in a detector built after DeleteDetector.
            if (!m_detector) {
                m_detector = std::make_unique<CMtTrackDetector>(&m_detectBuffer);
                m_detector->Init(m_level, m_gap, m_preRoll);
            }
            if (FAILED(m_detector->DetectBlock(m_detectorState, this, m_callback)))
                return;
        } catch (...) {
            return;
        }
    }
}

// Waits for a block under detection to finish, since that runs under the same lock. The next
// detected block then builds a fresh detector.
void CMtSoundSegment::DeleteDetector()
{
    CScopedLock detector(&m_detectorLock);
    m_detector.reset();
}

// Takes an absolute song frame and sets positions in output frames from the segment start. With
// ratio 2, start 1000 and end 5000, a seek to 1500.7 becomes frame 1500 and both positions become
// 1000. How it proceeds depends on whether the target lies in the region and whether a play thread
// is running.
HRESULT CMtSoundSegment::Seek(double position)
{
    try {
        const double x = std::floor(position);
        if (!m_source)
            return E_FAIL;
        const double r = GetRateRatio();
        const bool running = ThreadJoinable() && !GetRecordMode();
        // Before the region everything returns to the beginning. A running thread is ended first,
        // and processing begins again only if the buffer is exhausted.
        if (x < m_start) {
            if (running)
                (void)EndProcess();
            m_fillPosition = 0;
            SetPosition(0);
            return IsExhausted() ? BeginProcess() : S_OK;
        }
        if (x >= m_end) {
            // At or past the end, both positions are set to the full output length, so the next
            // FillBuffers finds nothing left to read.
            CScopedLock fill(&m_fillLock);
            m_fillPosition = r * GetDuration();
            SetPosition(GetDuration() * r);
            return S_OK;
        }
        const double f = (x - m_start) * r;
        const double p = std::floor(f / r) * r;
        if (IsExhausted() || (running && GetThreadState() != 1)) {
            // The play thread has ended: start again from the new position.
            SetPosition(p);
            return BeginProcess();
        }
        // With no play thread it is enough to store the positions; BeginProcess moves the source
        // when playback starts.
        if (!running) {
            m_fillPosition = f;
            SetPosition(p);
            return S_OK;
        }
        // The source is moved first, so a failed seek leaves both positions unchanged. The fill
        // lock is taken before the detector lock, an order to keep in new code.
        CScopedLock fill(&m_fillLock);
        const HRESULT hr = m_source->Seek(m_mediaStart + std::floor(p / r));
        if (FAILED(hr))
            return hr;
        m_fillPosition = f;
        SetPosition(p);
        if (m_joinRamp == 1) {
            CScopedLock detector(&m_detectorLock);
            m_lastValues.clear();
            // The samples about to be heard are saved before SkipBuffered drops them. FillBuffers
            // fades them out over the first new block.
            for (int c = 0; c < GetBufferChannels() && c < kMaxChannels; ++c)
                m_lastValues.push_back(PeekReadSample(c));
        }
        return SkipBuffered();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

double CMtSoundSegment::GetFillPositionFrames()
{
    CScopedLock fill(&m_fillLock);
    return std::floor(m_fillPosition / GetRateRatio());
}

double CMtSoundSegment::GetPositionFrames()
{
    return std::floor(GetPosition() / GetRateRatio());
}

// Demands at least 1000 ms to either end of the segment and to other boundaries, which at a rate
// of 44100 is 44100 frames. The boundary whose time equals `moving` is the one being dragged, so
// it does not block its own move.
bool CMtSoundSegment::CanAddTrackBoundary(double time, double moving, double rate)
{
    if (rate <= 0)
        return false;
    const double t = Millis(time, rate);
    if (t - Millis(m_start, rate) < 1000 || Millis(m_end, rate) - t < 1000)
        return false;
    for (const CMtTrackBoundary& b : CopyBoundaries()) {
        const double bt = Millis(b.time, rate);
        if (b.time != moving) {
            if (std::fabs(t - bt) < 1000)
                return false;
        } else if (std::fabs(bt - t) < 1000) {
            return true;
        }
    }
    return true;
}

// Both ranges include their ends, so a segment from 100 to 200 overlaps 200 to 300. Expects a <=
// b.
bool CMtSoundSegment::Overlaps(double a, double b)
{
    if (m_start >= a)
        return m_start <= b;
    return m_end >= a;
}

HRESULT CMtSoundSegment::MoveTo(double start)
{
    // The offset is taken before the start changes, so the boundaries move with it.
    return MoveBy(start - m_start);
}

// Boundaries are stored as absolute song frames and must be shifted along; the media range stays,
// as the same audio is played.
HRESULT CMtSoundSegment::MoveBy(double offset)
{
    m_start += offset;
    m_end += offset;
    ShiftTrackBoundaries(offset);
    return S_OK;
}

// A segment has a single source, so an index other than 0 is ignored.
void CMtSoundSegment::SetMediaStartAt(int index, double value)
{
    if (index == 0)
        m_mediaStart = value;
}

void CMtSoundSegment::SetMediaEndAt(int index, double value)
{
    if (index == 0)
        m_mediaEnd = value;
}

// Tells whether the other element continues this one without a gap, in the song and in the file
// alike. The distance of 1 matches DivideAt, which ends the first part at time - 1. Both must play
// the same file; names are compared without regard to case.
int CMtSoundSegment::CanJoin(CMtSoundElement* other)
{
    if (other == nullptr || other->GetStart() != m_end + 1 || other->GetMediaStart() != m_mediaEnd + 1)
        return 0;
    CMtSoundSource* mine = m_source.get();
    CMtSoundSource* theirs = other->GetSoundSource();
    if (mine == nullptr || theirs == nullptr)
        return 0;
    std::string a;
    std::string b;
    if (FAILED(mine->GetPlayFileName(a)) || FAILED(theirs->GetPlayFileName(b)))
        return 0;
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0 ? 1 : 0;
}

HRESULT CMtSoundSegment::CloneSegment(std::unique_ptr<CMtSoundSegment>* copy)
{
    if (copy == nullptr)
        return E_INVALIDARG;
    try {
        auto clone = std::make_unique<CMtSoundSegment>();
        // Copies the effect, envelope and channel count first; the fields below are not part of
        // these settings.
        HRESULT hr = CopyProcessSettingsTo(*clone);
        if (FAILED(hr))
            return hr;
        const double r = GetRateRatio();
        const double cr = clone->GetRateRatio();
        clone->m_start = m_start;
        clone->m_end = m_end;
        clone->m_mediaStart = m_mediaStart;
        clone->m_mediaEnd = m_mediaEnd;
        // Positions go through song frames because the clone may have another rate ratio: 1000 at
        // ratio 2 is song frame 500, which is 500 again at ratio 1.
        clone->m_fillPosition = std::floor(m_fillPosition / r) * cr;
        clone->SetPosition(std::floor(GetPosition() / r) * cr);
        clone->m_name = m_name;
        clone->m_rampPending = m_rampPending;
        clone->m_joinRamp = m_joinRamp;
        clone->m_boundaries = CopyBoundaries();
        clone->m_callback = m_callback;
        clone->m_detect = m_detect;
        clone->m_detectorState = m_detectorState;
        clone->m_recordValue = m_recordValue;
        clone->m_properties = m_properties;
        clone->m_level = m_level;
        clone->m_gap = m_gap;
        clone->m_preRoll = m_preRoll;
        if (m_source) {
            // The clone gets a source of its own, so that the two can be read and moved
            // independently.
            hr = m_source->Duplicate(clone->m_source, false, nullptr);
            if (FAILED(hr))
                return hr;
        }
        // The ring is built only if this segment has one. The caller's pointer is set after this
        // last step, so it is untouched on failure.
        if (GetBlockCount() > 0) {
            hr = clone->Initialize(GetBufferChannels(), GetBlockCount(), GetBlockFrames());
            if (FAILED(hr))
                return hr;
        }
        *copy = std::move(clone);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CMtSoundSegment::Clone(std::unique_ptr<CMtSoundElement>* copy)
{
    if (copy == nullptr)
        return E_INVALIDARG;
    std::unique_ptr<CMtSoundSegment> clone;
    const HRESULT hr = CloneSegment(&clone);
    if (SUCCEEDED(hr))
        *copy = std::move(clone);
    return hr;
}

HRESULT CMtSoundSegment::DivideAt(double time, std::unique_ptr<CMtSoundElement>* second)
{
    try {
        // The cut may lie on the end but not on the start, which would leave the first part empty.
        if (!(m_start < time && time <= m_end))
            return E_INVALIDARG;
        std::unique_ptr<CMtSoundSegment> clone;
        const HRESULT hr = CloneSegment(&clone);
        if (FAILED(hr))
            return hr;
        if (clone->GetEnvelope() != nullptr)
            clone->GetEnvelope()->SetDuration(clone->GetDuration());
        // For a segment 0 to 1000 with media 200 to 1200, a cut at 400 gives a second part 400 to
        // 1000 with media 600 to 1200, and leaves 0 to 399 with media 200 to 599 here.
        clone->m_start = time;
        clone->m_end = m_end;
        clone->m_mediaStart = m_mediaStart + time - m_start;
        clone->m_mediaEnd = m_mediaEnd;
        m_end = time - 1;
        m_mediaEnd = clone->m_mediaStart - 1;
        // Fades at the cut are removed so that the sound runs on across it; the outer fades
        // remain.
        if (GetEnvelope() != nullptr)
            GetEnvelope()->fadeOut = 0;
        if (clone->GetEnvelope() != nullptr)
            clone->GetEnvelope()->fadeIn = 0;
        if (second != nullptr)
            *second = std::move(clone);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CMtSoundSegment::CreatePiece(double a, double b, std::unique_ptr<CMtSoundSegment>* piece)
{
    if (piece == nullptr)
        return E_INVALIDARG;
    std::unique_ptr<CMtSoundSegment> clone;
    const HRESULT hr = CloneSegment(&clone);
    if (FAILED(hr))
        return hr;
    clone->m_boundaries.clear();
    clone->m_start = a;
    clone->m_end = b;
    // The media start moves by the same distance as the song start: with start 0 and media start
    // 200, a piece from 301 begins at media frame 501.
    clone->m_mediaStart = m_mediaStart + a - m_start;
    clone->m_mediaEnd = clone->m_mediaStart + clone->GetDuration();
    if (clone->GetEnvelope() != nullptr)
        clone->GetEnvelope()->SetDuration(clone->GetDuration());
    *piece = std::move(clone);
    return S_OK;
}

// Keeps the part up to the first boundary here and appends the others to pieces. With a segment 0
// to 1000 and boundaries at 300 and 600, this becomes 0 to 300 and the pieces are 301 to 600 and
// 601 to 1000. It relies on the boundaries being sorted, and without any it succeeds and changes
// nothing.
HRESULT CMtSoundSegment::DivideAtTrackBoundaries(std::vector<std::unique_ptr<CMtSoundElement>>& pieces)
{
    try {
        std::vector<double> times;
        for (const CMtTrackBoundary& b : CopyBoundaries())
            times.push_back(b.time);
        if (times.empty())
            return S_OK;
        const double oldEnd = m_end;
        std::vector<std::unique_ptr<CMtSoundElement>> made;
        double d = times[0] + 1;
        for (size_t i = 1; i < times.size(); ++i) {
            std::unique_ptr<CMtSoundSegment> piece;
            const HRESULT hr = CreatePiece(d, times[i], &piece);
            if (FAILED(hr))
                return hr;
            if (piece->GetEnvelope() != nullptr) {
                piece->GetEnvelope()->fadeIn = 0;
                piece->GetEnvelope()->fadeOut = 0;
            }
            made.push_back(std::move(piece));
            d = times[i] + 1;
        }
        // The tail exists only if frames remain after the last boundary. It keeps its fade-out,
        // since it ends where the whole segment ended.
        if (d < oldEnd) {
            std::unique_ptr<CMtSoundSegment> piece;
            if (FAILED(CreatePiece(d, oldEnd, &piece)))
                return E_FAIL;
            if (piece->GetEnvelope() != nullptr)
                piece->GetEnvelope()->fadeIn = 0;
            made.push_back(std::move(piece));
        }
        // Every piece is made before this segment changes, so a failure changes nothing.
        m_end = times[0];
        m_mediaEnd = m_mediaStart + GetDuration();
        if (GetEnvelope() != nullptr) {
            GetEnvelope()->SetDuration(GetDuration());
            if (d < oldEnd)
                GetEnvelope()->fadeOut = 0;
        }
        for (auto& piece : made)
            pieces.push_back(std::move(piece));
        (void)ClearTrackBoundaries();
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Captures the state that SetMemento restores, or returns null on an exception. The segment itself
// may change: a missing envelope is created here.
std::unique_ptr<CMtMementoSoundElement> CMtSoundSegment::CreateMemento()
{
    try {
        auto memento = std::make_unique<CMtMementoSoundSegment>();
        memento->start = m_start;
        memento->end = m_end;
        memento->properties = m_properties;
        memento->mediaStart = m_mediaStart;
        memento->mediaEnd = m_mediaEnd;
        for (const CMtTrackBoundary& b : CopyBoundaries())
            memento->boundaries.push_back(b.time);
        if (m_source)
            memento->source = m_source->CreateMemento();
        if (GetEnvelope() == nullptr)
            SetEnvelope(std::make_unique<CMtEnvelope>(GetDuration()));
        CaptureProcessSettings(*memento);
        return memento;
    } catch (...) {
        return nullptr;
    }
}

HRESULT CMtSoundSegment::SetMemento(const CMtMementoSoundElement& memento)
{
    try {
        m_start = memento.start;
        m_end = memento.end;
        m_properties = memento.properties;
        // Other kinds of memento carry no media range for this class, so the current one is kept.
        if (const auto* segment = dynamic_cast<const CMtMementoSoundSegment*>(&memento)) {
            m_mediaStart = segment->mediaStart;
            m_mediaEnd = segment->mediaEnd;
        }
        {
            // Held over the clearing and all additions, so other threads do not see a half-filled
            // list. AddTrackBoundary takes the same lock again, so the lock has to be re-entrant.
            CScopedLock boundaries(&m_boundaryLock);
            m_boundaries.clear();
            for (double time : memento.boundaries)
                (void)AddTrackBoundary(time);
        }
        // The rest is restored even when the source refuses its memento; the first
        // failure is reported.
        const HRESULT sourceResult =
            m_source && memento.source ? m_source->SetMemento(*memento.source) : S_OK;
        const HRESULT hr = RestoreProcessSettings(memento);
        // If both calls fail, the code from RestoreProcessSettings is returned.
        return FAILED(hr) ? hr : sourceResult;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Starts detection over the whole segment, apart from playback. The previous run is joined first,
// and only then is the stop event reset, because it is a manual event that stays set after
// StopBufferThread.
HRESULT CMtSoundSegment::StartBufferThread()
{
    (void)StopBufferThread();
    m_wholeStop.Reset();
    try {
        m_wholeThread = platform::StartThread([this] { WholeDetectionBody(); }, platform::ThreadPriority::Normal,
                                              "mt-detect-all");
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CMtSoundSegment::StopBufferThread()
{
    m_wholeStop.Set();
    m_wholeThread.Join();
    return S_OK;
}

// Reads through a duplicate of the source, so playback keeps its own place in the file. The
// callback runs on this thread. If opening, seeking or the start call fails, the thread ends
// without an end call; after detection the end call gets the segment's end on success and 0 on
// failure.
void CMtSoundSegment::WholeDetectionBody() noexcept
{
    try {
        if (!m_source)
            return;
        std::unique_ptr<CMtSoundSource> copy;
        if (FAILED(m_source->Duplicate(copy, false, nullptr)) || !copy || FAILED(copy->Open()))
            return;
        HRESULT hr = copy->Seek(m_mediaStart);
        if (SUCCEEDED(hr) && m_callback != nullptr)
            hr = m_callback->OnStartDetectTrackBoundaries(GetDuration());
        if (FAILED(hr)) {
            (void)copy->Close();
            return;
        }
        {
            CMtTrackDetector detector(copy.get());
            detector.Init(m_level, m_gap, m_preRoll);
            hr = detector.DetectAll(this, m_callback, &m_wholeStop);
        }
        (void)copy->Close();
        if (m_callback != nullptr)
            (void)m_callback->OnEndDetectTrackBoundaries(SUCCEEDED(hr) ? m_end : 0.0);
    } catch (...) {
        if (m_callback != nullptr)
            (void)m_callback->OnEndDetectTrackBoundaries(0.0);
    }
}

// Gives a snapshot, so callers can loop over it without holding the lock.
std::vector<CMtTrackBoundary> CMtSoundSegment::CopyBoundaries()
{
    CScopedLock boundaries(&m_boundaryLock);
    return m_boundaries;
}

int CMtSoundSegment::GetTrackBoundaryCount()
{
    CScopedLock boundaries(&m_boundaryLock);
    return static_cast<int>(m_boundaries.size());
}

// An index out of range yields the E_INVALIDARG code converted to double, which looks like a time,
// so check the index against the count first.
double CMtSoundSegment::GetTrackBoundary(int index)
{
    CScopedLock boundaries(&m_boundaryLock);
    if (index < 0 || index >= static_cast<int>(m_boundaries.size()))
        return static_cast<double>(E_INVALIDARG);
    return m_boundaries[static_cast<size_t>(index)].time;
}

// Takes no lock itself; the caller must hold m_boundaryLock.
void CMtSoundSegment::SortBoundaries()
{
    std::stable_sort(m_boundaries.begin(), m_boundaries.end(),
                     [](const CMtTrackBoundary& a, const CMtTrackBoundary& b) { return a.time < b.time; });
}

// Sorting may change the index: with 100, 200 and 300, setting index 0 to 250 leaves the new value
// at index 1.
HRESULT CMtSoundSegment::SetTrackBoundary(int index, double time)
{
    CScopedLock boundaries(&m_boundaryLock);
    if (index < 0 || index >= static_cast<int>(m_boundaries.size()))
        return E_INVALIDARG;
    m_boundaries[static_cast<size_t>(index)].time = time;
    SortBoundaries();
    return S_OK;
}

// Refuses a time that is already present, compared exactly, and keeps the list in time order.
HRESULT CMtSoundSegment::AddTrackBoundary(double time)
{
    CScopedLock boundaries(&m_boundaryLock);
    for (const CMtTrackBoundary& b : m_boundaries)
        if (b.time == time)
            return E_FAIL;
    try {
        m_boundaries.push_back({time});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    SortBoundaries();
    return S_OK;
}

// The time must equal the stored value exactly; no tolerance is applied.
HRESULT CMtSoundSegment::RemoveTrackBoundaryAt(double time)
{
    CScopedLock boundaries(&m_boundaryLock);
    for (auto it = m_boundaries.begin(); it != m_boundaries.end(); ++it) {
        if (it->time == time) {
            m_boundaries.erase(it);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT CMtSoundSegment::RemoveTrackBoundary(int index)
{
    CScopedLock boundaries(&m_boundaryLock);
    if (index < 0 || index >= static_cast<int>(m_boundaries.size()))
        return E_INVALIDARG;
    m_boundaries.erase(m_boundaries.begin() + index);
    return S_OK;
}

HRESULT CMtSoundSegment::ClearTrackBoundaries()
{
    CScopedLock boundaries(&m_boundaryLock);
    m_boundaries.clear();
    return S_OK;
}

// Pass null for index to test only whether the boundary exists.
HRESULT CMtSoundSegment::FindTrackBoundary(double time, int* index)
{
    CScopedLock boundaries(&m_boundaryLock);
    for (size_t i = 0; i < m_boundaries.size(); ++i) {
        if (m_boundaries[i].time == time) {
            if (index != nullptr)
                *index = static_cast<int>(i);
            return S_OK;
        }
    }
    return E_FAIL;
}

// The same offset for every entry keeps the order, so no sorting is needed.
void CMtSoundSegment::ShiftTrackBoundaries(double offset)
{
    CScopedLock boundaries(&m_boundaryLock);
    for (CMtTrackBoundary& b : m_boundaries)
        b.time += offset;
}

// The pointer is not owned and is used by the detection threads, so the callback must outlive
// them.
HRESULT CMtSoundSegment::SetCallback(CMtSoundElementCallback* callback)
{
    m_callback = callback;
    return S_OK;
}

HRESULT CMtSoundSegment::SetSoundSourceAt(int index, std::unique_ptr<CMtSoundSource> source)
{
    if (index != 0)
        return E_FAIL;
    return SetSoundSource(std::move(source));
}

// The old source is closed and freed here without stopping any thread, so none may be using it. A
// null source is accepted and leaves the segment without one.
HRESULT CMtSoundSegment::SetSoundSource(std::unique_ptr<CMtSoundSource> source)
{
    try {
        CloseSource();
        m_source = std::move(source);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

void CMtSoundSegment::SetRecordValueAt(int index, int value)
{
    if (index == 0)
        m_recordValue = value;
}

HRESULT CMtSoundSegment::SetName(std::string_view name)
{
    // Longer names are cut to kMaxName bytes without an error.
    m_name.assign(name.substr(0, kMaxName));
    return S_OK;
}

HRESULT CMtSoundSegment::GetName(std::string& name)
{
    name = m_name;
    return S_OK;
}

HRESULT CMtSoundSegment::SetProperty(std::string_view name, std::string_view value)
{
    m_properties[std::string(name)] = std::string(value);
    return S_OK;
}

HRESULT CMtSoundSegment::FindProperty(std::string_view name, std::string& value)
{
    const auto it = m_properties.find(std::string(name));
    if (it == m_properties.end())
        return E_INVALIDARG;
    value = it->second;
    return S_OK;
}

// Entries are numbered in key order, so adding a property can shift the indices of others.
HRESULT CMtSoundSegment::GetPropertyAt(int index, std::string& name, std::string& value)
{
    if (index < 0 || index >= static_cast<int>(m_properties.size()))
        return E_INVALIDARG;
    auto it = m_properties.begin();
    std::advance(it, index);
    name = it->first;
    value = it->second;
    return S_OK;
}

HRESULT CMtSoundSegment::GetDetectParams(double* level, double* gap, double* preRoll)
{
    if (level != nullptr)
        *level = m_level;
    if (gap != nullptr)
        *gap = m_gap;
    if (preRoll != nullptr)
        *preRoll = m_preRoll;
    return S_OK;
}

// Values out of range fall back to the defaults of the members. A pre-roll of 0 is valid, while a
// level or gap of 0 is replaced.
HRESULT CMtSoundSegment::SetDetectParams(double level, double gap, double preRoll)
{
    m_level = level <= 0 ? 0.025 : level;
    m_gap = gap <= 0 ? 3.0 : gap;
    m_preRoll = preRoll < 0 ? 0.5 : preRoll;
    return S_OK;
}

// Only the value 1 turns the ramps on.
HRESULT CMtSoundSegment::SetJoinRamp(int ramp)
{
    m_joinRamp = ramp;
    return S_OK;
}

HRESULT CMtSoundSegment::SetSourceTargetRate(int rate)
{
    if (!m_source)
        return E_FAIL;
    m_source->SetTargetSampleRate(rate);
    return S_OK;
}

HRESULT CMtSoundSegment::SetSoundSourceRange(std::unique_ptr<CMtSoundSource> file, uint32_t start, uint32_t end,
                                             uint32_t mediaStart)
{
    try {
        CloseSource();
        // The old source is given up before the new one is checked, so a null file or a failed
        // open leaves the segment without a source.
        m_source.reset();
        if (!file)
            return E_INVALIDARG;
        const HRESULT hr = file->Open();
        if (FAILED(hr))
            return hr;
        m_source = std::move(file);
        m_start = start;
        m_end = end != 0 ? end : m_source->GetLengthFrames();
        m_mediaStart = mediaStart;
        // Gives the media range the same length as the song range: start 1000, end 5000 and media
        // start 200 end at media frame 4200.
        m_mediaEnd = m_end + mediaStart - m_start;
        SetPosition(0);
        m_fillPosition = 0;
        // The file was opened to prove it readable and to get its length; BeginProcess opens it
        // again for playback.
        CloseSource();
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
