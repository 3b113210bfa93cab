/*
 * Holds one song, forwards calls on its tracks, elements and output tracks to it, and adds what
 * the song does not know: thread priorities, buffer sizes, rates and the effect mode given to new
 * nodes. Create must succeed before the song calls do anything; until then most of them return
 * E_FAIL or a neutral value. The segment being recorded is reached through m_currentSegment, a
 * plain pointer whose target is owned either by m_ownedSegment or by a track, so code that deletes
 * elements has to clear it first. Separately, a registry of named files counts references and
 * decides which files are removed from disk at the end.
 */
#include "model/nodes/CMtManager.h"
#include "model/helpers/CScopedLock.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>

// Runs body and turns anything thrown into a result code, so callers of the guarded methods see
// only HRESULTs. It is const so that const methods can use it too.
template <typename F>
HRESULT CMtManager::Guard(F&& body) const
{
    try {
        // A thrown HRESULT reaches the caller unchanged, while any other exception becomes
        // E_UNEXPECTED, so a std::bad_alloc from make_unique is not reported as E_OUTOFMEMORY.
        return body();
    } catch (HRESULT hr) {
        return hr;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The song goes before the files, because a file that is still held open can refuse to be removed.
CMtManager::~CMtManager()
{
    DeleteSong();
    CleanUpFiles();
}

// The old song is deleted before the new one is built, so a failure leaves the manager with no
// song at all. The new song stays in a local until each step has succeeded, and only then are the
// channel count and the three buffer shapes stored.
HRESULT CMtManager::Create(int channels, int blockCount, uint32_t blockFrames, int playPriority, int recordPriority)
{
    return Guard([&]() -> HRESULT {
        DeleteSong();
        m_playPriority = playPriority;
        m_recordPriority = recordPriority;
        // The nothrow form lets a failed allocation return E_OUTOFMEMORY instead of passing
        // through Guard as E_UNEXPECTED.
        auto song = std::unique_ptr<CMtSong>(new (std::nothrow) CMtSong());
        if (!song)
            return E_OUTOFMEMORY;
        HRESULT hr = song->Initialize(channels, blockCount, blockFrames);
        if (FAILED(hr))
            return hr;
        hr = song->SetChannelCount(channels);
        if (FAILED(hr))
            return hr;
        song->SetThreadPriorities(playPriority, recordPriority);
        // A bus is added only when the song has none yet; PrepareEffectBuffers runs it as part of
        // the song stage.
        if (song->GetBus() == nullptr)
            song->SetBus(std::make_unique<CMtBus>());
        m_song = std::move(song);
        m_channels = channels;
        // Song, element and segment buffers start out with the same shape; the three
        // Set...BufferSize methods let them differ later.
        m_songBlockCount = m_elementBlockCount = m_segmentBlockCount = blockCount;
        m_songBlockFrames = m_elementBlockFrames = m_segmentBlockFrames = blockFrames;
        return S_OK;
    });
}

void CMtManager::DeleteSong()
{
    // The current segment may be an element of one of the song's tracks, so the pointer is dropped
    // before the song is destroyed.
    ReleaseCurrentSegment();
    m_song.reset();
}

// Tells whether a track of the song owns the current segment, by searching for it with both
// outputs left out. False also when there is no segment or no song.
bool CMtManager::TrackHoldsCurrentSegment() const
{
    if (m_currentSegment == nullptr || !m_song)
        return false;
    return SUCCEEDED(m_song->FindElementTrack(m_currentSegment, nullptr, nullptr));
}

// Only a segment owned by the manager is stopped and deleted here. One that sits in a track is
// merely forgotten and goes on living there.
void CMtManager::ReleaseCurrentSegment()
{
    if (m_ownedSegment)
        (void)m_ownedSegment->EndProcess();
    m_ownedSegment.reset();
    m_currentSegment = nullptr;
}

// Reshapes the song and then each edit track, which keeps its own channel count. Elements are left
// alone; SetElementBufferSize handles those. The first failure stops the loop: nodes already
// reshaped stay so, and the stored shape, which CreateEditTrack and CreateSegmentGroup use, keeps
// its old values.
HRESULT CMtManager::SetBufferSize(int blockCount, uint32_t blockFrames)
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        HRESULT hr = m_song->Initialize(m_song->GetChannelCount(), blockCount, blockFrames);
        if (FAILED(hr))
            return hr;
        for (int t = 0; t < m_song->GetEditTrackCount(); ++t) {
            CMtEditTrack* track = m_song->GetEditTrack(t);
            hr = track->Initialize(track->GetChannelCount(), blockCount, blockFrames);
            if (FAILED(hr))
                return hr;
        }
        m_songBlockCount = blockCount;
        m_songBlockFrames = blockFrames;
        return S_OK;
    });
}

