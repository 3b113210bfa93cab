/*
 * Joins the shared device engine, one recorder and one player into the PCM side of playing and
 * recording. Initialize builds the parts and installs the notice windows and messages; a start of
 * play or monitoring opens the device, connects both sinks and starts the stream. m_lock guards
 * the members and m_recordControl keeps stop and record sequences apart; where both are needed,
 * m_recordControl is taken first. The recorder and player are stopped with m_lock free, because
 * their threads call back under it. Error notices and device restarts run on worker threads, which
 * Teardown joins before it frees the recorder, player and engine.
 */
#include "playrec/pcm/CBWAudioDeviceErrWnd.h"

#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "model/play/CBwPlayList.h"
#include "model/nodes/CMtBus.h"
#include "platform/keepawake/CDBusKeepAwake.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Clock.h"
#include "platform/text/NoCase.h"
#include "shell/stage/CZuCustomItems.h"

#include <algorithm>
#include <cstring>

namespace {

// The master volume item's backend: the speaker destination of the playback mixer,
// levels 0..65535 as the mixer reports them.
class CSpeakerVolume final : public IVolumeBackend {
public:
    explicit CSpeakerVolume(CBWAudioDriverEnumerator& enumerator) : m_enumerator(enumerator) {}
    bool IsAvailable() const override { return m_enumerator.IsPlaybackVolumeAvailable(); }
    // Reports the louder of the two channels, so 30000 left and 45000 right read as 45000. A
    // failed read or an empty answer reads as 0.
    int GetVolume() const override
    {
        int values[2] = {0, 0};
        // Goes in as the room in values and is read back as the number of levels delivered; a mono
        // destination therefore uses values[0] alone.
        int count = 2;
        if (FAILED(m_enumerator.GetPlaybackVolume(values, &count)) || count < 1)
            return 0;
        return count > 1 ? std::max(values[0], values[1]) : values[0];
    }
    // Writes one level to both channels, so a left/right difference is lost: 30000 and 45000
    // become 40000 and 40000 after SetVolume(40000).
    void SetVolume(int level) override
    {
        const int values[2] = {level, level};
        (void)m_enumerator.SetPlaybackVolume(values, 2);
    }
    bool GetMute() const override { return m_enumerator.IsPlaybackMuted(); }
    void SetMute(bool mute) override { (void)m_enumerator.SetPlaybackMute(mute); }

private:
    // Borrowed, not owned. Teardown frees the volume item before the enumerator so that this
    // reference does not dangle.
    CBWAudioDriverEnumerator& m_enumerator;
};

CBWRegistry SettingsKey()
{
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    return key;
}

// Host texts handed to the surround unit fit its 520-byte buffers with the terminator.
std::string HostText(const char* name)
{
    std::string text;
    (void)SettingsKey().ReadString(name, text);
    // 519 bytes of text plus the terminator make 520; a 600-byte setting loses its last 81 bytes
    // here.
    if (text.size() > 519)
        text.resize(519);
    return text;
}

} // namespace

// The later initialisers read m_hooks and not the parameter, which has been moved from by then.
// m_hooks must therefore stay declared ahead of m_clock and m_dsdProcessManager in the class. No
// engine is acquired here; that is left to Initialize.
CBWAudioDeviceErrWnd::CBWAudioDeviceErrWnd(CBWAudioDeviceErrWndHooks hooks, CBWEngineStartup startup)
    : m_hooks(std::move(hooks)), m_startup(std::move(startup)),
      m_clock(m_hooks.clock != nullptr ? m_hooks.clock : &platform::SystemClock()),
      m_dsdProcessManager(m_hooks.dsdEngine.get())
{
    // An exception does not leave the constructor. The object then exists with some of these
    // members null, which is why WindowHandle and SetSystemIdleAllowed test theirs before use.
    try {
        m_window = std::make_unique<platform::MessageTarget>(
            "CBWAudioDeviceErrWnd_GHOST", [this](platform::Message& m) -> platform::LResult {
                // The test against 0 keeps a message without an id from passing as an error notice
                // should the registration have yielded 0.
                if (m.id == ErrorNoticeMessage() && m.id != 0)
                    OnErrorNotice(static_cast<uint32_t>(m.wParam), static_cast<int32_t>(m.lParam));
                return 0;
            });
        m_keepAwake = m_hooks.makeKeepAwake ? m_hooks.makeKeepAwake()
                                            : platform::MakeKeepAwake("QVLD", "Playing the project");
        // Set up last, because the watch receives a pointer to this object and may use what was
        // built above.
        if (m_hooks.usbWatch) {
            auto* owner = static_cast<CBWUsbDeviceOwner*>(this);
            m_usbWatch = m_hooks.makeUsbWatch ? m_hooks.makeUsbWatch(owner) : std::make_unique<CBWUsbDeviceCheck>(owner);
        }
    } catch (...) {
        m_usbWatch.reset();
    }
}

CBWAudioDeviceErrWnd::~CBWAudioDeviceErrWnd()
{
    Teardown();
}

platform::TargetHandle CBWAudioDeviceErrWnd::WindowHandle() const noexcept
{
    return m_window ? m_window->Handle() : platform::TargetHandle{};
}

platform::MessageId CBWAudioDeviceErrWnd::ErrorNoticeMessage()
{
    // The static local is registered on the first call and kept, so the window's handler compares
    // against the same id that Initialize gives the engine.
    static const platform::MessageId id = platform::RegisterMessage("QuenvarQVLDAudioDeviceLibraryErrorNotifyMsg");
    return id;
}

// The waits in this class go through m_clock, so a clock supplied in the hooks governs both these
// pauses and the restart deadline in ReopenDevice.
void CBWAudioDeviceErrWnd::Sleep(uint32_t ms)
{
    m_clock->Sleep(ms);
}

// --- Start-up and teardown ---

int32_t CBWAudioDeviceErrWnd::Initialize()
{
    const platform::TargetHandle main = m_startup.mainWindow ? m_startup.mainWindow() : platform::TargetHandle{};
    // The three-argument overload builds the engine share, player, recorder and enumerator. It
    // must come first, because the installation below acts on those members.
    if (FAILED(Initialize(main, main, m_startup.dataPath)))
        return E_FAIL;
    if (!m_startedUp) {
        // The play messages, then the record messages, in the order the stage installs them.
        (void)SetPlayNotifyWindow(main);
        // Each entry pairs a pointer to a setter of this class with a function that yields the
        // message id. The play setters return E_FAIL while no play list is set, yet they store the
        // id, so the results are ignored.
        for (const auto& m : playrec::PlayRecordMessages())
            (void)(this->*m.install)(m.id());
        (void)SetRecordNotifyWindow(main);
        (void)SetErrorNotifyWindow(main);
        // Set before OpenEngine is called, since that method refuses to open anything while this
        // flag is false. A later Initialize skips the installation and keeps windows and ids that
        // callers have changed since.
        m_startedUp = true;
    }
    Lock lock(m_lock);
    if (m_engine == nullptr)
        return E_FAIL;
    // The manager is ready without a device: the DSD manager, initialised after this
    // one, must not depend on a PCM driver module, and the engine is opened again when
    // a caller next asks for it.
    (void)OpenEngine();
    return S_OK;
}

