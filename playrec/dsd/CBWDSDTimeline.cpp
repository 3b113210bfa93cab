// Timeline playback of the DSD engine manager (engine mode 5): two readers play the
// project's segments in turn through the gain mixer; the next segment's file opens one
// second before it starts; seeks complete on the callback thread once the old reader
// has stopped.

#include "playrec/dsd/CBWDSDManagerImpl.h"
#include "playrec/dsd/ProcessLock.h"

#include "dsd-engine/asio/CDSDASIO.h"
#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/mix/CDSDGainMixer.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "playrec/dsd/SegmentSource.h"

#include <algorithm>

namespace {

constexpr double kRate = 44100.0;
// Stops are scheduled this far past the engine's current position, about 23 ms at 44100 samples
// per second. The smoothing mute is requested just before, so it gets those samples to act in.
constexpr int64_t kStopLead = 1000;
constexpr int kOpenBlocks = 32;

// Drops the fraction, towards zero: 1.9 becomes 1.
int64_t Whole(double value)
{
    return static_cast<int64_t>(value);
}

// Kinds don't follow the enum's order: 0 gives eFadeIn2, 2 gives eFadeIn3, and 1 or an unknown
// kind falls back to eFadeIn1. FadeOutType uses the same mapping.
EFadeType FadeInType(int kind)
{
    return kind == 0 ? eFadeIn2 : kind == 2 ? eFadeIn3 : eFadeIn1;
}

EFadeType FadeOutType(int kind)
{
    return kind == 0 ? eFadeOut2 : kind == 2 ? eFadeOut3 : eFadeOut1;
}

std::string SourcePath(CMtSoundElement* element)
{
    return playrec::SegmentSourcePath(element);
}

// An element's own duration wins when positive; otherwise its span on the timeline serves. With
// duration 0, start 44100 and end 132300 the result is 88200.
double Duration(CMtSoundElement& element)
{
    const double duration = element.GetDuration();
    return duration > 0.0 ? duration : element.GetEnd() - element.GetStart();
}


} // namespace

// --- Sections and segments ---

int CBWDSDManagerImpl::SectionCount() const
{
    // -1 means that there is no readable play list, as opposed to 0 for an empty one.
    // UpdatePosition treats it as an error, while the loop in SectionOf simply finds nothing.
    int count = 0;
    if (m_playList == nullptr || FAILED(m_playList->GetItemCount(count)))
        return -1;
    return count;
}

bool CBWDSDManagerImpl::SectionTimes(int index, double& start, double& end) const
{
    return m_playList != nullptr && SUCCEEDED(m_playList->GetSectionTimes(index, start, end));
}

// Both ends are inclusive, so on a shared boundary the earlier section wins: with sections 0 to
// 100 and 100 to 200, time 100 gives index 0. A time in a gap or outside the list gives -1.
int CBWDSDManagerImpl::SectionOf(double time) const
{
    const int count = SectionCount();
    for (int i = 0; i < count; ++i) {
        double start = 0.0, end = 0.0;
        if (SectionTimes(i, start, end) && start <= time && time <= end)
            return i;
    }
    return -1;
}

// Where elements overlap, the first match in track order, then in element order, is played. Null
// means that nothing sounds at that time.
CMtSoundElement* CBWDSDManagerImpl::GetSoundSegment(double time) const
{
    if (m_model == nullptr)
        return nullptr;
    for (int t = 0; t < m_model->GetEditTrackCount(); ++t)
        if (CMtEditTrack* track = m_model->GetEditTrack(t))
            for (int e = 0; e < track->GetElementCount(); ++e)
                if (CMtSoundElement* element = track->GetElement(e); element != nullptr && element->Contains(time))
                    return element;
    return nullptr;
}

bool CBWDSDManagerImpl::ReaderContains(int reader, double time) const
{
    CMtSoundElement* element = m_readerElement[reader];
    return element != nullptr && element->Contains(time);
}

