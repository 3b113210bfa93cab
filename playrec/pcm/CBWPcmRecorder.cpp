/*
 * Captures input buffers from the audio driver, watches their level and turns them into takes that
 * a play controller stores. In standby the driver thread runs ProcessInput in place and fills one
 * block round and round. StartTake cuts that block at the trigger frame, hands the input stage to
 * the capture worker and wakes the writer thread. From then on the stage queues block numbers, and
 * the writer copies each block out and delivers it. StartMonitor arms the recorder and joins the
 * threads of an earlier take before it resets the state they share.
 */
#include "playrec/pcm/CBWPcmRecorder.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "model/play/CBwPlayController.h"
#include "platform/keepawake/CDBusKeepAwake.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";
constexpr const char* kRecordSection = "Settings\\Record";
constexpr const char* kArrangeSection = "Settings\\Record\\AutoLevelArrange";

// The process-wide flag of the PCM side: a level arrangement runs.
std::atomic<bool> g_arranging{false};

// Opens the settings key for one section; vendor and product are the same for each section used
// here.
CBWRegistry RecordKey(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kVendor, kProduct, section);
    return reg;
}

// The lowest absolute sample value that counts as clipped, one step below full scale. For 16 bits
// this is 1 - 1/32767, about 0.99997; for 8 bits it is 1 - 1/127, about 0.992. At 32 bits the
// result rounds to 1.0f, so a sample must reach full scale to count.
float ClipLevelFor(int bits) noexcept
{
    return static_cast<float>(1.0 - 1.0 / (std::ldexp(1.0, bits - 1) - 1.0));
}

// Seconds of capture the ring holds.
constexpr int kRingSeconds = 3;

} // namespace

// --- Block number queue ---

bool CBWPcmRecorder::BlockQueue::QueueBlock(int block) noexcept
{
    // Block numbers run from 1, because 0 means "no block" to PeekReadyBlock and FindFreeBlock. A
    // number that is already queued is refused, so one block cannot be delivered twice.
    if (block < 1 || block > kBlocks || IsBlockQueued(block))
        return false;
    // Head and tail only count upwards and are reduced modulo the array size on access, so their
    // unsigned difference is the fill level. One thread at a time may queue and one may pop.
    const unsigned tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_head.load(std::memory_order_acquire) >= m_items.size())
        return false;
    m_items[tail % m_items.size()].store(block, std::memory_order_relaxed);
    // The release store publishes the item, and with it the samples and positions written to the
    // block before; the acquire load of the tail in PeekReadyBlock is its counterpart.
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

// Returns the oldest queued number without removing it, or 0 when the queue is empty. The number
// stays queued while the writer copies the block, and that keeps FindFreeBlock from handing the
// block out for new input.
int CBWPcmRecorder::BlockQueue::PeekReadyBlock() const noexcept
{
    const unsigned head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire))
        return 0;
    return m_items[head % m_items.size()].load(std::memory_order_relaxed);
}

// Gives the block back to the input stage, so it is called only when the writer has finished with
// the samples. On an empty queue it does nothing.
void CBWPcmRecorder::BlockQueue::PopReadyBlock() noexcept
{
    const unsigned head = m_head.load(std::memory_order_relaxed);
    if (head != m_tail.load(std::memory_order_acquire))
        m_head.store(head + 1, std::memory_order_release);
}

int CBWPcmRecorder::BlockQueue::Size() const noexcept
{
    return static_cast<int>(m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire));
}

bool CBWPcmRecorder::BlockQueue::IsBlockQueued(int block) const noexcept
{
    const unsigned tail = m_tail.load(std::memory_order_acquire);
    for (unsigned i = m_head.load(std::memory_order_acquire); i != tail; ++i)
        if (m_items[i % m_items.size()].load(std::memory_order_relaxed) == block)
            return true;
    return false;
}

// Writes both ends of the queue, which is correct only while neither the input stage nor the
// writer is running. StartMonitor joins the take threads before it gets here through
// ResetTakeState.
void CBWPcmRecorder::BlockQueue::Reset() noexcept
{
    m_head.store(0, std::memory_order_relaxed);
    m_tail.store(0, std::memory_order_release);
}

// --- Life ---

CBWPcmRecorder::CBWPcmRecorder(CBWPlayRecordManager* manager, CBWPcmRecorderHooks hooks)
    : m_manager(manager), m_hooks(std::move(hooks)),
      m_clock(m_hooks.clock ? m_hooks.clock : &platform::SystemClock()),
      m_notices(m_hooks.notices ? m_hooks.notices : &platform::ProcessNoticeQueue())
{
    InitRecorder();
}

// Sets the starting values that hold until Setup is called: 16-bit clipping, the disk limits from
// the settings, and the longest take in frames at the current rate.
void CBWPcmRecorder::InitRecorder()
{
    for (auto& e : m_clipEvents)
        e = std::make_unique<platform::Event>(platform::EventReset::Manual);
    m_clipLevel = ClipLevelFor(16);
    (void)LoadAutoStopSettings();
    m_maxFrames = m_maxSeconds.load() * m_sampleRate.load();
    ReadClipLimit(false);
}

CBWPcmRecorder::~CBWPcmRecorder()
{
    // The stop events are set before the joins, since the arrange loop would otherwise run on
    // until its time is over.
    m_auxStopEvent.Set();
    m_arrangeStopEvent.Set();
    if (m_arrangeThread.Joinable())
        m_arrangeThread.Join();
    m_monitoring = false;
    // The take threads go before the notice thread: a take that ends by itself calls DisarmTail,
    // which starts a new notice thread and resets its stop event. Setting that event only after
    // this join makes sure it reaches the last notice thread.
    JoinTakeThreads(false);
    m_noticeStopEvent.Set();
    JoinLevelNoticeThread();
    if (m_writerKeepAwake)
        playrec::SetSystemIdleAllowed(*m_writerKeepAwake, true);
}

// Applies the device format. A value that a setter refuses leaves the earlier one in place, and
// only a null manager makes the call fail. The blocks come last because their size follows from
// the rate and the channel count set before.
HRESULT CBWPcmRecorder::Setup(CBWPlayRecordManager* manager, int bits, int rate, int channels, int framesPerBuffer)
{
    m_manager.store(manager);
    (void)SetBitDepth(bits);
    (void)SetSampleRate(rate);
    (void)SetChannelCount(channels);
    // Used later by SetMonitoring for the slot size of the capture ring and by
    // CopyBlockToSampleData as the smallest buffer to allocate.
    m_deviceFramesPerBuffer = framesPerBuffer;
    (void)AllocateBlocks();
    return manager == nullptr ? E_FAIL : S_OK;
}

// Takes 8 to 32 bits, with 0 standing for 16. The clip level follows the depth, so it is
// recomputed here.
HRESULT CBWPcmRecorder::SetBitDepth(int bits)
{
    if (bits == 0)
        bits = 16;
    if (bits < 8 || bits > 32)
        return E_FAIL;
    m_bitsPerSample = bits;
    m_clipLevel = ClipLevelFor(bits);
    (void)SetRecStartLevel(m_startLevelPercent.load());
    (void)SetRecStopDetectionLevel(m_stopLevelPercent.load(), m_stopSeconds.load());
    return S_OK;
}

// Times are kept in seconds and compared in frames, so a new rate means that the pre-record,
// maximum and silence lengths must be derived again. The blocks are not resized here; Setup does
// that afterwards.
HRESULT CBWPcmRecorder::SetSampleRate(int rate)
{
    if (rate < 1)
        return E_FAIL;
    m_sampleRate = rate;
    const double pre = m_preRecordSeconds.load();
    // SetPreRecordTime refuses to work in standby or during a take, so the mode is set to idle for
    // the call and put back after it.
    const int mode = m_mode.exchange(kModeIdle);
    (void)SetPreRecordTime(pre);
    m_mode = mode;
    m_maxFrames = m_maxSeconds.load() * rate;
    (void)SetRecStopDetectionLevel(m_stopLevelPercent.load(), m_stopSeconds.load());
    return S_OK;
}

HRESULT CBWPcmRecorder::SetChannelCount(int channels)
{
    if (channels < 1)
        return E_FAIL;
    // The full device count is kept next to the capped one: a channel map may point at an input
    // beyond kMaxChannels, and SetMonitoring checks the map's sources against this number.
    m_inputChannels = channels;
    m_channelCount = std::min(channels, kMaxChannels);
    return S_OK;
}

