/*
 * Runs DSD recording and playback through a CProcessProc engine and turns its progress calls into
 * notices for a sink. OnProgress just sets an event; CallbackThread wakes on it, and
 * HandleProgress copies levels and positions under the process lock and sends notices after
 * releasing it. Calls go in the order Initialize, SetMode, driver name and files, StartProcess,
 * StopProcess, Uninitialize. Mode 4 records and mode 5 plays. m_lock guards the manager's state
 * and is taken again by nested calls, so it must stay recursive; where both locks are needed,
 * m_lock comes first.
 */
#include "playrec/dsd/CBWDSDManagerImpl.h"
#include "playrec/dsd/ProcessLock.h"

#include "dsd-engine/asio/CDSDASIO.h"
#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"
#include "dsd-engine/meter/CDSDGetMeter.h"
#include "dsd-engine/mix/CDSDGainMixer.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "platform/text/NoCase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Caps each stored name list, and is the range SaveDriverNames clears: indexes 0 to 19 become the
// endings '0' to '9' and 'A' to 'J'.
constexpr int kMaxDriverNames = 20;
constexpr size_t kMaxDriverNameLength = 63;
constexpr double kRate = 44100.0;

CBWRegistry Key(const char* section)
{
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return key;
}
constexpr const char* kAsioSection = "Settings\\Play Record\\Audio Driver\\ASIO";
constexpr const char* kDsdSection = "Settings\\Play Record\\Audio Driver\\DSD";

// '0'..'9' then 'A'.. for the numbered driver name values.
std::string NumberedName(const char* prefix, int i)
{
    const char c = static_cast<char>(i < 10 ? '0' + i : 'A' + (i - 10));
    return std::string(prefix) + c;
}

std::string DriverNameForUnit(const std::string& name)
{
    // Cut just for the call to the unit; m_driverName keeps the full text.
    return name.size() > kMaxDriverNameLength ? name.substr(0, kMaxDriverNameLength) : name;
}


} // namespace

CBWDSDManagerImpl::CBWDSDManagerImpl(CBWDSDManagerHooks hooks) : m_hooks(std::move(hooks))
{
    std::string priority;
    // Without a stored value the member's default stays; text that is not a number gives 0, as
    // atoi does.
    if (Key("Settings").ReadString("DSDThreadPriority", priority) && !priority.empty())
        m_threadPriority = std::atoi(priority.c_str());
    Reset();
}

CBWDSDManagerImpl::~CBWDSDManagerImpl()
{
    (void)Uninitialize();
}