// --- Mixer inputs ---

HRESULT CBWDSDManagerImpl::MuteReader(int reader, bool mute)
{
    // Each reader feeds two neighbouring mixer channels: reader 0 has 0 and 1, reader 1 has 2 and
    // 3.
    CDSDGainMixer* mixer = Mixer();
    if (mixer == nullptr)
        return E_FAIL;
    return mixer->SetSmoothingMute(2 * reader, mute) && mixer->SetSmoothingMute(2 * reader + 1, mute) ? S_OK : E_FAIL;
}

// Hands the fades of a reader's element to its two mixer channels. A reader without an element
// counts as success. StartElement and StartStopProcessOnDemand call this with the process lock
// already held, so that lock must be re-entrant.
HRESULT CBWDSDManagerImpl::ApplyFades(int reader, bool onlyWhenChanged)
{
    CMtSoundElement* element = m_readerElement[reader];
    CDSDGainMixer* mixer = Mixer();
    if (element == nullptr)
        return S_OK;
    if (mixer == nullptr)
        return E_FAIL;
    SAppliedFades fades;
    fades.fadeIn = element->GetFadeIn();
    fades.fadeOut = element->GetFadeOut();
    fades.start = element->GetStart();
    // The mixer wants the timeline position where the fade-out begins: an element ending at 441000
    // with a fade of 44100 gives 396900.
    fades.fadeOutStart = element->GetEnd() - fades.fadeOut;
    fades.inKind = element->GetFadeInCurve();
    fades.outKind = element->GetFadeOutCurve();
    // One record serves both readers. Since it includes the element's start, a change to a reader
    // whose element starts elsewhere also counts as a change. Unchanged fades return here without
    // taking the process lock.
    if (onlyWhenChanged && fades == m_appliedFades)
        return S_OK;
    // The engine worker reads the fades for every packet.
    CProcessLock process(*m_engine);
    for (int channel = 2 * reader; channel < 2 * reader + 2; ++channel)
        if (!mixer->SetFade(channel, Whole(fades.start), Whole(fades.fadeIn), FadeInType(fades.inKind),
                            Whole(fades.fadeOutStart), Whole(fades.fadeOut), FadeOutType(fades.outKind)))
            return E_FAIL;
    // Recorded after both channels have accepted the fades, so that a failed call is not mistaken
    // for applied fades later.
    m_appliedFades = fades;
    return S_OK;
}

// Play start passes `reset` as true; the progress path passes false, so a gain edited during play
// is approached in steps. The reset comes after the new targets are set. Without a model the
// targets stay as they are.
HRESULT CBWDSDManagerImpl::ApplySongGain(bool reset)
{
    CDSDGainMixer* mixer = Mixer();
    if (mixer == nullptr)
        return E_FAIL;
    // The engine worker steps the faders towards their targets for every packet.
    CProcessLock process(*m_engine);
    if (m_model != nullptr) {
        const double gain = static_cast<float>(m_model->GetSongGain());
        for (int channel = 0; channel < CDSDGainMixer::kChannels; ++channel)
            if (!mixer->SetSmoothingFader(channel, gain))
                return E_FAIL;
    }
    if (reset)
        for (int channel = 0; channel < CDSDGainMixer::kChannels; ++channel)
            (void)mixer->ResetSmoothingFader(channel);
    return S_OK;
}

// --- Play start ---