// Gives each recorded channel its part of each block and leaves the unused channels empty, which
// WriteFrames takes as a sign to skip them. No thread may be using the blocks during the call,
// because storage and positions are replaced.
HRESULT CBWPcmRecorder::AllocateBlocks()
{
    const int channels = m_channelCount.load();
    if (channels < 1 || channels > kMaxChannels)
        return E_FAIL;
    // Sixteen seconds per block, 705600 frames at 44100 Hz. That is more than the 15 seconds
    // SetPreRecordTime allows, so the longest pre-record audio fits into the one standby block.
    const int frames = 16 * m_sampleRate.load();
    try {
        for (int c = 0; c < kMaxChannels; ++c)
            for (int b = 0; b < kBlocks; ++b) {
                m_blocks[c][b].Allocate(c < channels ? static_cast<std::size_t>(frames) : 0);
                m_writePos[c][b] = 0;
                m_fillCount[c][b] = 0;
            }
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    m_blockFrames = frames;
    return S_OK;
}

void CBWPcmRecorder::SetRecordChannelMap(std::vector<unsigned> map)
{
    m_channelMap = std::move(map);
}

// Finds the device input for a recorded channel. With the map {2, 0}, channel 0 reads input 2,
// channel 1 reads input 0, and channel 2 gets the largest unsigned value. That value fails the
// callers' test against the number of inputs, so the channel is recorded as silence.
unsigned CBWPcmRecorder::SourceChannel(int channel) const noexcept
{
    if (m_channelMap.empty())
        return static_cast<unsigned>(channel);
    return static_cast<std::size_t>(channel) < m_channelMap.size() ? m_channelMap[static_cast<std::size_t>(channel)]
                                                                   : static_cast<unsigned>(-1);
}

// --- Parameters ---

HRESULT CBWPcmRecorder::SetMaxRecordTime(double seconds)
{
    // Accepts one minute to three hours. Writing the test as a negated range also refuses NaN,
    // which would pass a pair of plain "less than" and "greater than" checks.
    if (!(seconds >= 60.0 && seconds <= 10800.0))
        return E_FAIL;
    m_maxSeconds = seconds;
    m_maxFrames = seconds * m_sampleRate.load();
    return S_OK;
}

HRESULT CBWPcmRecorder::SetStopAtMaxRecordTime(bool on)
{
    m_stopAtMaxTime = on;
    return S_OK;
}

HRESULT CBWPcmRecorder::SetReservedRecordFlag(bool on)
{
    m_reservedFlag = on;
    return S_OK;
}

HRESULT CBWPcmRecorder::SetRecStartLevel(float percent)
{
    if (!(percent >= 0.0f && percent <= 100.0f))
        return E_FAIL;
    m_startLevelPercent = percent;
    m_startLevel = percent / 100.0f;
    return S_OK;
}

HRESULT CBWPcmRecorder::SetRecStopDetection(bool on)
{
    m_stopDetectionEnabled = on;
    return S_OK;
}

HRESULT CBWPcmRecorder::SetRecStopDetectionLevel(float percent, double seconds)
{
    // Both values are checked before either is stored, so a refused call changes nothing.
    if (!(percent >= 0.0f && percent <= 100.0f && seconds >= 1.0 && seconds <= 300.0))
        return E_FAIL;
    m_stopLevelPercent = percent;
    m_stopLevel = percent / 100.0f;
    m_stopSeconds = seconds;
    // The silence is counted in frames by ProcessInput: 2 seconds at 44100 Hz give 88200 frames.
    m_stopFrames = seconds * m_sampleRate.load();
    return S_OK;
}

HRESULT CBWPcmRecorder::SetPreRecordTime(double seconds)
{
    // A time outside 0 to 15 seconds does not keep the old setting: it clears the pre-record
    // length and reports failure.
    if (!(seconds >= 0.0 && seconds <= 15.0)) {
        m_preRecordSeconds = 0.0;
        m_preRecordFrames = 0;
        return E_FAIL;
    }
    const int mode = m_mode.load();
    // The length is read when a take is cut out of the standby block, so it may not change while
    // the recorder is armed or recording.
    if (mode == kModeRecording || mode == kModeStandby)
        return E_FAIL;
    m_preRecordSeconds = seconds;
    const int rate = m_sampleRate.load();
    const int frames = static_cast<int>(seconds * rate);
    // A time of 0 still keeps a fifth of a second ahead of the trigger, 8820 frames at 44100 Hz.
    // Only the refused case above leaves the length at 0 frames.
    m_preRecordFrames = frames < 1 ? rate / 5 : frames;
    return S_OK;
}

// Switches start by level on or off. Outside monitoring, and during a take, only the flag changes;
// in standby the change is also announced with a status notice, and without a project it is taken
// back and refused.
HRESULT CBWPcmRecorder::SetPreRecord(bool on)
{
    if (on == m_preRecordEnabled.load())
        return S_OK;
    m_preRecordEnabled = on;
    if (!m_monitoring.load() || m_mode.load() == kModeRecording)
        return S_OK;
    CBwPlayController* project = m_project.load();
    if (project == nullptr) {
        m_preRecordEnabled = !on;
        return E_FAIL;
    }
    int sections = 0;
    (void)project->GetItemCount(sections);
    if (sections <= 0 || !on) {
        (void)PostRecordStatus(playrec::kRecordStatusOk, playrec::kRecordEventMonitorEnded);
        return S_OK;
    }
    if (FAILED(FormatCheck())) {
        const bool auto_ = m_autoStartedTake.exchange(false);
        (void)PostRecordStatus(m_status.load(),
                               auto_ ? playrec::kRecordEventTakeStartedByLevel : playrec::kRecordEventTakeStarted);
    } else {
        (void)PostRecordStatus(playrec::kRecordStatusOk, playrec::kRecordEventStandbyArmed);
    }
    return S_OK;
}

HRESULT CBWPcmRecorder::SetRecordProject(CBwPlayController* project)
{
    m_project = project;
    return S_OK;
}

bool CBWPcmRecorder::IsProjectBusy() const noexcept
{
    CBwPlayController* project = m_project.load();
    return project != nullptr && project->IsActive();
}

// Compares the project's format with the device's and leaves the reason for a refusal in m_status,
// from where the callers post it. The DS family must match in bits and rate, the ASIO family in
// rate only. Without a project the values stay 0, which no depth or rate accepted by the setters
// equals, so the check fails.
HRESULT CBWPcmRecorder::FormatCheck()
{
    m_status = playrec::kRecordStatusOk;
    CBwPlayController* project = m_project.load();
    int channels = 0, bits = 0, rate = 0;
    if (project != nullptr)
        (void)project->GetFormat(channels, bits, rate);
    CBWPlayRecordManager* manager = Manager();
    const bool ds = manager != nullptr && manager->IsDsFamilySelected();
    const bool asio = manager != nullptr && manager->IsAsioFamilySelected();
    if (ds) {
        if (bits != m_bitsPerSample.load())
            m_status = playrec::kRecordStatusBitsMismatch;
        else if (rate != m_sampleRate.load())
            m_status = playrec::kRecordStatusRateMismatch;
    } else if (asio) {
        if (rate != m_sampleRate.load())
            m_status = playrec::kRecordStatusRateMismatch;
    } else {
        m_status = playrec::kRecordStatusNoFamily;
    }
    return m_status.load() == playrec::kRecordStatusOk ? S_OK : E_FAIL;
}

// Reads how many loud samples in a row count as clipping. The call at construction knows one
// setting with a default of 4; the call at monitor start picks setting and default by driver
// family, 1 for DS and 4 otherwise.
void CBWPcmRecorder::ReadClipLimit(bool atMonitorStart)
{
    const CBWRegistry reg = RecordKey(kRecordSection);
    if (!atMonitorStart) {
        uint32_t value = 4;
        if (!reg.ReadDword("ClipCounterLimit", value) || value < 1)
            value = 4;
        m_clipLimit = static_cast<int>(value);
        return;
    }
    CBWPlayRecordManager* manager = Manager();
    const bool ds = manager != nullptr && manager->IsDsFamilySelected();
    uint32_t value = ds ? 1 : 4;
    (void)reg.ReadDword(ds ? "ClipCounterLimitDs" : "ClipCounterLimit", value);
    // A stored 0 becomes 1, and the upper bound of 2^30 keeps the value positive when it is
    // converted to int.
    m_clipLimit = value < 1 ? 1 : static_cast<int>(std::min<uint32_t>(value, 1u << 30));
}

// Loads the free-space limit and the plan for the warnings, and tells whether at least one value
// came from the settings. It also refills the count of warnings still to give, so RunTake calls it
// at the start of a take.
bool CBWPcmRecorder::LoadAutoStopSettings()
{
    double stop = 128.0;
    if (IsOnWindowsDrive(m_recordFolder.empty() ? std::string("/") : m_recordFolder))
        stop += GetRecordDiskReserveMB();
    int infoSeconds = 5, infoLeft = 1;
    const CBWRegistry reg = RecordKey(kRecordSection);
    bool any = false;
    uint32_t value = 0;
    if (reg.ReadDword("AutoStopDiskSize", value)) {
        // A stored limit replaces the default as a whole, including the reserve that was added for
        // the system drive.
        stop = value;
        any = true;
    }
    if (reg.ReadDword("AutoStopDiskInfoTime", value)) {
        infoSeconds = static_cast<int>(value);
        any = true;
    }
    if (reg.ReadDword("AutoStopDiskInfoCount", value)) {
        infoLeft = static_cast<int>(value);
        any = true;
    }
    m_diskStopMB = stop;
    m_diskInfoSeconds = infoSeconds;
    m_diskInfoLeft = infoLeft;
    RecomputeNextInfo();
    return any;
}

// Sets the free space in megabytes at which the next warning is due: the stop limit, plus 0.44,
// plus the audio of the warnings left. With a limit of 128, one warning of 5 seconds, 44100 Hz, 2
// channels and 16 bits, that is 128 + 0.44 + 882000 / 1048576, about 129.28.
void CBWPcmRecorder::RecomputeNextInfo() noexcept
{
    m_diskNextInfoMB = m_diskStopMB.load() + 0.44 +
                       static_cast<double>(m_diskInfoLeft.load()) * m_diskInfoSeconds.load() * m_sampleRate.load() *
                           m_channelCount.load() * m_bitsPerSample.load() / 8.0 / 1048576.0;
}

// Tells the writer how many bytes it may write before it asks for free space again. If the next
// level is 129.28 MB, it is rounded up to 130: with 131 MiB free the answer is half of the 1 MiB
// margin, with 140 MiB free it is capped at 1 MiB, and with 130 MiB or less it is -1. Any count of
// written bytes exceeds -1, so the writer then asks at each block.
double CBWPcmRecorder::DiskRequeryBytes(uint64_t freeBytes, bool stopping) const noexcept
{
    constexpr double kMiB = 1048576.0;
    double next = stopping ? -1.0 : m_diskStopMB.load();
    if (m_diskInfoLeft.load() > 0)
        next = std::max(next, m_diskNextInfoMB.load());
    if (next < 0.0)
        return kMiB; // nothing left to watch for; the second-of-audio rule still applies
    // The levels compare whole megabytes: a level is passed when fewer than its next
    // whole megabyte of bytes are free.
    const double margin = static_cast<double>(freeBytes) - std::ceil(next) * kMiB;
    // At or below a level: every block asks.
    return margin <= 0.0 ? -1.0 : std::min(kMiB, margin / 2.0);
}

void CBWPcmRecorder::WakeWriter() noexcept
{
    // Pairs with the writer's fence between its flag and its look at the queue.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_writerSleeping.load(std::memory_order_relaxed))
        m_blockEvent.Set();
}

// --- Notices ---

void CBWPcmRecorder::PostNotice(platform::MessageId id, intptr_t wParam, intptr_t lParam) noexcept
{
    // Notices are optional: without a manager, or with a message id of 0, the call quietly does
    // nothing.
    CBWPlayRecordManager* manager = Manager();
    if (manager == nullptr || id == 0)
        return;
    (void)m_notices->Post(manager->GetRecordNotifyWindow(), id, static_cast<platform::WParam>(wParam), lParam);
}

// Posts a status and event pair to the manager's window. Unlike PostNotice it reports failure when
// there is no manager, no message id, or the queue did not take the notice.
HRESULT CBWPcmRecorder::PostRecordStatus(intptr_t status, intptr_t event)
{
    CBWPlayRecordManager* manager = Manager();
    if (manager == nullptr)
        return E_FAIL;
    const platform::MessageId id = manager->GetRecordStatusNotifyMessage();
    if (id == 0)
        return E_FAIL;
    return m_notices->Post(manager->GetRecordNotifyWindow(), id, static_cast<platform::WParam>(status), event)
               ? S_OK
               : E_FAIL;
}

// --- Arming, starting, stopping ---

HRESULT CBWPcmRecorder::FailTail(int status, HRESULT result)
{
    // Common end of a start that failed: records and posts the reason, asks the manager to stop,
    // returns to idle and passes the caller's result through.
    m_status = status;
    (void)PostRecordStatus(status, playrec::kRecordEventStandbyEnded);
    if (CBWPlayRecordManager* manager = Manager())
        (void)manager->StopRecord();
    m_mode = kModeIdle;
    return result;
}

// Brings the state of the input stage and the writer back to the beginning. It writes without
// locks to fields both threads use, so monitoring must be off and the take threads joined.
void CBWPcmRecorder::ResetTakeState() noexcept
{
    m_silenceFrames = 0.0;
    m_recordedFrames = 0.0;
    m_writerStop = false;
    m_writerActive = false;
    // With 0 here, ProcessInput picks and empties a fresh block at the first buffer.
    m_currentBlock = 0;
    m_finalQueued = false;
    m_readyBlocks.Reset();
    m_autoStartedTake = false;
    m_autoStoppedTake = false;
    m_stageStatus = playrec::kRecordStatusOk;
    // The next standby runs the input stage on the driver thread again; StartTake moves it to the
    // worker.
    m_stageOnWorker = false;
    m_clipRuns.fill(0);
    m_peaks.fill(0.0f);
    m_meterFrames = 0;
    m_lastTimeNoticeFrames = 0.0;
    for (int c = 0; c < kMaxChannels; ++c)
        for (int b = 0; b < kBlocks; ++b)
            m_writePos[c][b] = m_fillCount[c][b] = 0;
    ResetClipEvents();
}

// Arms the recorder: checks project, driver family and sound folder, clears what the last take
// left, and switches monitoring on. The format is checked here only when pre-record is on; a start
// through StartRecord has checked it already.
HRESULT CBWPcmRecorder::StartMonitor()
{
    m_dropFirstBuffer = true;
    {
        std::lock_guard lock(m_levelLock);
        m_holdPeaks.fill(0.0f);
        // Level readers get a failure until the first metering stretch of this standby is
        // complete.
        m_levelStatus = E_FAIL;
    }
    ReadClipLimit(true);
    CBwPlayController* project = m_project.load();
    if (m_monitoring.load() || project == nullptr)
        return E_FAIL;
    // A request left from a failed start must not start a take later.
    m_startRequested = false;
    m_stopRequested = false;
    CBWPlayRecordManager* manager = Manager();
    if (manager == nullptr || (!manager->IsDsFamilySelected() && !manager->IsAsioFamilySelected()))
        return FailTail(playrec::kRecordStatusNoFamily, E_FAIL);
    int sections = 0;
    (void)project->GetItemCountAndRewind(sections);
    std::string folder;
    const HRESULT got = project->GetSoundFolder(folder);
    if (FAILED(got))
        return FailTail(playrec::kRecordStatusNoFolder, got);
    m_recordFolder = folder;

    // Threads of an earlier take that ended by itself are joined here, on the caller's
    // thread, before the take state is reset.
    JoinTakeThreads(false);
    m_takeEvent.Reset();
    m_stoppedEvent.Reset();
    ResetTakeState();
    // The mode is set before monitoring begins, so the first buffer that passes CaptureBlock
    // already finds the stage in standby.
    m_mode = kModeStandby;

    if (!m_preRecordEnabled.load()) {
        (void)LoadAutoStopSettings();
        return SetMonitoring(true);
    }
    if (sections > 0)
        (void)LoadAutoStopSettings();
    if (FAILED(FormatCheck())) {
        const bool auto_ = m_autoStartedTake.exchange(false);
        (void)PostRecordStatus(m_status.load(),
                               auto_ ? playrec::kRecordEventTakeStartedByLevel : playrec::kRecordEventTakeStarted);
        if (CBWPlayRecordManager* manager = Manager())
            (void)manager->StopRecord();
        m_mode = kModeIdle;
        // A project that already has items gets S_OK although nothing was armed. The result alone
        // does not prove that monitoring runs, which is why StartRecord looks at m_monitoring as
        // well.
        return sections > 0 ? S_OK : E_FAIL;
    }
    (void)LoadAutoStopSettings();
    (void)PostRecordStatus(playrec::kRecordStatusOk, playrec::kRecordEventStandbyArmed);
    return SetMonitoring(true);
}

// Switches monitoring on or off; asking for the present state changes nothing. Switching on needs
// the device format from Setup, since ring and slot sizes are derived from it.
HRESULT CBWPcmRecorder::SetMonitoring(bool on)
{
    if (on == m_monitoring.load())
        return S_OK;
    if (on) {
        // The ring and the take threads exist before the first buffer can need them. The
        // ring copies only the inputs the stage reads, however many the device has.
        const int frames = std::max(m_deviceFramesPerBuffer, 64);
        // Enough slots for three seconds, and at least eight. At 44100 Hz with 512 frames per
        // buffer this is 132300 / 512 + 1 = 259.
        const int slots = std::max(8, kRingSeconds * m_sampleRate.load() / frames + 1);
        std::vector<unsigned> sources;
        for (int c = 0; c < std::min(m_channelCount.load(), kMaxChannels); ++c)
            if (const unsigned source = SourceChannel(c); source < static_cast<unsigned>(m_inputChannels.load()))
                sources.push_back(source);
        // When the ring cannot be prepared, the failure shows in m_status, the posted notice and
        // the monitoring flag that stays off, not in the return value.
        if (!m_captureQueue.Prepare(sources, frames, slots)) {
            m_status = playrec::kRecordStatusFailed;
            (void)PostRecordStatus(playrec::kRecordStatusFailed, playrec::kRecordEventStandbyEnded);
            m_mode = kModeIdle;
            DisarmTail();
            return S_OK;
        }
        m_standbyEvent.Set();
        StartThreads();
        // Set last: from this store on, CaptureBlock lets buffers through to the ring and threads
        // prepared above.
        m_monitoring = true;
        return S_OK;
    }
    m_monitoring = false;
    m_mode = kModeIdle;
    m_standbyEvent.Reset();
    DisarmTail();
    return S_OK;
}

// Closes the device and lets level notices run for two more seconds. The notice loop clears the
// held peaks before each notice, so displays that follow them are told to read again after the
// input has ended.
void CBWPcmRecorder::DisarmTail()
{
    if (CBWPlayRecordManager* manager = Manager())
        (void)manager->CloseDevice();
    else
        return;
    (void)StartLevelNotices(2);
}

void CBWPcmRecorder::StartThreads()
{
    // Both events may still be set from the take before. A leftover quit would end the new threads
    // at once, and a leftover start would send the writer into a take that nobody began.
    m_quitEvent.Reset();
    m_takeStartEvent.Reset();
    // The keep-awake object is made at the first arming and then reused; it is switched on here
    // and off again in JoinTakeThreads.
    if (!m_writerKeepAwake)
        m_writerKeepAwake = m_hooks.makeKeepAwake ? m_hooks.makeKeepAwake()
                                                  : platform::MakeKeepAwake("QVLD", "Recording a take");
    if (m_writerKeepAwake)
        playrec::SetSystemIdleAllowed(*m_writerKeepAwake, false);
    m_writerThread = platform::StartThread([this] { TakeWriterThread(); }, platform::ThreadPriority::Normal, "take writer");
    m_captureThread =
        platform::StartThread([this] { CaptureWorkerThread(); }, platform::ThreadPriority::Highest, "capture worker");
}

// Ends the capture worker first and the writer second. The order matters: once the worker is gone,
// this thread may touch the input stage and queue its last block, and the writer is still there to
// deliver it. With deliverCurrent false the block being filled is dropped. It must not be called
// on either of the two threads.
void CBWPcmRecorder::JoinTakeThreads(bool deliverCurrent)
{
    if (!m_writerThread.Joinable() && !m_captureThread.Joinable())
        return;
    // The worker finishes the buffers it holds and leaves; the stage is then idle.
    m_quitEvent.Set();
    m_readyEvent.Set();
    m_captureThread.Join();
    // Skipped when the take has already ended, because StopTake has then queued the final block
    // itself.
    if (deliverCurrent && m_mode.load() == kModeRecording && !m_writerStop.load())
        QueueFinal();
    // The stop flag is raised only after the final block is queued. The writer empties the queue
    // before it obeys the flag, so the take keeps its last sound.
    m_writerStop = true;
    m_blockEvent.Set();
    m_writerThread.Join();
    m_captureQueue.Clear();
    if (m_writerKeepAwake)
        playrec::SetSystemIdleAllowed(*m_writerKeepAwake, true);
}

// Asks for a take rather than starting it: after the checks it arms the recorder if needed and
// sets a request that ProcessInput answers at the next frame it examines in standby. Calling it
// during a take succeeds and changes nothing.
HRESULT CBWPcmRecorder::StartRecord()
{
    CBwPlayController* project = m_project.load();
    if (project == nullptr)
        return E_FAIL;
    int sections = 0;
    (void)project->GetItemCount(sections);
    if (sections > 0)
        (void)LoadAutoStopSettings();
    if (FAILED(FormatCheck())) {
        const bool auto_ = m_autoStartedTake.exchange(false);
        (void)PostRecordStatus(m_status.load(),
                               auto_ ? playrec::kRecordEventTakeStartedByLevel : playrec::kRecordEventTakeStarted);
        if (CBWPlayRecordManager* manager = Manager())
            (void)manager->StopRecord();
        return E_FAIL;
    }
    if (m_recordFolder.empty()) {
        std::string folder;
        if (SUCCEEDED(project->GetSoundFolder(folder)))
            m_recordFolder = folder;
    }
    double free = 0.0;
    // If free space cannot be found out, 10000 MB are assumed, so a failed query alone does not
    // normally refuse the take.
    if (FAILED(GetFreeDiskSpace(&free)))
        free = 10000.0;
    if (free < m_diskStopMB.load()) {
        m_status = playrec::kRecordStatusNoDiskSpace;
        (void)PostRecordStatus(playrec::kRecordStatusNoDiskSpace, playrec::kRecordEventTakeStarted);
        if (CBWPlayRecordManager* manager = Manager())
            (void)manager->StopRecord();
        return E_FAIL;
    }
    if (!m_monitoring.load()) {
        const HRESULT hr = StartMonitor();
        if (FAILED(hr) || !m_monitoring.load()) {
            // A start that could not arm is reported and refused, not left pending.
            m_startRequested = false;
            const int status = m_status.load() == playrec::kRecordStatusOk ? playrec::kRecordStatusFailed
                                                                           : m_status.load();
            (void)PostRecordStatus(status, playrec::kRecordEventTakeStarted);
            return FAILED(hr) ? hr : E_FAIL;
        }
    }
    if (m_mode.load() != kModeRecording) {
        // An old stop request is cleared before the start is asked for, otherwise the new take
        // could end at its first frame.
        m_stopRequested = false;
        m_startRequested = true;
    }
    return S_OK;
}

// Ends monitoring and a running take on the manager's side and returns once the take threads are
// joined. When a take or a device abort has already switched monitoring off, only the threads and
// events are tidied here and the device is not closed a second time.
HRESULT CBWPcmRecorder::StopRecord()
{
    m_dropFirstBuffer = true;
    if (!m_monitoring.load() && !m_writerThread.Joinable())
        return S_OK;
    m_arrangeStopEvent.Set();
    // From here on a new driver pass leaves CaptureBlock at its first check. The old value decides
    // who closes the device: RunTake and BeginDeviceAbort do the same exchange, so only one of
    // them sees true.
    const bool wasMonitoring = m_monitoring.exchange(false);
    // A pass of the driver thread that began before monitoring ended may still switch
    // the take's blocks: the final block is queued only after it. Monitoring may have
    // been ended by a device abort that is still waiting for that pass: a take's threads
    // alive say so.
    const bool takeAlive = m_writerThread.Joinable() || m_captureThread.Joinable();
    if ((wasMonitoring || takeAlive) && !AwaitDriverLeftStage())
        TracePrintf(0, "CBWPcmRecorder::StopRecord: the driver thread did not leave the input stage");
    JoinTakeThreads(true);
    m_takeEvent.Reset();
    if (wasMonitoring) {
        // Idle is set after the join, because DeliverBlock refuses blocks as soon as the mode is
        // no longer recording.
        m_mode = kModeIdle;
        m_standbyEvent.Reset();
        DisarmTail();
        (void)PostRecordStatus(playrec::kRecordStatusOk, playrec::kRecordEventStandbyEnded);
    }
    m_standbyEvent.Reset();
    m_stoppedEvent.Set();
    return S_OK;
}

// Ends the take at a known point in the input and leaves monitoring to the end of the take.
// Without wait it returns at once; with wait it also joins the take threads.
HRESULT CBWPcmRecorder::RequestStop(bool wait)
{
    m_startRequested = false;
    if (!m_writerStop.load()) {
        // The take ends at the first buffer captured after this request.
        m_stopAtSequence = m_capturedBuffers.load();
        // Set after the sequence number, so a stage that sees the request also sees the number
        // belonging to it. If buffers 0 to 99 have been counted, the number is 100: what still
        // waits in the ring is recorded, and buffer 100 ends the take.
        m_stopRequested = true;
    }
    if (wait && m_writerThread.Joinable()) {
        // The stage cuts the take at the next buffer; a device that delivers none within
        // two seconds gets the take ended here with what the stage holds.
        const uint64_t deadline = Clock().NowMs() + 2000;
        while (m_mode.load() == kModeRecording && !m_writerStop.load() && Clock().NowMs() < deadline)
            Clock().Sleep(1);
        JoinTakeThreads(true);
    }
    return S_OK;
}

// First of three steps for a lost device, to be followed by AwaitDriverLeftStage and then
// FinishDeviceAbort. It only shuts the door to new driver passes and tells whether monitoring was
// on.
bool CBWPcmRecorder::BeginDeviceAbort()
{
    return m_monitoring.exchange(false);
}

bool CBWPcmRecorder::AwaitDriverLeftStage()
{
    // The device may still deliver: a pass of the driver thread that began before
    // monitoring ended runs the stage in place, and the stage may ask the manager to
    // stop, so this wait runs with no manager lock held.
    const uint64_t deadline = Clock().NowMs() + 2000;
    while (m_driverInStage.load() > 0 && Clock().NowMs() < deadline)
        Clock().Sleep(1);
    return m_driverInStage.load() == 0;
}

void CBWPcmRecorder::FinishDeviceAbort(bool driverLeft)
{
    // A new standby armed while the driver thread was awaited has already joined and
    // reset what the lost device left; it is kept.
    if (m_monitoring.load())
        return;
    // Once the driver thread has left the input stage, the block it was filling holds the
    // take's last sound and is written; otherwise it may still be written to and is dropped.
    const bool stageLeft = driverLeft && m_driverInStage.load() == 0;
    JoinTakeThreads(stageLeft);
    // As in StopRecord, the mode changes only after the writer has been joined, since blocks are
    // delivered only in recording mode.
    m_mode = kModeIdle;
    if (stageLeft)
        m_currentBlock = 0;
    else
        TracePrintf(0, "CBWPcmRecorder::FinishDeviceAbort: the driver thread did not leave the input stage");
    m_takeEvent.Reset();
    (void)PostRecordStatus(playrec::kRecordStatusOk, playrec::kRecordEventStandbyEnded);
    m_standbyEvent.Reset();
}

// --- Queries ---

HRESULT CBWPcmRecorder::GetRecordingEvent(platform::Event** event)
{
    if (event == nullptr)
        return E_FAIL;
    *event = &m_takeEvent;
    return S_OK;
}

HRESULT CBWPcmRecorder::GetMonitorEvent(platform::Event** event)
{
    if (event == nullptr)
        return E_FAIL;
    *event = &m_standbyEvent;
    return S_OK;
}

HRESULT CBWPcmRecorder::GetStoppedEvent(platform::Event** event)
{
    if (event == nullptr)
        return E_FAIL;
    *event = &m_stoppedEvent;
    return S_OK;
}

// Gives the length in frames, pre-record audio included. Outside a take it stores 0 and fails.
HRESULT CBWPcmRecorder::GetRecordedLength(double* frames) const
{
    if (frames == nullptr)
        return E_FAIL;
    *frames = 0.0;
    if (m_mode.load() != kModeRecording)
        return E_FAIL;
    *frames = m_recordedFrames.load();
    return S_OK;
}

HRESULT CBWPcmRecorder::GetRecordPosition(double* seconds) const
{
    if (seconds == nullptr)
        return E_FAIL;
    *seconds = 0.0;
    if (m_mode.load() != kModeRecording)
        return E_FAIL;
    *seconds = m_recordedFrames.load() / m_sampleRate.load();
    return S_OK;
}

// Reads one held peak and leaves it in place, while GetRecordLevels takes the peaks away.
HRESULT CBWPcmRecorder::GetRecordLevel(int channel, float* level) const
{
    if (level == nullptr || channel < 0 || channel >= m_channelCount.load())
        return E_FAIL;
    std::lock_guard lock(m_levelLock);
    *level = m_holdPeaks[static_cast<std::size_t>(channel)];
    return S_OK;
}

// Hands over the highest peaks since the last call and clears them. A second call before the next
// metering stretch is complete gets E_FAIL, so a reader can tell "nothing new" from "silence".
HRESULT CBWPcmRecorder::GetRecordLevels(int count, int* outCount, float* levels)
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
    m_holdPeaks.fill(0.0f);
    m_levelStatus = E_FAIL;
    return S_OK;
}