// Opens the engine if it is not open yet and can be called repeatedly. A failure is traced and
// returned but leaves nothing marked, so the next call through GetAudioDeviceEngine tries again.
HRESULT CBWAudioDeviceErrWnd::OpenEngine()
{
    Lock lock(m_lock);
    if (m_engine == nullptr || !m_startedUp)
        return E_FAIL;
    if (m_engine->IsOpen())
        return S_OK;
    const HRESULT hr = m_engine->Open(m_startup.parent, m_startup.driverFolder);
    if (FAILED(hr))
        TracePrintf(0, "PCM manager: the device engine does not open on %s (0x%08X)", m_startup.driverFolder.c_str(),
                    static_cast<unsigned>(hr));
    return hr;
}

// Builds whatever does not exist yet and leaves existing parts in place, so a second call mainly
// changes the default window. The last two parameters are not used.
HRESULT CBWAudioDeviceErrWnd::Initialize(PlayRecordWindow notifyWindow, PlayRecordWindow, std::string)
{
    Lock lock(m_lock);
    m_defaultWindow = notifyWindow.value;
    if (m_engine == nullptr) {
        // Takes one share of the engine, which Teardown gives back. The null test around it keeps
        // a repeated Initialize from taking a second share.
        m_engine = AcquireSharedDeviceEngine();
        if (m_engine != nullptr)
            m_engine->SetErrorNotification(WindowHandle(), ErrorNoticeMessage());
    }
    // A format stored by NegotiateStreamFormat before the engine existed is applied now. With a
    // rate of 0 or a format of 0 nothing has been asked for, and the engine keeps its own.
    if (m_engine != nullptr && m_sampleRate.load() != 0 && m_sampleFormat > 0) {
        int rate = m_sampleRate.load(), bits = m_sampleFormat;
        (void)m_engine->SetRequestedFormat(&rate, &bits);
        // The engine may change both values through the pointers, so what it answered replaces
        // what was requested.
        m_sampleRate = rate;
        m_sampleFormat = bits;
    }
    if (m_engine != nullptr && m_engine->IsOpen()) {
        m_playSampleFormat = m_sampleFormat;
        m_recordSampleFormat = m_sampleFormat;
    }
    try {
        if (MakePlayer() != S_OK || MakeRecorder() != S_OK)
            return 8;
        // Without a makeEnumerator hook the enumerator stays null. The family queries then answer
        // false, and GetPlaybackVolumeControl returns null.
        if (!m_enumerator && m_hooks.makeEnumerator) {
            m_enumerator = m_hooks.makeEnumerator();
            if (m_enumerator) {
                m_enumerator->SetNotifyWindow(notifyWindow);
                m_enumerator->SetDeviceEngine(m_engine);
            }
        }
    } catch (const std::bad_alloc&) {
        return 8;
    }
    return S_OK;
}

// Waits for both workers with m_workerLock held, so neither thread body may take that lock. The
// caller must not hold m_lock or m_recordControl either, because the workers need them to finish.
void CBWAudioDeviceErrWnd::JoinWorkers()
{
    std::lock_guard<std::mutex> workers(m_workerLock);
    m_restartThread.Join();
    m_errorWorker.Join();
}

void CBWAudioDeviceErrWnd::Teardown()
{
    // Release and the destructor both come here; the second call finds the flag set and does
    // nothing.
    if (m_released)
        return;
    m_released = true;
    // The watch holds a pointer to this object, so it goes before the members that can be reached
    // through it.
    m_usbWatch.reset();
    {
        // No worker starts after the joins below: the members they reach are freed next.
        std::lock_guard<std::mutex> workers(m_workerLock);
        // OnErrorNotice and ReopenDevice test this flag under the same lock before they start a
        // thread. A start is therefore either complete and joined below, or refused.
        m_workersClosed = true;
    }
    JoinWorkers();
    // A stop of the play on another thread keeps the player until it is done.
    Lock control(m_recordControl);
    Lock lock(m_lock);
    // The driver thread stops before the sinks it calls are freed.
    if (m_engine != nullptr) {
        (void)m_engine->StopStreaming();
        (void)m_engine->CloseDevice();
        (void)m_engine->SetPlaybackSink(nullptr);
        (void)m_engine->SetRecordSink(nullptr);
    }
    // The queries that take no lock read these views, so they answer "not recording" and "not
    // playing" from here on, before the objects themselves are freed.
    m_recorderView = nullptr;
    m_playerView = nullptr;
    // Moving the objects into locals empties the members while m_lock is held. Another thread that
    // gets the lock during the joins finds null and returns its failure value.
    std::unique_ptr<CBWPcmRecorder> recorder = std::move(m_recorder);
    std::unique_ptr<CBWPcmPlayer> player = std::move(m_player);
    lock.unlock();
    // Their threads ask the manager questions: no lock is held while they are joined,
    // and the members read as gone from here on.
    // The player goes first: its end-of-play thread asks whether the recorder records,
    // so it is joined before the recorder is freed.
    if (player) {
        // The stop comes before the list is taken away, so the player does not lose its play list
        // while it is still playing.
        if (player->IsPlaying())
            (void)player->StopPlay();
        (void)player->SetPlayPlayList(nullptr);
        player.reset();
    }
    if (recorder) {
        recorder->SignalAuxStop();
        (void)recorder->StopRecord();
        (void)recorder->SetRecordProject(nullptr);
        recorder.reset();
    }
    lock.lock();
    if (m_engine != nullptr) {
        // The engine may outlive this object through other shares, so it must stop sending notices
        // to the window that is freed at the end.
        m_engine->SetErrorNotification({}, 0);
        ReleaseSharedDeviceEngine(&m_engine);
    }
    // The order follows who refers to whom: the volume item refers to the enumerator, and the
    // surround unit was created by the effect host. The player, which was given that unit for its
    // downmix, is already gone.
    m_volume.reset();
    m_enumerator.reset();
    m_surroundUnit.reset();
    m_effectHost.reset();
    // Lifts the block that StartPlay may have set, so a manager closed during play does not keep
    // the system awake.
    if (m_keepAwake)
        playrec::SetSystemIdleAllowed(*m_keepAwake, true);
    m_window.reset();
}

void CBWAudioDeviceErrWnd::Release(int flags)
{
    Teardown();
    (void)flags; // the owner's unique_ptr frees the object
}

// --- Windows and messages ---

HRESULT CBWAudioDeviceErrWnd::SetPlayStatusNotifyMessage(PlayRecordMessageId message)
{
    Lock lock(m_lock);
    // Stored ahead of the checks: E_FAIL means that no list could be told yet, not that the id was
    // dropped. SetPlayPlayList hands the stored id to the next list.
    m_playStatusMessage = message;
    if (!m_player || m_playList == nullptr)
        return E_FAIL;
    m_playList->SetNotifyWindow(GetPlayNotifyWindow());
    m_playList->SetStateMessage(message);
    return S_OK;
}

