/*
 * Feeds the play list's audio to the device and meters it on the way. StartPlay readies the
 * project, sets m_playing and starts a thread that waits for the end of the run; RenderBlock, on
 * the driver thread, then pulls blocks from the project. When StopPlay or a Process result other
 * than S_OK clears m_playing, the next silent block signals m_endEvent, and the waiting thread
 * closes the device if it is free, stops the project and sets m_stoppedEvent, on which StopPlay
 * waits. Control calls take m_renderLock to keep a block out while they change shared state,
 * whereas the driver thread only tries it.
 */
#include "playrec/pcm/CBWPcmPlayer.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtBus.h"
#include "model/play/CBwPlayController.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";

CBWRegistry Key(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kVendor, kProduct, section);
    return reg;
}

} // namespace

CBWPcmPlayer::CBWPcmPlayer(CBWPlayRecordManager* manager, CBWPcmPlayerHooks hooks)
    : m_manager(manager), m_clock(hooks.clock ? hooks.clock : &platform::SystemClock()),
      m_notices(hooks.notices ? hooks.notices : &platform::ProcessNoticeQueue())
{
    // Manual reset: a clip signal stays set until whoever reads it resets it.
    for (auto& e : m_clipEvents)
        e = std::make_unique<platform::Event>(platform::EventReset::Manual);
    uint32_t limit = 3;
    // A missing value or 0 falls back to 3, and the cap of 2^30 below keeps the cast to int in
    // range.
    if (!Key("Settings\\Record").ReadDword("ClipCounterLimit", limit) || limit < 1)
        limit = 3;
    m_clipLimit = static_cast<int>(std::min<uint32_t>(limit, 1u << 30));
}

CBWPcmPlayer::~CBWPcmPlayer()
{
    // The event is set by hand because the device may send no further block, and the join would
    // then never return. The thread still runs its whole ending, so the manager and the project
    // must be alive here.
    m_playing = false;
    m_endEvent.Set();
    m_endThread.Join();
}

HRESULT CBWPcmPlayer::Setup(CBWPlayRecordManager* manager, int sampleFormat, int rate, int channels,
                            int framesPerBuffer)
{
    if (manager == nullptr)
        return E_FAIL;
    // While the lock is held, RenderBlock gives silence instead of reading buffers that are being
    // reallocated.
    std::lock_guard lock(m_renderLock);
    m_manager = manager;
    m_sampleFormat = sampleFormat;
    m_sampleRate = rate;
    // The clamp keeps later loops over the channels inside the arrays sized by kMaxChannels.
    m_channelCount = std::clamp(channels, 1, kMaxChannels);
    m_framesPerBuffer = std::max(framesPerBuffer, 1);
    if (FAILED(m_sampleData.Allocate(m_channelCount.load(), static_cast<uint32_t>(m_framesPerBuffer))))
        return E_FAIL;
    // Work buffers are sized here if a unit is already set, and in SetDownmix if it comes later,
    // so either order of calls works.
    if (m_downmixUnit != nullptr) {
        for (auto& b : m_downmixIn)
            b.assign(static_cast<std::size_t>(m_framesPerBuffer), 0.0f);
        for (auto& b : m_downmixOut)
            b.assign(static_cast<std::size_t>(m_framesPerBuffer), 0.0f);
    }
    std::string text;
    // 15 applies when the setting is absent. Text that is not a number parses as 0, which leaves
    // the thread's scheduling alone.
    m_threadPriority = 15;
    if (Key("Settings").ReadString("PCMPlayThreadPriority", text))
        m_threadPriority = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    return S_OK;
}

HRESULT CBWPcmPlayer::SetPlayPlayList(CBwPlayController* project)
{
    if (project != m_project.load()) {
        // Taking the lock waits for a block in progress, so the old list is no longer being
        // rendered once m_playing is false.
        if (m_playing.load()) {
            std::lock_guard lock(m_renderLock);
            m_playing = false;
        }
        // The end-of-play thread still stops the old list; it is let go at once.
        if (m_endThread.Joinable()) {
            m_endEvent.Set();
            m_endThread.Join();
        }
    }
    std::lock_guard lock(m_renderLock);
    // Replaced only after the join above, since the ending thread loads m_project and stops
    // whatever it finds there.
    m_project = project;
    return S_OK;
}

HRESULT CBWPcmPlayer::SetSampleRate(int rate)
{
    m_sampleRate = rate;
    return S_OK;
}