// Lends out the clip events of the first channels; they stay owned by the recorder and must not be
// deleted by the caller. A count of 0 or less copies nothing and fails.
HRESULT CBWPcmRecorder::GetRecordChannelEvents(int count, int* outCount, platform::Event** events)
{
    const int n = std::min(count, m_channelCount.load());
    if (count <= 0) {
        if (outCount != nullptr)
            *outCount = std::max(n, 0);
        return E_FAIL;
    }
    if (outCount != nullptr)
        *outCount = n;
    if (events != nullptr)
        for (int i = 0; i < n; ++i)
            events[i] = m_clipEvents[static_cast<std::size_t>(i)].get();
    return S_OK;
}

void CBWPcmRecorder::ResetClipEvents() noexcept
{
    for (auto& e : m_clipEvents)
        if (e)
            e->Reset();
}

HRESULT CBWPcmRecorder::GetFreeDiskSpace(double* megabytes, uint64_t* bytes) const
{
    return playrec::GetFreeDiskSpace(m_recordFolder, megabytes, m_hooks.freeBytes, bytes);
}

// --- Level notices and level arrangement ---

HRESULT CBWPcmRecorder::StartLevelNotices(int seconds)
{
    // Held across stop, join and start, so two callers cannot replace the thread at the same time.
    // LevelNoticeLoop does not take this lock, so joining it here cannot deadlock.
    std::lock_guard guard(m_noticeLock);
    m_noticeSeconds = seconds;
    {
        std::lock_guard lock(m_levelLock);
        m_holdPeaks.fill(0.0f);
    }
    if (m_noticeThread.Joinable()) {
        m_noticeStopEvent.Set();
        m_noticeThread.Join();
    }
    // Reset only after the old thread is joined; earlier, that thread could miss its stop signal.
    m_noticeStopEvent.Reset();
    m_noticeThread = platform::StartThread([this, seconds] { LevelNoticeLoop(seconds); },
                                           platform::ThreadPriority::Normal, "level notices");
    return m_noticeThread.Joinable() ? S_OK : E_FAIL;
}