HRESULT CMtManager::GetBufferSize(int* blockCount, uint32_t* blockFrames) const
{
    if (blockCount == nullptr || blockFrames == nullptr)
        return E_INVALIDARG;
    *blockCount = m_songBlockCount;
    *blockFrames = m_songBlockFrames;
    return S_OK;
}

HRESULT CMtManager::SetSongChannelCount(int channels)
{
    return m_song ? m_song->SetChannelCount(channels) : E_FAIL;
}

// The shape is stored first, even without a song, because CreateSoundSegment uses it for segments
// made later.
HRESULT CMtManager::SetElementBufferSize(int blockCount, uint32_t blockFrames)
{
    return Guard([&]() -> HRESULT {
        m_elementBlockCount = blockCount;
        m_elementBlockFrames = blockFrames;
        if (!m_song)
            return S_OK;
        for (int t = 0; t < m_song->GetEditTrackCount(); ++t) {
            CMtEditTrack* track = m_song->GetEditTrack(t);
            for (int e = 0; e < track->GetElementCount(); ++e) {
                CMtSoundElement* element = track->GetElement(e);
                // Elements in record mode are skipped: CreateSegment gave them the segment buffer
                // shape, which SetSegmentBufferSize changes.
                if (element->GetRecordMode())
                    continue;
                const HRESULT hr = element->Initialize(element->GetChannelCount(), blockCount, blockFrames);
                if (FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    });
}

// Stores the shape for later CreateSegment calls and applies it at once to the current segment, if
// there is one.
HRESULT CMtManager::SetSegmentBufferSize(int blockCount, uint32_t blockFrames)
{
    return Guard([&]() -> HRESULT {
        m_segmentBlockCount = blockCount;
        m_segmentBlockFrames = blockFrames;
        if (m_currentSegment == nullptr)
            return S_OK;
        return m_currentSegment->Initialize(m_currentSegment->GetChannelCount(), blockCount, blockFrames);
    });
}

HRESULT CMtManager::BeginSongProcess()
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->BeginProcess() : E_FAIL; });
}

HRESULT CMtManager::EndSongProcess()
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        const HRESULT hr = m_song->EndProcess();
        // A current segment outside the tracks is not part of the song and has to be stopped
        // separately. Its result is dropped; the caller gets the song's.
        if (m_currentSegment != nullptr && !TrackHoldsCurrentSegment())
            (void)m_currentSegment->EndProcess();
        return hr;
    });
}

HRESULT CMtManager::BeginSegmentProcess()
{
    return Guard([&]() -> HRESULT { return m_currentSegment ? m_currentSegment->BeginProcess() : E_FAIL; });
}

HRESULT CMtManager::EndSegmentProcess()
{
    return Guard([&]() -> HRESULT { return m_currentSegment ? m_currentSegment->EndProcess() : E_FAIL; });
}

HRESULT CMtManager::ProcessSong(CMtSampleData* out, uint32_t frames, uint32_t* done)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->Process(out, frames, done) : E_FAIL; });
}

// With no current segment this succeeds without touching *done, so the caller should set *done
// beforehand if it reads it.
HRESULT CMtManager::WriteSegment(CMtSampleData* in, uint32_t frames, uint32_t* done)
{
    return Guard([&]() -> HRESULT {
        if (m_currentSegment == nullptr)
            return S_OK;
        return m_currentSegment->WriteBuffered(in, frames, done);
    });
}

HRESULT CMtManager::SeekSong(double songFrame)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->Seek(songFrame) : E_FAIL; });
}

double CMtManager::GetSongPosition() const
{
    if (!m_song)
        return 0.0;
    // Dividing by the rate ratio converts the song's internal position, and floor makes the result
    // a whole frame: position 1001 at a ratio of 2 gives 500.
    return std::floor(m_song->GetPosition() / m_song->GetRateRatio());
}

double CMtManager::GetSongLength() const
{
    try {
        return m_song ? m_song->GetSongLength() : 0.0;
    } catch (...) {
        return 0.0;
    }
}

HRESULT CMtManager::SetSongEndLimit(double limit)
{
    if (!m_song)
        return E_FAIL;
    m_song->SetEndLimit(limit);
    return S_OK;
}

// Null means either that there is no song or that making the memento threw; the two cannot be told
// apart here.
std::unique_ptr<CMtMementoSong> CMtManager::CreateSongMemento() const
{
    try {
        return m_song ? m_song->CreateMemento() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

HRESULT CMtManager::SetSongMemento(const CMtMementoSong& memento)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->SetMemento(memento) : E_FAIL; });
}