HRESULT CBWDSDManagerImpl::PrepareRange()
{
    // A range of 0 to 0 means "not set" and is replaced by the whole play list, from the first
    // section's start to the last section's end. The result is stored, so SetTimelineTime then
    // checks seeks against it.
    if (m_rangeStart == 0.0 && m_rangeEnd == 0.0) {
        const int count = SectionCount();
        double start = 0.0, end = 0.0, first = 0.0, last = 0.0;
        if (count > 0 && SectionTimes(0, start, end))
            first = start;
        if (count > 0 && SectionTimes(count - 1, start, end))
            last = end;
        // Still 0 when the list is missing or empty, or when its last section could not be read:
        // there is nothing to play.
        if (last == 0.0)
            return E_FAIL;
        m_rangeStart = first;
        m_rangeEnd = last;
    } else if (m_rangeStart > m_rangeEnd) {
        return E_FAIL;
    }
    // A negative start element means play from the current timeline position, which must lie in a
    // section. Otherwise the position is derived from that element's start and offset.
    if (m_startElement < 0) {
        const int section = SectionOf(m_timelinePosition);
        if (section < 0)
            return E_FAIL;
        m_currentElement = section;
    } else {
        double start = 0.0, end = 0.0;
        if (!SectionTimes(m_startElement, start, end))
            return E_FAIL;
        m_timelinePosition = start + (m_elementOffset >= 0.0 ? m_elementOffset : 0.0);
        m_currentElement = m_startElement;
    }
    return S_OK;
}