PlayRecordMessageId CBWAudioDeviceErrWnd::GetPlayStatusNotifyMessage() const
{
    // The player's end-of-play thread asks this: the stored number is what the list holds.
    return m_playStatusMessage.load();
}

// Works like the status message setter: the id is kept even when E_FAIL is returned, and reaches
// the list once one is set.
HRESULT CBWAudioDeviceErrWnd::SetPlayTimeNotifyMessage(PlayRecordMessageId message)
{
    Lock lock(m_lock);
    m_playTimeMessage = message;
    if (!m_player || m_playList == nullptr)
        return E_FAIL;
    m_playList->SetNotifyWindow(GetPlayNotifyWindow());
    m_playList->SetPositionMessage(message);
    return S_OK;
}

PlayRecordMessageId CBWAudioDeviceErrWnd::GetPlayTimeNotifyMessage() const
{
    return m_playTimeMessage.load();
}

// Another name for the time message; both set the same stored id, so the later call wins.
HRESULT CBWAudioDeviceErrWnd::SetPlayPositionNotifyMessage(PlayRecordMessageId message)
{
    return SetPlayTimeNotifyMessage(message);
}

HRESULT CBWAudioDeviceErrWnd::SetPlayNotifyWindow(PlayRecordWindow window)
{
    Lock lock(m_lock);
    m_playWindow = window.value;
    if (m_player && m_playList != nullptr)
        m_playList->SetNotifyWindow(window);
    return S_OK;
}

// Beyond storing the window, this passes it to the current play list as its format window. A
// record list receives it when SetRecordPlayList is called.
HRESULT CBWAudioDeviceErrWnd::SetRecordNotifyWindow(PlayRecordWindow window)
{
    Lock lock(m_lock);
    m_recordWindow = window.value;
    if (m_player && m_playList != nullptr)
        m_playList->SetFormatWindow(window);
    return S_OK;
}

PlayRecordWindow CBWAudioDeviceErrWnd::GetPlayNotifyWindow() const
{
    const uint64_t w = m_playWindow.load();
    // A window of 0 means none was set, and the default window from Initialize stands in. With a
    // play window of 0 and a default of 7 the answer is 7.
    return {w != 0 ? w : m_defaultWindow.load()};
}

PlayRecordWindow CBWAudioDeviceErrWnd::GetRecordNotifyWindow() const
{
    const uint64_t w = m_recordWindow.load();
    return {w != 0 ? w : m_defaultWindow.load()};
}

// This window also steers ReopenDevice: with a window and an error message both set, a returning
// device is handled through an error notice instead of the restart thread.
HRESULT CBWAudioDeviceErrWnd::SetErrorNotifyWindow(PlayRecordWindow window)
{
    m_errorWindow = window.value;
    return S_OK;
}

// --- Recorder and player forwards ---

#define QVLD_REQUIRE(member, failure)                                                                                  \
    Lock lock(m_lock);                                                                                                 \
    if (!(member))                                                                                                     \
    return failure

HRESULT CBWAudioDeviceErrWnd::GetRecordingEvent(platform::Event** event)
{
    // The macro declares its lock in this function's own scope, so m_lock stays held until the
    // forwarded call returns and Teardown cannot move the recorder away meanwhile. A forwarded
    // call must therefore not wait for a thread that needs m_lock.
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->GetRecordingEvent(event);
}

HRESULT CBWAudioDeviceErrWnd::GetMonitorEvent(platform::Event** event)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->GetMonitorEvent(event);
}

// Returns null when there is no recorder, since the failed GetMonitorEvent leaves the local
// pointer as it was initialised.
platform::Event* CBWAudioDeviceErrWnd::GetBusyEvent()
{
    platform::Event* event = nullptr;
    (void)GetMonitorEvent(&event);
    return event;
}

HRESULT CBWAudioDeviceErrWnd::GetFreeDiskSpace(double* megabytes)
{
    // Cleared before the recorder is looked for, so a caller who ignores the result reads 0 and
    // not an old value.
    if (megabytes != nullptr)
        *megabytes = 0.0;
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->GetFreeDiskSpace(megabytes);
}

HRESULT CBWAudioDeviceErrWnd::GetFreeDiskSpaceInt(int* megabytes)
{
    double value = 0.0;
    const HRESULT hr = GetFreeDiskSpace(&value);
    // The fraction is cut off, not rounded: 1536.9 becomes 1536. On failure the caller normally
    // gets 0.
    if (megabytes != nullptr)
        *megabytes = static_cast<int>(value);
    return hr;
}