void CBWPcmPlayer::SetPlayChannelMap(std::vector<unsigned> map)
{
    // Entry i of the map is the device buffer that play channel i goes to; an empty map sends each
    // channel to the buffer of its own number.
    std::lock_guard lock(m_renderLock);
    m_channelMap = std::move(map);
}

HRESULT CBWPcmPlayer::SetDownmix(CMtBusUnit* unit)
{
    std::lock_guard lock(m_renderLock);
    m_downmixUnit = unit;
    if (unit != nullptr) {
        const auto frames = static_cast<std::size_t>(std::max(m_framesPerBuffer, 1));
        for (auto& b : m_downmixIn)
            if (b.size() != frames)
                b.assign(frames, 0.0f);
        for (auto& b : m_downmixOut)
            if (b.size() != frames)
                b.assign(frames, 0.0f);
    }
    return S_OK;
}

// Must run on the driver thread itself, because it changes the scheduling of the calling thread.
void CBWPcmPlayer::ApplyPriority() noexcept
{
    if (m_threadPriority < 2)
        return; // normal and lower: the thread keeps its scheduling
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    // On Linux, where the FIFO range is 1 to 99, a setting of 15 or more gives 90 and one from 2
    // to 14 gives 10.
    param.sched_priority = std::max(lo, m_threadPriority >= 15 ? hi - 9 : lo + 9);
    // A refusal is only noted here; the end-of-play thread writes the trace, away from the driver
    // thread.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        m_priorityRefused = true;
}

void CBWPcmPlayer::RenderBlock(int channels, int frames, float** buffers, CBWAudioStreamSink*)
{
    if (buffers == nullptr || channels <= 0 || frames <= 0)
        return;
    auto silence = [&] {
        for (int c = 0; c < channels; ++c)
            if (buffers[c] != nullptr)
                std::fill_n(buffers[c], frames, 0.0f);
    };
    // The driver thread must not wait for a control call, so a block that meets a held lock is
    // silent.
    std::unique_lock lock(m_renderLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        silence();
        return;
    }
    // StartPlay clears the flag, so the priority is asked for once per run, on the first block
    // that gets the lock.
    if (!m_priorityApplied.exchange(true))
        ApplyPriority();
    CBwPlayController* project = m_project.load();
    if (!m_playing.load() || m_manager == nullptr || project == nullptr || m_seeking.load()) {
        silence();
        // The exchange signals the end once, on the first silent block after rendered ones. A
        // block silenced by a seek is left out, or the seek would end the run.
        if (!m_seeking.load() && m_rendered.exchange(false))
            m_endEvent.Set();
        return;
    }
    m_rendered = true;
    // Everything starts at zero, so unmapped channels, short reads and the early return below
    // leave silence rather than old data.
    silence();
    m_clipped.fill(false);

    const int channelCount = m_channelCount.load();
    const uint32_t capacity = m_sampleData.GetCapacity();
    if (capacity == 0 || m_sampleData.GetChannelCount() < channelCount)
        return;
    // Gives the device buffer for channel i, or -1 to drop it. With the map {2, 3}, channel 0 goes
    // to buffer 2, channel 1 to buffer 3 and channel 2 nowhere.
    auto target = [&](int i) -> int {
        const int out = m_channelMap.empty() ? i
                        : static_cast<std::size_t>(i) < m_channelMap.size() ? static_cast<int>(m_channelMap[i])
                                                                             : -1;
        return out >= 0 && out < channels && buffers[out] != nullptr ? out : -1;
    };
    const bool downmix = m_downmixUnit != nullptr && !m_downmixIn[0].empty();
    // A device block may exceed the work buffers and is then cut up: with 512 frames of room, 1200
    // frames are done as 512, 512 and 176.
    const uint32_t piece = downmix ? std::min<uint32_t>(capacity, static_cast<uint32_t>(m_downmixIn[0].size()))
                                   : capacity;

    for (int offset = 0; offset < frames && m_playing.load();) {
        const uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(frames - offset));
        (void)m_sampleData.SetFrameCount(n);
        uint32_t done = 0;
        // The piece that ends the play is still written out with the frames it got; the loop stops
        // after it.
        if (project->Process(&m_sampleData, n, done) != S_OK)
            m_playing = false;
        done = std::min(done, n);
        if (!downmix) {
            for (int i = 0; i < std::min(channels, channelCount); ++i) {
                const int out = target(i);
                if (out < 0)
                    continue;
                std::copy_n(m_sampleData.GetChannel(i), done, buffers[out] + offset);
            }
        } else {
            const float* in[kMaxChannels];
            float* mixed[2] = {m_downmixOut[0].data(), m_downmixOut[1].data()};
            for (int c = 0; c < kMaxChannels; ++c) {
                float* work = m_downmixIn[c].data();
                // Each input gets a valid pointer: channels the list lacks are zeros, and so is
                // the tail after a short read.
                if (c < channelCount) {
                    std::copy_n(m_sampleData.GetChannel(c), done, work);
                    std::fill(work + done, work + n, 0.0f);
                } else {
                    std::fill_n(work, n, 0.0f);
                }
                in[c] = work;
            }
            std::fill_n(mixed[0], n, 0.0f);
            std::fill_n(mixed[1], n, 0.0f);
            (void)m_downmixUnit->Process(in, mixed, n);
            for (int i = 0; i < 2; ++i) {
                const int out = target(i);
                if (out >= 0)
                    std::copy_n(mixed[i], n, buffers[out] + offset);
            }
        }
        (void)m_sampleData.SetFrameCount(n);
        // Measures m_sampleData, the list's own channels, before down-mix and channel map.
        Meter(static_cast<int>(n));
        offset += static_cast<int>(n);
    }
    m_playedFrames = m_playedFrames.load() + frames;
}