void CBWPcmRecorder::JoinLevelNoticeThread()
{
    std::lock_guard guard(m_noticeLock);
    m_noticeThread.Join();
}

// Clears the peaks and posts a level notice every 100 ms. A length of 1 to 9 seconds is a time
// budget: 2 seconds give 2000 / 100 = 20 notices. With 0 or less nothing is taken off the budget
// and the loop runs until it is stopped; with 10 or more it ends after one notice.
void CBWPcmRecorder::LevelNoticeLoop(int seconds)
{
    int budget = seconds >= 1 && seconds <= 9 ? seconds * 1000 : 1;
    platform::Event* stops[] = {&m_noticeStopEvent, &m_auxStopEvent};
    for (;;) {
        {
            std::lock_guard lock(m_levelLock);
            m_holdPeaks.fill(0.0f);
        }
        if (CBWPlayRecordManager* manager = Manager())
            PostNotice(manager->GetLevelUpdateNotifyMessage(), 0, 0);
        if (platform::WaitAny(stops, 100, Clock()) != platform::kWaitTimeout)
            return;
        if (seconds > 0)
            budget -= 100;
        if (budget <= 0)
            return;
    }
}

bool CBWPcmRecorder::IsAutoLevelArranging() noexcept
{
    return g_arranging.load();
}