HRESULT CBWAudioDeviceErrWnd::SetStopAtMaxRecordTime(bool on)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->SetStopAtMaxRecordTime(on);
}
HRESULT CBWAudioDeviceErrWnd::SetReservedRecordFlag(bool on)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->SetReservedRecordFlag(on);
}
HRESULT CBWAudioDeviceErrWnd::SetRecStopDetection(bool on)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->SetRecStopDetection(on);
}
HRESULT CBWAudioDeviceErrWnd::SetPreRecord(bool on)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->SetPreRecord(on);
}
HRESULT CBWAudioDeviceErrWnd::SetMaxRecordTime(double seconds)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->SetMaxRecordTime(seconds);
}
HRESULT CBWAudioDeviceErrWnd::SetRecStopDetectionLevel(float percent, double seconds)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->SetRecStopDetectionLevel(percent, seconds);
}
HRESULT CBWAudioDeviceErrWnd::SetRecStartLevel(float percent)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->SetRecStartLevel(percent);
}
HRESULT CBWAudioDeviceErrWnd::SetPreRecordTime(double seconds)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->SetPreRecordTime(seconds);
}
HRESULT CBWAudioDeviceErrWnd::GetRecordChannelEvents(int count, int* outCount, platform::Event** events)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->GetRecordChannelEvents(count, outCount, events);
}
HRESULT CBWAudioDeviceErrWnd::GetRecordLevels(int count, int* outCount, float* levels)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->GetRecordLevels(count, outCount, levels);
}
HRESULT CBWAudioDeviceErrWnd::GetRecordLevel(int channel, float* level)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->GetRecordLevel(channel, level);
}
HRESULT CBWAudioDeviceErrWnd::GetRecordPosition(double* seconds)
{
    if (seconds != nullptr)
        *seconds = 0.0;
    QVLD_REQUIRE(m_recorder, E_FAIL);
    // A position is given during a take only; while merely monitoring, the caller gets E_FAIL and
    // 0 seconds.
    if (!m_recorder->IsRecording())
        return E_FAIL;
    return m_recorder->GetRecordPosition(seconds);
}
HRESULT CBWAudioDeviceErrWnd::GetPlayPosition(double* position)
{
    if (position != nullptr)
        *position = 0.0;
    QVLD_REQUIRE(m_player, E_FAIL);
    // As with the record position, a stopped player gives E_FAIL with the position already cleared
    // to 0.
    if (!m_player->IsPlaying())
        return E_FAIL;
    return m_player->GetPlayPosition(position);
}
HRESULT CBWAudioDeviceErrWnd::GetPlayLevel(int channel, float* level)
{
    QVLD_REQUIRE(m_player, E_FAIL);
    return m_player->GetPlayLevel(channel, level);
}
HRESULT CBWAudioDeviceErrWnd::GetPlayLevels(int count, int* outCount, float* levels)
{
    QVLD_REQUIRE(m_player, E_FAIL);
    return m_player->GetPlayLevels(count, outCount, levels);
}
HRESULT CBWAudioDeviceErrWnd::GetPlayChannelValues(int count, int* outCount, platform::Event** events)
{
    QVLD_REQUIRE(m_player, E_FAIL);
    return m_player->GetPlayChannelValues(count, outCount, events);
}
HRESULT CBWAudioDeviceErrWnd::ResetRecordChannelEvents()
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    m_recorder->ResetClipEvents();
    return S_OK;
}
HRESULT CBWAudioDeviceErrWnd::Seek(double time)
{
    QVLD_REQUIRE(m_player, E_FAIL);
    return m_player->Seek(time);
}
HRESULT CBWAudioDeviceErrWnd::SetPlayRange(double start, double end, bool loop)
{
    QVLD_REQUIRE(m_player, E_FAIL);
    return m_player->SetPlayRange(start, end, loop);
}
HRESULT CBWAudioDeviceErrWnd::GetPlayRange(double* start, double* end, bool* loop, bool* valid)
{
    QVLD_REQUIRE(m_player, E_FAIL);
    return m_player->GetPlayRange(start, end, loop, valid);
}
HRESULT CBWAudioDeviceErrWnd::ClearPlayRange()
{
    QVLD_REQUIRE(m_player, E_FAIL);
    return m_player->ClearPlayRange();
}
HRESULT CBWAudioDeviceErrWnd::GoToFirstElement()
{
    QVLD_REQUIRE(m_player, E_FAIL);
    m_player->GoToFirstElement();
    return E_FAIL;
}
HRESULT CBWAudioDeviceErrWnd::GoToPreviousElement()
{
    QVLD_REQUIRE(m_player, E_FAIL);
    m_player->GoToPreviousElement();
    return E_FAIL;
}
HRESULT CBWAudioDeviceErrWnd::GoToNextElement()
{
    QVLD_REQUIRE(m_player, E_FAIL);
    m_player->GoToNextElement();
    return E_FAIL;
}
HRESULT CBWAudioDeviceErrWnd::GoToLastElement()
{
    QVLD_REQUIRE(m_player, E_FAIL);
    m_player->GoToLastElement();
    return E_FAIL;
}
HRESULT CBWAudioDeviceErrWnd::StartAutoLevelArrange()
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    // The arrangement must be enabled before it is started. StartMonitor sets the same switch
    // again, according to whether the record volume can be changed.
    m_recorder->SetArrangeEnabled(true);
    return m_recorder->StartAutoLevelArrange();
}
HRESULT CBWAudioDeviceErrWnd::StopAutoLevelArrange()
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    return m_recorder->StopAutoLevelArrange();
}
bool CBWAudioDeviceErrWnd::IsAutoLevelArranging() const
{
    QVLD_REQUIRE(m_recorder, false);
    // The recorder class answers this through a static method, so the state belongs to the class
    // and not to one recorder. The macro still demands that this manager has a recorder.
    return CBWPcmRecorder::IsAutoLevelArranging();
}
HRESULT CBWAudioDeviceErrWnd::SetAutoLevelArrangeSettings(int limit, int lessen, int seconds)
{
    QVLD_REQUIRE(m_recorder, E_FAIL);
    // Success once the settings are written (the result used to say failure regardless).
    return m_recorder->WriteAutoLevelArrangeSettings(limit, lessen, seconds);
}

#undef QVLD_REQUIRE

// --- Queries ---

bool CBWAudioDeviceErrWnd::HasDeviceEngine() const
{
    Lock lock(m_lock);
    return m_engine != nullptr;
}
bool CBWAudioDeviceErrWnd::HasPlayEngine() const
{
    // Reads the atomic view and takes no lock, so the question can be answered while another
    // thread holds m_lock.
    return m_playerView.load() != nullptr;
}
bool CBWAudioDeviceErrWnd::HasRecordEngine() const
{
    return m_recorderView.load() != nullptr;
}
bool CBWAudioDeviceErrWnd::HasDriverEnumerator() const
{
    Lock lock(m_lock);
    return m_enumerator != nullptr;
}
bool CBWAudioDeviceErrWnd::IsRecording() const
{
    // Loaded once into a local. Teardown may clear the view at any moment, and a second load after
    // the null test could yield null.
    const CBWPcmRecorder* r = m_recorderView.load();
    return r != nullptr && r->IsRecording();
}
bool CBWAudioDeviceErrWnd::IsPlaying() const
{
    const CBWPcmPlayer* p = m_playerView.load();
    return p != nullptr && p->IsPlaying();
}
bool CBWAudioDeviceErrWnd::IsRecordPrepared() const
{
    const CBWPcmRecorder* r = m_recorderView.load();
    // Counts a running take as well as a monitor that stands by for the input level to start one.
    // Plain monitoring is not enough.
    return r != nullptr && (r->IsRecording() || (r->IsMonitoring() && r->IsAwaitingLevelStart()));
}
void CBWAudioDeviceErrWnd::CancelPreparedRecord()
{
    (void)SetPreRecord(false);
    (void)StopRecord();
}
bool CBWAudioDeviceErrWnd::IsMonitoring() const
{
    const CBWPcmRecorder* r = m_recorderView.load();
    return r != nullptr && r->IsMonitoring();
}
// True while the recorder waits for the input level that starts a take. It does not tell whether
// the device is open or streaming.
bool CBWAudioDeviceErrWnd::IsDeviceBusy() const
{
    const CBWPcmRecorder* r = m_recorderView.load();
    return r != nullptr && r->IsAwaitingLevelStart();
}
bool CBWAudioDeviceErrWnd::IsDsFamilySelected() const
{
    CBWAudioDriverEnumerator* e = m_enumerator.get();
    return e != nullptr && e->IsFamilyDs();
}
bool CBWAudioDeviceErrWnd::IsAsioFamilySelected() const
{
    CBWAudioDriverEnumerator* e = m_enumerator.get();
    return e != nullptr && e->IsFamilyAsio();
}
bool CBWAudioDeviceErrWnd::IsDigitalLineSelected() const
{
    CBWAudioDriverEnumerator* e = m_enumerator.get();
    return e != nullptr && e->IsDigitalLineSelected();
}
int CBWAudioDeviceErrWnd::GetRecordedLength() const
{
    const CBWPcmRecorder* r = m_recorderView.load();
    if (r == nullptr || !r->IsRecording())
        return 0;
    double frames = 0.0;
    (void)r->GetRecordedLength(&frames);
    // The recorder counts in double; the fraction is dropped here. Outside a take the method has
    // already returned 0.
    return static_cast<int>(frames);
}
int CBWAudioDeviceErrWnd::GetDeviceChannelCount(int which) const
{
    Lock lock(m_lock);
    // Direction values other than 0 and 1 give 0 channels and never reach the engine.
    if (m_engine == nullptr || (which != 0 && which != 1))
        return 0;
    return m_engine->GetChannelCount(which);
}