// Opens the file of the segment at `time` without starting it; a negative `reader` means the
// current one. The reader must be closed, so callers have to close an earlier file first.
HRESULT CBWDSDManagerImpl::OpenElementFile(double time, int reader)
{
    if (reader < 0)
        reader = m_currentReader;
    CDSDFileIn* unit = Reader(reader);
    if (unit == nullptr)
        return E_FAIL;
    CProcessLock process(*m_engine);
    if (unit->GetStatusFileAccess() != eStatusClosed)
        return E_FAIL;
    CMtSoundElement* element = GetSoundSegment(time);
    m_readerElement[reader] = element;
    const std::string path = SourcePath(element);
    if (element == nullptr || path.empty() || !unit->OpenFile(path.c_str(), kOpenBlocks, kOpenBlocks)) {
        // A non-null element marks the reader as occupied, and StartStopProcessOnDemand would not
        // preload into it; a failed open must therefore clear it.
        m_readerElement[reader] = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

// Starts a reader whose file OpenElementFile has already opened. A play start passes
// `engineRunning` as false and launches the worker here; a completed seek passes true because the
// worker is still running.
HRESULT CBWDSDManagerImpl::StartElement(int reader, bool engineRunning)
{
    {
        CProcessLock process(*m_engine);
        CMtSoundElement* element = m_readerElement[reader];
        CDSDFileIn* unit = Reader(reader);
        CDSDGainMixer* mixer = Mixer();
        if (element == nullptr || unit == nullptr || mixer == nullptr || FAILED(LoadDriver()))
            return E_FAIL;
        // The engine's clock is set to the timeline position, so starts, stops and fades can all
        // be given in timeline samples. Callers must set m_timelinePosition first.
        m_engine->SetAbsSamples(Whole(m_timelinePosition));
        if (CDSDASIO* asio = Asio())
            asio->SyncReset();
        // Looks one sample past the end so as to find the follower: an element ending at 441000 is
        // followed by whatever lies at 441001. If that is null, no preload takes place.
        m_nextElement = GetSoundSegment(element->GetEnd() + 1.0);
        (void)mixer->ResetBuffer();
        // Start gets the segment's own start, even when play begins in the middle of it; the
        // position within it comes from the engine's clock set above.
        if (!unit->Start(Whole(element->GetStart()), Whole(element->GetMediaStart()), Whole(Duration(*element))))
            return E_FAIL;
        if (FAILED(MuteReader(reader, false)))
            return E_FAIL;
        for (int channel = 0; channel < CDSDGainMixer::kChannels; ++channel)
            (void)mixer->ResetSmoothingMute(channel, true);
        if (FAILED(ApplyFades(reader, false)) || FAILED(ApplySongGain(true)))
            return E_FAIL;
    }
    if (!engineRunning && !m_engine->StartProcess(&CBWDSDManagerImpl::OnProgress, this, m_threadPriority))
        return E_FAIL;
    // Values of m_playState: 0 idle, 1 playing, 2 a seek waiting for the old reader to stop, 3 a
    // stop under way.
    m_playState = 1;
    return S_OK;
}

HRESULT CBWDSDManagerImpl::StartPlayProcess()
{
    for (int r = 0; r < 2; ++r)
        if (const CDSDFileIn* unit = Reader(r); unit != nullptr && unit->GetStatusFileAccess() == eStatusRunning)
            return E_FAIL;
    // A hold left by an earlier seek never outlives a new play.
    m_noticesHeld = false;
    // PrepareRange has to come first: it may move m_timelinePosition to the start element, and the
    // file is chosen by that position.
    if (FAILED(PrepareRange()) || FAILED(OpenElementFile(m_timelinePosition, -1)))
        return E_FAIL;
    if (SUCCEEDED(StartElement(m_currentReader, false)))
        return S_OK;
    // Both readers are closed and cleared again, since OpenElementFile refuses a reader that is
    // not closed and the next attempt would fail.
    CProcessLock process(*m_engine);
    for (int r = 0; r < 2; ++r) {
        if (CDSDFileIn* unit = Reader(r); unit != nullptr && unit->GetStatusFileAccess() != eStatusClosed)
            (void)unit->CloseFile();
        m_readerElement[r] = nullptr;
    }
    return E_FAIL;
}

// --- Play stop ---

HRESULT CBWDSDManagerImpl::StopPlayProcess()
{
    // Works in two phases: mute and schedule the stops, then close the files and end the worker.
    // If the second phase fails, the state stays 3, and a repeated call skips the first phase and
    // resumes with the closing.
    if (m_playState == 0)
        return S_OK;
    if (m_playState != 3) {
        {
            CProcessLock process(*m_engine);
            const int64_t position = m_engine->GetAbsSamples();
            for (int r = 0; r < 2; ++r) {
                CDSDFileIn* unit = Reader(r);
                if (unit == nullptr)
                    continue;
                const EStatusFileAccess status = unit->GetStatusFileAccess();
                if (status == eStatusClosed || status == eStatusStopSoon)
                    continue;
                if (FAILED(MuteReader(r, true)) || !unit->Stop(position + kStopLead))
                    return E_FAIL;
            }
        }
        m_playState = 3;
        // Longer than the 23 ms or so of kStopLead, and outside the process lock, so that the
        // worker can go on to the scheduled stop before the files are closed.
        Sleep(50);
    }
    {
        CProcessLock process(*m_engine);
        for (int r = 0; r < 2; ++r) {
            CDSDFileIn* unit = Reader(r);
            if (unit != nullptr && unit->GetStatusFileAccess() != eStatusClosed && !unit->CloseFile())
                return E_FAIL;
            m_readerElement[r] = nullptr;
        }
        m_engine->SetProcessMode(CProcessProc::eModeIdle);
    }
    Sleep(50);
    if (m_engine->IsRunning() && !m_engine->StopProcess(500))
        return E_FAIL;
    m_playState = 0;
    Reset();
    return S_OK;
}

// --- Progress on the callback thread ---

HRESULT CBWDSDManagerImpl::StartStopProcessOnDemand()
{
    // Keeps the two readers alternating: it preloads the next segment into the free reader, then
    // closes a reader whose segment is over so that it can take the one after.
    CProcessLock process(*m_engine);
    const double now = m_timelinePosition;
    if (m_nextElement != nullptr) {
        // A next segment at 88200 may be opened from 44100 on; one at 20000 may be opened from 0.
        const double preload = std::max(0.0, m_nextElement->GetStart() - kRate);
        const int other = (m_currentReader + 1) % 2;
        if (m_readerElement[other] == nullptr && now >= preload && m_nextElement != m_readerElement[m_currentReader]) {
            CMtSoundElement* element = m_nextElement;
            CDSDFileIn* unit = Reader(other);
            CDSDGainMixer* mixer = Mixer();
            const std::string path = SourcePath(element);
            if (unit == nullptr || mixer == nullptr || path.empty())
                return E_FAIL;
            m_readerElement[other] = element;
            // A file opened after its segment began (the callback thread came late)
            // starts at the engine's next packet rather than waiting for a past start.
            double start = element->GetStart(), media = element->GetMediaStart(), duration = Duration(*element);
            // With start 88200, media start 1000, duration 44100 and the engine at 88712, `late`
            // is 512: the reader gets start 88712, media start 1512 and duration 43588, so the
            // segment still ends on time.
            const double late = static_cast<double>(m_engine->GetAbsSamples()) - start;
            if (late > 0.0) {
                start += late;
                media += late;
                duration -= late;
            }
            if (!unit->OpenFile(path.c_str(), kOpenBlocks, kOpenBlocks) ||
                !unit->Start(Whole(start), Whole(media), Whole(std::max(duration, 0.0))) ||
                FAILED(MuteReader(other, false)))
                return E_FAIL;
            for (int channel = 0; channel < CDSDGainMixer::kChannels; ++channel)
                (void)mixer->ResetSmoothingMute(channel, false);
            if (FAILED(ApplyFades(other, false)))
                return E_FAIL;
            m_nextElement = GetSoundSegment(element->GetEnd() + 1.0);
        }
    }
    for (int r = 0; r < 2; ++r) {
        CDSDFileIn* unit = Reader(r);
        CMtSoundElement* element = m_readerElement[r];
        // Status eStatusOpened means that the file is open but the reader is no longer playing.
        // The end must also have passed, which keeps a file whose segment is not over from being
        // closed.
        if (unit == nullptr || element == nullptr || unit->GetStatusFileAccess() != eStatusOpened ||
            !(element->GetEnd() < now))
            continue;
        if (!unit->CloseFile())
            return E_FAIL;
        m_readerElement[r] = nullptr;
    }
    return S_OK;
}

// Takes the engine's position once and derives section, reader and element position from that one
// value. False means an error; a time outside the sections is not one, but sets `beyondEnd` and
// leaves m_currentElement as it was.
bool CBWDSDManagerImpl::UpdatePosition(bool& beyondEnd)
{
    beyondEnd = false;
    if (!m_engine) {
        m_errorDetail = 1000;
        return false;
    }
    m_timelinePosition = static_cast<double>(m_position.load());
    if (SectionCount() < 0)
        return false;
    const double now = m_timelinePosition;
    const int section = SectionOf(now);
    if (section < 0)
        beyondEnd = true;
    else
        m_currentElement = section;
    // Must precede the preload step, which treats the other reader as the free one. Reader 0 is
    // taken when both or neither contain the time.
    m_currentReader = ReaderContains(0, now) ? 0 : ReaderContains(1, now) ? 1 : 0;
    if (FAILED(StartStopProcessOnDemand()))
        return false;
    double start = 0.0, end = 0.0;
    m_elementPosition = SectionTimes(m_currentElement, start, end) ? std::max(0.0, now - start) : 0.0;
    if (FAILED(ApplyFades(m_currentReader, true)))
        return false;
    return SUCCEEDED(ApplySongGain(false));
}

// True means completed or still waiting; the state tells which, as it stays 2 while waiting. False
// means that the seek failed.
bool CBWDSDManagerImpl::CompletePendingSeek()
{
    CProcessLock process(*m_engine);
    CDSDFileIn* current = Reader(m_currentReader);
    if (current == nullptr)
        return false;
    const EStatusFileAccess status = current->GetStatusFileAccess();
    // The old reader is done when it is back to opened, or closed already by SetTimelineTime.
    // Until then each progress call tries again.
    if (status != eStatusOpened && status != eStatusClosed) {
        TracePrintf(2, "CBWDSDManagerImpl: seek waits for reader %d", m_currentReader);
        return true;
    }
    if (status == eStatusOpened && !current->CloseFile()) {
        TracePrintf(0, "CBWDSDManagerImpl: seek cannot close reader %d", m_currentReader);
        return false;
    }
    m_readerElement[m_currentReader] = nullptr;
    // Set before StartElement, which copies it to the engine's clock.
    m_timelinePosition = m_seekTarget;
    m_nextElement = nullptr;
    m_currentElement = std::max(0, SectionOf(m_seekTarget));
    const int other = (m_currentReader + 1) % 2;
    // SetTimelineTime has already opened the target's file in this other reader, so it only needs
    // starting.
    if (FAILED(StartElement(other, true))) {
        TracePrintf(0, "CBWDSDManagerImpl: seek cannot start reader %d", other);
        return false;
    }
    m_currentReader = other;
    m_playState = 1;
    // Released only now, so that the sink gets no position from before the seek.
    m_noticesHeld = false;
    TracePrintf(2, "CBWDSDManagerImpl: seek to %.0f completed", m_seekTarget);
    return true;
}

// One progress step. False follows a failure and ends the callback thread; a normal end of play
// returns true.
bool CBWDSDManagerImpl::PlayProgress()
{
    const int state = m_playState;
    if (state == 0)
        return true;
    if (state == 2) {
        if (CompletePendingSeek())
            return true;
        (void)Send(dsdnotice::kError, &m_errorDetail);
        return false;
    }
    bool beyondEnd = false;
    if (!UpdatePosition(beyondEnd)) {
        (void)Send(dsdnotice::kError, &m_errorDetail);
        return false;
    }
    auto endOrLoop = [this]() {
        if (m_loop)
            return SUCCEEDED(SetTimelineTime(m_rangeStart));
        // Copied before the stop, which finishes with Reset.
        const double at = m_timelinePosition;
        if (SUCCEEDED(StopPlayProcess()))
            (void)Send(dsdnotice::kPlayEnded, &at);
        return true;
    };
    if (beyondEnd)
        return endOrLoop();
    if (!m_noticesHeld) {
        // Send passes an untyped pointer, so the values are copied to locals of exactly the types
        // that the notice codes prescribe.
        const float left = m_levelL, right = m_levelR;
        const double position = m_elementPosition;
        (void)Send(dsdnotice::kPlayLevelL, &left);
        (void)Send(dsdnotice::kPlayLevelR, &right);
        (void)Send(dsdnotice::kElementPosition, &position);
    }
    // Checked after the notices, so the last position is still reported. The comparison is strict:
    // a position equal to the range end still plays.
    if (m_timelinePosition > m_rangeEnd)
        return endOrLoop();
    return true;
}

// --- Seeks and navigation ---

HRESULT CBWDSDManagerImpl::SetTimelineTime(double time)
{
    // When idle, a seek just stores the position. During play it mutes and stops the readers,
    // opens the target in the other reader and sets state 2; CompletePendingSeek does the rest.
    // The Go functions call this with m_lock held, so m_lock must be recursive.
    std::lock_guard lock(m_lock);
    if (!m_engine)
        return E_FAIL;
    const int state = m_playState;
    // While a seek is pending, a further one is accepted but ignored: the first target stands.
    if (state == 2)
        return S_OK;
    const bool rangeSet = m_rangeStart != 0.0 || m_rangeEnd != 0.0;
    const int section = SectionOf(time);
    // A seek that does not become pending releases the hold its caller took.
    if (time < m_rangeStart || (rangeSet && time > m_rangeEnd) || section < 0) {
        m_noticesHeld = false;
        return E_FAIL;
    }
    if (state == 0) {
        m_seekTarget = time;
        m_timelinePosition = time;
        m_currentElement = section;
        m_noticesHeld = false;
        return S_OK;
    }
    if (state == 3) {
        m_noticesHeld = false;
        return S_OK;
    }
    m_seekTarget = time;
    bool stopped = true;
    {
        CProcessLock process(*m_engine);
        const int64_t position = m_engine->GetAbsSamples();
        for (int r = 0; r < 2 && stopped; ++r) {
            CDSDFileIn* unit = Reader(r);
            if (unit == nullptr)
                continue;
            const EStatusFileAccess status = unit->GetStatusFileAccess();
            if (status == eStatusRunning)
                stopped = SUCCEEDED(MuteReader(r, true)) && unit->Stop(position + kStopLead);
            else if (status == eStatusStarted) {
                // A started reader is not running yet, so it is closed at once without a mute.
                // This also frees a preloaded reader for the target's file.
                stopped = unit->CloseFile();
                m_readerElement[r] = nullptr;
            }
        }
    }
    if (stopped && SUCCEEDED(OpenElementFile(m_seekTarget, (m_currentReader + 1) % 2))) {
        m_playState = 2;
        return S_OK;
    }
    // The running reader is already muted: end the play so that the state, the notices
    // and the sound agree.
    m_noticesHeld = false;
    const double at = m_timelinePosition;
    if (SUCCEEDED(StopPlayProcess()))
        (void)Send(dsdnotice::kPlayEnded, &at);
    return E_FAIL;
}

// Also stores the element and offset, so a later PrepareRange begins there. An element starting at
// 88200 with offset 4410 seeks to 92610; an offset reaching exactly the element's end is allowed.
HRESULT CBWDSDManagerImpl::SetElementTime(int element, double offset)
{
    std::lock_guard lock(m_lock);
    double start = 0.0, end = 0.0;
    if (!m_engine || element < 0 || element >= SectionCount() || offset < 0.0 || !SectionTimes(element, start, end) ||
        start + offset > end)
        return E_FAIL;
    m_elementOffset = offset;
    m_timelinePosition = start + offset;
    m_startElement = element;
    return SetTimelineTime(start + offset);
}

HRESULT CBWDSDManagerImpl::GoToPreviousElement()
{
    std::lock_guard lock(m_lock);
    int channels = 0, bits = 0, rate = 0;
    if (m_playList == nullptr || FAILED(m_playList->GetFormat(channels, bits, rate)))
        return E_FAIL;
    // Less than one second into an element goes to the one before, otherwise back to its own
    // start. At rate 44100, position 30000 in element 3 leads to element 2, and 50000 to the start
    // of element 3. Element 0 has no predecessor and restarts.
    int target = m_elementPosition < rate ? m_currentElement - 1 : m_currentElement.load();
    target = std::max(target, 0);
    double start = 0.0, end = 0.0;
    if (!SectionTimes(target, start, end))
        return E_FAIL;
    return SetTimelineTime(start);
}

HRESULT CBWDSDManagerImpl::GoToFirstElement()
{
    std::lock_guard lock(m_lock);
    double start = 0.0, end = 0.0;
    return SectionTimes(0, start, end) ? SetTimelineTime(start) : E_FAIL;
}

HRESULT CBWDSDManagerImpl::GoToNextElement()
{
    std::lock_guard lock(m_lock);
    double start = 0.0, end = 0.0;
    // Relies on SectionTimes refusing an index past the last section; the call then fails and play
    // goes on untouched.
    return SectionTimes(m_currentElement + 1, start, end) ? SetTimelineTime(start) : E_FAIL;
}

HRESULT CBWDSDManagerImpl::GoToLastElement()
{
    std::lock_guard lock(m_lock);
    double start = 0.0, end = 0.0;
    return SectionTimes(SectionCount() - 1, start, end) ? SetTimelineTime(start) : E_FAIL;
}

// Valid in timeline mode only. Passing 0 for both ends selects the whole play list through
// PrepareRange, which also sets the current element anew. The values are stored before they are
// checked, so they remain after a failure.
HRESULT CBWDSDManagerImpl::SetPlayRange(double start, double end, bool loop)
{
    std::lock_guard lock(m_lock);
    if (m_mode != 5)
        return E_FAIL;
    m_rangeStart = start;
    m_rangeEnd = end;
    m_loop = loop;
    return PrepareRange();
}