void CBWPcmPlayer::Meter(int frames)
{
    const int channels = std::min(m_channelCount.load(), m_sampleData.GetChannelCount());
    auto& clipped = m_clipped;
    // The running peaks belong to the driver thread, so other threads ask for a reset through this
    // flag.
    if (m_resetPeaks.exchange(false))
        m_peaks.fill(0.0f);
    for (int k = 0; k < frames; ++k) {
        for (int c = 0; c < channels; ++c) {
            const float v = std::fabs(m_sampleData.GetChannel(c)[k]);
            m_peaks[c] = std::max(m_peaks[c], v);
            if (clipped[c])
                continue;
            // Counts consecutive samples at or above the clip level; one lower sample starts over.
            // With a limit of 3, the third in a row marks the channel.
            if (v < m_clipLevel) {
                m_clipRuns[c] = 0;
            } else if (++m_clipRuns[c] >= m_clipLimit) {
                clipped[c] = true;
                m_clipRuns[c] = 0;
            }
        }
        // The count carries over between calls and fires on frame 1001. Counting from zero with
        // 512-frame pieces, that is frame 489 of the second piece.
        if (++m_meterFrames > 1000) {
            {
                std::lock_guard lock(m_levelLock);
                // Keeps the highest peak since the last read, so a slow reader misses none between
                // two updates.
                for (int c = 0; c < channels; ++c)
                    m_holdPeaks[c] = std::max(m_holdPeaks[c], m_peaks[c]);
                m_levelStatus = S_OK;
            }
            m_meterFrames = 0;
            for (int c = 0; c < channels; ++c)
                if (clipped[c]) {
                    m_clipEvents[c]->Set();
                    clipped[c] = false;
                }
            m_peaks.fill(0.0f);
            if (m_manager != nullptr) {
                const platform::MessageId id = m_manager->GetPlayLevelUpdateNotifyMessage();
                // A message number of 0 means nobody asked for level notices.
                if (id != 0)
                    (void)m_notices->Post(m_manager->GetRecordNotifyWindow(), id, 0, 0);
            }
        }
    }
}

void CBWPcmPlayer::ResetMeters()
{
    std::lock_guard lock(m_levelLock);
    m_holdPeaks.fill(0.0f);
    // GetPlayLevels fails until Meter has published a fresh set.
    m_levelStatus = E_FAIL;
    m_resetPeaks = true; // the driver thread owns the running peaks
}

HRESULT CBWPcmPlayer::ApplyRange()
{
    CBwPlayController* project = m_project.load();
    if (project == nullptr)
        return E_FAIL;
    CBwLoopRange* range = project->GetLoopRange();
    if (range == nullptr)
        return E_FAIL;
    // Negative times become 0 before they reach the project.
    range->SetStart(std::max(m_rangeStart, 0.0));
    range->SetEnd(std::max(m_rangeEnd, 0.0));
    range->SetDefined(m_rangeValid);
    // A valid range also moves the position to its start, so setting one during play makes the
    // sound jump there.
    if (m_rangeValid) {
        (void)project->SetSongEndLimit(std::max(m_rangeEnd, 0.0));
        std::lock_guard lock(m_renderLock);
        (void)project->Locate(std::max(m_rangeStart, 0.0));
    }
    (void)range->SetActive(m_rangeRepeat && m_rangeValid);
    return S_OK;
}