HRESULT CBWAudioDeviceErrWnd::GetRecordState(int* state)
{
    if (state != nullptr)
        *state = 0;
    Lock lock(m_lock);
    if (!m_recorder || m_recordPlayList == nullptr || state == nullptr)
        return E_FAIL;
    // The tests run from the weakest state to the strongest and the last match stands. An active
    // list gives 1, monitoring 2 and recording 3, so a list that is active, monitored and recorded
    // reports 3.
    if (m_recordPlayList->IsActive())
        *state = 1;
    if (m_recorder->IsMonitoring())
        *state = 2;
    if (m_recorder->IsRecording())
        *state = 3;
    return S_OK;
}

// --- Device, play and record ---

CMtBusUnit* CBWAudioDeviceErrWnd::DownmixUnit()
{
    // The unit is needed only for six play channels with the downmix switched on. In other cases
    // the null result tells the player to work without one.
    if (!m_downmix || m_playChannels.load() != 6)
        return nullptr;
    // Created on first need and then reused. If creation yields nothing, the member stays null and
    // the next call tries again.
    if (!m_surroundUnit && m_hooks.makeEffectHost) {
        if (!m_effectHost)
            m_effectHost = m_hooks.makeEffectHost();
        if (m_effectHost) {
            CMtEffectHostIdentity host;
            host.name = HostText("VSTHostName");
            host.vendor = HostText("VSTVenderName");
            uint32_t version = 0;
            // When the setting cannot be read, host.version keeps the value that its structure
            // starts with.
            if (SettingsKey().ReadDword("VSTHostVersion", version))
                host.version = static_cast<int>(version);
            m_surroundUnit = m_effectHost->CreateSurroundUnit(host);
        }
    }
    return m_surroundUnit.get();
}

// Opens the device and fits player and recorder to the format it really has. It takes no lock
// itself, so callers hold m_lock, as StartPlay and StartMonitor do. The sinks are set before the
// device is opened, so they are in place before streaming begins.
HRESULT CBWAudioDeviceErrWnd::OpenForPlayAndRecord()
{
    if (m_engine == nullptr || !m_engine->IsDriverSelected())
        return E_FAIL;
    (void)m_engine->SetPlaybackSink(m_player.get());
    (void)m_engine->SetRecordSink(m_recorder.get());
    const HRESULT opened = m_engine->OpenDevice();
    if (opened != S_OK)
        return opened;
    std::vector<uint32_t> inputs, outputs;
    (void)m_engine->GetChannelMaps(inputs, outputs);
    HRESULT result = S_OK;
    // Buffer size, rate and channel maps are read after the open, because they must describe the
    // device as it was opened.
    const int frames = m_engine->GetFramesPerBuffer();
    if (m_player) {
        const int rate = m_engine->GetSampleRate(0);
        // The play side uses the count set through SetPlayChannelCount, while the recorder below
        // takes its count from the engine. DownmixUnit tests this same play count.
        const int channels = m_playChannels.load();
        // A rate or channel count of 0 or less gives E_FAIL without calling Setup, so the player
        // never has to work with such a format.
        result = rate <= 0 || channels <= 0 ? E_FAIL
                                            : m_player->Setup(this, m_playSampleFormat, rate, channels, frames);
        if (rate > 0 && channels > 0)
            (void)m_player->SetDownmix(DownmixUnit());
        m_player->SetPlayChannelMap(std::vector<unsigned>(outputs.begin(), outputs.end()));
    }
    if (m_recorder) {
        const int rate = m_engine->GetSampleRate(0);
        const int channels = m_engine->GetChannelCount(0);
        result = rate <= 0 || channels <= 0 ? E_FAIL
                                            : m_recorder->Setup(this, m_recordSampleFormat, rate, channels, frames);
        m_recorder->SetRecordChannelMap(std::vector<unsigned>(inputs.begin(), inputs.end()));
    }
    return result;
}

HRESULT CBWAudioDeviceErrWnd::StopPlay()
{
    // Done even when nothing plays, so that a stop always lifts the block on system idling.
    SetSystemIdleAllowed(true);
    // The controls' lock keeps the player; the members' lock is free while the player
    // waits for its end-of-play thread, which closes the device through this manager.
    Lock control(m_recordControl);
    CBWPcmPlayer* player = nullptr;
    {
        Lock lock(m_lock);
        player = m_player && m_player->IsPlaying() ? m_player.get() : nullptr;
    }
    if (player != nullptr) {
        (void)player->StopPlay();
        // The pause runs after m_lock has been released, but m_recordControl is still held, so no
        // record or monitor start can slip in during these 100 ms.
        Sleep(100);
    }
    return S_OK;
}

HRESULT CBWAudioDeviceErrWnd::StartPlay(int elementIndex, double time)
{
    Lock lock(m_lock);
    if (m_engine == nullptr || !m_player)
        return E_FAIL;
    // A device already opened for monitoring is reused, as is a running stream, so play can begin
    // beside a monitor or a take without a reopen.
    if (!m_engine->IsDeviceOpen() && OpenForPlayAndRecord() != S_OK)
        return E_FAIL;
    if (!m_engine->IsStreaming() && FAILED(m_engine->StartStreaming()))
        return E_FAIL;
    const HRESULT result = m_player->StartPlay(elementIndex, time);
    // Non-negative codes count as success. Only then is the system kept awake; a refused start
    // leaves idling as it was.
    if (result >= 0)
        SetSystemIdleAllowed(false);
    return result;
}

HRESULT CBWAudioDeviceErrWnd::StopRecord()
{
    Lock control(m_recordControl);
    CBWPcmRecorder* recorder = nullptr;
    {
        Lock lock(m_lock);
        if (m_engine == nullptr || !m_recorder)
            return E_FAIL;
        recorder = m_recorder.get();
    }
    // The recorder waits for the driver thread's pass through its input stage and joins the
    // take's threads; those may ask this manager under its lock, so it is not held here.
    // The recorder lives until Teardown, which joins the manager's workers before it goes.
    (void)recorder->StopRecord();
    Lock lock(m_lock);
    if (m_engine == nullptr)
        return S_OK;
    // Play and record share one stream. While the player still plays, the stream and device must
    // stay up; otherwise both are shut down here. CloseDevice takes m_lock again, so the lock has
    // to be recursive.
    if (!(m_player && m_player->IsPlaying())) {
        (void)m_engine->StopStreaming();
        if (m_engine->IsDeviceOpen())
            (void)CloseDevice();
    }
    return S_OK;
}