void CBWDSDManagerImpl::Sleep(uint32_t ms)
{
    if (m_hooks.sleep)
        m_hooks.sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Clears what belongs to one take or one playback. Mode, sink, driver name, play list and
// detection settings stay, so StopRecordProcess can call this and leave the manager ready for
// another start.
void CBWDSDManagerImpl::Reset()
{
    m_recordPath.clear();
    m_position = 0;
    m_levelL = m_levelR = 0.0f;
    m_errorDetail = 0;
    m_model = nullptr;
    m_timelinePosition = 0.0;
    m_rangeStart = m_rangeEnd = 0.0;
    m_readerElement[0] = m_readerElement[1] = nullptr;
    m_nextElement = nullptr;
    m_elementPosition = 0.0;
    m_seekTarget = 0.0;
    m_currentReader = 0;
    m_currentElement = 0;
    m_elementOffset = -1.0;
    m_startElement = -1;
    m_loop = false;
    m_appliedFades = {};
}

CDSDASIO* CBWDSDManagerImpl::Asio() const
{
    // These accessors give null while there is no engine, so a caller that got a unit may also use
    // m_engine without a check of its own.
    return m_engine ? m_engine->GetDSDASIO(0) : nullptr;
}
CDSDFileOut* CBWDSDManagerImpl::Writer() const
{
    return m_engine ? m_engine->GetDSDFileOut(0) : nullptr;
}
CDSDGetMeter* CBWDSDManagerImpl::Meter() const
{
    return m_engine ? m_engine->GetDSDGetMeter(0) : nullptr;
}
CDSDGainMixer* CBWDSDManagerImpl::Mixer() const
{
    return m_engine ? m_engine->GetDSDGainMixer(0) : nullptr;
}
CDSDFileIn* CBWDSDManagerImpl::Reader(int index) const
{
    return m_engine ? m_engine->GetDSDFileIn(index) : nullptr;
}

HRESULT CBWDSDManagerImpl::Send(int code, const void* data)
{
    // Loaded once, so that the pointer tested is the pointer called even if SetMode replaces the
    // sink meanwhile.
    CBWDSDProcessSink* sink = m_sink.load();
    return sink != nullptr ? sink->Notify(code, data) : S_OK;
}

// --- Life ---

int CBWDSDManagerImpl::Initialize()
{
    std::lock_guard lock(m_lock);
    // The engine is made once and kept by later calls; the hook can supply a factory for its
    // units.
    if (!m_engine)
        m_engine = m_hooks.makeFactory ? std::make_unique<CProcessProc>(m_hooks.makeFactory())
                                       : std::make_unique<CProcessProc>();
    return m_engine->Initialize(256, static_cast<float>(kRate), true) ? 1 : 0;
}

// Can be called again, and by the destructor, after everything is gone: without a thread and an
// engine it just resets the fields.
HRESULT CBWDSDManagerImpl::Uninitialize()
{
    // Comes before m_lock is taken: the callback thread needs that lock in HandleProgress, so
    // joining it while holding the lock would deadlock.
    const HRESULT ended = EndCallbackThread();
    std::lock_guard lock(m_lock);
    Reset();
    m_playList = nullptr;
    m_mode = 0;
    HRESULT hr = S_OK;
    if (m_engine) {
        // The engine has to stop before its driver is unloaded, and both come before the engine is
        // destroyed. An unload failure is returned, but the teardown still goes on.
        if (m_engine->IsRunning())
            (void)m_engine->StopProcess(0);
        hr = UnloadDriver();
        (void)m_engine->Uninitialize();
        m_engine.reset();
    }
    return FAILED(ended) ? ended : hr;
}

HRESULT CBWDSDManagerImpl::SetMode(int mode, CBWDSDProcessSink* sink)
{
    std::lock_guard lock(m_lock);
    if (!m_engine)
        return E_FAIL;
    m_sink = sink;
    if (mode == 4 || mode == 5) {
        if (!m_engine->SetDSDMode(true))
            return E_FAIL;
        if (mode == 4) {
            m_engine->SetProcessMode(CProcessProc::eModeRecordDSDFile);
        } else {
            m_startElement = -1;
            m_timelinePosition = 0.0;
            m_rangeStart = m_rangeEnd = 0.0;
            m_elementOffset = -1.0;
            m_engine->SetProcessMode(CProcessProc::eModePlayMix);
        }
    }
    // Reached only when the engine accepted DSD mode, so a failed switch leaves the old mode in
    // force. Modes other than 4 and 5 are simply stored.
    m_mode = mode;
    return S_OK;
}

HRESULT CBWDSDManagerImpl::SetObject(int id, CBwPlayList* object)
{
    std::lock_guard lock(m_lock);
    if (id == dsdparam::kPlayList) {
        m_playList = object;
        m_model = object != nullptr ? object->GetModel() : nullptr;
    }
    return S_OK;
}

// Tells whether the current mode has a file open: the writer in mode 4, either of the two readers
// in mode 5. The setters use it to refuse changes to range and start while those values are in
// use. Callers hold m_lock.
bool CBWDSDManagerImpl::FileInUse() const
{
    if (m_mode == 4) {
        const CDSDFileOut* writer = Writer();
        return writer != nullptr && writer->GetStatusFileAccess() != eStatusClosed;
    }
    if (m_mode == 5)
        for (int r = 0; r < 2; ++r)
            if (const CDSDFileIn* reader = Reader(r); reader != nullptr && reader->GetStatusFileAccess() != eStatusClosed)
                return true;
    return false;
}

HRESULT CBWDSDManagerImpl::SetDouble(int id, double value)
{
    std::lock_guard lock(m_lock);
    switch (id) {
    case dsdparam::kRangeStart:
        if (FileInUse())
            return E_FAIL;
        m_rangeStart = value;
        // A new range start also moves the timeline position, so the start has to be set before
        // any other position is wanted.
        m_timelinePosition = value;
        return S_OK;
    case dsdparam::kRangeEnd:
        if (FileInUse())
            return E_FAIL;
        m_rangeEnd = value;
        return S_OK;
    case dsdparam::kElementOffset:
        if (FileInUse())
            return E_FAIL;
        m_elementOffset = value;
        return S_OK;
    case dsdparam::kRecordStartLevel:
        m_recordStartLevel = static_cast<float>(value);
        return S_OK;
    case dsdparam::kRecordStopLevel:
        m_recordStopLevel = static_cast<float>(value);
        return S_OK;
    case dsdparam::kRecordStopTime:
        m_recordStopTime = static_cast<float>(value);
        return S_OK;
    case dsdparam::kDivisionLevel:
        m_divisionLevel = static_cast<float>(value);
        return S_OK;
    case dsdparam::kDivisionTime:
        m_divisionTime = static_cast<float>(value);
        return S_OK;
    default:
        // An unknown id is accepted and ignored, here and in SetInt and SetString.
        return S_OK;
    }
}

HRESULT CBWDSDManagerImpl::SetInt(int id, int value)
{
    std::lock_guard lock(m_lock);
    switch (id) {
    case dsdparam::kStartElement:
        if (FileInUse())
            return E_FAIL;
        m_startElement = value;
        return S_OK;
    case dsdparam::kLoop:
        m_loop = value != 0;
        return S_OK;
    case dsdparam::kPreRecord: {
        m_preRecord = value == 1;
        CDSDGetMeter* meter = Meter();
        CDSDFileOut* writer = Writer();
        if (meter == nullptr || writer == nullptr)
            return E_FAIL;
        CProcessLock process(*m_engine);
        // The level is read at this moment, so kRecordStartLevel must be set before pre-record is
        // switched on; a later level takes effect at the next switch. The same holds for the
        // levels and times of the stop and division detectors below.
        const bool ok = meter->SetDetection(CDSDGetMeter::eDetectRecStart, m_preRecord, m_recordStartLevel, 0.0) &&
                        writer->SetTimeMachineMode(m_preRecord) && meter->SetTimeMachineMode(m_preRecord);
        return ok ? S_OK : E_FAIL;
    }
    case dsdparam::kRecordStopDetection:
    case dsdparam::kTrackDivision: {
        const bool on = value == 1;
        CDSDGetMeter* meter = Meter();
        if (id == dsdparam::kRecordStopDetection)
            m_recordStopDetection = on;
        else
            m_trackDivision = on;
        if (meter == nullptr)
            return E_FAIL;
        CProcessLock process(*m_engine);
        const bool ok = id == dsdparam::kRecordStopDetection
                            ? meter->SetDetection(CDSDGetMeter::eDetectRecStop, on, m_recordStopLevel, m_recordStopTime)
                            : meter->SetDetection(CDSDGetMeter::eDetectDivide, on, m_divisionLevel, m_divisionTime);
        return ok ? S_OK : E_FAIL;
    }
    default:
        return S_OK;
    }
}

HRESULT CBWDSDManagerImpl::SetString(int id, const std::string& text)
{
    std::lock_guard lock(m_lock);
    if (!m_engine)
        return E_FAIL;
    switch (id) {
    case dsdparam::kRecordFile: {
        // An empty path has an answer of its own, E_NOTIMPL, unlike the reference file and the
        // driver name, which give E_FAIL.
        if (text.empty())
            return E_NOTIMPL;
        CDSDFileOut* writer = Writer();
        if (writer == nullptr)
            return E_FAIL;
        CProcessLock process(*m_engine);
        if (!writer->OpenFile(text.c_str()))
            return E_FAIL;
        // If the start fails, the file just opened is closed again, so that the writer does not
        // count as in use.
        if (!writer->Start(-1, -1, -1)) {
            (void)writer->CloseFile();
            return E_FAIL;
        }
        // Set last, because a non-empty path is what turns monitoring into recording for
        // HandleProgress, RecordingStep and StopRecordProcess.
        m_recordPath = text;
        return S_OK;
    }
    case dsdparam::kReferenceFile: {
        if (text.empty())
            return E_FAIL;
        CDSDGetMeter* meter = Meter();
        if (meter == nullptr)
            return E_FAIL;
        CProcessLock process(*m_engine);
        if (!meter->OpenFile(text.c_str()))
            return E_FAIL;
        if (!meter->Start(-1, -1, -1)) {
            (void)meter->CloseFile();
            return E_FAIL;
        }
        return S_OK;
    }
    case dsdparam::kDriverName:
        if (text.empty())
            return E_FAIL;
        // Only remembered here. LoadDriver keeps a driver that is already loaded, so a new name
        // needs ReloadDriver to replace it.
        m_driverName = text;
        return S_OK;
    default:
        return S_OK;
    }
}

// --- The callback thread ---

void CBWDSDManagerImpl::OnProgress(void* context)
{
    // Called by the engine, so it takes no m_lock: StopProcess holds that lock while it stops the
    // engine, and HandleProgress holds it while the sink works. It reads atomics and sets an
    // event.
    auto* self = static_cast<CBWDSDManagerImpl*>(context);
    const int mode = self->m_mode.load(std::memory_order_relaxed);
    if ((mode == 4 || mode == 5) && self->m_threadAlive.load(std::memory_order_relaxed)) {
        // Read before the event is set. Read afterwards, it could already include the step this
        // event causes, and a hook waiting for the count to rise would wait for one too many.
        const uint64_t handled = self->m_handled.load();
        self->m_dataEvent.Set();
        if (self->m_hooks.afterProgress)
            self->m_hooks.afterProgress(handled);
    }
}

void CBWDSDManagerImpl::CallbackThread()
{
    for (;;) {
        // The order matters: index 0 is the stop event and index 1 the data event in the checks
        // below.
        platform::Event* events[] = {&m_stopEvent, &m_dataEvent};
        const std::size_t which = platform::WaitAny(events);
        if (m_threadStop.load() || which == 0)
            break;
        if (which != 1)
            continue;
        const bool goOn = HandleProgress();
        // Counted also when the step ends the thread, so that whoever waits for the count is
        // released.
        ++m_handled;
        if (!goOn)
            break;
    }
    // The thread's last act, after m_lock has been released. StartProcess relies on this: it joins
    // an ended thread while holding m_lock.
    m_threadAlive = false;
}

HRESULT CBWDSDManagerImpl::EndCallbackThread()
{
    // Must be called without m_lock. The flag is set before the event, so the woken thread finds
    // it; flag and events are cleared after the join, when no thread reads them any more.
    if (!m_thread.joinable())
        return S_OK;
    m_threadStop = true;
    m_stopEvent.Set();
    m_thread.join();
    m_threadStop = false;
    m_threadAlive = false;
    m_stopEvent.Reset();
    m_dataEvent.Reset();
    return S_OK;
}

bool CBWDSDManagerImpl::HandleProgress()
{
    std::lock_guard lock(m_lock);
    // With the engine gone the sink is told of an error and the thread ends; a later StartProcess
    // can make a new one.
    if (!m_engine) {
        (void)Send(dsdnotice::kError, &m_errorDetail);
        return false;
    }
    const int mode = m_mode.load();
    {
        // Values are copied under the process lock, which ends with this block, so the sink's work
        // in the steps below does not hold up the engine.
        CProcessLock process(*m_engine);
        if (mode == 4 || mode == 5) {
            if (CDSDGetMeter* meter = Meter()) {
                m_levelL = meter->GetValueL();
                m_levelR = meter->GetValueR();
            }
            // When recording without a file, the levels are monitored and the position stays at 0.
            if (mode == 5 || !m_recordPath.empty())
                m_position = m_engine->GetAbsSamples();
            // The loss is noted here, where the unit's counters can be read under the process
            // lock, and told in RecordingStep; m_lossToTell carries it over.
            if (mode == 4 && !m_recordPath.empty() && NoteDeviceLoss())
                m_lossToTell = true;
        }
    }
    if (mode == 4)
        RecordingStep();
    else if (mode == 5)
        return PlayProgress();
    return true;
}

void CBWDSDManagerImpl::RecordingStep()
{
    // No file yet: the sink gets monitor levels, and no detector is looked at.
    if (m_recordPath.empty()) {
        (void)Send(dsdnotice::kMonitorLevelL, &m_levelL);
        (void)Send(dsdnotice::kMonitorLevelR, &m_levelR);
        return;
    }
    const bool fired = m_triggerPosition >= 0;
    // With pre-record, positions count from the trigger: at position 5000 with the trigger at
    // 3000, 2000 samples are recorded. Before the trigger nothing is reported, because the take
    // has not begun.
    const int64_t recorded = m_preRecord && fired ? m_position - m_triggerPosition : m_position.load();
    if (!(m_preRecord && !fired) && recorded >= 0)
        (void)Send(dsdnotice::kRecordedSamples, &recorded);
    if (std::exchange(m_lossToTell, false))
        (void)Send(dsdnotice::kDeviceLoss, &m_loss);
    (void)Send(dsdnotice::kRecordLevelL, &m_levelL);
    (void)Send(dsdnotice::kRecordLevelR, &m_levelR);
    CDSDGetMeter* meter = Meter();
    // Checked anew after the notices: Notify runs on this thread and can re-enter the manager
    // through the recursive m_lock, changing the mode. The detector steps below test m_mode again
    // for the same reason.
    if (meter == nullptr || m_mode != 4)
        return;
    auto relative = [this](int64_t at) {
        return m_preRecord && m_triggerPosition >= 0 ? at - m_triggerPosition : at;
    };
    // The detectors are written by the engine's worker under the process lock; reading
    // and clearing a detected point takes it too.
    auto detected = [this, meter](CDSDGetMeter::EDetectionMode mode) {
        CProcessLock process(*m_engine);
        return meter->GetDetected(mode);
    };
    if (m_preRecord && m_triggerPosition < 0) {
        const int64_t at = detected(CDSDGetMeter::eDetectRecStart);
        if (at >= 0) {
            // For example, a point detected at 1000 with a file whose first position is 1200 gives
            // 1200 as the start. If the writer refuses the trigger, the detected point stands.
            int64_t start = at;
            {
                CProcessLock process(*m_engine);
                // The take's rings reach back less far than the reference's: when the
                // take cannot start at the detected point, the reference starts where
                // the take does, so that both files line up sample for sample.
                if (CDSDFileOut* writer = Writer(); writer != nullptr && writer->SetTimeMachineTrigger(at))
                    start = std::max(start, writer->GetFileFirstPosition());
                (void)meter->SetTimeMachineTrigger(start);
                // What the device lost before the take began is none of the take's.
                if (CDSDASIO* asio = Asio()) {
                    m_lossBaseline = asio->GetLostSamples();
                    m_breakBaseline = asio->GetBreakCount();
                }
            }
            // The notice names the point the take starts at, the one stored and used
            // for every later position of this take.
            m_triggerPosition = start;
            (void)Send(dsdnotice::kTriggered, &start);
        }
    }
    if (m_recordStopDetection && m_mode == 4) {
        const int64_t at = detected(CDSDGetMeter::eDetectRecStop);
        if (at >= 0) {
            const int64_t position = relative(at);
            (void)Send(dsdnotice::kRecordStop, &position);
        }
    }
    if (m_trackDivision && m_mode == 4 && Meter() != nullptr) {
        const int64_t at = detected(CDSDGetMeter::eDetectDivide);
        if (at >= 0) {
            const int64_t position = relative(at);
            // A division at the very start would make an empty track: with the trigger at 3000, a
            // point at 3000 gives 0 and is not told, one at 5000 is told as 2000.
            if (position > 0)
                (void)Send(dsdnotice::kDivision, &position);
        }
    }
}

// Brings m_loss up to date from the unit's counters and returns true only if it changed, so that
// the same loss is not told at every step. Callers hold the process lock.
bool CBWDSDManagerImpl::NoteDeviceLoss()
{
    CDSDASIO* asio = Asio();
    // A stand-by take has not begun before its trigger.
    if (asio == nullptr || (m_preRecord && m_triggerPosition < 0))
        return false;
    SDsdDeviceLoss now = m_loss;
    // Counted against the baseline: 164 lost samples with a baseline of 100 are 64 of this take's.
    now.samples = std::max<int64_t>(asio->GetLostSamples() - m_lossBaseline, 0);
    // Broken by what broke the stream since the take began, not by an offset that an
    // earlier loss left shifted.
    now.broken = m_loss.broken || asio->GetBreakCount() != m_breakBaseline;
    // Filled just once, while still negative, so the first loss keeps its place. With the trigger
    // at 1000 and the first loss at 1500 it is 500; if the unit's first loss lies before the take,
    // the present position is used in its place.
    if (now.samples > 0 && now.firstAt < 0) {
        const int64_t start = m_preRecord ? m_triggerPosition : 0;
        const int64_t first = asio->GetFirstLossPosition();
        now.firstAt = std::max<int64_t>((first >= start ? first : m_engine->GetAbsSamples()) - start, 0);
    }
    if (now == m_loss)
        return false;
    m_loss = now;
    return true;
}

// --- Start and stop ---

HRESULT CBWDSDManagerImpl::StartProcess()
{
    std::lock_guard lock(m_lock);
    const int mode = m_mode.load();
    // A driver name is needed in both modes. Recording can start without a file or a sink, for
    // monitoring, while playing needs a play list and a sink.
    if (!m_engine || m_driverName.empty() ||
        !(mode == 4 || (mode == 5 && m_playList != nullptr && m_sink.load() != nullptr)))
        return E_FAIL;
    m_engine->SetProcessMode(mode == 4 ? CProcessProc::eModeRecordDSDFile : CProcessProc::eModePlayMix);
    if (!m_threadAlive.load()) {
        // A thread that ended after an error is joined; a new one takes its place.
        if (m_thread.joinable())
            m_thread.join();
        m_dataEvent.Reset();
        m_stopEvent.Reset();
        m_threadStop = false;
        // Set before the thread exists. Set afterwards, it could overwrite the false of a thread
        // that had already ended, and OnProgress would drop signals until then.
        m_threadAlive = true;
        try {
            m_thread = std::thread([this] { CallbackThread(); });
        } catch (...) {
            m_threadAlive = false;
            TracePrintf(0, "CBWDSDManagerImpl::StartProcess: no callback thread");
            return E_FAIL;
        }
    }
    return mode == 4 ? StartRecordProcess() : StartPlayProcess();
}

// Prepares driver, counters and baselines under the process lock, then starts the engine once that
// lock is released.
HRESULT CBWDSDManagerImpl::StartRecordProcess()
{
    m_position = 0;
    {
        CProcessLock process(*m_engine);
        if (FAILED(LoadDriver()))
            return E_FAIL;
        // Direct monitoring is optional: a driver that refuses it is noted in the trace and the
        // recording goes on.
        if (CDSDASIO* asio = Asio(); asio == nullptr || !asio->SetDirectMonitor(true))
            TracePrintf(2, "CBWDSDManagerImpl::StartProcess: the driver keeps its own input monitor");
        m_engine->SetAbsSamples(0);
        if (CDSDASIO* asio = Asio())
            asio->SyncReset();
        m_triggerPosition = -1;
        m_loss = {};
        m_lossBaseline = 0;
        // Breaks counted before this start are none of the take's. With pre-record, both baselines
        // are taken again at the trigger.
        m_breakBaseline = Asio() != nullptr ? Asio()->GetBreakCount() : 0;
        m_lossToTell = false;
    }
    return m_engine->StartProcess(&CBWDSDManagerImpl::OnProgress, this, m_threadPriority) ? S_OK : E_FAIL;
}

HRESULT CBWDSDManagerImpl::StopProcess()
{
    std::lock_guard lock(m_lock);
    if (!m_engine)
        return E_FAIL;
    if (m_mode == 4)
        return StopRecordProcess();
    if (m_mode == 5)
        return StopPlayProcess();
    return S_OK;
}

// Closes the take and sends its final notices, then idles and stops the engine. If the file cannot
// be stopped or closed, it returns early with the path kept and the engine not stopped.
HRESULT CBWDSDManagerImpl::StopRecordProcess()
{
    {
        CProcessLock process(*m_engine);
        if (!m_recordPath.empty()) {
            CDSDFileOut* writer = Writer();
            if (writer == nullptr || !writer->StopSoon())
                return E_FAIL;
            const int64_t position = m_engine->GetAbsSamples();
            if (!writer->CloseFile())
                return E_FAIL;
            int64_t length = position;
            // A pre-record take that never triggered has length 0; otherwise the length counts
            // from the trigger, so 9000 with a trigger at 4000 gives 5000.
            if (m_preRecord)
                length = m_triggerPosition >= 0 && position >= m_triggerPosition ? position - m_triggerPosition : 0;
            // The take's last word on its stream comes before its length.
            const bool untold = std::exchange(m_lossToTell, false);
            // The flag was taken out beforehand, so it is cleared whichever side decides here. A
            // change noted earlier but not yet sent would otherwise be missed, because
            // NoteDeviceLoss reports a change just once.
            if (NoteDeviceLoss() || untold)
                (void)Send(dsdnotice::kDeviceLoss, &m_loss);
            (void)Send(dsdnotice::kTakeLength, &length);
        }
        m_engine->SetProcessMode(CProcessProc::eModeIdle);
    }
    m_position = 0;
    // The process lock is released by now, but m_lock is still held, so the callback thread
    // handles no progress during the pause.
    Sleep(50);
    const bool stopped = m_engine->StopProcess(500);
    Reset();
    return stopped ? S_OK : E_FAIL;
}

HRESULT CBWDSDManagerImpl::CloseReferenceFile()
{
    std::lock_guard lock(m_lock);
    CDSDGetMeter* meter = Meter();
    if (meter == nullptr)
        return E_FAIL;
    CProcessLock process(*m_engine);
    // A file that is already closed counts as success, so the call can be repeated.
    return meter->GetStatusFileAccess() == eStatusClosed || meter->CloseFile() ? S_OK : E_FAIL;
}

HRESULT CBWDSDManagerImpl::Lock()
{
    // Lets a caller keep several calls together. Progress handling waits in the meantime, and each
    // Lock needs its Unlock on the same thread.
    m_lock.lock();
    return S_OK;
}

HRESULT CBWDSDManagerImpl::Unlock()
{
    m_lock.unlock();
    return S_OK;
}

// --- Drivers ---

HRESULT CBWDSDManagerImpl::LoadDriver()
{
    std::lock_guard lock(m_lock);
    CDSDASIO* asio = Asio();
    if (asio == nullptr)
        return E_FAIL;
    // A loaded driver is kept even if m_driverName has changed since; StartRecordProcess can
    // therefore call this at every start.
    if (asio->IsLoadDriver())
        return S_OK;
    return asio->LoadDriver(DriverNameForUnit(m_driverName)) ? S_OK : E_FAIL;
}

HRESULT CBWDSDManagerImpl::UnloadDriver()
{
    std::lock_guard lock(m_lock);
    CDSDASIO* asio = Asio();
    if (asio == nullptr || !asio->IsLoadDriver())
        return S_OK;
    return asio->UnloadDriver() ? S_OK : E_FAIL;
}

HRESULT CBWDSDManagerImpl::ReloadDriver()
{
    std::lock_guard lock(m_lock);
    CDSDASIO* asio = Asio();
    // Nothing loaded means nothing to replace; the new name is then used by the next LoadDriver.
    if (asio == nullptr || !asio->IsLoadDriver())
        return S_OK;
    if (!asio->UnloadDriver())
        return E_FAIL;
    return asio->LoadDriver(DriverNameForUnit(m_driverName)) ? S_OK : E_FAIL;
}

bool CBWDSDManagerImpl::OpenDriverPanel()
{
    std::lock_guard lock(m_lock);
    CDSDASIO* asio = Asio();
    return asio != nullptr && asio->OpenGUI();
}

int CBWDSDManagerImpl::GetDriverInputChannels() const
{
    std::lock_guard lock(m_lock);
    const CDSDASIO* asio = Asio();
    return asio != nullptr ? asio->GetDriverInputs() : 0;
}

int CBWDSDManagerImpl::GetDriverOutputChannels() const
{
    std::lock_guard lock(m_lock);
    const CDSDASIO* asio = Asio();
    return asio != nullptr ? asio->GetDriverOutputs() : 0;
}

int CBWDSDManagerImpl::GetDriverNames(std::vector<std::string>& names, int max, bool dsdOnly)
{
    std::lock_guard lock(m_lock);
    names.clear();
    CDSDASIO* asio = Asio();
    // The loaded driver is given up before the listing, and is not loaded again here. If that
    // fails, the caller gets 0 and an empty list.
    if (asio == nullptr || FAILED(UnloadDriver()))
        return 0;
    return static_cast<int>(asio->EnumDrivers(names, max, dsdOnly));
}

// Decides whether a driver is a DSD one, cheapest source first: the machine's default DSD name,
// the stored PCM list, the stored DSD list, and at last the driver itself. The flag becomes 1 for
// DSD, 0 for PCM and -1, with a false return, when the driver could not be asked.
bool CBWDSDManagerImpl::DecideDsd(const std::string& name, int& flag)
{
    std::string standard;
    if (Key("Settings\\Driver").ReadStringHKLM("DefaultDsdDriverName", standard) &&
        platform::EqualsNoCase(standard, name)) {
        flag = 1;
        return true;
    }
    std::vector<std::string> pcm, dsd;
    (void)LoadPcmDriverNames(&pcm, kMaxDriverNames);
    (void)LoadDsdDriverNames(&dsd, kMaxDriverNames);
    // The stored lists are compared exactly, unlike the default name above, and PCM wins if a name
    // is in both.
    if (std::find(pcm.begin(), pcm.end(), name) != pcm.end()) {
        flag = 0;
        return true;
    }
    if (std::find(dsd.begin(), dsd.end(), name) != dsd.end()) {
        flag = 1;
        return true;
    }
    bool answer = false;
    CDSDASIO* asio = Asio();
    if (asio == nullptr || !asio->HaveDSDCapEx(&answer, name)) {
        flag = -1;
        return false;
    }
    flag = answer ? 1 : 0;
    return true;
}

bool CBWDSDManagerImpl::HasDSDCapability()
{
    std::lock_guard lock(m_lock);
    // A negative count means not yet known; from 0 on, the answer is kept and no driver is asked
    // again.
    if (m_dsdDriverCount >= 0)
        return m_dsdDriverCount > 0;
    // Before the engine exists nothing can be asked; the question waits for it.
    if (Asio() == nullptr)
        return false;
    int count = 0;
    bool undecided = false;
    std::vector<std::string> names;
    (void)Asio()->EnumDrivers(names, kMaxDriverNames, false);
    std::vector<int> flags(names.size(), -1);
    for (size_t i = 0; i < names.size(); ++i) {
        // One driver without an answer spoils only a "no": if another is known to be DSD, the
        // count is kept as it is.
        if (!DecideDsd(names[i], flags[i]))
            undecided = true;
        if (flags[i] == 1)
            ++count;
    }
    (void)SaveDriverNames(names, flags, static_cast<int>(names.size()));
    // A "no" that rests on a driver that could not be asked (one in use just then) is
    // not the answer for the rest of the run: the next question asks again.
    m_dsdDriverCount = undecided && count == 0 ? -1 : count;
    return count > 0;
}

namespace {

int LoadDriverNames(const char* section, const char* prefix, std::vector<std::string>* list, int max)
{
    if (list == nullptr)
        return 0;
    list->clear();
    const CBWRegistry key = Key(section);
    const int count = std::min(max, kMaxDriverNames);
    for (int i = 0; i < count; ++i) {
        std::string name;
        // An empty or missing number is skipped and does not end the list, so names after a gap
        // are still found.
        if (key.ReadString(NumberedName(prefix, i), name) && !name.empty())
            list->push_back(name);
    }
    return static_cast<int>(list->size());
}

} // namespace

int CBWDSDManagerImpl::LoadPcmDriverNames(std::vector<std::string>* list, int max)
{
    return LoadDriverNames(kAsioSection, "AsioPcmDriverName", list, max);
}

int CBWDSDManagerImpl::LoadDsdDriverNames(std::vector<std::string>* list, int max)
{
    return LoadDriverNames(kDsdSection, "AsioDsdDriverName", list, max);
}

HRESULT CBWDSDManagerImpl::SaveDriverNames(const std::vector<std::string>& names, const std::vector<int>& flags,
                                           int count)
{
    CBWRegistry pcm = Key(kAsioSection);
    CBWRegistry dsd = Key(kDsdSection);
    int pcmCount = 0, dsdCount = 0;
    // The smallest of the four bounds keeps both vectors within range, whatever count says, and
    // the numbers below 20.
    const int n = std::min({count, kMaxDriverNames, static_cast<int>(names.size()), static_cast<int>(flags.size())});
    // Each list is numbered on its own and without gaps: flags {0, 1, -1, 0} put names 0 and 3
    // into PCM numbers 0 and 1, and name 1 into DSD number 0. Name 2 goes into neither list, so
    // DecideDsd will ask that driver again.
    for (int i = 0; i < n; ++i) {
        if (flags[i] == 0)
            (void)pcm.WriteString(NumberedName("AsioPcmDriverName", pcmCount++), names[i], true);
        else if (flags[i] == 1)
            (void)dsd.WriteString(NumberedName("AsioDsdDriverName", dsdCount++), names[i], true);
    }
    // Numbers left from a longer earlier list are deleted; otherwise LoadDriverNames would still
    // return them, and DecideDsd would trust an outdated entry.
    for (int i = pcmCount; i < kMaxDriverNames; ++i)
        (void)pcm.DeleteValue(NumberedName("AsioPcmDriverName", i));
    for (int i = dsdCount; i < kMaxDriverNames; ++i)
        (void)dsd.DeleteValue(NumberedName("AsioDsdDriverName", i));
    return S_OK;
}