// An exception from the song or the visitor ends the visit early and is swallowed, so the caller
// gets no sign of it.
void CMtManager::Accept(CMtSoundVisitor* visitor)
{
    try {
        if (m_song)
            m_song->Accept(visitor);
    } catch (...) {
    }
}

HRESULT CMtManager::AddEditTrack(int* index, int channels, int blockCount, uint32_t blockFrames)
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        const HRESULT hr = m_song->AddEditTrack(index, channels, blockCount, blockFrames);
        // The track just added is taken to be the last one in the song, and gets the priorities
        // that were passed to Create.
        if (SUCCEEDED(hr))
            m_song->GetEditTrack(m_song->GetEditTrackCount() - 1)->SetThreadPriorities(m_playPriority,
                                                                                       m_recordPriority);
        return hr;
    });
}

HRESULT CMtManager::DeleteEditTrack(int index)
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        // The detached track is held in this local until the lambda returns, so its elements still
        // exist while the next lines check whether it owned the current segment. If it did, the
        // pointer is cleared before the track and its elements are destroyed.
        std::unique_ptr<CMtEditTrack> track;
        const HRESULT hr = m_song->DetachEditTrack(index, &track, false);
        if (track && m_currentSegment != nullptr && SUCCEEDED(track->IndexOfElement(m_currentSegment, nullptr)))
            m_currentSegment = nullptr;
        return hr;
    });
}

HRESULT CMtManager::DetachEditTrack(int index, std::unique_ptr<CMtEditTrack>* track, bool shift)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->DetachEditTrack(index, track, shift) : E_FAIL; });
}

HRESULT CMtManager::AppendEditTrack(std::unique_ptr<CMtEditTrack> track)
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        m_song->AppendEditTrack(std::move(track));
        return S_OK;
    });
}

int CMtManager::GetEditTrackCount() const
{
    return m_song ? m_song->GetEditTrackCount() : 0;
}

CMtEditTrack* CMtManager::GetEditTrack(int index) const
{
    return m_song ? m_song->GetEditTrack(index) : nullptr;
}

HRESULT CMtManager::SortEditTracks()
{
    if (m_song)
        m_song->SortEditTracks();
    return S_OK;
}

// Splits an element at its track boundaries and gives each resulting piece a new edit track of its
// own. The tracks are sorted at the end, so track indices held by the caller may no longer fit.
HRESULT CMtManager::DivideEditTrack(int index, CMtSoundElement* element)
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        CMtEditTrack* track = m_song->GetEditTrack(index);
        if (track == nullptr || element == nullptr)
            return E_INVALIDARG;
        std::vector<std::unique_ptr<CMtSoundElement>> pieces;
        const HRESULT hr = element->DivideAtTrackBoundaries(pieces);
        if (FAILED(hr))
            return hr;
        // The division changes the element that stays behind, so its track has to work out its
        // range again.
        track->UpdateRange();
        for (auto& piece : pieces) {
            auto newTrack = CreateEditTrack();
            if (!newTrack)
                return E_OUTOFMEMORY;
            // These values are read now because piece is empty once it has been moved into the
            // track.
            const double start = piece->GetStart();
            const double end = piece->GetEnd();
            const int channels = piece->GetChannelCount();
            HRESULT added = newTrack->AddElement(std::move(piece));
            if (FAILED(added))
                return added;
            // The new track is given exactly the extent of its single piece.
            newTrack->SetRange(start, end);
            (void)newTrack->SetChannelCount(channels);
            m_song->AppendEditTrack(std::move(newTrack));
        }
        m_song->SortEditTracks();
        return S_OK;
    });
}

HRESULT CMtManager::AddElement(int trackIndex, std::unique_ptr<CMtSoundElement> element)
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        CMtEditTrack* track = m_song->GetEditTrack(trackIndex);
        return track != nullptr ? track->AddElement(std::move(element)) : E_INVALIDARG;
    });
}

HRESULT CMtManager::RemoveElement(int trackIndex, CMtSoundElement* element, bool shift,
                                  std::unique_ptr<CMtSoundElement>* out)
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        CMtEditTrack* track = m_song->GetEditTrack(trackIndex);
        if (track == nullptr)
            return E_INVALIDARG;
        // Without out the track deletes the element, so a pointer to it must not survive. With out
        // the element lives on with the caller and stays the current segment.
        if (element == m_currentSegment && out == nullptr)
            m_currentSegment = nullptr;
        return track->RemoveElement(element, shift, out);
    });
}