// Does nothing while m_playing is set, since the thread then belongs to the live run.
void CBWPcmPlayer::FinishPreviousRun()
{
    if (!m_endThread.Joinable() || m_playing.load())
        return;
    // The run is over: a thread still waiting for its last buffer is let go.
    m_endEvent.Set();
    m_endThread.Join();
}

HRESULT CBWPcmPlayer::StartPlay(int elementIndex, double time)
{
    ResetMeters();
    CBwPlayController* project = m_project.load();
    // During play this is a seek: an item that starts at 12.0 s with a time of 1.5 goes to 13.5 s.
    if (m_playing.load() && project != nullptr) {
        double start = 0.0;
        (void)project->GetItemStart(start, elementIndex);
        std::this_thread::yield();
        (void)Seek(start + time);
        std::this_thread::yield();
        return S_OK;
    }
    if (project == nullptr)
        return S_OK;
    // The previous run's thread would end this run's play and might close the device.
    FinishPreviousRun();
    // Cleared before the run, or StopPlay could return on the previous run's signal.
    m_stoppedEvent.Reset();
    HRESULT hr = project->SetBufferFrames(static_cast<uint32_t>(std::max(m_framesPerBuffer, 1)));
    if (FAILED(hr))
        return hr;
    if (FAILED(project->SetSampleRate(m_sampleRate.load())))
        return E_FAIL;
    int sections = 0;
    hr = project->GetItemCountAndRewind(sections);
    if (FAILED(hr))
        return hr;
    (void)ApplyRange();
    // A negative index skips this, and play begins where the rewind and then ApplyRange left the
    // project.
    if (elementIndex >= 0) {
        hr = project->PlayItem(elementIndex, time);
        if (FAILED(hr))
            return hr;
    }
    m_priorityApplied = false;
    hr = project->Play();
    if (FAILED(hr))
        return hr;
    m_playedFrames = 0.0;
    // These are reset before m_playing is set, because the driver thread may render at once and a
    // leftover end signal would finish the new run immediately.
    m_endEvent.Reset();
    m_rendered = false;
    m_playing = true;
    m_endThread = platform::StartThread([this] { EndOfPlayThread(); }, platform::ThreadPriority::Normal, "end of play");
    if (!m_endThread.Joinable()) {
        m_playing = false;
        (void)project->Stop();
        return E_FAIL;
    }
    return S_OK;
}

void CBWPcmPlayer::EndOfPlayThread()
{
    (void)m_endEvent.Wait(platform::kInfinite, *m_clock);
    ResetMeters();
    // Recording and monitoring share the device, so it stays open while either runs.
    if (m_manager != nullptr && !m_manager->IsRecording() && !m_manager->IsMonitoring())
        (void)m_manager->CloseDevice();
    if (m_priorityRefused.exchange(false))
        TracePrintf(1, "CBWPcmPlayer: real-time scheduling refused; the driver thread plays at normal priority");
    if (CBwPlayController* project = m_project.load()) {
        m_clock->Sleep(100);
        (void)project->Stop();
        // Set last, so a StopPlay that returns S_OK knows the project's Stop has been called.
        m_stoppedEvent.Set();
    }
}

HRESULT CBWPcmPlayer::StopPlay()
{
    // Returns at once even if a run that ended by itself is still winding up; that thread is
    // joined by the next StartPlay, a change of list or the destructor.
    if (!m_playing.load())
        return S_OK;
    if (m_project.load() != nullptr) {
        std::lock_guard lock(m_renderLock);
        m_playing = false;
    } else {
        m_playing = false;
    }
    // Allows 5 seconds for the silent block, the closing of the device and the 100 ms pause before
    // the project stops.
    return m_stoppedEvent.Wait(5000, *m_clock) ? S_OK : E_FAIL;
}

HRESULT CBWPcmPlayer::GetPlayPosition(double* seconds) const
{
    if (seconds == nullptr)
        return E_FAIL;
    *seconds = 0.0;
    if (!m_playing.load() || m_sampleRate.load() <= 0)
        return E_FAIL;
    *seconds = m_playedFrames.load() / m_sampleRate.load();
    return S_OK;
}

HRESULT CBWPcmPlayer::Seek(double time)
{
    CBwPlayController* project = m_project.load();
    if (project == nullptr)
        return E_FAIL;
    // Raised before the lock is taken, so blocks that come first play silence and do not count as
    // the end of play.
    m_seeking = true;
    HRESULT hr = S_OK;
    {
        // A block the device is rendering from the project ends before the project's
        // buffers move (a seek before a segment ends its process and frees its ring);
        // the device hears silence meanwhile.
        std::lock_guard lock(m_renderLock);
        hr = project->Locate(time);
    }
    m_seeking = false;
    return hr;
}