// Returns 1 when monitoring already runs and 0 when the recorder has started it, so callers can
// tell the two apart. The boolean parameter is not used.
int32_t CBWAudioDeviceErrWnd::StartMonitor(bool)
{
    Lock control(m_recordControl);
    CBWPcmRecorder* recorder = nullptr;
    {
        Lock lock(m_lock);
        if (m_recorder && m_recorder->IsMonitoring())
            return 1;
        if (m_engine == nullptr || !m_recorder)
            return E_FAIL;
        // Automatic level arrangement works by lowering the record volume, so it is enabled only
        // where the enumerator can change that volume. Without an enumerator the switch is left
        // alone.
        if (m_enumerator)
            m_recorder->SetArrangeEnabled(m_enumerator->IsRecordVolumeAvailable());
        if (!m_engine->IsDeviceOpen() && OpenForPlayAndRecord() != S_OK)
            return E_FAIL;
        if (!m_engine->IsStreaming() && FAILED(m_engine->StartStreaming()))
            return E_FAIL;
        recorder = m_recorder.get();
    }
    // A refusal stops the recorder through this manager, which waits with m_lock free.
    const HRESULT result = recorder->StartMonitor();
    // A direct start replaces the pending one that a removed device had left for RestartThread.
    m_monitorInterrupted = false;
    return result;
}

HRESULT CBWAudioDeviceErrWnd::StartRecord()
{
    Lock control(m_recordControl);
    CBWPcmRecorder* recorder = nullptr;
    {
        Lock lock(m_lock);
        // Answers 1 for a take that already runs, in the same way as StartMonitor does for a
        // running monitor.
        if (m_recorder && m_recorder->IsRecording())
            return 1;
        if (m_engine == nullptr || !m_recorder)
            return E_FAIL;
        recorder = m_recorder.get();
    }
    (void)StartMonitor(false);
    if (recorder->StartRecord() != S_OK)
        return S_OK; // the recorder's status notice tells the refusal
    Lock lock(m_lock);
    // Covers a stream that stopped after StartMonitor had returned. If it cannot be started again,
    // the take just begun is asked to stop and the caller gets the engine's error.
    if (m_engine != nullptr && !m_engine->IsStreaming()) {
        const HRESULT hr = m_engine->StartStreaming();
        if (FAILED(hr)) {
            (void)recorder->RequestStop(false);
            return hr;
        }
    }
    return S_OK;
}

HRESULT CBWAudioDeviceErrWnd::Stop()
{
    // The record stop first, with the members' lock free while the recorder waits.
    Lock control(m_recordControl);
    (void)StopRecord();
    (void)StopPlay();
    Lock lock(m_lock);
    if (m_engine == nullptr)
        return E_FAIL;
    // StopRecord leaves the stream running when it finds the player playing, and StopPlay does not
    // stop it itself. This last step ends the stream in that case.
    if (m_engine->IsStreaming())
        (void)m_engine->StopStreaming();
    return S_OK;
}

HRESULT CBWAudioDeviceErrWnd::StartMonitorAndPlay(int elementIndex, double time)
{
    Lock control(m_recordControl);
    {
        Lock lock(m_lock);
        if (m_engine == nullptr)
            return E_FAIL;
    }
    const int32_t monitor = StartMonitor(false);
    // Play follows a newly started monitor, for which the result is 0. Other results, including 1
    // for a monitor that already runs, go back to the caller without a start of play.
    return monitor == 0 ? StartPlay(elementIndex, time) : monitor;
}

// Keeps an existing recorder, so both Initialize and SetRecordPlayList can call it. The view is
// published after construction has finished, so lock-free readers never see a half-built recorder.
HRESULT CBWAudioDeviceErrWnd::MakeRecorder()
{
    if (m_recorder)
        return S_OK;
    try {
        m_recorder = std::make_unique<CBWPcmRecorder>(this, m_hooks.recorder);
        m_recorderView = m_recorder.get();
    } catch (const std::bad_alloc&) {
        return 8;
    }
    return S_OK;
}

HRESULT CBWAudioDeviceErrWnd::MakePlayer()
{
    if (m_player)
        return S_OK;
    try {
        m_player = std::make_unique<CBWPcmPlayer>(this, m_hooks.player);
        m_playerView = m_player.get();
    } catch (const std::bad_alloc&) {
        return 8;
    }
    return S_OK;
}

// Creates the recorder if necessary and hands it the list. The list is kept as a plain pointer and
// is not freed here, so its owner must pass null, or another list, before destroying it.
HRESULT CBWAudioDeviceErrWnd::SetRecordPlayList(CBwPlayList* playList)
{
    Lock lock(m_lock);
    if (const HRESULT made = MakeRecorder(); made != S_OK)
        return made;
    const HRESULT hr = m_recorder->SetRecordProject(playList);
    m_recordPlayList = playList;
    if (playList != nullptr)
        playList->SetFormatWindow({m_recordWindow.load()});
    return hr;
}

HRESULT CBWAudioDeviceErrWnd::SetPlayPlayList(CBwPlayList* playList)
{
    Lock lock(m_lock);
    if (const HRESULT made = MakePlayer(); made != S_OK)
        return made;
    // Fetched while the lock is held, for use after it is released. The unlock below frees m_lock
    // only if the caller does not hold it as well, so callers must not.
    CBWPcmPlayer* player = m_player.get();
    // The player waits for its end of play, which may close the device under the lock.
    lock.unlock();
    const HRESULT hr = player->SetPlayPlayList(playList);
    lock.lock();
    // Stored after the player has taken the list, with the lock held again. Until then the message
    // setters still address the previous list.
    m_playList = playList;
    if (playList != nullptr) {
        // The new list now receives the window and ids stored earlier, including those that
        // Initialize installed before any list existed.
        playList->SetNotifyWindow({m_playWindow.load()});
        playList->SetPositionMessage(m_playTimeMessage.load());
        playList->SetStateMessage(m_playStatusMessage.load());
    }
    return hr;
}

// Both pointers are in and out: they bring the wanted format and carry back what the engine
// settled on.
HRESULT CBWAudioDeviceErrWnd::NegotiateStreamFormat(int* sampleRate, int* bits)
{
    if (sampleRate == nullptr || bits == nullptr)
        return E_INVALIDARG;
    Lock lock(m_lock);
    // The wishes are stored before the engine is tested. If there is none yet, Initialize applies
    // them once it has acquired one.
    m_sampleRate = *sampleRate;
    m_sampleFormat = *bits;
    m_playSampleFormat = *bits;
    m_recordSampleFormat = *bits;
    if (m_engine == nullptr)
        return E_FAIL;
    const HRESULT hr = m_engine->SetRequestedFormat(sampleRate, bits);
    if (hr < 0)
        return hr;
    // The engine may have chosen another rate. If 96000 was asked and 48000 granted, 48000 is
    // stored and passed to player and recorder, so both run at the device's rate.
    m_sampleRate = *sampleRate;
    if (m_player)
        (void)m_player->SetSampleRate(*sampleRate);
    if (m_recorder)
        (void)m_recorder->SetSampleRate(*sampleRate);
    return hr;
}