int CMtManager::GetElementCount(int trackIndex) const
{
    CMtEditTrack* track = GetEditTrack(trackIndex);
    return track != nullptr ? track->GetElementCount() : 0;
}

CMtSoundElement* CMtManager::GetElement(int trackIndex, int elementIndex) const
{
    CMtEditTrack* track = GetEditTrack(trackIndex);
    return track != nullptr ? track->GetElement(elementIndex) : nullptr;
}

// Searches the tracks in index order and stops at the first match. On failure *elementIndex has
// been set to -1 at the start, while *trackIndex is left untouched.
HRESULT CMtManager::FindElement(double start, double end, int* trackIndex, int* elementIndex,
                                CMtSoundElement** element) const
{
    if (elementIndex != nullptr)
        *elementIndex = -1;
    if (!m_song)
        return E_FAIL;
    for (int t = 0; t < m_song->GetEditTrackCount(); ++t) {
        if (SUCCEEDED(m_song->GetEditTrack(t)->FindElement(start, end, elementIndex, element))) {
            if (trackIndex != nullptr)
                *trackIndex = t;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT CMtManager::SortEditTrack(int index)
{
    CMtEditTrack* track = GetEditTrack(index);
    if (track == nullptr)
        return E_INVALIDARG;
    track->SortElements();
    return S_OK;
}

// Sets *result to 1 when the first element of at least one listed track has boundaries; later
// elements are not looked at. A null list is accepted when count is 0, which gives 0.
HRESULT CMtManager::HasTrackBoundaries(const int* indices, int count, int* result) const
{
    if (result == nullptr || (count > 0 && indices == nullptr))
        return E_INVALIDARG;
    *result = 0;
    for (int i = 0; i < count; ++i) {
        CMtSoundElement* first = GetElement(indices[i], 0);
        if (first != nullptr && first->GetTrackBoundaryCount() > 0) {
            *result = 1;
            break;
        }
    }
    return S_OK;
}

// Returns the first non-zero rate found in track and element order and remembers it. With elements
// present but none reporting a rate, the answer is 0; with no elements or no song, it is the
// remembered rate, for example the one CreateSegment took from its sound file.
int CMtManager::GetSourceSampleRate()
{
    if (!m_song)
        return m_sourceRate;
    bool anyElement = false;
    for (int t = 0; t < m_song->GetEditTrackCount(); ++t) {
        CMtEditTrack* track = m_song->GetEditTrack(t);
        for (int e = 0; e < track->GetElementCount(); ++e) {
            anyElement = true;
            const int rate = track->GetElement(e)->GetSourceSampleRate();
            if (rate != 0) {
                m_sourceRate = rate;
                return rate;
            }
        }
    }
    return anyElement ? 0 : m_sourceRate;
}

// The project rate is kept even when there is no song, because CreateSoundSegment reads it. One
// failing element does not stop the others: the loop runs to the end and the first failure is
// returned.
HRESULT CMtManager::SetSampleRate(int rate)
{
    return Guard([&]() -> HRESULT {
        m_projectRate = rate;
        if (!m_song)
            return E_FAIL;
        HRESULT first = S_OK;
        m_song->SetRateRatio(rate, GetSourceSampleRate());
        for (int t = 0; t < m_song->GetEditTrackCount(); ++t) {
            CMtEditTrack* track = m_song->GetEditTrack(t);
            track->SetRateRatio(rate, GetSourceSampleRate());
            for (int e = 0; e < track->GetElementCount(); ++e) {
                CMtSoundElement* element = track->GetElement(e);
                // The ratio uses the one source rate found by GetSourceSampleRate, not a rate of
                // the element's own.
                element->SetRateRatio(rate, GetSourceSampleRate());
                const HRESULT hr = element->SetSourceTargetRate(rate);
                if (FAILED(hr) && SUCCEEDED(first))
                    first = hr;
            }
        }
        return first;
    });
}

// Bits of targets choose the nodes: 1 the song, 2 the tracks, 4 the elements. A trackIndex of -1
// means all tracks, and elementIndex counts only when a single track is named. So targets 6 with
// track 1 and element -1 sets track 1 and all its elements. The mode is also stored for segments
// created later, and failures of single nodes are ignored.
HRESULT CMtManager::SetEffectMode(int targets, int trackIndex, int elementIndex, int mode)
{
    m_effectMode = mode;
    if (!m_song)
        return S_OK;
    if ((targets & 0x1) != 0)
        (void)m_song->SetEffectMode(mode);
    for (int t = 0; t < m_song->GetEditTrackCount(); ++t) {
        if (trackIndex != -1 && t != trackIndex)
            continue;
        CMtEditTrack* track = m_song->GetEditTrack(t);
        if ((targets & 0x2) != 0)
            (void)track->SetEffectMode(mode);
        if ((targets & 0x4) == 0)
            continue;
        for (int e = 0; e < track->GetElementCount(); ++e)
            if (trackIndex == -1 || elementIndex == -1 || e == elementIndex)
                (void)track->GetElement(e)->SetEffectMode(mode);
    }
    return S_OK;
}

HRESULT CMtManager::SetSongOutputGain(float gain)
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        (void)m_song->SetMasterGain(gain, -1);
        return S_OK;
    });
}