HRESULT CBWPcmPlayer::SetPlayRange(double start, double end, bool repeat)
{
    m_rangeStart = start;
    m_rangeEnd = end;
    m_rangeRepeat = repeat;
    // An equal or reversed pair, such as 5.0 to 5.0, is not a range. Without a project the values
    // wait here until StartPlay applies them.
    m_rangeValid = start < end;
    return m_project.load() != nullptr ? ApplyRange() : S_OK;
}

HRESULT CBWPcmPlayer::GetPlayRange(double* start, double* end, bool* repeat, bool* valid)
{
    // The project's loop range takes precedence and overwrites the copy kept here; that copy
    // answers when there is no project.
    if (CBwPlayController* project = m_project.load())
        if (CBwLoopRange* range = project->GetLoopRange()) {
            m_rangeStart = range->GetStart();
            m_rangeEnd = range->GetEnd();
            m_rangeRepeat = range->IsActive();
            m_rangeValid = range->IsDefined();
        }
    if (start)
        *start = m_rangeStart;
    if (end)
        *end = m_rangeEnd;
    if (repeat)
        *repeat = m_rangeRepeat;
    if (valid)
        *valid = m_rangeValid;
    return S_OK;
}

HRESULT CBWPcmPlayer::ClearPlayRange()
{
    m_rangeStart = m_rangeEnd = 0.0;
    m_rangeRepeat = m_rangeValid = false;
    // With the range marked invalid, ApplyRange does not move the play position.
    return m_project.load() != nullptr ? ApplyRange() : S_OK;
}

void CBWPcmPlayer::GoToFirstElement()
{
    // The four moves drop the project's result, and without a project they do nothing.
    if (CBwPlayController* p = m_project.load())
        (void)p->First();
}

void CBWPcmPlayer::GoToPreviousElement()
{
    if (CBwPlayController* p = m_project.load())
        (void)p->Previous();
}

void CBWPcmPlayer::GoToNextElement()
{
    if (CBwPlayController* p = m_project.load())
        (void)p->Next();
}

void CBWPcmPlayer::GoToLastElement()
{
    if (CBwPlayController* p = m_project.load())
        (void)p->Last();
}

HRESULT CBWPcmPlayer::GetPlayLevel(int channel, float* level) const
{
    if (level == nullptr || channel < 0 || channel >= m_channelCount.load())
        return E_FAIL;
    // Reads the held peak without clearing it, unlike GetPlayLevels.
    std::lock_guard lock(m_levelLock);
    *level = m_holdPeaks[static_cast<std::size_t>(channel)];
    return S_OK;
}

HRESULT CBWPcmPlayer::GetPlayLevels(int count, int* outCount, float* levels)
{
    const int n = std::min(count, m_channelCount.load());
    if (outCount != nullptr)
        *outCount = n;
    if (n < 0 || levels == nullptr)
        return E_FAIL;
    std::lock_guard lock(m_levelLock);
    if (m_levelStatus != S_OK)
        return m_levelStatus;
    std::copy_n(m_holdPeaks.begin(), n, levels);
    // Reading starts a new hold for all channels, even those beyond count, and a second read fails
    // until Meter publishes again.
    m_holdPeaks.fill(0.0f);
    m_levelStatus = E_FAIL;
    return S_OK;
}

HRESULT CBWPcmPlayer::GetPlayChannelValues(int count, int* outCount, platform::Event** events)
{
    if (count <= 0)
        return E_FAIL;
    // Bounded by kMaxChannels, not by the current channel count. The events stay owned by the
    // player, so the pointers are good only while it lives.
    const int n = std::min(count, kMaxChannels);
    if (outCount != nullptr)
        *outCount = n;
    if (events != nullptr)
        for (int i = 0; i < n; ++i)
            events[i] = m_clipEvents[static_cast<std::size_t>(i)].get();
    return S_OK;
}

HRESULT CBWPcmPlayer::PostPlayStatus(intptr_t wParam, intptr_t lParam)
{
    if (m_manager == nullptr)
        return E_FAIL;
    const platform::MessageId id = m_manager->GetPlayStatusNotifyMessage();
    // Fails without a message number, as it does when the queue refuses the post.
    if (id == 0)
        return E_FAIL;
    return m_notices->Post(m_manager->GetPlayNotifyWindow(), id, static_cast<platform::WParam>(wParam), lParam)
               ? S_OK
               : E_FAIL;
}