HRESULT CBWAudioDeviceErrWnd::LessenRecordLevel(int percent)
{
    // Runs on the recorder's level-arrangement thread too: no manager lock here.
    if (m_lessenThroughRF.load()) {
        CBWRFSelector* rf = m_rfSelector.load();
        // With no selector set there is nothing to lower, and the call counts as done.
        if (rf == nullptr)
            return S_OK;
        // The percentage is taken from the present level, not from full scale: 25 turns 0.8 into
        // 0.6, and two calls with 50 leave a quarter. Above 100 the result would be negative, so
        // the maximum below holds it at 0.
        const float factor = static_cast<float>(percent) * 0.01f;
        const float left = rf->GetRFRecLevel(0), right = rf->GetRFRecLevel(1);
        (void)rf->SetRFRecLevel(0, std::max(0.0f, left - left * factor));
        (void)rf->SetRFRecLevel(1, std::max(0.0f, right - right * factor));
        return S_OK;
    }
    CBWAudioDriverEnumerator* e = m_enumerator.get();
    if (e == nullptr)
        return E_FAIL;
    return e->LowerRecordVolume(percent);
}

// Tries to open the engine, then returns a share of it even if the open failed. The caller owes
// one ReleaseAudioDeviceEngine for each share.
CBWAudioDeviceEngine* CBWAudioDeviceErrWnd::GetAudioDeviceEngine()
{
    (void)OpenEngine();
    return AcquireSharedDeviceEngine();
}

void CBWAudioDeviceErrWnd::ReleaseAudioDeviceEngine(CBWAudioDeviceEngine** engine)
{
    if (engine == nullptr)
        return;
    // The share is held by the implementation class, so the interface pointer is cast back first.
    // The caller's pointer is cleared in any case, and an object of another class is not released.
    auto* impl = dynamic_cast<CBWAudioDeviceEngineImpl*>(*engine);
    *engine = nullptr;
    if (impl != nullptr)
        ReleaseSharedDeviceEngine(&impl);
}

HRESULT CBWAudioDeviceErrWnd::CloseDevice()
{
    Lock lock(m_lock);
    if (m_engine == nullptr)
        return E_FAIL;
    (void)m_engine->StopStreaming();
    // The stream is stopped before the device under it is closed. The engine itself stays
    // acquired, so a later start can open the device again.
    return m_engine->CloseDevice();
}

HRESULT CBWAudioDeviceErrWnd::SetPlayDownmix(bool on)
{
    Lock lock(m_lock);
    // Kept even without a player; OpenForPlayAndRecord applies the choice when it sets one up.
    m_downmix = on;
    if (!m_player)
        return E_FAIL;
    return m_player->SetDownmix(DownmixUnit());
}

HRESULT CBWAudioDeviceErrWnd::SetPlayChannelCount(int channels)
{
    Lock lock(m_lock);
    // Refused during play or a take, because a running player and stream are already set up for
    // the old count. The new one takes effect at the next device open.
    if ((m_player && m_player->IsPlaying()) || (m_recorder && m_recorder->IsRecording()))
        return E_FAIL;
    m_playChannels = channels;
    return S_OK;
}

HRESULT CBWAudioDeviceErrWnd::SetRecordChannelCount(int channels)
{
    Lock lock(m_lock);
    if ((m_player && m_player->IsPlaying()) || (m_recorder && m_recorder->IsRecording()))
        return E_FAIL;
    m_recordChannels = channels;
    // The recorder is told only how many channels to meter. The number it records comes from the
    // engine in OpenForPlayAndRecord.
    if (m_recorder)
        m_recorder->SetMeteredChannels(channels);
    return S_OK;
}

HRESULT CBWAudioDeviceErrWnd::SetUseRFSelectorForLessen(int use)
{
    m_lessenThroughRF = use != 0;
    return S_OK;
}

HRESULT CBWAudioDeviceErrWnd::SetRFSelector(CBWRFSelector* selector)
{
    // A borrowed pointer, which LessenRecordLevel uses only while SetUseRFSelectorForLessen is on.
    // It must stay valid until it is replaced or cleared.
    m_rfSelector = selector;
    return S_OK;
}

void CBWAudioDeviceErrWnd::SetSystemIdleAllowed(bool allow)
{
    if (m_keepAwake)
        playrec::SetSystemIdleAllowed(*m_keepAwake, allow);
}

IVolumeBackend* CBWAudioDeviceErrWnd::GetPlaybackVolumeControl()
{
    Lock lock(m_lock);
    if (!m_enumerator)
        return nullptr;
    // Built on first request and kept. The manager owns it, so the returned pointer is valid until
    // Teardown.
    if (!m_volume)
        m_volume = std::make_unique<CSpeakerVolume>(*m_enumerator);
    return m_volume.get();
}

// --- Errors and device changes ---

void CBWAudioDeviceErrWnd::OnErrorNotice(uint32_t first, int32_t second)
{
    // Stored before the check for a running worker, so a burst of notices needs one thread and the
    // words read at posting time are the newest.
    m_lastErrorFirst = first;
    m_lastErrorSecond = second;
    std::lock_guard<std::mutex> workers(m_workerLock);
    if (m_workersClosed || m_errorWorkerRunning.load())
        return; // closing, or the running worker posts the words stored last
    // A worker that has finished must still be joined before its thread object is reused. The
    // worker never takes m_workerLock, so this wait cannot lock up.
    m_errorWorker.Join();
    // Set before the thread starts, so that a notice arriving right afterwards does not start a
    // second one.
    m_errorWorkerRunning = true;
    m_errorWorker = platform::StartThread([this] { ErrorWorker(); }, platform::ThreadPriority::Normal, "device error");
}

// Ends the take in three steps, stops the player, then posts the error to the window. Without both
// an error window and a message it does nothing, so play and record are left as they are.
void CBWAudioDeviceErrWnd::ErrorWorker()
{
    const uint64_t window = m_errorWindow.load();
    const PlayRecordMessageId message = m_errorMessage.load();
    if (window != 0 && message != 0) {
        // The recorder lives until Teardown, which joins this worker before freeing it.
        CBWPcmRecorder* aborted = nullptr;
        bool takeEnded = false;
        {
            Lock control(m_recordControl);
            Lock lock(m_lock);
            // A take, or a stand-by for the input signal, that the error ends.
            takeEnded = m_recorder && (m_recorder->IsRecording() || m_recorder->IsAwaitingLevelStart());
            // First step: the recorder is marked as aborting under both locks. The wait for the
            // driver thread follows with them released, and the finish takes them again.
            if (m_recorder && m_recorder->BeginDeviceAbort())
                aborted = m_recorder.get();
        }
        if (aborted != nullptr) {
            // The driver thread's pass may ask the manager to stop: it is awaited unlocked.
            const bool driverLeft = aborted->AwaitDriverLeftStage();
            Lock control(m_recordControl);
            Lock lock(m_lock);
            // The locks were free during the wait, so the member is compared again before the
            // abort is completed.
            if (m_recorder.get() == aborted) {
                aborted->FinishDeviceAbort(driverLeft);
                // The take keeps what was written; the user learns why it (or the
                // stand-by) ended, as when the device is unplugged in the middle of it.
                if (takeEnded)
                    (void)aborted->PostRecordStatus(playrec::kRecordStatusDeviceRemovedOpen, 0);
            }
        }
        {
            Lock control(m_recordControl);
            CBWPcmPlayer* player = nullptr;
            {
                Lock lock(m_lock);
                player = m_player && m_player->IsPlaying() ? m_player.get() : nullptr;
            }
            // The player is stopped without m_lock, as in StopPlay; m_recordControl alone keeps it
            // from being freed.
            if (player != nullptr)
                (void)player->StopPlay();
        }
        Sleep(100);
        (void)platform::PostMessage({window}, message, m_lastErrorFirst.load(),
                                    static_cast<platform::LParam>(m_lastErrorSecond.load()));
    }
    m_errorWorkerRunning = false;
}

