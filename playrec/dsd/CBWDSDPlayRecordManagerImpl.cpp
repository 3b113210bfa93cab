/*
 * Runs DSD takes, the input monitor and playback on top of an engine manager, and tells windows of
 * their progress through posted messages. Two shared fields carry the state: m_mode (0 idle, 1
 * monitor, 2 take, 3 play) and m_running, which is set once the engine has started. A start gives
 * the engine its mode and the m_sink receiver first, then the parameters, then StartProcess.
 * Results come back through Notify, which stores levels, lengths and positions, posts messages and
 * may itself end a take. A separate thread times the automatic level arrangement while the level
 * notices do the lowering.
 */
#include "playrec/dsd/CBWDSDPlayRecordManagerImpl.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtReadSongFileRecorded.h"
#include "model/play/CBwPlayList.h"
#include "platform/keepawake/CDBusKeepAwake.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Static, so one arrangement at a time runs in the whole program, whichever manager started it.
// Notify reads it to decide whether a level notice may lower the record level.
std::atomic<bool> CBWDSDPlayRecordManagerImpl::s_arranging{false};

namespace {

// Recorded lengths and timeline positions are counted in steps of this rate: a count of 2646000 is
// 60 seconds.
constexpr double kSampleRate = 44100.0;
constexpr double kMaxRecordSeconds = 6000.0;
constexpr double kDiskReserveMB = 250.0;
// Assumed when the free space cannot be read, so that a failed query does not by itself refuse or
// end a take while the reserve is below this figure.
constexpr double kUnreadableFreeMB = 10000.0;
constexpr int kMaxDriverNames = 20;

CBWRegistry Key(const char* section)
{
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return key;
}
constexpr const char* kDsdDriverSection = "Settings\\Play Record\\Audio Driver\\DSD";
constexpr const char* kArrangeSection = "Settings\\Record\\AutoLevelArrange";

// Serialises the manager's start and stop operations with the engine manager's callback
// thread, which ends takes by itself while it holds the same lock.
class CEngineHold {
public:
    // A null engine is allowed and makes the hold do nothing, so callers can take it before they
    // test the pointer.
    explicit CEngineHold(CBWDSDProcessManager* engine) : m_engine(engine)
    {
        if (m_engine != nullptr)
            (void)m_engine->Lock();
    }
    ~CEngineHold()
    {
        if (m_engine != nullptr)
            (void)m_engine->Unlock();
    }
    // A copy would unlock a second time for a single lock.
    CEngineHold(const CEngineHold&) = delete;
    CEngineHold& operator=(const CEngineHold&) = delete;

private:
    CBWDSDProcessManager* m_engine;
};

// Creates the file only when nothing of that name exists, so that two takes never share
// a name between the choice and the writer's open.
bool ReserveFile(const std::string& path)
{
    // O_EXCL makes the test and the creation one step: open fails with EEXIST when the name is
    // already taken. The descriptor is closed at once because only the empty file is wanted as a
    // placeholder.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    (void)::close(fd);
    return true;
}

// The first free "base(n).ext" name of the folder for `name`, reserved on the disk.
HRESULT ReserveUniquePath(const std::string& folder, const char* name, std::string& path)
{
    // MakeUniqueFileName only proposes a name, and another program may create that file before
    // ReserveFile does. That case, EEXIST, is tried again from the plain name, up to eight times.
    // Other errors, such as a folder without write permission, would not go away and end the
    // search at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        path = folder + name;
        if (FAILED(MakeUniqueFileName(path)))
            return E_FAIL;
        if (ReserveFile(path))
            return S_OK;
        if (errno != EEXIST)
            return E_FAIL;
    }
    return E_FAIL;
}

} // namespace

// m_engine is read from m_hooks, not from the parameter, which has been moved from by then. This
// needs m_hooks to be declared before m_engine in the class, because members are initialised in
// order of declaration.
CBWDSDPlayRecordManagerImpl::CBWDSDPlayRecordManagerImpl(CBWDSDPlayRecordHooks hooks)
    : m_hooks(std::move(hooks)), m_engine(m_hooks.engineManager.get())
{
}

HRESULT CBWDSDPlayRecordSink::Notify(int code, const void* data)
{
    return m_owner.Notify(code, data);
}

CBWDSDPlayRecordManagerImpl::~CBWDSDPlayRecordManagerImpl()
{
    Release(0);
}

platform::Clock& CBWDSDPlayRecordManagerImpl::Clock() const
{
    return m_hooks.clock != nullptr ? *m_hooks.clock : platform::SystemClock();
}

// Can run more than once: after the first pass m_engine is null and the thread is joined, so the
// destructor may follow an explicit call.
void CBWDSDPlayRecordManagerImpl::Release(int)
{
    // The event comes before the join; without it the join would last until the arrangement time
    // has run out.
    m_arrangeStopEvent.Set();
    JoinArrangeThread();
    if (CBWDSDProcessManager* engine = m_engine.load()) {
        if (m_running)
            (void)Stop();
        // The engine manager may outlive this manager: it keeps no pointer to it.
        CEngineHold hold(engine);
        (void)engine->SetMode(0, nullptr);
    }
    // The hold above has left its scope here, so the engine manager is unlocked before the reset
    // can destroy it. The pointer is cleared first so that later loads find null instead of an
    // object that is going away.
    m_engine = nullptr;
    m_hooks.engineManager.reset();
    if (m_keepAwake)
        playrec::SetSystemIdleAllowed(*m_keepAwake, true);
    m_keepAwake.reset();
}

// --- Start-up ---