double CMtManager::GetSongGain() const
{
    return m_song ? m_song->GetMasterVolume() : 1.0;
}

// Makes the segment to record into and makes it current. A trackIndex of 0 or more puts it into
// that track, which then owns it; a negative one leaves it with the manager. The previous current
// segment is released first, so any failure leaves none, and *segment stays null.
HRESULT CMtManager::CreateSegment(int trackIndex, std::unique_ptr<CMtSoundSource> soundFile, CMtSoundSegment** segment)
{
    return Guard([&]() -> HRESULT {
        if (segment != nullptr)
            *segment = nullptr;
        ReleaseCurrentSegment();
        auto made = std::unique_ptr<CMtSoundSegment>(new (std::nothrow) CMtSoundSegment());
        if (!made)
            return E_OUTOFMEMORY;
        made->SetThreadPriorities(m_playPriority, m_recordPriority);
        made->SetRecordMode(true);
        HRESULT hr = made->Initialize(m_channels, m_segmentBlockCount, m_segmentBlockFrames);
        if (FAILED(hr))
            return hr;
        (void)made->SetChannelCount(m_channels);
        (void)made->SetEffectMode(m_effectMode);
        if (!soundFile)
            return E_INVALIDARG;
        // Creating the file proves it can be written; closing it while still empty
        // removes it again (and reports that), and the first recorded block creates it
        // anew, so only the creation decides.
        hr = soundFile->Create(0);
        if (FAILED(hr))
            return hr;
        (void)soundFile->Close();
        // The rate is read before the source is moved into the segment, as soundFile is empty
        // afterwards.
        const int rate = soundFile->GetSampleRate();
        hr = made->SetSoundSource(std::move(soundFile));
        if (FAILED(hr))
            return hr;
        // Ownership moves to the track or the manager below, so the plain pointer is saved for
        // m_currentSegment and the caller.
        CMtSoundSegment* raw = made.get();
        if (trackIndex >= 0) {
            CMtEditTrack* track = m_song ? m_song->GetEditTrack(trackIndex) : nullptr;
            if (track == nullptr)
                return E_INVALIDARG;
            hr = track->AddElement(std::move(made));
            if (FAILED(hr))
                return hr;
        } else {
            m_ownedSegment = std::move(made);
        }
        // Remembered so that GetSourceSampleRate has an answer while the song holds no elements.
        m_sourceRate = rate;
        m_currentSegment = raw;
        if (segment != nullptr)
            *segment = raw;
        return S_OK;
    });
}

// Takes the element only if it really is a CMtSoundSegment. Any other kind is destroyed on return,
// and then, as with a null argument, there is no current segment.
void CMtManager::SetCurrentSegment(std::unique_ptr<CMtSoundElement> element)
{
    ReleaseCurrentSegment();
    // The cast comes before release, so element still owns the object if the cast fails. After
    // release, ownership passes to m_ownedSegment under the derived type.
    if (auto* segment = dynamic_cast<CMtSoundSegment*>(element.get())) {
        (void)element.release();
        m_ownedSegment.reset(segment);
        m_currentSegment = segment;
    }
}

// Hands over ownership but leaves m_currentSegment pointing at the segment, so WriteSegment still
// reaches it. The taker has to keep it alive until the current segment is replaced or cleared.
// Returns null when a track owns the segment or there is none.
std::unique_ptr<CMtSoundSegment> CMtManager::TakeCurrentSegment()
{
    return std::move(m_ownedSegment);
}

std::unique_ptr<CMtEditTrack> CMtManager::CreateEditTrack() const
{
    try {
        auto track = std::make_unique<CMtEditTrack>();
        track->SetThreadPriorities(m_playPriority, m_recordPriority);
        if (FAILED(track->Initialize(m_channels, m_songBlockCount, m_songBlockFrames)))
            return nullptr;
        (void)track->SetChannelCount(m_channels);
        return track;
    } catch (...) {
        return nullptr;
    }
}