void CBWAudioDeviceErrWnd::ApplyDriverLists(const std::vector<std::string>& arrived,
                                            const std::vector<std::string>& removed)
{
    (void)ApplyDriverLists(&arrived, &removed);
}

HRESULT CBWAudioDeviceErrWnd::ApplyDriverLists(const std::vector<std::string>* arrived,
                                               const std::vector<std::string>* removed)
{
    // The decision is made under m_lock and carried out after its release. ReopenDevice sleeps and
    // may wait for a restart thread that itself needs m_lock.
    bool reopen = false;
    {
        Lock lock(m_lock);
        if (m_engine == nullptr)
            return S_OK;
        std::vector<std::string> inUse;
        (void)m_engine->GetSelectedDeviceNames(inUse);
        // Blank names are dropped, since an empty entry in a list would otherwise match an unused
        // device slot. From "A" and "" only "A" remains.
        inUse.erase(std::remove(inUse.begin(), inUse.end(), std::string()), inUse.end());
        if (inUse.empty())
            return E_FAIL;
        // True if any listed name equals a device in use, ignoring case. A null list matches
        // nothing.
        const auto matches = [&](const std::vector<std::string>* list) {
            if (list != nullptr)
                for (const std::string& text : *list)
                    for (const std::string& name : inUse)
                        if (platform::EqualsNoCase(text, name))
                            return true;
            return false;
        };
        // Removal is tested first, so a device named in both lists is treated as removed and is
        // not reopened by this call.
        if (matches(removed)) {
            const bool open = m_engine->IsDeviceOpen();
            // One party is told, in order of importance: a recording or monitoring recorder, then
            // the player, then an idle recorder, whose notice also tells whether the device was
            // open.
            if (open && m_recorder && (m_recorder->IsRecording() || m_recorder->IsMonitoring())) {
                // RestartThread reads this mark once the device is back and then starts monitoring
                // again.
                m_monitorInterrupted = true;
                (void)m_recorder->StartLevelNotices(2);
                (void)m_recorder->PostRecordStatus(playrec::kRecordStatusDeviceRemovedOpen, 0);
            } else if (open && m_player && m_player->IsPlaying()) {
                (void)m_player->PostPlayStatus(playrec::kRecordStatusDeviceRemovedOpen, 0);
            } else if (m_recorder) {
                (void)m_recorder->PostRecordStatus(
                    open ? playrec::kRecordStatusDeviceRemovedOpen : playrec::kRecordStatusDeviceRemovedClosed, 0);
            }
            return S_OK;
        }
        if (!matches(arrived))
            return S_OK;
        if (m_recorder)
            (void)m_recorder->PostRecordStatus(playrec::kRecordStatusDeviceArrived, 0);
        // While the settings page is open, the arrival is announced but the device is left closed
        // to this automatic path.
        reopen = !m_engine->IsSettingsPageOpen();
    }
    if (reopen)
        ReopenDevice();
    return S_OK;
}

void CBWAudioDeviceErrWnd::ReopenDevice()
{
    // With an error window and message the format is negotiated again and the owner is notified
    // through OnErrorNotice. Otherwise a thread of this class reopens the device.
    if (m_errorWindow.load() != 0 && m_errorMessage.load() != 0) {
        Sleep(500);
        {
            Lock lock(m_lock);
            if (m_engine != nullptr) {
                int channels = 2, bits = m_sampleFormat, rate = m_sampleRate.load();
                if (m_recordPlayList != nullptr) {
                    int c = channels, b = bits, r = rate;
                    // The list's format is taken as a whole or not at all. If it reports 2
                    // channels, 0 bits and 44100, all three are ignored and the manager's own
                    // format stays.
                    if (SUCCEEDED(m_recordPlayList->GetFormat(c, b, r)) && c > 0 && b > 0 && r > 0) {
                        channels = c;
                        bits = b;
                        rate = r;
                    }
                }
                (void)NegotiateStreamFormat(&rate, &bits);
                int sections = 0;
                if (m_playList != nullptr)
                    (void)m_playList->GetItemCount(sections);
                // The negotiated format is written to the record list only when the play list has
                // no items. With items present the record list keeps the format it has.
                if (m_playList != nullptr && sections <= 0 && m_recordPlayList != nullptr)
                    (void)m_recordPlayList->SetFormat(channels, bits, rate);
            }
        }
        OnErrorNotice(0, 0);
        return;
    }
    std::lock_guard<std::mutex> workers(m_workerLock);
    if (m_workersClosed)
        return;
    // A restart that still runs after 10 s keeps the device: no second one starts. The
    // restart thread never waits for this lock, so joining it here cannot dead-lock.
    if (m_restartThread.Joinable()) {
        const uint64_t deadline = m_clock->NowMs() + kRestartWaitMs;
        // The wait ends when the restart thread clears its flag or the deadline passes; the flag
        // is then read again to tell the two apart.
        while (m_restartRunning.load() && m_clock->NowMs() < deadline)
            Sleep(10);
        if (m_restartRunning.load())
            return;
        m_restartThread.Join();
    }
    Sleep(500);
    // Raised before the thread starts, so the next call cannot mistake a thread that has not yet
    // run for one that has finished.
    m_restartRunning = true;
    m_restartThread =
        platform::StartThread([this] { RestartThread(); }, platform::ThreadPriority::Normal, "device restart");
}

void CBWAudioDeviceErrWnd::RestartThread()
{
    bool restartMonitor = false;
    {
        Lock lock(m_lock);
        if (m_engine != nullptr) {
            // An open device is closed first and given 10 ms, so the reopen starts from a closed
            // state.
            if (m_engine->IsDeviceOpen()) {
                (void)m_engine->StopStreaming();
                (void)m_engine->CloseDevice();
                Sleep(10);
            }
            (void)m_engine->OpenDevice();
            (void)m_engine->StartStreaming();
        }
        // Reads and clears the mark in one step, so one interruption leads to one restart of
        // monitoring.
        restartMonitor = m_monitorInterrupted.exchange(false);
    }
    if (restartMonitor && m_recorder) {
        // The level notices begun at the removal are joined before monitoring starts again. m_lock
        // has been released by now, as StartMonitor takes m_recordControl first and the reverse
        // order could dead-lock.
        m_recorder->JoinLevelNoticeThread();
        (void)StartMonitor(false);
    }
    // Cleared as the last action, because ReopenDevice takes it as the sign that the join will be
    // short.
    m_restartRunning = false;
}