int32_t CBWDSDPlayRecordManagerImpl::Initialize()
{
    // The engine's Initialize answers 1 for success, unlike the HRESULT methods, where success is
    // S_OK. The flag keeps a repeated call from initialising the engine again, while a failed
    // attempt leaves it unset and can be repeated.
    if (m_hooks.engineManager && !m_engineInitialised) {
        if (m_hooks.engineManager->Initialize() != 1) {
            TracePrintf(0, "DSD manager: the DSD engine does not initialise");
            return E_FAIL;
        }
        m_engineInitialised = true;
    }
    const platform::TargetHandle main = m_hooks.mainWindow ? m_hooks.mainWindow() : platform::TargetHandle{};
    if (FAILED(Initialize(main, main, std::string())))
        return E_FAIL;
    // Done once only: a later call must not put the main window back over windows and messages
    // that were set in between.
    if (!m_startedUp) {
        (void)SetPlayNotifyWindow(main);
        for (const auto& m : playrec::PlayRecordMessages())
            (void)(this->*m.install)(m.id());
        (void)SetRecordNotifyWindow(main);
        (void)SetErrorNotifyWindow(main);
        m_startedUp = true;
    }
    return S_OK;
}

// Only the first window is used. It becomes the fallback of GetRecordNotifyWindow for as long as
// no record window is set.
HRESULT CBWDSDPlayRecordManagerImpl::Initialize(PlayRecordWindow notifyWindow, PlayRecordWindow, std::string)
{
    m_stopAck.Reset();
    m_defaultWindow = notifyWindow.value;
    return S_OK;
}

bool CBWDSDPlayRecordManagerImpl::HasDSDCapability() const
{
    CBWDSDProcessManager* engine = m_engine.load();
    return engine != nullptr && engine->HasDSDCapability();
}

// The keep-awake object is made on first use and then kept. The lock prevents two threads from
// each making one. Where none can be made, the call does nothing and playback goes on without it.
void CBWDSDPlayRecordManagerImpl::SetSystemIdleAllowed(bool allow)
{
    std::lock_guard lock(m_keepAwakeLock);
    if (!m_keepAwake)
        m_keepAwake = m_hooks.makeKeepAwake ? m_hooks.makeKeepAwake()
                                            : platform::MakeKeepAwake("QVLD", "Playing the project");
    if (m_keepAwake)
        playrec::SetSystemIdleAllowed(*m_keepAwake, allow);
}

// --- Messages ---

PlayRecordWindow CBWDSDPlayRecordManagerImpl::GetRecordNotifyWindow() const
{
    const uint64_t window = m_recordWindow.load();
    return {window != 0 ? window : m_defaultWindow.load()};
}