// Makes a segment with the stored element buffer shape, unlike CreateSegment, which uses the
// segment shape and record mode. A null result covers both a failed Initialize and an exception.
std::unique_ptr<CMtSoundSegment> CMtManager::CreateSoundSegment()
{
    try {
        auto segment = std::make_unique<CMtSoundSegment>();
        segment->SetThreadPriorities(m_playPriority, m_recordPriority);
        if (FAILED(segment->Initialize(m_channels, m_elementBlockCount, m_elementBlockFrames)))
            return nullptr;
        (void)segment->SetChannelCount(m_channels);
        (void)segment->SetEffectMode(m_effectMode);
        // A rate of 0 means that SetSampleRate has not set one, so the segment keeps its default
        // ratio.
        if (m_projectRate != 0)
            segment->SetRateRatio(m_projectRate, GetSourceSampleRate());
        return segment;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CMtSoundSegmentGroup> CMtManager::CreateSegmentGroup() const
{
    try {
        auto group = std::make_unique<CMtSoundSegmentGroup>();
        group->SetThreadPriorities(m_playPriority, m_recordPriority);
        if (FAILED(group->Initialize(m_channels, m_songBlockCount, m_songBlockFrames)))
            return nullptr;
        (void)group->SetChannelCount(m_channels);
        return group;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CMtOutputTrack> CMtManager::CreateOutputTrack() const
{
    try {
        return std::make_unique<CMtOutputTrack>();
    } catch (...) {
        return nullptr;
    }
}

int CMtManager::GetOutputTrackCount() const
{
    return m_song ? m_song->GetOutputTrackCount() : 0;
}

HRESULT CMtManager::FindOutputTrack(double time, int* index) const
{
    return m_song ? m_song->FindOutputTrack(time, index) : E_FAIL;
}

HRESULT CMtManager::DivideOutputTrack(double time, int* newIndex)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->DivideOutputTrack(time, newIndex) : E_FAIL; });
}

HRESULT CMtManager::JoinOutputTrack(double time)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->JoinOutputTrack(time) : E_FAIL; });
}

HRESULT CMtManager::SetOutputTrackText(int index, std::string_view name, std::string_view value)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->SetOutputTrackText(index, name, value) : E_FAIL; });
}

HRESULT CMtManager::AppendOutputTrack(double end, int channels)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->AppendOutputTrack(end, channels) : E_FAIL; });
}

HRESULT CMtManager::DeleteOutputRange(double start, double end, bool withElements)
{
    return Guard([&]() -> HRESULT {
        if (!m_song)
            return E_FAIL;
        // A current segment held by a track and starting within the range, both ends included, is
        // forgotten before the song deletes elements. One owned by the manager is not in a track
        // and stays current.
        if (withElements && m_currentSegment != nullptr && m_currentSegment->GetStart() >= start &&
            m_currentSegment->GetStart() <= end && TrackHoldsCurrentSegment())
            m_currentSegment = nullptr;
        return m_song->DeleteOutputRange(start, end, withElements);
    });
}

HRESULT CMtManager::MoveOutputTracks(const int* indices, int count, int insertAt)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->MoveOutputTracks(indices, count, insertAt) : E_FAIL; });
}

HRESULT CMtManager::ClearOutputTracks()
{
    if (!m_song)
        return E_FAIL;
    m_song->ClearOutputTracks();
    return S_OK;
}

HRESULT CMtManager::MakeOutputTracksFromBoundaries(int editTrackIndex, double a, double b)
{
    return Guard(
        [&]() -> HRESULT { return m_song ? m_song->MakeOutputTracksFromBoundaries(editTrackIndex, a, b) : E_FAIL; });
}

HRESULT CMtManager::MakeOutputTracksFromElements(int editTrackIndex)
{
    return Guard([&]() -> HRESULT { return m_song ? m_song->MakeOutputTracksFromElements(editTrackIndex) : E_FAIL; });
}

CMtFileEntry* CMtManager::FindEntry(std::string_view name) const
{
    for (const auto& entry : m_files)
        if (entry->name == name)
            return entry.get();
    return nullptr;
}

const CMtFileEntry* CMtManager::FindFile(std::string_view name) const
{
    return FindEntry(name);
}