HRESULT CBWPcmRecorder::StartAutoLevelArrange()
{
    bool expected = false;
    // The exchange claims the process-wide flag in one step, so of two simultaneous starts, even
    // on different recorders, one is refused. ArrangeLoop gives the flag back when it ends.
    if (!g_arranging.compare_exchange_strong(expected, true))
        return E_FAIL;
    // The earlier loop releases the flag as its last action, so its thread may still be finishing;
    // it is joined before its handle is reused.
    if (m_arrangeThread.Joinable())
        m_arrangeThread.Join();
    m_arrangeStopEvent.Reset();
    const CBWRegistry reg = RecordKey(kArrangeSection);
    // Defaults that hold for each value the settings do not supply: a limit of 99 percent, a step
    // of 3 and 30 seconds. The limit is compared as a fraction, so 99 becomes 0.99.
    int32_t limit = 99, lessen = 3, time = 30;
    int32_t value = 0;
    if (reg.ReadBinary("Limit", &value, sizeof value))
        limit = value;
    if (reg.ReadBinary("Lessen", &value, sizeof value))
        lessen = value;
    if (reg.ReadBinary("ArrangeTime", &value, sizeof value))
        time = value;
    m_arrangeLimitPercent = limit;
    m_arrangeLessen = lessen;
    m_arrangeLimit = static_cast<float>(limit / 100.0);
    m_arrangeSeconds = time;
    m_arrangeThread = platform::StartThread([this] { ArrangeLoop(); }, platform::ThreadPriority::Normal, "level arrange");
    if (!m_arrangeThread.Joinable()) {
        // No thread will run to release the claim, so it is released here; otherwise later
        // arrangements would be refused.
        g_arranging = false;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CBWPcmRecorder::StopAutoLevelArrange()
{
    m_arrangeStopEvent.Set();
    return S_OK;
}

// Stores the values that the next StartAutoLevelArrange reads, as four-byte binaries just as they
// are read there. Limit and step must lie in 1 to 100; the time is not checked here, and
// ArrangeLoop treats a negative one as 0.
HRESULT CBWPcmRecorder::WriteAutoLevelArrangeSettings(int limit, int lessen, int seconds)
{
    if (limit < 1 || limit > 100 || lessen < 1 || lessen > 100)
        return E_FAIL;
    CBWRegistry reg = RecordKey(kArrangeSection);
    const uint32_t size = 4;
    const int32_t values[] = {limit, lessen, seconds};
    (void)reg.WriteBinary("Limit", &values[0], size, true);
    (void)reg.WriteBinary("Lessen", &values[1], size, true);
    (void)reg.WriteBinary("ArrangeTime", &values[2], size, true);
    return S_OK;
}

// Lowers the record level each time the input stage reports a stretch at or above the limit, until
// the time is over or a stop event is set. Progress notices carry the whole length and the time
// left in milliseconds and come no closer together than 500 ms; a last notice with two zeros marks
// the end.
void CBWPcmRecorder::ArrangeLoop()
{
    const uint64_t lengthMs = static_cast<uint64_t>(std::max(m_arrangeSeconds.load(), 0)) * 1000;
    m_overLevelEvent.Reset();
    // ProcessInput raises the over-level event only while this flag is set.
    m_arrangeRunning = true;
    const uint64_t end = Clock().NowMs() + lengthMs;
    uint64_t lastNotice = Clock().NowMs();
    ResetClipEvents();
    uint32_t waitMs = 500;
    CBWPlayRecordManager* manager = Manager();
    const platform::MessageId message = manager != nullptr ? manager->GetAutoRecordLevelArrangeMessage() : 0;
    platform::Event* events[] = {&m_overLevelEvent, &m_arrangeStopEvent, &m_auxStopEvent};
    for (;;) {
        ResetClipEvents();
        const std::size_t which = platform::WaitAny(events, waitMs, Clock());
        const uint64_t now = Clock().NowMs();
        if (which == 0) {
            if (CBWPlayRecordManager* current = Manager())
                (void)current->LessenRecordLevel(m_arrangeLessen.load());
            if (now >= end)
                break;
            if (now - lastNotice > 500) {
                PostNotice(message, static_cast<intptr_t>(lengthMs), static_cast<intptr_t>(end - now));
                lastNotice = now;
            }
            // The wait shrinks towards the end: with 200 ms left, the next wait takes at most 200
            // ms. Time left cannot be 0 here, since the check above has ended the loop in that
            // case.
            waitMs = static_cast<uint32_t>(std::min<uint64_t>(waitMs, end - now));
            // Reset after the level has been lowered, so a report that came in meanwhile, from
            // sound taken at the old level, does not lower it twice.
            m_overLevelEvent.Reset();
        } else if (which == 1 || which == 2) {
            break;
        } else {
            if (now >= end)
                break;
            if (now - lastNotice > 500) {
                PostNotice(message, static_cast<intptr_t>(lengthMs), static_cast<intptr_t>(end - now));
                lastNotice = now;
            }
        }
    }
    m_arrangeRunning = false;
    PostNotice(message, 0, 0);
    ResetClipEvents();
    // Released last: another arrangement can begin only when this one has posted its end and left
    // the clip events alone.
    g_arranging = false;
}

// --- Driver thread ---

void CBWPcmRecorder::CaptureBlock(int channels, int frames, float** buffers, CBWAudioStreamSink*)
{
    // Counted before monitoring is looked at, so that a device abort, which clears
    // monitoring first and then waits for the count to fall, never resets the stage
    // under a pass of this thread (both sides in sequentially consistent order).
    struct InStage {
        std::atomic<int>& count;
        explicit InStage(std::atomic<int>& c) noexcept : count(c) { count.fetch_add(1); }
        ~InStage() { count.fetch_sub(1); }
    } inStage(m_driverInStage);
    if (!m_monitoring.load())
        return;
    // Each buffer that arrives during monitoring gets a number, also one that is dropped below.
    // RequestStop uses the same counter to name the buffer at which a take ends.
    const uint64_t sequence = m_capturedBuffers.fetch_add(1, std::memory_order_acq_rel);
    CBWPlayRecordManager* manager = Manager();
    // The first buffer after arming or stopping is thrown away, except with the ASIO family.
    if (m_dropFirstBuffer.load(std::memory_order_relaxed) && manager != nullptr && !manager->IsAsioFamilySelected()) {
        m_dropFirstBuffer = false;
        return;
    }
    // The flag is turned on by StartTake within a pass of this very thread. The next buffer then
    // goes to the ring, so driver thread and worker never run the stage side by side at the start
    // of a take.
    if (!m_stageOnWorker.load(std::memory_order_acquire)) {
        (void)ProcessInput(channels, frames, buffers, sequence);
        return;
    }
    if (!m_captureQueue.Push(channels, frames, buffers, sequence) && frames > 0 && buffers != nullptr) {
        // A stalled worker: the take ends rather than losing audio in its middle.
        m_stageStatus = playrec::kRecordStatusFailed;
    }
    // The worker is woken only when it waits. The fence orders the slot's publication
    // before the look at the flag, as the worker's fence orders its flag before its
    // look at the ring: one of the two always sees the other.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_workerSleeping.load(std::memory_order_relaxed))
        m_readyEvent.Set();
}

// Feeds the buffers from the ring to the input stage in the order they arrived, and sleeps when
// the ring is empty. On quit it empties the ring once more before it leaves, so captured sound is
// not lost.
void CBWPcmRecorder::CaptureWorkerThread()
{
    platform::Event* events[] = {&m_readyEvent, &m_quitEvent};
    auto drain = [this] {
        while (const CBWRecordCommandQueue::CBWCaptureBlock* block = m_captureQueue.Head()) {
            (void)ProcessInput(block->channels, block->frames, block->data, block->sequence);
            // The slot is freed only after the stage has read it, because the block's data
            // pointers lead into the ring and the driver thread may refill a freed slot.
            m_captureQueue.DiscardHead();
        }
    };
    for (;;) {
        drain();
        m_workerSleeping.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // Second look after the sleep flag is up. A buffer pushed between the drain and the flag
        // would not have caused a wake-up, and the worker would sleep on it.
        if (!m_captureQueue.Empty()) {
            m_workerSleeping.store(false, std::memory_order_relaxed);
            continue;
        }
        const std::size_t which = platform::WaitAny(events, platform::kInfinite, Clock());
        m_workerSleeping.store(false, std::memory_order_relaxed);
        // JoinTakeThreads sets both events, and the wait names only one of them, so the quit event
        // is also asked for directly.
        if (which != 0 || m_quitEvent.IsSet()) {
            drain();
            return;
        }
    }
}

// --- Input stage ---

int CBWPcmRecorder::FindFreeBlock() const noexcept
{
    // A block is free when it is neither being filled nor queued. The block the writer is copying
    // still counts as queued. The result is 0 when none is left.
    for (int b = 1; b <= kBlocks; ++b)
        if (b != m_currentBlock && !m_readyBlocks.IsBlockQueued(b))
            return b;
    return 0;
}

// Empties a block by its positions alone; old samples stay in memory but cannot be read, because
// the fill count is 0.
void CBWPcmRecorder::ZeroBlock(int block) noexcept
{
    for (int c = 0; c < kMaxChannels; ++c) {
        m_writePos[c][block - 1] = 0;
        m_fillCount[c][block - 1] = 0;
    }
}

// Appends the frames from "from" up to but not including "to", and wraps at the end of the block.
// In standby the block thus holds the newest 16 seconds. With 705600 frames per block and position
// 705500, a buffer of 512 puts 100 frames at the end and 412 at the start.
void CBWPcmRecorder::WriteFrames(int block, int channels, const float* const* buffers, int from, int to) noexcept
{
    const int recorded = std::min(m_channelCount.load(std::memory_order_relaxed), kMaxChannels);
    const int b = block - 1;
    for (int c = 0; c < recorded; ++c) {
        InputBlock& data = m_blocks[c][b];
        if (data.empty())
            continue;
        const unsigned source = SourceChannel(c);
        // A channel without an input is filled with zeros instead of being skipped, so the
        // recorded channels keep the same position and length.
        const float* in = source < static_cast<unsigned>(channels) && buffers != nullptr ? buffers[source] : nullptr;
        int pos = m_writePos[c][b];
        for (int k = from; k < to; ++k) {
            data[static_cast<std::size_t>(pos)] = in != nullptr ? in[k] : 0.0f;
            if (++pos == m_blockFrames)
                pos = 0;
        }
        m_writePos[c][b] = pos;
        m_fillCount[c][b] = std::min(m_fillCount[c][b] + (to - from), m_blockFrames);
    }
}

// Takes back the newest frames by moving the write position, also across the wrap: position 100
// less 512 frames gives -412, which becomes 705188 in a block of 705600. The block size must be
// above 0 or the loop would not end; ProcessInput returns early when the blocks are empty.
void CBWPcmRecorder::RewindCurrent(int frames) noexcept
{
    const int b = m_currentBlock - 1;
    for (int c = 0; c < kMaxChannels; ++c) {
        int pos = m_writePos[c][b] - frames;
        while (pos < 0)
            pos += m_blockFrames;
        m_writePos[c][b] = pos;
        m_fillCount[c][b] = std::max(m_fillCount[c][b] - frames, 0);
    }
}

// Turns standby into a take at frame k of the current buffer. That buffer is already in the
// standby block, so with 512 frames and k = 100 the last 412 are taken back, the pre-record part
// is queued as the first block, and frames 100 to 511 open a new one.
void CBWPcmRecorder::StartTake(int k, int frames, int channels, const float* const* buffers) noexcept
{
    m_autoStartedTake = m_preRecordEnabled.load();
    // Cut the standby block at the trigger frame, keeping the pre-record audio.
    RewindCurrent(frames - k);
    const int pre = m_preRecordFrames.load();
    int kept = 0;
    for (int c = 0; c < kMaxChannels; ++c) {
        // The newest frames end at the write position, so lowering the fill count drops the oldest
        // ones and keeps exactly the pre-record length.
        m_fillCount[c][m_currentBlock - 1] = std::min(m_fillCount[c][m_currentBlock - 1], pre);
        kept = std::max(kept, m_fillCount[c][m_currentBlock - 1]);
    }
    if (kept > 0)
        (void)m_readyBlocks.QueueBlock(m_currentBlock);
    m_currentBlock = FindFreeBlock();
    ZeroBlock(m_currentBlock);
    WriteFrames(m_currentBlock, channels, buffers, k, frames);

    m_standbyEvent.Set();
    m_stageOnWorker.store(true, std::memory_order_release);
    // The mode must be in place before the writer is woken below, since DeliverBlock refuses
    // blocks in any other mode.
    m_mode = kModeRecording;
    m_startRequested = false;
    // The take's length starts with the pre-record frames, so they count towards the time and size
    // limits.
    m_recordedFrames = kept;
    m_silenceFrames = 0.0;
    m_autoStoppedTake = false;
    m_lastTimeNoticeFrames = 0.0;
    m_takeStartEvent.Set();
    m_blockEvent.Set();
    if (CBWPlayRecordManager* manager = Manager())
        PostNotice(manager->GetRecordThreadStartMessage(), 0, 0);
}

// Queues the block being filled as the last one of the take, and does so once only. An empty block
// does no harm, since the writer finds no frames in it and moves on. The flag also makes
// ProcessInput ignore later buffers.
void CBWPcmRecorder::QueueFinal() noexcept
{
    if (m_finalQueued || m_currentBlock == 0)
        return;
    (void)m_readyBlocks.QueueBlock(m_currentBlock);
    m_finalQueued = true;
}

// Ends the take from the input stage. The final block is queued before the stop flag is released,
// so a writer that sees the flag also sees that block. A status other than OK is kept for RunTake
// to report.
void CBWPcmRecorder::StopTake(int k, int status) noexcept
{
    (void)k;
    if (status != playrec::kRecordStatusOk)
        m_stageStatus = status;
    QueueFinal();
    m_silenceFrames = 0.0;
    m_stopRequested = false;
    m_writerStop.store(true, std::memory_order_release);
    m_blockEvent.Set();
}

// The input stage, run by one thread at a time: the driver thread in standby, the worker during a
// take. It stores the whole buffer first, then goes through it frame by frame for metering and the
// start and stop tests, and cuts the block back when a test hits in the middle. At the end it may
// pass the block on to the writer.
HRESULT CBWPcmRecorder::ProcessInput(int channels, int frames, const float* const* buffers, uint64_t sequence)
{
    if (!m_monitoring.load(std::memory_order_acquire) || frames <= 0)
        return S_OK;
    if (m_blocks[0][0].empty())
        return E_FAIL;
    // After an over-level report the next buffer is left out of the test, because m_overLevelFired
    // is still set from the last one; the line below clears it for the buffer after that.
    const bool overTest = m_arrangeEnabled.load() && m_mode.load() != kModeRecording && !m_overLevelFired;
    m_overLevelFired = false;
    bool overActive = overTest;

    const int mode = m_mode.load(std::memory_order_relaxed);
    if (mode == kModeRecording && (m_writerStop.load(std::memory_order_acquire) || m_finalQueued))
        return S_OK; // the take has ended; the rest is for nobody
    if (m_currentBlock == 0) {
        m_currentBlock = FindFreeBlock();
        if (m_currentBlock == 0)
            return E_FAIL;
        ZeroBlock(m_currentBlock);
    }
    if (mode == kModeRecording) {
        // A linear block: it must hold the whole buffer, or the take ends here.
        if (m_fillCount[0][m_currentBlock - 1] + frames > m_blockFrames ||
            m_stageStatus.load() != playrec::kRecordStatusOk) {
            // Nothing of this buffer has been written yet, so the block ends with the frame before
            // it and needs no cut.
            StopTake(0, playrec::kRecordStatusFailed);
            TracePrintf(0, "CBWPcmRecorder: the take writer fell behind; the take ends here");
            return S_OK;
        }
    }
    WriteFrames(m_currentBlock, channels, buffers, 0, frames);

    // A positive m_meteredChannels chooses how many channels are metered, otherwise the recorded
    // ones are. The clamp keeps the index within the arrays of kMaxChannels entries.
    const int metered = std::clamp(m_meteredChannels.load() > 0 ? m_meteredChannels.load() : m_channelCount.load(), 0,
                                   std::min(m_channelCount.load(), kMaxChannels));
    const float clipLevel = m_clipLevel.load(std::memory_order_relaxed);
    const int clipLimit = m_clipLimit.load(std::memory_order_relaxed);
    const int bytesPerFrame = m_bitsPerSample.load() / 8 * metered;
    const double sizeLimit = static_cast<double>(m_hooks.takeSizeLimit);
    bool clipped[kMaxChannels] = {};
    bool stopPending = false;

    auto sample = [&](int c, int k) -> float {
        const unsigned source = SourceChannel(c);
        return source < static_cast<unsigned>(channels) && buffers[source] != nullptr ? buffers[source][k] : 0.0f;
    };

    for (int k = 0; k < frames; ++k) {
        float framePeak = 0.0f;
        for (int c = 0; c < metered; ++c) {
            const float v = std::fabs(sample(c, k));
            framePeak = std::max(framePeak, v);
            m_peaks[c] = std::max(m_peaks[c], v);
            if (clipped[c])
                continue;
            // Only an unbroken run counts: with a limit of 4, three loud samples followed by a
            // quiet one set the run back to 0. The runs are members, so they continue from one
            // buffer to the next.
            if (v < clipLevel) {
                m_clipRuns[c] = 0;
            } else if (++m_clipRuns[c] >= clipLimit) {
                clipped[c] = true;
                m_clipRuns[c] = 0;
            }
        }
        // A metering stretch is 1001 frames long, about 44 per second at 44100 Hz, and does not
        // depend on the buffer size. Peaks are gathered without the lock and merged under it here,
        // which keeps the lock out of the per-sample work.
        if (++m_meterFrames > 1000) {
            float stretchPeak = 0.0f;
            {
                std::lock_guard lock(m_levelLock);
                for (int c = 0; c < metered; ++c) {
                    // The maximum is kept until a reader takes it, so a short peak survives
                    // several stretches between two readings.
                    m_holdPeaks[c] = std::max(m_holdPeaks[c], m_peaks[c]);
                    stretchPeak = std::max(stretchPeak, m_peaks[c]);
                }
                m_levelStatus = S_OK;
            }
            m_meterFrames = 0;
            for (int c = 0; c < metered; ++c)
                if (clipped[c]) {
                    if (!m_clipEvents[c]->IsSet())
                        m_clipEvents[c]->Set();
                    clipped[c] = false;
                }
            m_peaks.fill(0.0f);
            // While an arrangement runs, a stretch below its limit clears the clip events, and one
            // at or above it wakes ArrangeLoop, at most once per buffer.
            if (overActive && m_arrangeRunning.load()) {
                if (stretchPeak < m_arrangeLimit.load()) {
                    ResetClipEvents();
                } else {
                    m_overLevelEvent.Set();
                    m_overLevelFired = true;
                    overActive = false;
                }
            }
            if (CBWPlayRecordManager* manager = Manager())
                PostNotice(manager->GetLevelUpdateNotifyMessage(), 0, 0);
        }

        // Read again for each frame, because StartTake below changes the mode in the middle of the
        // buffer.
        const int now = m_mode.load(std::memory_order_relaxed);
        if (now == kModeStandby) {
            bool start = false;
            // With pre-record on, a take starts by level or by request; with it off, only a
            // request starts one.
            if (m_preRecordEnabled.load()) {
                if (framePeak > m_startLevel.load()) {
                    start = true;
                    m_startRequested = false;
                } else {
                    start = m_startRequested.load();
                }
            } else {
                start = m_startRequested.load();
            }
            if (!start)
                continue;
            // The loop goes on with the same frame k, now in recording mode, so the trigger frame
            // passes the stop tests and is counted as part of the take.
            StartTake(k, frames, channels, buffers);
        }
        if (m_mode.load(std::memory_order_relaxed) != kModeRecording || m_writerStop.load())
            continue;

        // Stop tests: frame k would be the next frame of the take.
        const double recorded = m_recordedFrames.load(std::memory_order_relaxed) + 1.0;
        bool stop = false;
        if (m_stopAtMaxTime.load() && recorded > m_maxFrames.load())
            stop = true;
        else if (m_stopRequested.load() && sequence >= m_stopAtSequence.load())
            stop = true;
        else if (recorded * bytesPerFrame + 44.0 > sizeLimit)
            stop = true;
        else if (m_stopDetectionEnabled.load()) {
            // Silence is judged by the loudest metered channel, so one channel at or above the
            // level is enough to keep the take going. The count begins anew with each such frame.
            if (framePeak >= m_stopLevel.load())
                m_silenceFrames = 0.0;
            else
                m_silenceFrames += 1.0;
            // With a limit of 88200 frames, the quiet frame number 88201 ends the take.
            if (m_silenceFrames > m_stopFrames.load()) {
                m_autoStoppedTake = true;
                stop = true;
            }
        }
        if (stop) {
            // Frame k and those after it do not belong to the take but are already in the block.
            // With 512 frames and k = 200, 312 frames are taken back.
            RewindCurrent(frames - k);
            StopTake(k, playrec::kRecordStatusOk);
            stopPending = true;
            break;
        }
        m_recordedFrames.store(recorded, std::memory_order_relaxed);
    }

    // Record-time notice, in whole seconds and tenths.
    CBWPlayRecordManager* manager = Manager();
    if (m_mode.load() == kModeRecording && manager != nullptr) {
        const platform::MessageId id = manager->GetRecordTimeNotifyMessage();
        const int rate = m_sampleRate.load();
        const double recorded = m_recordedFrames.load();
        // At most one notice per fifth of a second of audio, 8820 frames at 44100 Hz. A length of
        // 119070 frames is 2 whole seconds with 30870 frames over, sent as 2 and 7 tenths.
        if (id != 0 && recorded - m_lastTimeNoticeFrames > rate / 5) {
            m_lastTimeNoticeFrames = recorded;
            const auto seconds = static_cast<int64_t>(recorded / rate);
            const double remainder = recorded - static_cast<double>(seconds) * rate;
            if (m_writerActive.load())
                PostNotice(id, static_cast<intptr_t>(seconds), static_cast<intptr_t>(remainder * 10 / rate));
        }
    }

    // Block switch: each buffer of a take becomes a block while the writer keeps up.
    if (!stopPending && m_mode.load() == kModeRecording && !m_writerStop.load() && m_readyBlocks.Size() < 2) {
        // Reached only while fewer than two blocks wait. When the writer lags, the current block
        // simply grows over several buffers, so a delay uses up room in one block instead of
        // taking all of them.
        const int next = FindFreeBlock();
        if (next != 0 && m_fillCount[0][m_currentBlock - 1] > 0) {
            (void)m_readyBlocks.QueueBlock(m_currentBlock);
            m_currentBlock = next;
            // The new block is emptied before anything is written to it; the old one now belongs
            // to the writer and must not be touched.
            ZeroBlock(next);
            WakeWriter();
        }
    }
    return S_OK;
}

// --- Take writer ---

void CBWPcmRecorder::TakeWriterThread()
{
    // Waits in standby until a take starts. If the recorder is disarmed first, the quit event ends
    // the thread without a take.
    platform::Event* events[] = {&m_takeStartEvent, &m_quitEvent};
    if (platform::WaitAny(events, platform::kInfinite, Clock()) != 0)
        return;
    RunTake();
}

// Copies one block into sample data in time order and returns its frames, or 0 when there is
// nothing to copy. The index is counted from 0, unlike the queued block numbers.
uint32_t CBWPcmRecorder::CopyBlockToSampleData(CMtSampleData& data, int blockIndex)
{
    const int channels = std::min(m_channelCount.load(), kMaxChannels);
    if (channels <= 0 || blockIndex < 0 || blockIndex >= kBlocks)
        return 0;
    int frames = 0;
    for (int c = 0; c < channels; ++c)
        frames = std::max(frames, m_fillCount[c][blockIndex]);
    if (frames == 0)
        return 0;
    // The buffer is replaced only when the channels differ or it is too small, and is then made at
    // least one device buffer long, so ordinary blocks reuse it.
    if (data.GetChannelCount() != channels || data.GetCapacity() < static_cast<uint32_t>(frames)) {
        if (FAILED(data.Allocate(channels, static_cast<uint32_t>(std::max(frames, m_deviceFramesPerBuffer)))))
            return 0;
    }
    (void)data.SetFrameCount(static_cast<uint32_t>(frames));
    for (int c = 0; c < channels; ++c) {
        float* out = data.GetChannel(c);
        const InputBlock& block = m_blocks[c][blockIndex];
        const int fill = m_fillCount[c][blockIndex];
        // The oldest frame lies "fill" frames before the write position. With position 412, fill
        // 8820 and 705600 frames per block this is -8408, so 697192: the first copy takes 8408
        // frames up to the end, the second takes 412 from the start.
        int pos = m_writePos[c][blockIndex] - fill;
        if (pos < 0)
            pos += m_blockFrames;
        const int first = std::min(fill, m_blockFrames - pos);
        std::copy_n(block.data() + pos, first, out);
        std::copy_n(block.data(), fill - first, out + first);
        std::fill(out + fill, out + frames, 0.0f);
    }
    return static_cast<uint32_t>(frames);
}

// Passes one block to the project and reports how many frames it took. Without a project, or once
// the mode has left recording, it fails, so the mode must stay unchanged until the writer is done.
HRESULT CBWPcmRecorder::DeliverBlock(CMtSampleData& data, uint32_t frames, uint32_t& accepted)
{
    accepted = 0;
    CBwPlayController* project = m_project.load();
    if (project == nullptr || m_mode.load() != kModeRecording)
        return E_FAIL;
    return project->ProcessRecording(&data, frames, accepted);
}

// Runs one take on the writer thread, from opening the recording in the project to the closing
// notices. Blocks are delivered in the order they were queued. It ends when the stop flag is set
// and the queue is empty, or at once when a delivery fails.
void CBWPcmRecorder::RunTake()
{
    int status = playrec::kRecordStatusOk;
    (void)LoadAutoStopSettings();
    m_takeEvent.Set();
    m_standbyEvent.Reset();
    CBwPlayController* project = m_project.load();
    if (project != nullptr) {
        const bool auto_ = m_autoStartedTake.exchange(false);
        (void)PostRecordStatus(status, auto_ ? playrec::kRecordEventTakeStartedByLevel : playrec::kRecordEventTakeStarted);
        if (FAILED(project->BeginRecording())) {
            status = playrec::kRecordStatusOpenFailed;
        } else {
            m_writerActive = true;
            const double bytesPerFrame = m_bitsPerSample.load() / 8 *
                                         std::clamp(m_meteredChannels.load() > 0 ? m_meteredChannels.load()
                                                                                 : m_channelCount.load(),
                                                    0, kMaxChannels);
            double total = 0.0;
            // Free space is asked again after the take has written what DiskRequeryBytes
            // allows since the last answer, or a second of audio, whichever comes first.
            // The allowance is at most half the distance to the next threshold, so the
            // take's own writing cannot pass a warning level or the stop unseen.
            const double secondBytes = bytesPerFrame * m_sampleRate.load();
            double sinceQuery = 0.0;
            double allowance = -1.0; // ask at the first block
            for (;;) {
                // The flag is read before the queue. Blocks queued before the flag was set are
                // then visible, and an empty queue really is the end; in the opposite order a
                // final block arriving between the two reads would be lost.
                const bool stopping = m_writerStop.load(std::memory_order_acquire);
                const int n = m_readyBlocks.PeekReadyBlock();
                if (n == 0) {
                    if (stopping)
                        break;
                    m_writerSleeping.store(true, std::memory_order_relaxed);
                    std::atomic_thread_fence(std::memory_order_seq_cst);
                    // Looks again after raising the sleep flag, since WakeWriter sets the event
                    // only when it sees that flag. A block or a stop that came in between is
                    // noticed here instead of being slept through.
                    if (m_readyBlocks.Size() == 0 && !m_writerStop.load(std::memory_order_acquire))
                        (void)m_blockEvent.Wait(platform::kInfinite, Clock());
                    m_writerSleeping.store(false, std::memory_order_relaxed);
                    continue;
                }
                // The first block asks because 0 exceeds the starting allowance of -1. At 44100
                // Hz, 2 channels and 16 bits, a second of audio is 176400 bytes.
                if (sinceQuery > allowance || sinceQuery >= secondBytes) {
                    double free = 0.0;
                    uint64_t freeBytes = 0;
                    if (FAILED(GetFreeDiskSpace(&free, &freeBytes))) {
                        free = 10000.0;
                        freeBytes = 10000ull << 20;
                    }
                    if (free < m_diskStopMB.load() && !stopping) {
                        // Only the input is ended: the block in hand and those still queued are
                        // written before the loop leaves.
                        m_writerStop.store(true, std::memory_order_release);
                        status = playrec::kRecordStatusDiskStop;
                    }
                    if (free < m_diskNextInfoMB.load() && m_diskInfoLeft.load() > 0) {
                        const int left = m_diskInfoLeft.load();
                        (void)PostRecordStatus(playrec::kRecordStatusDiskWarning, left);
                        // Each warning lowers the count, and with it the next level. A plan of
                        // three warnings of 5 seconds warns at about 15, 10 and 5 seconds of audio
                        // above the stop limit.
                        m_diskInfoLeft = left - 1;
                        if (left - 1 > 0)
                            RecomputeNextInfo();
                    }
                    sinceQuery = 0.0;
                    allowance = DiskRequeryBytes(freeBytes, m_writerStop.load(std::memory_order_relaxed));
                }
                const uint32_t frames = CopyBlockToSampleData(m_sampleData, n - 1);
                if (frames > 0) {
                    if ((total + frames) * bytesPerFrame + 44.0 <= static_cast<double>(m_hooks.takeSizeLimit)) {
                        uint32_t accepted = 0;
                        const HRESULT hr = DeliverBlock(m_sampleData, frames, accepted);
                        // A block taken only in part counts as a failure too, because the rest of
                        // it could not be delivered later without a gap.
                        if (FAILED(hr) || accepted != frames) {
                            status = playrec::kRecordStatusDeliveryFailed;
                            m_writerStop.store(true, std::memory_order_release);
                            m_readyBlocks.PopReadyBlock();
                            break;
                        }
                        total += frames;
                        sinceQuery += frames * bytesPerFrame;
                    }
                }
                // Only now may the input stage fill this block again; popping before the copy
                // would let new sound overwrite it.
                m_readyBlocks.PopReadyBlock();
            }
            m_writerActive = false;
            (void)project->EndRecording();
        }
    }
    // A reason found by the writer itself has priority; the input stage's reason is used only when
    // the writer saw nothing wrong.
    if (status == playrec::kRecordStatusOk && m_stageStatus.load() != playrec::kRecordStatusOk)
        status = m_stageStatus.load();
    if (status == playrec::kRecordStatusFailed && m_captureQueue.Refused() > 0)
        TracePrintf(0, "CBWPcmRecorder: %llu input buffers found the capture ring full; the take ended",
                    static_cast<unsigned long long>(m_captureQueue.Refused()));

    // End of the take.
    m_writerStop.store(true, std::memory_order_release);
    m_recordedFrames = 0.0;
    m_takeEvent.Reset();
    // Set by ProcessInput when silence ended the take; reading and clearing it in one step chooses
    // the event for the notice below.
    const bool auto_ = m_autoStoppedTake.exchange(false);
    m_mode = kModeIdle;
    m_status = status;
    (void)PostRecordStatus(status, auto_ ? playrec::kRecordEventTakeEndedByLevel : playrec::kRecordEventTakeEnded);
    if (CBWPlayRecordManager* manager = Manager())
        PostNotice(manager->GetRecordThreadEndMessage(), 0, 0);
    // The reason has been posted, so it is cleared and does not show up as the state of the next
    // start.
    m_status = playrec::kRecordStatusOk;
    // The take disarms the recorder; its threads are joined by the next call on the
    // manager's thread.
    if (m_monitoring.exchange(false)) {
        m_standbyEvent.Reset();
        m_stoppedEvent.Set();
        DisarmTail();
    }
    m_autoStartedTake = false;
    // Lets the capture worker drain and finish by itself. This thread cannot join it through
    // JoinTakeThreads, which would also wait for the writer, that is, for this thread.
    m_quitEvent.Set();
}