// Registering this message also selects the reporting style: Notify then posts the position inside
// the element. SetPlayPositionNotifyMessage selects the timeline position instead, so the later of
// the two calls decides. The same flag gives the engine its loop parameter in StartPlay.
HRESULT CBWDSDPlayRecordManagerImpl::SetPlayTimeNotifyMessage(PlayRecordMessageId m)
{
    m_playTimeMessage = m;
    m_playListMode = false;
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::SetPlayPositionNotifyMessage(PlayRecordMessageId m)
{
    m_playPositionMessage = m;
    m_playListMode = true;
    return S_OK;
}

void CBWDSDPlayRecordManagerImpl::Post(uint64_t window, PlayRecordMessageId message, uintptr_t wParam,
                                       intptr_t lParam) const
{
    // Window 0 or message 0 means that nobody has registered for the notice, so it is dropped
    // silently.
    if (window != 0 && message != 0)
        (void)platform::PostMessage({window}, message, wParam, lParam);
}

void CBWDSDPlayRecordManagerImpl::PostRecordStatus(int status, intptr_t event) const
{
    // A negative status keeps its bits in the unsigned wParam; the receiver gets it back by
    // casting to intptr_t.
    Post(GetRecordNotifyWindow().value, m_recordStatusMessage, static_cast<uintptr_t>(static_cast<intptr_t>(status)),
         event);
}

void CBWDSDPlayRecordManagerImpl::PostPlayEnd()
{
    // The state first: a window told "ended" must find the play ended.
    m_mode = 0;
    m_running = 0;
    Post(m_playWindow, m_playStatusMessage, 1, playrec::kPlayEventEnding);
    Post(m_playWindow, m_playStatusMessage, 1, playrec::kPlayEventEnded);
}

// --- Settings of the next take ---

HRESULT CBWDSDPlayRecordManagerImpl::SetMaxRecordTime(double seconds)
{
    // Longer requests are cut to the cap, so 7200 becomes 6000. There is no lower bound: with 0
    // the take ends at its first time notice.
    m_maxRecordTime = std::min(seconds, kMaxRecordSeconds);
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::SetRecStopDetectionLevel(float percent, double seconds)
{
    // The level is stored as a fraction of full scale: 50 percent becomes 0.5.
    m_recordStopLevel = percent / 100.0f;
    m_recordStopTime = static_cast<float>(seconds);
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::SetTrackDivision(bool enabled, double level, double seconds)
{
    m_trackDivision = enabled;
    m_divisionLevel = level;
    m_divisionTime = seconds;
    return S_OK;
}

// Also works out how much disk space takes must leave free, so it has to be called again when the
// sound folder moves. The base is 250 MB; a folder on the system drive adds
// GetRecordDiskReserveMB() to that. StartRecord and RecordTimeStep compare the free space with the
// sum.
HRESULT CBWDSDPlayRecordManagerImpl::SetRecordPlayList(CBwPlayList* playList)
{
    m_playList = playList;
    if (CBWDSDProcessManager* engine = m_engine.load())
        (void)engine->SetPlayList(playList);
    double reserve = kDiskReserveMB;
    std::string folder;
    if (playList != nullptr && SUCCEEDED(playList->GetSoundFolder(folder)) && !folder.empty()) {
        const bool system = m_hooks.onSystemDrive ? m_hooks.onSystemDrive(folder) : IsOnWindowsDrive(folder);
        if (system)
            reserve += GetRecordDiskReserveMB();
    }
    m_diskReserve = reserve;
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::SetPlayPlayList(CBwPlayList* playList)
{
    m_playList = playList;
    if (CBWDSDProcessManager* engine = m_engine.load(); engine != nullptr && playList != nullptr)
        (void)engine->SetPlayList(playList);
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::GetFreeDiskSpace(double* megabytes)
{
    std::string folder;
    if (CBwPlayList* playList = m_playList.load())
        (void)playList->GetSoundFolder(folder);
    // Without a playlist, or when it gives no folder, the helper receives an empty path.
    return playrec::GetFreeDiskSpace(folder, megabytes, m_hooks.freeBytes);
}

HRESULT CBWDSDPlayRecordManagerImpl::GetFreeDiskSpaceInt(int* megabytes)
{
    if (megabytes == nullptr)
        return E_POINTER;
    // The fraction is dropped in the conversion, so 249.9 MB is reported as 249.
    double value = 0.0;
    const HRESULT hr = GetFreeDiskSpace(&value);
    *megabytes = static_cast<int>(value);
    return hr;
}

// --- Driver name and take files ---

HRESULT CBWDSDPlayRecordManagerImpl::DriverName(std::string& name)
{
    CBWRegistry dsd = Key(kDsdDriverSection);
    if (dsd.ReadString("DriverName", name))
        return S_OK;
    std::string standard;
    (void)Key("Settings\\Driver").ReadStringHKLM("DefaultDsdDriverName", standard);
    name = standard;
    CBWDSDProcessManager* engine = m_engine.load();
    // With no engine there is no list to check the default against, so it is returned as it
    // stands, possibly empty, and is not stored.
    if (engine == nullptr)
        return S_OK;
    std::vector<std::string> names;
    if (engine->GetDriverNames(names, kMaxDriverNames, true) <= 0 || names.empty())
        return E_FAIL;
    name = std::find(names.begin(), names.end(), standard) != names.end() ? standard : names.front();
    (void)dsd.WriteString("DriverName", name, true);
    return S_OK;
}

// Leaves two empty files on the disk as placeholders. The caller has to delete them if the take
// does not begin, as StartRecord does.
HRESULT CBWDSDPlayRecordManagerImpl::ChooseTakeFiles(std::string& recorded, std::string& reference)
{
    CBwPlayList* playList = m_playList.load();
    std::string folder;
    if (playList == nullptr || FAILED(playList->GetSoundFolder(folder)) || folder.empty())
        return E_FAIL;
    AppendBackslash(folder);
    if (FAILED(ReserveUniquePath(folder, "RecordedDSDFile.dsf", recorded)))
        return E_FAIL;
    // Both files are needed, so the first reservation is given back when the second fails;
    // otherwise each failed try would leave an empty file behind.
    if (FAILED(ReserveUniquePath(folder, "ReferenceFile.wav", reference))) {
        (void)::unlink(recorded.c_str());
        return E_FAIL;
    }
    return S_OK;
}

std::string CBWDSDPlayRecordManagerImpl::GetRecordedFilePath() const
{
    // The path is copied under the lock because StartRecord can replace the string from another
    // thread.
    std::lock_guard lock(m_pathLock);
    return m_recordedPath;
}

std::string CBWDSDPlayRecordManagerImpl::GetReferenceFilePath() const
{
    std::lock_guard lock(m_pathLock);
    return m_referencePath;
}

// --- Takes and the input monitor ---

HRESULT CBWDSDPlayRecordManagerImpl::StartRecord()
{
    // Held for the whole start: the engine's callback thread cannot end the take, and so change
    // m_mode and m_running, between the steps below.
    CBWDSDProcessManager* engine = m_engine.load();
    CEngineHold hold(engine);
    if (m_mode == 2 && m_running)
        return S_OK;
    // A take that cannot start is told as a take start with its failure status, as the full
    // disk's is: the record controller counts a DSD start as begun, and hearing that status
    // ends the take's state and shows the message.
    const auto refuse = [this](HRESULT hr, int status) {
        PostRecordStatus(status, playrec::kRecordEventTakeStarted);
        return hr;
    };
    // A stale take, or a running input monitor: stop it, then start the take afresh.
    if ((m_mode == 2 && !m_running) || (m_mode == 1 && m_running))
        if (const HRESULT hr = StopRecord(); FAILED(hr))
            return refuse(hr, playrec::kRecordStatusFailed);
    double free = 0.0;
    if (FAILED(GetFreeDiskSpace(&free)))
        free = kUnreadableFreeMB;
    if (free < m_diskReserve) {
        PostRecordStatus(playrec::kRecordStatusNoDiskSpace, playrec::kRecordEventTakeStarted);
        return E_FAIL;
    }
    if (engine == nullptr)
        return refuse(E_FAIL, playrec::kRecordStatusFailed);
    std::string driver;
    // The mode goes first because the parameters that follow belong to it. The same mode 4 serves
    // the monitor; the files given further down are what make it a take.
    HRESULT hr = engine->SetMode(4, &m_sink);
    if (SUCCEEDED(hr))
        hr = DriverName(driver);
    // A table of value pairs, sent in parts so that each group goes before the switch that uses
    // it: entry 0, then pre-record; entries 1 and 2, then stop detection; entries 3 and 4, then
    // track division. The first failure skips the rest.
    const std::pair<int, double> doubles[] = {{dsdparam::kRecordStartLevel, m_recordStartLevel.load()},
                                              {dsdparam::kRecordStopLevel, m_recordStopLevel.load()},
                                              {dsdparam::kRecordStopTime, m_recordStopTime.load()},
                                              {dsdparam::kDivisionLevel, m_divisionLevel},
                                              {dsdparam::kDivisionTime, m_divisionTime}};
    if (SUCCEEDED(hr))
        hr = engine->SetString(dsdparam::kDriverName, driver);
    if (SUCCEEDED(hr))
        hr = engine->SetDouble(doubles[0].first, doubles[0].second);
    if (SUCCEEDED(hr))
        hr = engine->SetInt(dsdparam::kPreRecord, m_preRecord ? 1 : 0);
    for (int i = 1; i < 3 && SUCCEEDED(hr); ++i)
        hr = engine->SetDouble(doubles[i].first, doubles[i].second);
    if (SUCCEEDED(hr))
        hr = engine->SetInt(dsdparam::kRecordStopDetection, m_recordStopDetection ? 1 : 0);
    for (int i = 3; i < 5 && SUCCEEDED(hr); ++i)
        hr = engine->SetDouble(doubles[i].first, doubles[i].second);
    if (SUCCEEDED(hr))
        hr = engine->SetInt(dsdparam::kTrackDivision, m_trackDivision ? 1 : 0);
    if (FAILED(hr))
        return refuse(hr, playrec::kRecordStatusFailed);
    // The files are chosen only after the engine has accepted the parameters, so a refused driver
    // leaves nothing on the disk.
    std::string recorded, reference;
    if (FAILED(ChooseTakeFiles(recorded, reference)))
        return refuse(E_FAIL, playrec::kRecordStatusNoFolder);
    {
        std::lock_guard lock(m_pathLock);
        m_recordedPath = recorded;
        m_referencePath = reference;
    }
    hr = engine->SetString(dsdparam::kRecordFile, recorded);
    if (SUCCEEDED(hr))
        hr = engine->SetString(dsdparam::kReferenceFile, reference);
    // Everything counted per take is cleared before the engine starts, because notices can arrive
    // as soon as it runs. The value -1 means that no track boundary and no loss has been seen yet.
    m_lastDiskCheck = 0;
    m_recordedSamples = 0;
    m_lastTrackBoundary = -1;
    m_lostSamples = 0;
    m_firstLossAt = -1;
    m_streamBroken = false;
    m_stopAck.Reset();
    // Set before StartProcess: Notify reports a level trigger only in mode 2, and one that came
    // during the start would otherwise be lost.
    m_mode = 2;
    if (SUCCEEDED(hr))
        hr = engine->StartProcess();
    if (FAILED(hr)) {
        // The files opened for the take are closed again so that the next start can open its own.
        (void)engine->StopProcess();
        (void)engine->CloseReferenceFile();
        m_stopAck.Reset();
        // The take never began: its empty files go.
        (void)::unlink(recorded.c_str());
        (void)::unlink(reference.c_str());
        {
            std::lock_guard lock(m_pathLock);
            m_recordedPath.clear();
            m_referencePath.clear();
        }
        return refuse(hr, playrec::kRecordStatusOpenFailed);
    }
    m_running = 1;
    // With pre-record the engine is only waiting for the signal, so the window hears that standby
    // is armed. The start of the take itself follows with the kTriggered notice.
    PostRecordStatus(playrec::kRecordStatusOk,
                     m_preRecord ? playrec::kRecordEventStandbyArmed : playrec::kRecordEventTakeStarted);
    return S_OK;
}

// With pre-record set, a monitor request arms a standby take instead, unless the caller insists on
// monitoring alone.
int32_t CBWDSDPlayRecordManagerImpl::StartMonitor(bool monitorOnly)
{
    if (m_preRecord && !monitorOnly)
        return StartRecord();
    CBWDSDProcessManager* engine = m_engine.load();
    CEngineHold hold(engine);
    if (m_mode == 1 && m_running)
        return S_OK;
    // A take or playback is not interrupted for the monitor, whereas StartRecord does stop a
    // running monitor.
    if (m_mode != 0 && m_mode != 1)
        return E_FAIL;
    if (engine == nullptr)
        return E_FAIL;
    std::string driver;
    HRESULT hr = engine->SetMode(4, &m_sink);
    if (SUCCEEDED(hr))
        hr = DriverName(driver);
    if (SUCCEEDED(hr))
        hr = engine->SetString(dsdparam::kDriverName, driver);
    if (FAILED(hr))
        return hr;
    m_mode = 1;
    hr = engine->StartProcess();
    if (FAILED(hr))
        return hr;
    m_running = 1;
    return S_OK;
}

// Called by users and also by Notify when the time limit, the disk or the stop detection ends a
// take. In that case the callback thread already holds the engine manager's lock, so the hold
// below has to be re-entrant. On an engine error the mode and the running flag stay as they are,
// and the stop can be repeated.
HRESULT CBWDSDPlayRecordManagerImpl::StopRecord()
{
    SetSystemIdleAllowed(true);
    CBWDSDProcessManager* engine = m_engine.load();
    CEngineHold hold(engine);
    const int mode = m_mode;
    if (mode == 1) {
        if (m_running && engine != nullptr)
            if (const HRESULT hr = engine->StopProcess(); FAILED(hr))
                return hr;
        // Nobody is told of an end when the monitor was never running; only the state is cleared.
        if (m_running)
            PostRecordStatus(playrec::kRecordStatusOk, playrec::kRecordEventMonitorEnded);
        m_mode = 0;
        m_running = 0;
        return S_OK;
    }
    if (mode == 2 && m_running) {
        if (engine == nullptr)
            return E_FAIL;
        if (const HRESULT hr = engine->StopProcess(); FAILED(hr))
            return hr;
        // The engine manager tells the take's length before its stop returns; a stop that
        // told none (no file was open) ends with length 0 rather than waiting for ever.
        if (!m_stopAck.IsSet()) {
            TracePrintf(0, "DSD manager: the take ended without its length");
            m_finalLength = 0;
        }
        m_stopAck.Reset();
        if (const HRESULT hr = engine->CloseReferenceFile(); FAILED(hr))
            return hr;
        // A take also ends its input monitoring, so both events are posted, the monitor's first.
        // They come after the reference file is closed, so a window that reacts to them finds it
        // complete.
        PostRecordStatus(playrec::kRecordStatusOk, playrec::kRecordEventMonitorEnded);
        PostRecordStatus(playrec::kRecordStatusOk, playrec::kRecordEventTakeEnded);
        m_mode = 0;
        m_running = 0;
        return S_OK;
    }
    // A start that failed leaves mode 2 without the running flag. There is nothing to stop then,
    // and only the mode goes back to idle.
    if (mode == 2)
        m_mode = 0;
    return S_OK;
}

// --- Playing ---

HRESULT CBWDSDPlayRecordManagerImpl::StartPlay(int elementIndex, double time)
{
    CBWDSDProcessManager* engine = m_engine.load();
    if (engine == nullptr)
        return E_FAIL;
    CEngineHold hold(engine);
    if (m_mode == 3 && m_running) {
        // The notices are marked as held before the position changes.
        engine->HoldNotices();
        return elementIndex > 0 ? engine->SetElementTime(elementIndex, time) : engine->SetTimelineTime(time);
    }
    std::string driver;
    HRESULT hr = engine->SetMode(5, &m_sink);
    if (SUCCEEDED(hr))
        hr = DriverName(driver);
    if (SUCCEEDED(hr))
        hr = engine->SetString(dsdparam::kDriverName, driver);
    CBwPlayList* playList = m_playList.load();
    if (SUCCEEDED(hr) && playList == nullptr)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = engine->SetObject(dsdparam::kPlayList, playList);
    if (SUCCEEDED(hr))
        hr = engine->SetDouble(dsdparam::kRangeStart, m_rangeStart);
    if (SUCCEEDED(hr))
        hr = engine->SetDouble(dsdparam::kRangeEnd, m_rangeEnd);
    if (SUCCEEDED(hr))
        hr = engine->SetInt(dsdparam::kLoop, m_playListMode ? 1 : 0);
    if (SUCCEEDED(hr)) {
        if (elementIndex != -1 && elementIndex != 0) {
            hr = engine->SetInt(dsdparam::kStartElement, elementIndex);
            if (SUCCEEDED(hr))
                hr = engine->SetDouble(dsdparam::kElementOffset, time);
        } else {
            hr = engine->SetTimelineTime(time);
        }
    }
    if (FAILED(hr))
        return hr;
    // Set before the engine starts because its notices may come at once. m_running follows only
    // after success, which is how the other methods tell a play that began from one that did not.
    m_mode = 3;
    if (hr = engine->StartProcess(); FAILED(hr))
        return hr;
    SetSystemIdleAllowed(false);
    m_running = 1;
    const uint64_t window = GetRecordNotifyWindow().value;
    Post(window, m_playStatusMessage, 1, playrec::kPlayEventStarting);
    Post(window, m_playStatusMessage, 1, playrec::kPlayEventStarted);
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::StopPlay()
{
    SetSystemIdleAllowed(true);
    CBWDSDProcessManager* engine = m_engine.load();
    CEngineHold hold(engine);
    if (m_mode != 3)
        return S_OK;
    // PostPlayEnd resets the state and tells the window. The two assignments after this block
    // matter for a play that was prepared but never ran, which ends without a message.
    if (m_running) {
        if (engine != nullptr)
            if (const HRESULT hr = engine->StopProcess(); FAILED(hr))
                return hr;
        PostPlayEnd();
    }
    m_mode = 0;
    m_running = 0;
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::Stop()
{
    const int mode = m_mode;
    if (mode == 1 || mode == 2)
        return StopRecord();
    if (mode == 3)
        return StopPlay();
    return S_OK;
}

// A seek needs no running playback here; the engine manager decides what to do with the time.
HRESULT CBWDSDPlayRecordManagerImpl::Seek(double time)
{
    CBWDSDProcessManager* engine = m_engine.load();
    if (engine == nullptr)
        return E_FAIL;
    // Comes before the lock on purpose or by need alike: the engine manager only sets an atomic
    // flag here, so the hold takes effect even while the callback thread is busy under the lock.
    engine->HoldNotices();
    CEngineHold hold(engine);
    return engine->SetTimelineTime(time);
}

HRESULT CBWDSDPlayRecordManagerImpl::SetPlayRange(double start, double end, bool loop)
{
    m_rangeStart = start;
    m_rangeEnd = end;
    m_rangeLoop = loop;
    CBWDSDProcessManager* engine = m_engine.load();
    // Only a running play in playlist mode takes the range at once and jumps to its start. In all
    // other cases the values wait here until StartPlay hands them over.
    if (m_playListMode && m_mode == 3 && m_running && engine != nullptr) {
        CEngineHold hold(engine);
        (void)engine->SetPlayRange(start, end, loop);
        (void)engine->SetTimelineTime(start);
    }
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::GetPlayRange(double* start, double* end, bool* loop, bool* valid)
{
    if (start != nullptr)
        *start = m_rangeStart;
    if (end != nullptr)
        *end = m_rangeEnd;
    if (loop != nullptr)
        *loop = m_rangeLoop;
    if (valid != nullptr)
        *valid = true;
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::ClearPlayRange()
{
    m_rangeStart = m_rangeEnd = 0.0;
    m_rangeLoop = false;
    return S_OK;
}

namespace {

// Shared frame of the four GoTo methods: a missing engine is an error, and the step runs under the
// engine manager's lock so that it cannot mix with the work of the callback thread.
template <typename F>
HRESULT Navigate(CBWDSDProcessManager* engine, F step)
{
    if (engine == nullptr)
        return E_FAIL;
    CEngineHold hold(engine);
    return step(*engine);
}

} // namespace

HRESULT CBWDSDPlayRecordManagerImpl::GoToFirstElement()
{
    return Navigate(m_engine.load(), [](CBWDSDProcessManager& e) { return e.GoToFirstElement(); });
}
HRESULT CBWDSDPlayRecordManagerImpl::GoToPreviousElement()
{
    return Navigate(m_engine.load(), [](CBWDSDProcessManager& e) { return e.GoToPreviousElement(); });
}
HRESULT CBWDSDPlayRecordManagerImpl::GoToNextElement()
{
    return Navigate(m_engine.load(), [](CBWDSDProcessManager& e) { return e.GoToNextElement(); });
}
HRESULT CBWDSDPlayRecordManagerImpl::GoToLastElement()
{
    return Navigate(m_engine.load(), [](CBWDSDProcessManager& e) { return e.GoToLastElement(); });
}

// --- Queries ---

HRESULT CBWDSDPlayRecordManagerImpl::GetRecordState(int* state)
{
    if (state == nullptr)
        return E_POINTER;
    // The answer is 3 for a running take or monitor, 0 for a running play and 1 when nothing runs.
    // An armed standby take also counts as 3.
    if ((m_mode == 1 || m_mode == 2) && m_running)
        *state = 3;
    else
        *state = m_running ? 0 : 1;
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::GetRecordChannelEvents(int, int* outCount, platform::Event**)
{
    if (outCount != nullptr)
        *outCount = 2;
    return S_OK;
}

namespace {

// Writes no more than two values, whatever the room: a count of 1 gives the left level alone, a
// count of 8 still gives two. outCount tells how many were written and is optional.
HRESULT TwoLevels(int count, int* outCount, float* levels, float left, float right)
{
    if (count <= 0 || levels == nullptr) {
        if (outCount != nullptr)
            *outCount = 0;
        return E_FAIL;
    }
    levels[0] = left;
    if (count > 1)
        levels[1] = right;
    if (outCount != nullptr)
        *outCount = count > 1 ? 2 : 1;
    return S_OK;
}

// A channel other than 0 or 1 leaves the caller's value untouched and still succeeds, so the
// caller should set it beforehand.
HRESULT OneLevel(int channel, float* level, float left, float right)
{
    if (level == nullptr)
        return E_POINTER;
    if (channel == 0)
        *level = left;
    else if (channel == 1)
        *level = right;
    return S_OK;
}

} // namespace

HRESULT CBWDSDPlayRecordManagerImpl::GetRecordLevels(int count, int* outCount, float* levels)
{
    return TwoLevels(count, outCount, levels, m_levelL, m_levelR);
}
HRESULT CBWDSDPlayRecordManagerImpl::GetRecordLevel(int channel, float* level)
{
    return OneLevel(channel, level, m_levelL, m_levelR);
}
HRESULT CBWDSDPlayRecordManagerImpl::GetPlayLevels(int count, int* outCount, float* levels)
{
    return TwoLevels(count, outCount, levels, m_playLevelL, m_playLevelR);
}
HRESULT CBWDSDPlayRecordManagerImpl::GetPlayLevel(int channel, float* level)
{
    return OneLevel(channel, level, m_playLevelL, m_playLevelR);
}

HRESULT CBWDSDPlayRecordManagerImpl::GetPlayPosition(double* position)
{
    if (position == nullptr)
        return E_POINTER;
    *position = m_elementPosition;
    return S_OK;
}

// Nothing is negotiated: the answer is fixed and no device is asked. Either pointer may be null.
HRESULT CBWDSDPlayRecordManagerImpl::NegotiateStreamFormat(int* sampleRate, int* bits)
{
    if (sampleRate != nullptr)
        *sampleRate = 44100;
    if (bits != nullptr)
        *bits = 64;
    return S_OK;
}

int CBWDSDPlayRecordManagerImpl::GetRecordedLength() const
{
    // The running count serves while the take lasts, and the length told by the engine at its end
    // serves afterwards.
    return IsRecording() ? static_cast<int>(m_recordedSamples.load()) : m_finalLength.load();
}

int CBWDSDPlayRecordManagerImpl::GetDeviceChannelCount(int which) const
{
    CBWDSDProcessManager* engine = m_engine.load();
    if (engine == nullptr)
        return 0;
    // Selector 0 asks for outputs and 1 for inputs; other selectors give 0, as a missing engine
    // does.
    return which == 0 ? engine->GetDriverOutputChannels() : which == 1 ? engine->GetDriverInputChannels() : 0;
}

HRESULT CBWDSDPlayRecordManagerImpl::CloseDevice()
{
    CBWDSDProcessManager* engine = m_engine.load();
    if (engine == nullptr)
        return S_OK;
    // The engine is stopped before its driver is unloaded, and the hold keeps another start from
    // slipping in between. Having no engine counts as already closed.
    CEngineHold hold(engine);
    (void)engine->StopProcess();
    return engine->UnloadDriver();
}

HRESULT CBWDSDPlayRecordManagerImpl::AddRecordedTakeToSong()
{
    CBwPlayList* playList = m_playList.load();
    // The take is added by a visitor that walks the playlist's model, so a playlist without a
    // model cannot receive it. Call this after the take has ended, since m_finalLength is set by
    // the length notice of the stop.
    if (playList == nullptr || playList->GetModel() == nullptr)
        return E_FAIL;
    // The segment spans the take as recorded (a length of 0 would give an empty segment).
    CMtReadSongFileRecorded visitor(*playList, GetRecordedFilePath(), GetReferenceFilePath(), m_finalLength.load(), 2);
    playList->GetModel()->Accept(&visitor);
    return visitor.GetResult();
}

// --- Notices of the engine manager ---

HRESULT CBWDSDPlayRecordManagerImpl::Notify(int code, const void* data)
{
    auto need = [data] { return data != nullptr; };
    switch (code) {
    case dsdnotice::kMonitorLevelL:
    case dsdnotice::kRecordLevelL:
        if (!need())
            return E_FAIL;
        m_levelL = *static_cast<const float*>(data);
        return S_OK;
    case dsdnotice::kMonitorLevelR:
    case dsdnotice::kRecordLevelR:
        if (!need())
            return E_FAIL;
        // The right level completes the pair: the lowering and the single message follow here, and
        // not at the left level, so that both values are of the same moment.
        m_levelR = *static_cast<const float*>(data);
        if (s_arranging)
            LowerLevels();
        Post(GetRecordNotifyWindow().value, m_levelMessage, 0, 0);
        return S_OK;
    case dsdnotice::kRecordedSamples: {
        if (!need())
            return E_FAIL;
        const int64_t samples = *static_cast<const int64_t*>(data);
        // A count of 0 keeps the previous one, yet the time step below still runs.
        if (samples != 0)
            m_recordedSamples = static_cast<uint32_t>(samples);
        return RecordTimeStep();
    }
    case dsdnotice::kTriggered:
        if (m_mode == 2)
            PostRecordStatus(playrec::kRecordStatusOk, playrec::kRecordEventTakeStartedByLevel);
        return S_OK;
    case dsdnotice::kRecordStop:
        if (!need())
            return E_FAIL;
        return RecordStopStep(*static_cast<const int64_t*>(data));
    case dsdnotice::kDivision:
        if (!need())
            return E_FAIL;
        // Here the boundary position comes ready from the engine, unlike in RecordStopStep, where
        // it is calculated. It is stored before the message so that the receiver can read it.
        m_lastTrackBoundary = *static_cast<const int64_t*>(data);
        PostRecordStatus(playrec::kRecordStatusTrackBoundary, 0);
        return S_OK;
    case dsdnotice::kDeviceLoss: {
        if (!need())
            return E_FAIL;
        const auto& loss = *static_cast<const SDsdDeviceLoss*>(data);
        m_lostSamples = loss.samples;
        m_firstLossAt = loss.firstAt;
        m_streamBroken = loss.broken;
        TracePrintf(0, "CBWDSDPlayRecordManagerImpl: the device's stream broke in the take; %lld samples lost from %lld",
                    static_cast<long long>(loss.samples), static_cast<long long>(loss.firstAt));
        return S_OK;
    }
    case dsdnotice::kTakeLength:
        if (!need())
            return E_FAIL;
        // The length is stored before the event is set; StopRecord takes the set event as proof
        // that m_finalLength belongs to this take.
        m_finalLength = static_cast<int>(*static_cast<const int64_t*>(data));
        m_stopAck.Set();
        return S_OK;
    case dsdnotice::kElementPosition: {
        if (!need())
            return E_FAIL;
        // The fraction of the position is dropped. The messages below carry whole numbers too.
        m_elementPosition = static_cast<int>(*static_cast<const double*>(data));
        CBWDSDProcessManager* engine = m_engine.load();
        if (engine == nullptr)
            return S_OK;
        // Playlist mode reports the timeline in hundredths of a second: position 441000 gives
        // 441000 * 100 / 44100 = 1000, which is 10 seconds. The other mode sends the position
        // inside the element as the unconverted count.
        if (m_playListMode)
            Post(m_playWindow, m_playPositionMessage, static_cast<uintptr_t>(engine->GetCurrentElement()),
                 static_cast<intptr_t>(engine->GetTimelineTime() * 100.0 / kSampleRate));
        else
            Post(GetRecordNotifyWindow().value, m_playTimeMessage,
                 static_cast<uintptr_t>(engine->GetCurrentElement()), m_elementPosition.load());
        return S_OK;
    }
    case dsdnotice::kPlayEnded:
        PostPlayEnd();
        return S_OK;
    case dsdnotice::kPlayLevelL:
        if (!need())
            return E_FAIL;
        m_playLevelL = *static_cast<const float*>(data);
        return S_OK;
    case dsdnotice::kPlayLevelR:
        if (!need())
            return E_FAIL;
        m_playLevelR = *static_cast<const float*>(data);
        Post(GetRecordNotifyWindow().value, m_playLevelMessage, 0, 0);
        return S_OK;
    default:
        return S_OK;
    }
}

// The clock of a take: each sample count from the engine leads here, so the time limit and the
// disk check need no timer of their own. The time is posted first, and therefore also for the step
// that ends the take.
HRESULT CBWDSDPlayRecordManagerImpl::RecordTimeStep()
{
    const uint32_t seconds = static_cast<uint32_t>(m_recordedSamples.load() / kSampleRate);
    Post(GetRecordNotifyWindow().value, m_recordTimeMessage, seconds, 0);
    if (!IsRecording())
        return S_OK;
    if (seconds >= m_maxRecordTime)
        return StopRecord();
    // Both values are unsigned, and the min keeps the difference at 0 instead of wrapping round if
    // the last check lies ahead. The comparison is strict: with an interval of 1 minute and the
    // last check at 0, the next one comes at second 61.
    if (seconds - std::min(seconds, m_lastDiskCheck) > 60u * static_cast<uint32_t>(m_diskCheckMinutes)) {
        double free = 0.0;
        if (FAILED(GetFreeDiskSpace(&free)))
            free = kUnreadableFreeMB;
        if (free < m_diskReserve) {
            const HRESULT hr = StopRecord();
            if (FAILED(hr))
                return hr;
            // StopRecord has already posted the normal end of the take. This second end event adds
            // the reason, so the window hears both, in this order.
            PostRecordStatus(playrec::kRecordStatusDiskStop, playrec::kRecordEventTakeEnded);
        }
        m_lastDiskCheck = seconds;
    }
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::RecordStopStep(int64_t position)
{
    // A stop at position 0 has no track before it and sets no boundary. Otherwise the division
    // time is added to the position: 1000000 at a rate of 44100 with 2 seconds gives 1088200. The
    // boundary is posted before the stop, so the window learns of it while the take still exists.
    if (m_trackDivision && position > 0) {
        CBwPlayList* playList = m_playList.load();
        int channels = 0, bits = 0, rate = 0;
        if (playList == nullptr || FAILED(playList->GetFormat(channels, bits, rate)))
            return E_FAIL;
        m_lastTrackBoundary = position + static_cast<int64_t>(rate * m_divisionTime);
        PostRecordStatus(playrec::kRecordStatusTrackBoundary, 0);
    }
    return StopRecord();
}

// --- Automatic record level arrangement ---

HRESULT CBWDSDPlayRecordManagerImpl::SetAutoLevelArrangeSettings(int limit, int lessen, int seconds)
{
    // Both percentages must lie between 1 and 100. The seconds are not checked here; ArrangeThread
    // treats a negative time as 0.
    if (limit < 1 || limit > 100 || lessen < 1 || lessen > 100)
        return E_FAIL;
    CBWRegistry key = Key(kArrangeSection);
    const uint32_t size = 4;
    const int32_t values[] = {limit, lessen, seconds};
    // Each value is stored as four raw bytes, the size that StartAutoLevelArrange reads back.
    // Writing stops at the first failure, so earlier values may already be stored when the call
    // fails.
    const bool ok = key.WriteBinary("Limit", &values[0], size, true) &&
                    key.WriteBinary("Lessen", &values[1], size, true) &&
                    key.WriteBinary("ArrangeTime", &values[2], size, true);
    return ok ? S_OK : E_FAIL;
}

HRESULT CBWDSDPlayRecordManagerImpl::StartAutoLevelArrange()
{
    bool idle = false;
    // Test and claim are one atomic step, so of two simultaneous starts only one goes on.
    if (!s_arranging.compare_exchange_strong(idle, true))
        return E_FAIL;
    // A finished thread stays joinable until it is joined, and assigning a new one over it would
    // end the program. The event is reset after the join so that an earlier stop request does not
    // end the new run at once.
    JoinArrangeThread();
    m_arrangeStopEvent.Reset();
    const CBWRegistry key = Key(kArrangeSection);
    int32_t limit = 99, lessen = 3, seconds = 30;
    (void)key.ReadBinary("Limit", &limit, 4);
    (void)key.ReadBinary("Lessen", &lessen, 4);
    (void)key.ReadBinary("ArrangeTime", &seconds, 4);
    // The settings are copied into members before the thread exists, so it finds them complete.
    m_arrangeLimit = limit;
    m_arrangeLessen = lessen;
    m_arrangeSeconds = seconds;
    m_arrangeStartLevel = static_cast<float>(limit) / 100.0f;
    try {
        m_arrangeThread = std::thread([this] { ArrangeThread(); });
    } catch (...) {
        // The claim is given back; otherwise no arrangement could start again in this program.
        s_arranging = false;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CBWDSDPlayRecordManagerImpl::StopAutoLevelArrange()
{
    // Only asks for the end and does not wait for it. The window learns of the end by the thread's
    // last message.
    m_arrangeStopEvent.Set();
    return S_OK;
}

void CBWDSDPlayRecordManagerImpl::JoinArrangeThread()
{
    if (m_arrangeThread.joinable())
        m_arrangeThread.join();
}

void CBWDSDPlayRecordManagerImpl::ArrangeThread()
{
    platform::Clock& clock = Clock();
    const uint64_t start = clock.NowMs();
    const uint64_t end = start + static_cast<uint64_t>(std::max(m_arrangeSeconds, 0)) * 1000u;
    // Both channels start from the limit, for example 0.99 for 99 percent, and LowerLevels brings
    // them down from there. Without a selector the run only counts its time.
    if (CBWRFSelector* rf = m_rfSelector.load()) {
        (void)rf->SetRFRecLevel(0, m_arrangeStartLevel);
        (void)rf->SetRFRecLevel(1, m_arrangeStartLevel);
    }
    uint64_t lastNotice = start;
    const uint64_t window = GetRecordNotifyWindow().value;
    for (;;) {
        if (m_arrangeStopEvent.Wait(100, clock))
            break;
        const uint64_t now = clock.NowMs();
        if (now >= end)
            break;
        // Checked after each wait of about 100 ms, and more than 500 ms must have passed. With
        // exact waits and a 30 second run, the first message comes at 600 ms and carries 30000 as
        // the total and 29400 as the remaining time.
        if (now - lastNotice > 500) {
            Post(window, m_arrangeMessage, static_cast<uintptr_t>(m_arrangeSeconds) * 1000u,
                 static_cast<intptr_t>(end - now));
            lastNotice = now;
        }
    }
    // Cleared before the last message, so that a window which reacts to it can start the next run.
    // Zero in both parameters marks the end, whether the time ran out or a stop was asked for.
    s_arranging = false;
    if (m_arrangeMessage != 0)
        Post(GetRecordNotifyWindow().value, m_arrangeMessage, 0, 0);
}

void CBWDSDPlayRecordManagerImpl::LowerLevels()
{
    // Acts only when at least one channel has reached full scale. Both levels are then lowered by
    // the same percentage, which keeps their balance.
    if (m_levelL < 1.0f && m_levelR < 1.0f)
        return;
    CBWRFSelector* rf = m_rfSelector.load();
    if (rf == nullptr)
        return;
    float levels[2] = {rf->GetRFRecLevel(0), rf->GetRFRecLevel(1)};
    for (float& level : levels)
        level = std::max(0.0f, level - level * static_cast<float>(m_arrangeLessen) * 0.01f);
    (void)rf->SetRFRecLevel(0, levels[0]);
    (void)rf->SetRFRecLevel(1, levels[1]);
}