// Finds the nearest ancestor with kRoot. The walk begins at the owner, so an entry is never its
// own root: if c is owned by b and b by a, and only a has kRoot, both b and c give a, while a
// gives null.
CMtFileEntry* CMtManager::RootOf(const CMtFileEntry& entry) const
{
    // Follows the owner links; the walk is bounded so a loop of owners cannot hang it.
    const CMtFileEntry* link = entry.owner;
    for (size_t steps = 0; link != nullptr && steps <= m_files.size(); ++steps) {
        // A link is looked up among the held entries before it is followed, so an owner that is
        // not in the registry ends the walk with null instead of being dereferenced.
        const auto held = std::find_if(m_files.begin(), m_files.end(), [&](const auto& e) { return e.get() == link; });
        if (held == m_files.end())
            return nullptr;
        if (((*held)->flags & CMtFileEntry::kRoot) != 0)
            return held->get();
        link = (*held)->owner;
    }
    return nullptr;
}

void CMtManager::RegisterFile(std::string_view name, const char* folder)
{
    RegisterDerivedFile(name, folder, {});
}

void CMtManager::RegisterDerivedFile(std::string_view name, const char* folder, std::string_view ownerName)
{
    // Cut before the lookup, so registering the same overlong name twice finds the same entry.
    name = name.substr(0, CMtFileEntry::kMaxText);
    // A known name only gains a reference; its folder and owner stay as first registered. A new
    // entry starts with one reference and kReferenced from its defaults.
    if (CMtFileEntry* entry = FindEntry(name)) {
        ++entry->references;
        entry->flags |= CMtFileEntry::kReferenced;
        return;
    }
    auto entry = std::make_unique<CMtFileEntry>();
    entry->name.assign(name);
    // A null folder means that name is already a full path. CleanUpFiles never removes such files.
    if (folder == nullptr)
        entry->flags |= CMtFileEntry::kFullPath;
    else
        entry->folder.assign(std::string_view(folder).substr(0, CMtFileEntry::kMaxText));
    // The owner must have been registered earlier; an unknown name leaves the entry without one.
    // Entries are held by unique_ptr, so this pointer stays valid when the vector grows.
    if (!ownerName.empty())
        entry->owner = FindEntry(ownerName);
    m_files.push_back(std::move(entry));
}

void CMtManager::AddFileRef(std::string_view name, uint32_t n)
{
    if (CMtFileEntry* entry = FindEntry(name)) {
        entry->references += n;
        entry->flags |= CMtFileEntry::kReferenced;
    }
}

// The count stops at 0, and kReferenced goes off when it gets there: from 2 the first call leaves
// 1 and the flag set, the second leaves 0 and clears it. The entry itself stays, so AddFileRef can
// bring it back into use.
void CMtManager::ReleaseFileRef(std::string_view name)
{
    if (CMtFileEntry* entry = FindEntry(name)) {
        if (entry->references > 0)
            --entry->references;
        if (entry->references == 0)
            entry->flags &= ~CMtFileEntry::kReferenced;
    }
}

void CMtManager::SetFileFlags(std::string_view name, uint32_t flags)
{
    CMtFileEntry* entry = FindEntry(name);
    if (entry == nullptr)
        return;
    entry->flags |= flags;
    // Keeping a derived file also keeps the root it comes from; entries between the two are not
    // marked.
    if ((flags & CMtFileEntry::kKept) != 0)
        if (CMtFileEntry* root = RootOf(*entry))
            root->flags |= CMtFileEntry::kKept;
}

// Flips the given bits of this entry only. Unlike SetFileFlags, it does not pass kKept on to the
// root.
void CMtManager::ToggleFileFlags(std::string_view name, uint32_t flags)
{
    if (CMtFileEntry* entry = FindEntry(name))
        entry->flags ^= flags;
}

// Marks each file still referenced, and its root, as kept, so CleanUpFiles spares them. The mark
// is not taken back when the references are released later.
void CMtManager::MarkUsedFiles()
{
    for (auto& entry : m_files) {
        if ((entry->flags & CMtFileEntry::kReferenced) == 0)
            continue;
        entry->flags |= CMtFileEntry::kKept;
        if (CMtFileEntry* root = RootOf(*entry))
            root->flags |= CMtFileEntry::kKept;
    }
}

// Entries with a full path get the folder too, but FullPath ignores it for them.
void CMtManager::SetFilesFolder(std::string_view folder)
{
    for (auto& entry : m_files)
        entry->folder.assign(folder.substr(0, CMtFileEntry::kMaxText));
}

// Leaves out protected and kept files only. Entries with a full path are listed here although
// CleanUpFiles does not remove them, and a name and folder too long to join appear as an empty
// string.
void CMtManager::ListDeletableFiles(std::vector<std::string>& paths) const
{
    paths.clear();
    for (const auto& entry : m_files)
        if ((entry->flags & (CMtFileEntry::kProtected | CMtFileEntry::kKept)) == 0)
            paths.push_back(entry->FullPath());
}

