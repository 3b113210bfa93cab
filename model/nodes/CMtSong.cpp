/*
 * Mixes the edit tracks into the song's blocks and edits the output tracks that divide the
 * finished song. FillBuffers runs on the play thread: a track renders into a work block, passes
 * the bus or goes around it, and is summed; then master gain and clipping finish the block, and
 * Process hands it out and watches for the end. BeginProcess must start the tracks before that
 * thread, and EndProcess ends them after it. Positions count output frames, while tracks, seeks
 * and the end limit count song frames; the rate ratio converts between them.
 */
#include "model/nodes/CMtSong.h"

#include "model/helpers/CScopedLock.h"
#include "model/nodes/CMtSoundVisitor.h"
#include "model/nodes/MixKernels.h"

#include <algorithm>
#include <cmath>

CMtSong::CMtSong() : CMtSoundProcessTarget("CMtSong")
{
    ResetSmoothers();
}

// The thread is stopped here and not left to the base destructor, because FillBuffers reads the
// tracks, the bus and the smoothers, which are destroyed before the base.
CMtSong::~CMtSong()
{
    StopThread();
    for (auto& track : m_editTracks)
        (void)track->EndProcess();
}

// Ring, work block and bus-out block are each rebuilt only when their shape differs. The work
// block starts at 6 channels whatever the song has; FillBuffers reshapes it to the track at hand.
HRESULT CMtSong::Initialize(int channels, int blockCount, uint32_t blockFrames)
{
    if (channels != GetBufferChannels() || blockCount != GetBlockCount() || blockFrames != GetBlockFrames()) {
        const HRESULT hr = CMtSoundProcessTarget::Initialize(channels, blockCount, blockFrames);
        if (FAILED(hr))
            return hr;
    }
    if (m_work.GetChannelCount() != 6 || m_work.GetCapacity() != blockFrames) {
        if (FAILED(m_work.Allocate(6, blockFrames)))
            return E_OUTOFMEMORY;
        m_workChannels = 6;
    }
    if (m_busOut.GetChannelCount() != channels || m_busOut.GetCapacity() != blockFrames) {
        if (FAILED(m_busOut.Allocate(channels, blockFrames)))
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The stored count is what FillBuffers asks the bus to route to, while the ring stays 6 channels
// wide even for a stereo song. Before the first Initialize there is no ring, and only the count is
// stored.
HRESULT CMtSong::SetChannelCount(int channels)
{
    StoreChannelCount(channels);
    if (GetBlockCount() == 0)
        return S_OK;
    return Initialize(6, GetBlockCount(), GetBlockFrames());
}

// On a song that is not playing, setting the master gain again rebuilds the smoothers: the visitor
// may have changed the first element, whose sample rate sets the glide.
void CMtSong::Accept(CMtSoundVisitor* visitor)
{
    if (visitor != nullptr)
        visitor->VisitSong(this);
    (void)SetMasterGain(GetMasterVolume(), -1);
}

// The tracks begin first, since the base call starts the play thread, which pulls from them at
// once. An earlier thread is stopped before that, so no track restarts while it is being read.
HRESULT CMtSong::BeginProcess()
{
    StopThread();
    for (auto& track : m_editTracks) {
        const HRESULT hr = track->BeginProcess();
        if (FAILED(hr))
            return hr;
    }
    const double r = GetRateRatio();
    // Rounds down to a whole song frame: at a rate ratio of 2, position 7 becomes floor(3.5) x 2 =
    // 6.
    m_mixPosition = std::floor(GetPosition() / r) * r;
    m_songLength = GetSongLength();
    return CMtSoundProcessTarget::BeginProcess();
}

HRESULT CMtSong::EndProcess()
{
    // The mixing thread stops first, so no track is read while it ends.
    const HRESULT hr = CMtSoundProcessTarget::EndProcess();
    for (auto& track : m_editTracks)
        (void)track->EndProcess();
    return hr;
}

namespace {

// Adds gain x the first channels of a track's output into the song block, frames
// [0, n): what the block's MixAddAt does, through the vector loops.
void AddTrack(CMtSampleData& block, const CMtSampleData& source, uint32_t n, float gain) noexcept
{
    if (n > block.GetCapacity() || n > source.GetCapacity())
        return;
    const int channels = std::min(block.GetChannelCount(), source.GetChannelCount());
    for (int c = 0; c < channels; ++c)
        mix::AddScaled(block.GetChannel(c), source.GetChannel(c), n, gain);
}

// The master smoothers over frames [0, n) of the block: per frame and channel
// v = (1 - k) x target + k x v (a v below 2e-13 becomes 0), then the sample times v.
// The channels run side by side, so their glides overlap instead of waiting on each
// other. Once a step leaves every v unchanged, every later step does too: the rest of
// the block is then a plain multiplication (and nothing at all for v = 1).
void ApplySmoothers(CMtSampleData& block, std::array<CMtSmoothedGain, 6>& smoothers, uint32_t n) noexcept
{
    constexpr size_t kMax = 6;
    const size_t channels = std::min(kMax, static_cast<size_t>(std::max(0, block.GetChannelCount())));
    if (channels == 0 || n > block.GetCapacity())
        return;
    std::array<float*, kMax> samples{};
    std::array<double, kMax> v{};
    std::array<double, kMax> rise{};
    std::array<double, kMax> keep{};
    for (size_t c = 0; c < channels; ++c) {
        samples[c] = block.GetChannel(static_cast<int>(c));
        v[c] = smoothers[c].value;
        keep[c] = smoothers[c].coefficient;
        rise[c] = (1.0 - keep[c]) * smoothers[c].target;
    }
    uint32_t i = 0;
    bool settled = false;
    while (i < n && !settled) {
        settled = true;
        for (size_t c = 0; c < channels; ++c) {
            double next = rise[c] + keep[c] * v[c];
            if (next < 2e-13)
                next = 0.0;
            settled = settled && next == v[c];
            v[c] = next;
            samples[c][i] = static_cast<float>(samples[c][i] * next);
        }
        ++i;
    }
    if (i < n) {
        for (size_t c = 0; c < channels; ++c)
            if (v[c] != 1.0)
                mix::ScaleWide(samples[c] + i, n - i, v[c]);
    }
    // The next block resumes the glide from here, so the gain does not jump at the block border.
    for (size_t c = 0; c < channels; ++c)
        smoothers[c].value = v[c];
}

} // namespace

// Returns S_OK even when no track delivers, so the play thread keeps going and the block is
// silence; the end of the song is found by Process. The song lock is held throughout, so Seek and
// gain changes fall between blocks.
HRESULT CMtSong::FillBuffers()
{
    CScopedLock lock(&m_songLock);
    Block* block = WriteBlock();
    if (block == nullptr)
        return S_OK;
    const uint32_t length = GetBlockFrames();
    block->data.Clear();
    (void)block->data.SetFrameCount(length);
    uint32_t count = length;
    const int songChannels = GetChannelCount();
    for (auto& track : m_editTracks) {
        const int channels = track->GetChannelCount();
        if (channels != m_workChannels) {
            if (FAILED(m_work.Allocate(channels, length)))
                continue;
            m_workChannels = channels;
        }
        // The frame count alone decides whether the track is mixed: the result code is not looked
        // at, so frames that come with a failure are still added.
        uint32_t n = 0;
        (void)track->Process(&m_work, length, &n);
        if (n == 0)
            continue;
        count = n;
        (void)block->data.SetFrameCount(n);
        const float gain = static_cast<float>(track->GetGain());
        if (!m_bus) {
            AddTrack(block->data, m_work, n, gain);
            continue;
        }
        CScopedLock busLock(&m_bus->GetLock());
        // A track the bus cannot route, or whose route fails, adds nothing: the bus-out
        // block would still hold an earlier track's sound.
        if (FAILED(m_bus->SetRoute(channels, songChannels)))
            continue;
        // A route without units copies the track into the bus-out block, whose other
        // channels it zeroes; adding gain x 0 there changes nothing when the gain is
        // finite, so the track is added straight from its own block. A mono track goes
        // through the bus, which feeds it to both sides.
        if (m_bus->PassesThrough() && std::isfinite(gain) && channels != 1 &&
            m_work.GetChannelCount() <= m_busOut.GetChannelCount()) {
            AddTrack(block->data, m_work, n, gain);
            continue;
        }
        uint32_t done = 0;
        if (FAILED(m_bus->Process(m_work, m_busOut, n, &done)))
            continue;
        AddTrack(block->data, m_busOut, n, gain);
    }
    if (count == 0)
        count = length;
    (void)block->data.SetFrameCount(count);
    ApplySmoothers(block->data, m_smoothers, count);
    for (int c = 0; c < block->data.GetChannelCount(); ++c)
        mix::Clip(block->data.GetChannel(c), count);
    block->frames = count;
    m_mixPosition += count;
    return S_OK;
}

// Copies buffered frames out and moves the position on. A failure can mean the regular end: *done
// then still tells how many frames were delivered, so callers must use them before they stop.
HRESULT CMtSong::Process(CMtSampleData* out, uint32_t frames, uint32_t* done)
{
    const HRESULT hr = CMtSoundProcessTarget::Process(out, frames, done);
    if (FAILED(hr))
        return hr;
    const double r = GetRateRatio();
    if (m_endLimit > 0) {
        // Compared in song frames. At a ratio of 2, position 1900 and 200 frames, 950 + 100 passes
        // a limit of 1000, so *done is cut to 2 x 50 = 100 and the position is put on 2000.
        const double p = std::floor(GetPosition() / r);
        if (p + *done / r > m_endLimit) {
            *done = static_cast<uint32_t>(std::max(0.0, std::trunc(r * (m_endLimit - p))));
            SetPosition(m_endLimit * r);
            return E_FAIL;
        }
    }
    SetPosition(GetPosition() + *done);
    // Ends are inclusive: with a last end of 999 at ratio 1, position 999 goes on and 1000 reports
    // the end, together with the final frames.
    return std::floor(GetPosition() / r) > m_songLength ? E_FAIL : S_OK;
}

// Sends the tracks and the song to the same whole song frame; at a ratio of 2, frame 10.7 becomes
// 10 and position 20. A frame past a set end limit is refused before anything moves.
HRESULT CMtSong::Seek(double songFrame)
{
    CScopedLock lock(&m_songLock);
    if (m_endLimit > 0 && m_endLimit < songFrame)
        return E_INVALIDARG;
    const double frame = std::floor(songFrame);
    for (auto& track : m_editTracks)
        (void)track->Seek(frame);
    const double r = GetRateRatio();
    SetPosition(r * frame);
    m_mixPosition = r * frame;
    return S_OK;
}

int CMtSong::GetSourceSampleRateOfFirstElement() const
{
    if (m_editTracks.empty())
        return 0;
    CMtSoundElement* element = m_editTracks.front()->GetElement(0);
    return element != nullptr ? element->GetSourceSampleRate() : 0;
}

// Puts each smoother at silence with target 1. The coefficient exp(-10 / rate) gives the same
// glide time at any rate: at 44100 the gain covers about 63 percent of its way in 4410 frames, a
// tenth of a second.
void CMtSong::ResetSmoothers()
{
    int rate = GetSourceSampleRateOfFirstElement();
    if (rate <= 0)
        rate = 44100;
    for (CMtSmoothedGain& smoother : m_smoothers) {
        smoother.value = 0.0;
        smoother.target = 1.0;
        smoother.coefficient = std::exp(-10.0 / rate);
    }
}

void CMtSong::SettleMasterVolume()
{
    CScopedLock lock(&m_songLock);
    for (CMtSmoothedGain& smoother : m_smoothers)
        smoother.value = smoother.target;
}

// A negative channel means all six. While playing, only the target changes and the gain glides to
// it; otherwise the smoothers first fall back to silence, so the next playback fades in unless
// SettleMasterVolume is called after this.
HRESULT CMtSong::SetMasterGain(double gain, int channel)
{
    CScopedLock lock(&m_songLock);
    if (GetThreadState() != 1)
        ResetSmoothers();
    if (channel > 5)
        return E_INVALIDARG;
    if (channel < 0) {
        for (CMtSmoothedGain& smoother : m_smoothers)
            smoother.target = gain;
    } else {
        m_smoothers[static_cast<size_t>(channel)].target = gain;
    }
    SetMasterVolume(gain);
    return S_OK;
}

HRESULT CMtSong::SetSoundKind(int kind) noexcept
{
    if (kind != 1 && kind != 2)
        return E_FAIL;
    m_soundKind = kind;
    return S_OK;
}

// Takes no lock though FillBuffers uses the bus, so the song must not be playing. With a null bus
// the tracks are added straight to the block.
void CMtSong::SetBus(std::unique_ptr<CMtBus> bus)
{
    m_bus = std::move(bus);
}

// A 0 for channels, block count or block frames means the song's own value. The track joins the
// end of the list only once it is set up, so a failure leaves the list as it was.
HRESULT CMtSong::AddEditTrack(int* index, int channels, int blockCount, uint32_t blockFrames)
{
    try {
        if (channels == 0)
            channels = GetBufferChannels();
        if (blockCount == 0)
            blockCount = GetBlockCount();
        if (blockFrames == 0)
            blockFrames = GetBlockFrames();
        auto track = std::make_unique<CMtEditTrack>();
        HRESULT hr = track->Initialize(channels, blockCount, blockFrames);
        if (SUCCEEDED(hr))
            hr = track->SetChannelCount(channels);
        if (FAILED(hr))
            return hr;
        track->SetRateRatio(GetRateRatio(), 1.0);
        m_editTracks.push_back(std::move(track));
        if (index != nullptr)
            *index = static_cast<int>(m_editTracks.size()) - 1;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Hands the removed track to the caller. An index outside the list is not an error and leaves
// *track as it was, so S_OK alone does not prove a removal.
HRESULT CMtSong::DetachEditTrack(int index, std::unique_ptr<CMtEditTrack>* track, bool shift)
{
    if (index < 0 || index >= static_cast<int>(m_editTracks.size()))
        return S_OK;
    if (track == nullptr)
        return E_INVALIDARG;
    std::unique_ptr<CMtEditTrack> removed = std::move(m_editTracks[static_cast<size_t>(index)]);
    m_editTracks.erase(m_editTracks.begin() + index);
    if (shift) {
        // Closes the gap, counting the inclusive end: a removed duration of 999 moves the elements
        // of the following tracks 1000 frames earlier.
        const double offset = -(removed->GetDuration() + 1);
        for (size_t i = static_cast<size_t>(index); i < m_editTracks.size(); ++i) {
            CMtEditTrack& later = *m_editTracks[i];
            for (int e = 0; e < later.GetElementCount(); ++e)
                (void)later.GetElement(e)->MoveBy(offset);
            later.UpdateRange();
        }
    }
    *track = std::move(removed);
    return S_OK;
}

void CMtSong::AppendEditTrack(std::unique_ptr<CMtEditTrack> track)
{
    if (track)
        m_editTracks.push_back(std::move(track));
}

CMtEditTrack* CMtSong::GetEditTrack(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(m_editTracks.size()) ? m_editTracks[static_cast<size_t>(index)].get()
                                                                         : nullptr;
}

// Tracks with equal starts keep their order. Indices may change, while pointers to tracks stay
// valid.
void CMtSong::SortEditTracks()
{
    std::stable_sort(m_editTracks.begin(), m_editTracks.end(),
                     [](const auto& a, const auto& b) { return a->GetStart() < b->GetStart(); });
}

double CMtSong::GetSongLength() const
{
    double length = 0.0;
    for (const auto& track : m_editTracks)
        length = std::max(length, track->GetLastEnd());
    return length;
}

HRESULT CMtSong::FindElementTrack(const CMtSoundElement* element, int* trackIndex, int* elementIndex) const
{
    for (size_t t = 0; t < m_editTracks.size(); ++t) {
        int e = -1;
        if (SUCCEEDED(m_editTracks[t]->IndexOfElement(element, &e))) {
            if (trackIndex != nullptr)
                *trackIndex = static_cast<int>(t);
            if (elementIndex != nullptr)
                *elementIndex = e;
            return S_OK;
        }
    }
    if (trackIndex != nullptr)
        *trackIndex = -1;
    if (elementIndex != nullptr)
        *elementIndex = -1;
    return E_FAIL;
}

CMtOutputTrack* CMtSong::GetOutputTrack(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(m_outputTracks.size())
               ? m_outputTracks[static_cast<size_t>(index)].get()
               : nullptr;
}

// Both ends count as inside, so with tracks 0 to 999 and 1000 to 1999 a time of 999.5 belongs to
// neither and is refused.
HRESULT CMtSong::FindOutputTrack(double time, int* index) const
{
    for (size_t i = 0; i < m_outputTracks.size(); ++i) {
        if (m_outputTracks[i]->start <= time && time <= m_outputTracks[i]->end) {
            if (index != nullptr)
                *index = static_cast<int>(i);
            return S_OK;
        }
    }
    if (index != nullptr)
        *index = -1;
    return E_INVALIDARG;
}

// The frame asked for becomes the last of the first part: 0 to 4999 divided at 2000 gives 0 to
// 2000 and 2001 to 4999.
HRESULT CMtSong::DivideOutputTrack(double time, int* newIndex)
{
    int index = -1;
    HRESULT hr = FindOutputTrack(time, &index);
    if (FAILED(hr))
        return hr;
    CMtOutputTrack& track = *m_outputTracks[static_cast<size_t>(index)];
    if (time - track.start < kMinDivide)
        return E_FAIL;
    std::unique_ptr<CMtOutputTrack> second;
    hr = track.Clone(&second);
    if (FAILED(hr))
        return E_OUTOFMEMORY;
    track.end = time;
    second->start = time + 1;
    m_outputTracks.insert(m_outputTracks.begin() + index + 1, std::move(second));
    if (newIndex != nullptr)
        *newIndex = index + 1;
    return S_OK;
}

// The track at time swallows the one after it, whose texts and channel count are lost. They must
// touch exactly, as 0 to 999 and 1000 to 1999 do; a gap gives E_FAIL.
HRESULT CMtSong::JoinOutputTrack(double time)
{
    int index = -1;
    const HRESULT hr = FindOutputTrack(time, &index);
    if (FAILED(hr))
        return hr;
    if (index + 1 >= static_cast<int>(m_outputTracks.size()))
        return E_INVALIDARG;
    CMtOutputTrack& track = *m_outputTracks[static_cast<size_t>(index)];
    CMtOutputTrack& next = *m_outputTracks[static_cast<size_t>(index) + 1];
    if (next.start != track.end + 1)
        return E_FAIL;
    track.end = next.end;
    m_outputTracks.erase(m_outputTracks.begin() + index + 1);
    return S_OK;
}

HRESULT CMtSong::SetOutputTrackText(int index, std::string_view name, std::string_view value)
{
    CMtOutputTrack* track = GetOutputTrack(index);
    if (track == nullptr)
        return E_INVALIDARG;
    track->SetText(name, value);
    return S_OK;
}

HRESULT CMtSong::AppendOutputTrack(double end, int channels)
{
    const double start = m_outputTracks.empty() ? 0.0 : m_outputTracks.back()->end + 1;
    m_outputTracks.push_back(std::make_unique<CMtOutputTrack>(start, end, channels));
    return S_OK;
}

// Removes tracks that lie wholly inside the range and closes each gap. Walking backward keeps the
// untested tracks at their old frames: once 1000 to 1999 is removed, 2000 to 2999 moves into its
// place and would match too in a forward walk.
HRESULT CMtSong::DeleteOutputRange(double start, double end, bool withElements)
{
    for (size_t i = m_outputTracks.size(); i-- > 0;) {
        const CMtOutputTrack& track = *m_outputTracks[i];
        if (!(start <= track.start && track.end <= end))
            continue;
        const double length = track.end - track.start + 1;
        const double trackStart = track.start;
        const double trackEnd = track.end;
        m_outputTracks.erase(m_outputTracks.begin() + static_cast<std::ptrdiff_t>(i));
        if (withElements)
            for (auto& editTrack : m_editTracks)
                editTrack->DeleteElementsInRange(trackStart, trackEnd);
        for (size_t j = i; j < m_outputTracks.size(); ++j)
            m_outputTracks[j]->MoveBy(-length);
    }
    return S_OK;
}

// The indices must rise strictly, which also rules out duplicates, and are checked before anything
// moves. The frames are settled at the end by RenumberOutputTracks, which takes the elements
// along.
HRESULT CMtSong::MoveOutputTracks(const int* indices, int count, int insertAt)
{
    if (count < 0 || (count > 0 && indices == nullptr))
        return E_INVALIDARG;
    const int size = static_cast<int>(m_outputTracks.size());
    for (int i = 0; i < count; ++i)
        if (indices[i] < 0 || indices[i] >= size || (i > 0 && indices[i] <= indices[i - 1]))
            return E_INVALIDARG;
    std::vector<std::unique_ptr<CMtOutputTrack>> moved;
    // The place counts the listed tracks below the place asked for, not below the
    // place as it shrinks: [0, 1, 2] before 4 is before the old track 4.
    const int asked = insertAt;
    for (int i = 0; i < count; ++i)
        if (indices[i] < asked)
            --insertAt;
    // From the highest index down, so an erase does not shift the ones still to come. With six
    // tracks, [0, 1, 2] before 4 leaves 3, 4, 5, and place 1 gives 3, 0, 1, 2, 4, 5.
    for (int i = count; i-- > 0;) {
        moved.insert(moved.begin(), std::move(m_outputTracks[static_cast<size_t>(indices[i])]));
        m_outputTracks.erase(m_outputTracks.begin() + indices[i]);
    }
    insertAt = std::clamp(insertAt, 0, static_cast<int>(m_outputTracks.size()));
    for (auto& track : moved)
        m_outputTracks.insert(m_outputTracks.begin() + insertAt++, std::move(track));
    RenumberOutputTracks(0, static_cast<int>(m_outputTracks.size()) - 1);
    return S_OK;
}

// Lays the output tracks end to end and moves the elements found in each old range by the same
// offset. The moves are collected first and made afterwards: when 1000 to 2999 goes ahead of 0 to
// 999, its elements land in the other track's old range and would be moved a second time.
void CMtSong::RenumberOutputTracks(int first, int last)
{
    struct Move {
        CMtSoundElement* element;
        double offset;
    };
    std::vector<Move> moves;
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(m_outputTracks.size()) - 1);
    for (int d = first; d <= last; ++d) {
        CMtOutputTrack& track = *m_outputTracks[static_cast<size_t>(d)];
        const double newStart = d == 0 ? 0.0 : m_outputTracks[static_cast<size_t>(d) - 1]->end + 1;
        const double offset = newStart - track.start;
        const double oldStart = track.start;
        const double oldEnd = track.end;
        track.MoveBy(offset);
        if (offset == 0)
            continue;
        for (auto& editTrack : m_editTracks) {
            std::vector<CMtSoundElement*> found;
            editTrack->CollectElementsInRange(oldStart, oldEnd, found);
            for (CMtSoundElement* element : found)
                moves.push_back({element, std::trunc(offset)});
        }
    }
    for (const Move& move : moves)
        (void)move.element->MoveBy(move.offset);
    for (auto& editTrack : m_editTracks) {
        editTrack->SortElements();
        editTrack->UpdateRange();
    }
    SortEditTracks();
}

// Fits existing output tracks to the boundaries inside one element. A boundary is the last frame
// of a track: an element from 0 to 2999 with boundaries 999 and 1999 gives 0 to 999, 1000 to 1999
// and 2000 to 2999. No track is created, so boundaries beyond the last track are left out.
HRESULT CMtSong::MakeOutputTracksFromBoundaries(int editTrackIndex, double a, double b)
{
    CMtEditTrack* editTrack = GetEditTrack(editTrackIndex);
    if (editTrack == nullptr)
        return E_INVALIDARG;
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    HRESULT hr = FindOutputTrack(lo, nullptr);
    if (SUCCEEDED(hr))
        hr = FindOutputTrack(hi, nullptr);
    if (FAILED(hr))
        return hr;
    CMtSoundElement* element = nullptr;
    if (FAILED(editTrack->FindElement(lo, hi, nullptr, &element)))
        return E_INVALIDARG;
    int k = -1;
    hr = FindOutputTrack(element->GetStart(), &k);
    if (FAILED(hr))
        return hr;
    const int n = element->GetTrackBoundaryCount();
    double previous = element->GetStart() - 1;
    int index = k;
    for (int i = 0; i < n && index < static_cast<int>(m_outputTracks.size()); ++i, ++index) {
        const double t = element->GetTrackBoundary(i);
        m_outputTracks[static_cast<size_t>(index)]->start = previous + 1;
        m_outputTracks[static_cast<size_t>(index)]->end = t;
        previous = t;
    }
    if (index < static_cast<int>(m_outputTracks.size())) {
        m_outputTracks[static_cast<size_t>(index)]->start = previous + 1;
        m_outputTracks[static_cast<size_t>(index)]->end = element->GetEnd();
    }
    return S_OK;
}

// Replaces the whole list with one track per element, without texts. The edit track is looked up
// first, so a bad index keeps the old list.
HRESULT CMtSong::MakeOutputTracksFromElements(int editTrackIndex)
{
    CMtEditTrack* editTrack = GetEditTrack(editTrackIndex);
    if (editTrack == nullptr)
        return E_INVALIDARG;
    m_outputTracks.clear();
    for (int e = 0; e < editTrack->GetElementCount(); ++e) {
        CMtSoundElement* element = editTrack->GetElement(e);
        m_outputTracks.push_back(
            std::make_unique<CMtOutputTrack>(element->GetStart(), element->GetEnd(), element->GetChannelCount()));
    }
    return S_OK;
}

std::unique_ptr<CMtMementoSong> CMtSong::CreateMemento() const
{
    auto memento = std::make_unique<CMtMementoSong>();
    if (FAILED(memento->Capture(m_outputTracks)))
        return nullptr;
    return memento;
}

// Restores into a separate list, so a failure keeps the current tracks. On success the old ones
// are destroyed, and pointers from GetOutputTrack no longer hold.
HRESULT CMtSong::SetMemento(const CMtMementoSong& memento)
{
    std::vector<std::unique_ptr<CMtOutputTrack>> tracks;
    const HRESULT hr = memento.RestoreInto(tracks);
    if (FAILED(hr))
        return hr;
    m_outputTracks = std::move(tracks);
    return S_OK;
}