void CMtManager::CleanUpFiles() noexcept
{
    constexpr uint32_t keep = CMtFileEntry::kFullPath | CMtFileEntry::kProtected | CMtFileEntry::kKept;
    for (const auto& entry : m_files) {
        if ((entry->flags & keep) != 0)
            continue;
        // Guarded per entry, so one path that cannot be built or removed does not stop the rest,
        // and nothing escapes this noexcept method, which the destructor calls.
        try {
            const std::string path = entry->FullPath();
            std::error_code ec;
            if (!path.empty())
                std::filesystem::remove(path, ec);
        } catch (...) {
        }
    }
    // The whole registry is emptied, including the entries whose files were spared.
    m_files.clear();
}

// Runs a copy of block once through the processing of the chosen nodes and discards the sound, so
// only the nodes' own state is affected. Bits of flags choose the stages: 1 the song and its bus,
// 2 the tracks, 4 the elements. The first failure ends the run and is returned.
HRESULT CMtManager::PrepareEffectBuffers(int flags, int editTrackIndex, int elementIndex,
                                         const CMtSampleData& block) noexcept
{
    try {
        CMtSong* song = GetSong();
        if (song == nullptr)
            return E_FAIL;
        const uint32_t frames = block.GetFrameCount();
        // Every stage gets a fresh copy of the block, made in one working block that is
        // refilled (large blocks are costly to allocate).
        CMtSampleData copy;
        auto refill = [&](CMtSampleData& target) -> HRESULT {
            // A new allocation is made only when the channel count differs or the capacity is too
            // small, as on the first use of the empty copy. Otherwise the samples are overwritten
            // and the frame count is set again, in case the last stage changed either.
            if (target.GetChannelCount() != block.GetChannelCount() || target.GetCapacity() < frames)
                return target.Assign(block, frames);
            const HRESULT hr = target.CopyFrom(0, block, 0, frames);
            return FAILED(hr) ? hr : target.SetFrameCount(frames);
        };
        auto stage = [&](CMtSoundProcessTarget& node) -> HRESULT {
            const HRESULT hr = refill(copy);
            return FAILED(hr) ? hr : node.ApplyProcessing(0.0, copy);
        };
        HRESULT result = S_OK;
        if ((flags & 1) != 0) {
            if (FAILED(result = stage(*song)))
                return result;
            if (CMtBus* bus = song->GetBus()) {
                CMtSampleData& in = copy;
                CMtSampleData out;
                if (FAILED(result = refill(in)) || FAILED(result = out.Assign(block, frames)))
                    return result;
                // Held from reading the routing until it is put back, so whoever takes the same
                // lock does not meet the temporary routes.
                CScopedLock lock(&bus->GetLock());
                int routeIn = 0, routeOut = 0;
                if (FAILED(result = bus->GetRouting(&routeIn, &routeOut)))
                    return result;
                uint32_t done = 0;
                (void)bus->SetRoute(2, 6);
                result = bus->Process(in, out, frames, &done);
                if (SUCCEEDED(result)) {
                    (void)bus->SetRoute(6, 2);
                    result = bus->Process(in, out, frames, &done);
                }
                // The song's own routing again (a pair the bus refuses stays refused).
                (void)bus->SetRoute(routeIn, routeOut);
                // Checked only after the routing is restored, so a failed run does not leave the
                // bus on a temporary route.
                if (FAILED(result))
                    return result;
            }
        }
        // A negative track index means all tracks: with 3 tracks the loop runs from 0 to 2, and
        // with none last is -1 and it does not run.
        const int first = editTrackIndex < 0 ? 0 : editTrackIndex;
        const int last = editTrackIndex < 0 ? song->GetEditTrackCount() - 1 : editTrackIndex;
        for (int t = first; t <= last; ++t) {
            CMtEditTrack* track = song->GetEditTrack(t);
            if (track == nullptr)
                continue;
            if ((flags & 2) != 0 && FAILED(result = stage(*track)))
                return result;
            if ((flags & 4) == 0)
                continue;
            // An element index has meaning only within a named track, so with a negative
            // editTrackIndex it is ignored and all elements are run.
            const bool all = elementIndex < 0 || editTrackIndex < 0;
            const int e0 = all ? 0 : elementIndex;
            const int e1 = all ? track->GetElementCount() - 1 : elementIndex;
            for (int e = e0; e <= e1; ++e)
                if (CMtSoundElement* element = track->GetElement(e); element != nullptr)
                    if (FAILED(result = stage(*element)))
                        return result;
        }
        return result;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
