// The PCM play/record manager over the real device engine and the fake driver module.
#include "playrec/pcm/CBWAudioDeviceErrWnd.h"

#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"

#include "driver-modules/tests/JackTest.h"

#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/keepawake/IKeepAwake.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/messages/NoticeQueue.h"
#include "platform/sync/Clock.h"
#include "platform/sync/ManualClock.h"
#include "playrec/tests/ManagerTestSupport.h"
#include "playrec/usb-watch/tests/FakeUsbDevices.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Holds the driver thread's first pass through the recorder's input stage after it is
// armed: the pass stops at its question for the driver family until it is let go, and
// then waits for another thread that asks the manager for its device's channels, under
// the manager's lock, before it answers (as a take's writer that closes the device
// through the manager does). Only passes off the test's own thread are held.
class PassHold {
public:
    std::atomic<CBWAudioDeviceErrWnd*> manager{nullptr};
    const std::thread::id test = std::this_thread::get_id();

    void Arm()
    {
        std::lock_guard lock(m_mutex);
        m_letGo = false;
        armed = true;
    }

    std::atomic<bool> armed{false};

    void Enter()
    {
        if (std::this_thread::get_id() == test || !armed.exchange(false))
            return;
        {
            std::unique_lock lock(m_mutex);
            m_inPass = true;
            m_changed.notify_all();
            (void)m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_letGo; });
        }
        if (CBWAudioDeviceErrWnd* asked = manager.load())
            std::thread([asked] { (void)asked->GetDeviceChannelCount(0); }).join();
        std::lock_guard lock(m_mutex);
        m_inPass = false;
        m_changed.notify_all();
    }
    bool WaitInPass()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_inPass; });
    }
    void LetGo()
    {
        std::lock_guard lock(m_mutex);
        m_letGo = true;
        m_changed.notify_all();
    }
    bool InPass() const
    {
        std::lock_guard lock(m_mutex);
        return m_inPass;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inPass = false;
    bool m_letGo = false;
};

// The system's time; a sleep on the test's thread lets the held pass go.
class ReleasingClock final : public platform::Clock {
public:
    explicit ReleasingClock(PassHold& hold) : m_hold(hold) {}
    uint64_t NowMs() const noexcept override { return platform::SystemClock().NowMs(); }
    void Sleep(uint32_t ms) override
    {
        if (std::this_thread::get_id() == m_hold.test)
            m_hold.LetGo();
        platform::SystemClock().Sleep(ms);
    }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs) override
    {
        platform::SystemClock().WaitUntil(lock, cv, deadlineMs);
    }

private:
    PassHold& m_hold;
};

// An enumerator that answers a fixed family and counts the lowering calls.
class FakeEnumerator final : public CBWAudioDriverEnumerator {
public:
    explicit FakeEnumerator(bool asio = false, PassHold* hold = nullptr) : m_asio(asio), m_hold(hold) {}
    std::atomic<int> lowered{0};
    void SetDeviceEngine(CBWAudioDeviceEngine*) override {}
    void SetNotifyWindow(platform::TargetHandle) override {}
    bool IsPlaybackVolumeAvailable() override { return false; }
    bool IsRecordVolumeAvailable() override { return false; }
    bool IsPlaybackMuted() override { return false; }
    HRESULT SetPlaybackMute(bool) override { return E_FAIL; }
    HRESULT SetRecordVolume(const int*, int) override { return E_FAIL; }
    HRESULT SetPlaybackVolume(const int*, int) override { return E_FAIL; }
    HRESULT GetRecordVolume(int*, int*) override { return E_FAIL; }
    HRESULT GetPlaybackVolume(int*, int*) override { return E_FAIL; }
    HRESULT GetRecordChannelCount(int*) override { return S_OK; }
    bool HasMmeDrivers() override { return false; }
    bool HasDsDrivers() override { return true; }
    bool HasAsioDrivers() override { return m_asio; }
    bool HasLineInput() override { return false; }
    bool HasDigitalInput() override { return false; }
    bool HasMicrophoneInput() override { return false; }
    HRESULT SelectAsio(int) override { return E_FAIL; }
    HRESULT SelectDigitalInput() override { return E_FAIL; }
    HRESULT SelectMicrophoneInput() override { return E_FAIL; }
    HRESULT SelectLineInput() override { return E_FAIL; }
    int GetProjectSampleRate() override { return 0; }
    int GetRecordMixerIndex() override { return 0; }
    bool HasAnalogInput() override { return false; }
    bool HasWaveOutInput() override { return false; }
    HRESULT SelectAnalogInput() override { return E_FAIL; }
    HRESULT SelectWaveOutInput() override { return E_FAIL; }
    bool IsFamilyDs() override { return !m_asio; }
    bool IsFamilyAsio() override
    {
        if (m_hold != nullptr)
            m_hold->Enter();
        return m_asio;
    }
    bool IsDigitalLineSelected() override { return false; }
    HRESULT LowerRecordVolume(int) override
    {
        ++lowered;
        return S_OK;
    }
    HRESULT SelectFamily(std::string) override { return S_OK; }

private:
    const bool m_asio;
    PassHold* m_hold;
};

} // namespace

using playrec_test::CountingKeepAwake;
using playrec_test::Inbox;
using playrec_test::LevelsRFSelector;

namespace {

class PcmManager : public testing::Test {
protected:
    static constexpr platform::MessageId kError = 0xC201, kRecordStatus = 0xC202, kPlayStatus = 0xC203;

    void SetUp() override
    {
        ASSERT_TRUE(m_control.Ok());
        FakeDriverConfig config;
        config.frames = 480;
        config.threaded = 1; // the player and the recorder see real blocks
        m_control.Configure(config);
        DriverKey("DS", "Fake DS").WriteString("InputDriverName", "hw:CARD=Fake,DEV=0", false);
        DriverKey("DS", "Fake DS").WriteString("OutputDriverName", "hw:CARD=Fake,DEV=0", false);
        ASSERT_EQ(m_project.Create(2, 4, 4096), S_OK);
        m_project.SetFolder(m_folder.Path());
        std::string sounds;
        if (SUCCEEDED(m_project.GetPlayer()->GetSoundFolder(sounds)))
            std::filesystem::create_directories(sounds);
        m_project.SetAudioFormat(2, 24, 48000);
    }
    void TearDown() override
    {
        if (m_manager)
            m_manager->Release(1);
        m_manager.reset();
        ::unsetenv("QVLD_JACK_SERVERS");
    }

    CBWAudioDeviceErrWndHooks Hooks()
    {
        CBWAudioDeviceErrWndHooks hooks;
        hooks.clock = m_systemClock ? &platform::SystemClock() : &m_clock;
        hooks.usbWatch = false;
        hooks.makeEnumerator = [this] { return std::make_unique<FakeEnumerator>(m_asioFamily, &m_hold); };
        hooks.makeKeepAwake = [this] { return std::make_unique<CountingKeepAwake>(m_awake); };
        hooks.recorder.notices = &m_notices;
        hooks.recorder.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
        hooks.recorder.freeBytes = [](const std::string&, uint64_t& bytes) {
            bytes = uint64_t{1} << 40;
            return true;
        };
        hooks.player.notices = &m_notices;
        if (m_makeUsbWatch) {
            hooks.usbWatch = true;
            hooks.makeUsbWatch = m_makeUsbWatch;
        }
        return hooks;
    }

    // A manager initialised on the inbox and opened on the fake driver folder.
    void Start()
    {
        CBWEngineStartup startup;
        startup.mainWindow = [this] { return m_inbox.target.Handle(); };
        startup.driverFolder = m_drivers.Path().string();
        m_manager = std::make_unique<CBWAudioDeviceErrWnd>(Hooks(), startup);
        ASSERT_EQ(m_manager->Initialize(), S_OK);
        (void)m_manager->SetAudioLibraryErrorNotifyMessage(kError);
        (void)m_manager->SetRecordStatusNotifyMessage(kRecordStatus);
        (void)m_manager->SetPlayStatusNotifyMessage(kPlayStatus);
        ASSERT_EQ(m_manager->SetRecordPlayList(m_project.GetPlayer()), S_OK);
        ASSERT_EQ(m_manager->SetPlayPlayList(m_project.GetPlayer()), S_OK);
    }
    // A manager over the program's own ASIO driver module on the private JACK server
    // `server`, its stream at `rate` and 24 bits.
    void StartOnJack(const std::string& server, int rate)
    {
        ::setenv("QVLD_JACK_SERVERS", server.c_str(), 1);
        m_asioFamily = true;
        CBWEngineStartup startup;
        startup.mainWindow = [this] { return m_inbox.target.Handle(); };
        startup.driverFolder = QVLD_DRIVER_MODULE_DIR;
        m_manager = std::make_unique<CBWAudioDeviceErrWnd>(Hooks(), startup);
        ASSERT_EQ(m_manager->Initialize(), S_OK);
        (void)m_manager->SetAudioLibraryErrorNotifyMessage(kError);
        (void)m_manager->SetRecordStatusNotifyMessage(kRecordStatus);
        ASSERT_EQ(m_manager->SetRecordPlayList(m_project.GetPlayer()), S_OK);
        ASSERT_EQ(m_manager->DeviceEngine()->SelectDriver("ASIO Property sheet dialog", "ASIO"), S_OK);
        int negotiated = rate, bits = 24;
        ASSERT_GE(m_manager->NegotiateStreamFormat(&negotiated, &bits), 0);
        ASSERT_EQ(negotiated, rate);
    }
    // The next record status, waited for up to a minute ({0, -1} when none came).
    std::pair<intptr_t, intptr_t> WaitRecordStatus()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const auto next = NextRecordStatus();
            if (next.second != -1 || std::chrono::steady_clock::now() >= deadline)
                return next;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The record statuses posted so far, in order.
    std::vector<std::pair<intptr_t, intptr_t>> RecordStatuses()
    {
        std::vector<std::pair<intptr_t, intptr_t>> statuses;
        for (auto next = NextRecordStatus(); next.second != -1 || next.first != 0; next = NextRecordStatus())
            statuses.push_back(next);
        return statuses;
    }
    // The WAVE files of the project's sound folder.
    std::vector<std::filesystem::path> TakeFiles()
    {
        std::string sounds;
        std::vector<std::filesystem::path> takes;
        if (FAILED(m_project.GetPlayer()->GetSoundFolder(sounds)))
            return takes;
        for (const auto& entry : std::filesystem::directory_iterator(sounds))
            if (entry.path().extension() == ".wav")
                takes.push_back(entry.path());
        return takes;
    }
    // Drops every notice posted so far.
    void Forget()
    {
        (void)m_notices.Drain([](const platform::Notice&) {});
        m_drained.clear();
    }
    // Pops the next record status notice of the manager's queue.
    std::pair<intptr_t, intptr_t> NextRecordStatus()
    {
        (void)m_notices.Drain([this](const platform::Notice& n) { m_drained.push_back(n); });
        while (!m_drained.empty()) {
            const platform::Notice n = m_drained.front();
            m_drained.erase(m_drained.begin());
            if (n.id == kRecordStatus)
                return {static_cast<intptr_t>(n.wParam), n.lParam};
        }
        return {0, -1};
    }

    ScopedSettings m_settings;
    ScopedTempFolder m_folder;
    FakeDriverFolder m_drivers{{"BWFakeDs"}};
    FakeDriverControl m_control{m_drivers.File("BWFakeDs.so")};
    platform::ManualClock m_clock;
    bool m_systemClock = false; // the manager sleeps in real time instead of on m_clock
    platform::CNoticeQueue m_notices{1u << 14};
    std::atomic<int> m_awake{0};
    CLDProject m_project;
    Inbox m_inbox;
    std::unique_ptr<CBWAudioDeviceErrWnd> m_manager;
    bool m_asioFamily = false; // the enumerator answers the ASIO family
    PassHold m_hold;           // not armed unless a test arms it
    // The USB devices the manager's own watch sees (none: no watch runs).
    std::unique_ptr<usbtest::FakeSource::Shared> m_usb;
    std::function<std::unique_ptr<CBWUsbDeviceCheck>(CBWUsbDeviceOwner*)> m_makeUsbWatch;
    std::vector<platform::Notice> m_drained;
};

TEST(PcmManagerGuards, EveryOperationOfAMissingMemberAnswersItsFailureValue)
{
    ScopedSettings settings;
    CBWAudioDeviceErrWndHooks hooks;
    hooks.usbWatch = false;
    hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
    CBWAudioDeviceErrWnd manager(hooks);
    double seconds = 5.0;
    int state = 9, count = 0;
    float level = 0.0f;
    platform::Event* event = nullptr;
    struct Case {
        const char* what;
        HRESULT result;
    } cases[] = {
        {"StartPlay", manager.StartPlay(0, 0.0)},
        {"StartMonitor", manager.StartMonitor(false)},
        {"StartRecord", manager.StartRecord()},
        {"StopRecord", manager.StopRecord()},
        {"Stop", manager.Stop()},
        {"StartMonitorAndPlay", manager.StartMonitorAndPlay(0, 0.0)},
        {"GetRecordState", manager.GetRecordState(&state)},
        {"GetRecordPosition", manager.GetRecordPosition(&seconds)},
        {"GetPlayPosition", manager.GetPlayPosition(&seconds)},
        {"GetRecordLevel", manager.GetRecordLevel(0, &level)},
        {"GetPlayLevels", manager.GetPlayLevels(1, &count, &level)},
        {"GetMonitorEvent", manager.GetMonitorEvent(&event)},
        {"SetMaxRecordTime", manager.SetMaxRecordTime(100.0)},
        {"Seek", manager.Seek(1.0)},
        {"GoToNextElement", manager.GoToNextElement()},
        {"LessenRecordLevel", manager.LessenRecordLevel(10)},
        {"StartAutoLevelArrange", manager.StartAutoLevelArrange()},
        {"CloseDevice", manager.CloseDevice()},
        {"SetPlayStatusNotifyMessage", manager.SetPlayStatusNotifyMessage(0xC333)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, E_FAIL) << c.what;
    EXPECT_EQ(state, 0);
    EXPECT_EQ(seconds, 0.0);
    EXPECT_EQ(event, nullptr);
    EXPECT_FALSE(manager.IsRecording() || manager.IsPlaying() || manager.IsMonitoring() || manager.IsDeviceBusy());
    EXPECT_FALSE(manager.HasDeviceEngine() || manager.HasPlayEngine() || manager.HasRecordEngine());
    EXPECT_FALSE(manager.IsDsFamilySelected() || manager.IsAsioFamilySelected() || manager.IsDigitalLineSelected());
    EXPECT_EQ(manager.GetDeviceChannelCount(0), 0);
    EXPECT_EQ(manager.GetRecordedLength(), 0);
    EXPECT_EQ(manager.GetPlaybackVolumeControl(), nullptr);
    // The number is kept all the same; plain setters answer 0; the RF path needs no member.
    EXPECT_EQ(manager.GetPlayStatusNotifyMessage(), 0xC333u);
    EXPECT_EQ(manager.SetRecordTimeNotifyMessage(0xC334), S_OK);
    EXPECT_EQ(manager.GetRecordTimeNotifyMessage(), 0xC334u);
    EXPECT_EQ(manager.SetUseRFSelectorForLessen(1), S_OK);
    EXPECT_EQ(manager.LessenRecordLevel(10), S_OK);
    manager.Release(1);
}

TEST(PcmManagerGuards, NotifyWindowsFallBackToTheInitializeWindow)
{
    ScopedSettings settings;
    CBWAudioDeviceErrWndHooks hooks;
    hooks.usbWatch = false;
    hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
    CBWAudioDeviceErrWnd manager(hooks);
    ASSERT_EQ(manager.Initialize({41}, {42}, ""), S_OK);
    EXPECT_EQ(manager.GetPlayNotifyWindow().value, 41u);
    EXPECT_EQ(manager.GetRecordNotifyWindow().value, 41u);
    (void)manager.SetRecordNotifyWindow({43});
    EXPECT_EQ(manager.GetRecordNotifyWindow().value, 43u);
    EXPECT_EQ(manager.GetPlayNotifyWindow().value, 41u);
    // Not opened yet: no driver is selected, so neither play nor monitoring starts.
    EXPECT_TRUE(manager.HasDeviceEngine());
    EXPECT_EQ(manager.StartMonitor(false), E_FAIL);
    EXPECT_EQ(manager.StartPlay(0, 0.0), E_FAIL);
    manager.Release(1);
}

TEST(PcmManagerGuards, LesseningThroughTheRFSelectorLowersBothLevelsAndSucceeds)
{
    ScopedSettings settings;
    CBWAudioDeviceErrWndHooks hooks;
    hooks.usbWatch = false;
    hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
    CBWAudioDeviceErrWnd manager(hooks);
    LevelsRFSelector rf;
    (void)manager.SetRFSelector(&rf);
    (void)manager.SetUseRFSelectorForLessen(1);
    struct Case {
        int percent;
        float left, right;
    } cases[] = {{10, 0.45f, 0.225f}, {100, 0.0f, 0.0f}, {150, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        rf.levels[0] = 0.5f;
        rf.levels[1] = 0.25f;
        EXPECT_EQ(manager.LessenRecordLevel(c.percent), S_OK) << c.percent;
        EXPECT_FLOAT_EQ(rf.levels[0], c.left) << c.percent;
        EXPECT_FLOAT_EQ(rf.levels[1], c.right) << c.percent;
    }
    manager.Release(1);
}

TEST_F(PcmManager, AStartUpWithoutDriverModulesSucceedsAndOpensTheEngineOnceTheyArrive)
{
    // The start-up must not fail for want of a PCM driver: the managers started after
    // this one (the DSD side) would never be initialised.
    FakeDriverFolder empty;
    CBWEngineStartup startup;
    startup.mainWindow = [this] { return m_inbox.target.Handle(); };
    startup.driverFolder = empty.Path().string();
    m_manager = std::make_unique<CBWAudioDeviceErrWnd>(Hooks(), startup);
    ASSERT_EQ(m_manager->Initialize(), S_OK);
    ASSERT_NE(m_manager->DeviceEngine(), nullptr);
    EXPECT_FALSE(m_manager->DeviceEngine()->IsOpen());
    EXPECT_NE(m_manager->GetDriverEnumerator(), nullptr) << "the manager is built without a device";

    // A driver module placed later is found at the next use of the engine.
    (void)empty.Add("BWFakeDs");
    CBWAudioDeviceEngine* engine = m_manager->GetAudioDeviceEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->IsOpen());
    m_manager->ReleaseAudioDeviceEngine(&engine);
}

TEST_F(PcmManager, ARefusedTakeAnswersZeroWithTheRecordersNotice)
{
    CBWAudioDeviceErrWndHooks hooks = Hooks();
    hooks.recorder.freeBytes = [](const std::string&, uint64_t& bytes) {
        bytes = 0;
        return true;
    };
    CBWEngineStartup startup;
    startup.mainWindow = [this] { return m_inbox.target.Handle(); };
    startup.driverFolder = m_drivers.Path().string();
    m_manager = std::make_unique<CBWAudioDeviceErrWnd>(hooks, startup);
    ASSERT_EQ(m_manager->Initialize(), S_OK);
    (void)m_manager->SetRecordStatusNotifyMessage(kRecordStatus);
    ASSERT_EQ(m_manager->SetRecordPlayList(m_project.GetPlayer()), S_OK);
    int rate = 48000, bits = 24;
    ASSERT_GE(m_manager->NegotiateStreamFormat(&rate, &bits), 0);
    EXPECT_EQ(m_manager->GetSampleRate(), rate);
    EXPECT_EQ(m_manager->StartRecord(), S_OK);
    EXPECT_FALSE(m_manager->IsRecording());
    EXPECT_EQ(NextRecordStatus(), (std::pair<intptr_t, intptr_t>{playrec::kRecordStatusNoDiskSpace,
                                                                  playrec::kRecordEventTakeStarted}));
}

TEST_F(PcmManager, PlayOpensTheDeviceStreamsAndKeepsTheSystemAwake)
{
    // No streaming thread: the empty song would end at the first block and stop the
    // play before the checks of a running play are made.
    FakeDriverConfig config;
    config.frames = 480;
    m_control.Configure(config);
    Start();
    CBWAudioDeviceEngineImpl& engine = *m_manager->DeviceEngine();
    EXPECT_TRUE(engine.IsOpen());
    EXPECT_FALSE(engine.IsDeviceOpen());
    ASSERT_GE(m_manager->StartPlay(0, 0.0), 0);
    EXPECT_TRUE(engine.IsDeviceOpen());
    EXPECT_TRUE(engine.IsStreaming());
    EXPECT_EQ(m_awake.load(), 1);
    // Channel counts are refused while playing.
    EXPECT_EQ(m_manager->SetPlayChannelCount(6), E_FAIL);
    EXPECT_EQ(m_manager->SetRecordChannelCount(6), E_FAIL);
    EXPECT_EQ(m_manager->GetRecordChannelCount(), 2);
    EXPECT_EQ(m_manager->StopPlay(), S_OK);
    EXPECT_EQ(m_awake.load(), 0);
    EXPECT_EQ(m_manager->SetRecordChannelCount(6), S_OK);
    EXPECT_EQ(m_manager->GetRecordChannelCount(), 6);
    // Without an effect host no down-mix unit exists, whatever the count.
    EXPECT_EQ(m_manager->SetPlayChannelCount(6), S_OK);
    (void)m_manager->SetPlayDownmix(true);
    EXPECT_EQ(m_manager->SurroundUnit(), nullptr);
}

// A stop of the play waits for the end-of-play thread, and that thread closes the device
// through the manager: the stop does not hold the manager's lock while it waits, so it
// ends as soon as the play has ended (not after the wait's 5 s bound). The wait runs on
// the test's clock: a stop still waiting after 3 s is let go by moving that clock on.
TEST_F(PcmManager, AStopOfThePlayEndsWithItsEndThreadWithoutWaitingOutItsBound)
{
    Start();
    // A repeated range keeps the empty song playing until it is stopped.
    ASSERT_EQ(m_manager->SetPlayRange(0.0, 30.0, true), S_OK);
    ASSERT_GE(m_manager->StartPlay(0, 0.0), 0);
    const int64_t first = m_control.Stats().blocks;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_control.Stats().blocks < first + 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(m_manager->IsPlaying());
    std::future<HRESULT> stop = std::async(std::launch::async, [this] { return m_manager->StopPlay(); });
    const bool ended = stop.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    if (!ended)
        m_clock.Advance(10000);
    EXPECT_TRUE(ended) << "the stop waited for an end-of-play thread that waited for the stop's lock";
    EXPECT_EQ(stop.get(), S_OK);
    EXPECT_FALSE(m_manager->IsPlaying());
    EXPECT_FALSE(m_manager->DeviceEngine()->IsDeviceOpen());
}

TEST_F(PcmManager, MonitorTwiceAnswersOneAndStopClosesTheDevice)
{
    Start();
    ASSERT_EQ(m_manager->StartMonitor(false), S_OK);
    EXPECT_TRUE(m_manager->IsMonitoring());
    EXPECT_EQ(m_manager->StartMonitor(false), 1);
    EXPECT_EQ(m_manager->StartMonitorAndPlay(0, 0.0), 1);
    EXPECT_FALSE(m_manager->IsPlaying());
    int state = 0;
    EXPECT_EQ(m_manager->GetRecordState(&state), S_OK);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(m_manager->StopRecord(), S_OK);
    EXPECT_FALSE(m_manager->IsMonitoring());
    EXPECT_FALSE(m_manager->DeviceEngine()->IsDeviceOpen());
}

// A stop waits for the driver thread's pass through the recorder's input stage before it
// ends the take's threads, and that pass may ask the manager something under its lock:
// the stop does not hold that lock while it waits, so the pass ends before the stop does.
TEST_F(PcmManager, AStopLetsTheDriversPassThroughTheStageAskTheManagerBeforeItEnds)
{
    ReleasingClock clock(m_hold);
    struct Case {
        const char* name;
        HRESULT (CBWAudioDeviceErrWnd::*stop)();
    };
    const Case cases[] = {{"StopRecord", &CBWAudioDeviceErrWnd::StopRecord}, {"Stop", &CBWAudioDeviceErrWnd::Stop}};
    CBWEngineStartup startup;
    startup.mainWindow = [this] { return m_inbox.target.Handle(); };
    startup.driverFolder = m_drivers.Path().string();
    CBWAudioDeviceErrWndHooks hooks = Hooks();
    hooks.recorder.clock = &clock;
    m_manager = std::make_unique<CBWAudioDeviceErrWnd>(hooks, startup);
    ASSERT_EQ(m_manager->Initialize(), S_OK);
    ASSERT_EQ(m_manager->SetRecordPlayList(m_project.GetPlayer()), S_OK);
    m_hold.manager = m_manager.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_hold.Arm();
        ASSERT_EQ(m_manager->StartMonitor(false), S_OK);
        ASSERT_TRUE(m_hold.WaitInPass()) << "no pass of the driver thread reached the stage";
        EXPECT_EQ((m_manager.get()->*c.stop)(), S_OK);
        EXPECT_FALSE(m_hold.InPass()) << "the stop ended while the driver thread's pass was still in the stage";
        EXPECT_FALSE(m_manager->IsMonitoring());
        EXPECT_FALSE(m_manager->DeviceEngine()->IsDeviceOpen());
        m_hold.LetGo();
    }
    // The recorder's clock goes with this test.
    m_manager->Release(1);
    m_manager.reset();
}

TEST_F(PcmManager, AnErrorNoticeWhileMonitoringStopsItAndPostsTheLastWords)
{
    Start();
    ASSERT_EQ(m_manager->StartMonitor(false), S_OK);
    // The module posts from its own thread to the manager's window on this thread.
    std::thread([&] {
        ASSERT_TRUE(m_control.notify(7, -3));
        ASSERT_TRUE(m_control.notify(8, -4));
    }).join();
    const platform::Message posted = m_inbox.WaitFor(kError);
    m_manager->JoinWorkers();
    EXPECT_EQ(posted.id, kError);
    EXPECT_FALSE(m_manager->IsMonitoring());
    // One message or two: the last one carries the words stored last.
    platform::WParam lastFirst = posted.wParam;
    platform::LParam lastSecond = posted.lParam;
    for (platform::Message m; platform::PeekMessage(m);) {
        (void)platform::DispatchMessage(m);
        for (platform::Message& queued : m_inbox.messages)
            if (queued.id == kError) {
                lastFirst = queued.wParam;
                lastSecond = queued.lParam;
            }
        m_inbox.messages.clear();
    }
    EXPECT_EQ(lastFirst, 8u);
    EXPECT_EQ(lastSecond, -4);

    // The ended monitor leaves the recorder ready: it starts again on the same device.
    ASSERT_EQ(m_manager->StartMonitor(false), S_OK);
    EXPECT_TRUE(m_manager->IsMonitoring());
    EXPECT_EQ(m_manager->StopRecord(), S_OK);
    EXPECT_FALSE(m_manager->IsMonitoring());
}

// The frames of a WAVE file's data chunk, as its header gives them and as the file holds.
std::pair<uint64_t, uint64_t> WaveDataFrames(const std::filesystem::path& path, uint32_t frameBytes)
{
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return {0, 0};
    char header[8];
    while (in.read(header, sizeof header)) {
        uint32_t size = 0;
        std::memcpy(&size, header + 4, 4);
        if (std::memcmp(header, "data", 4) == 0) {
            const uint64_t held = std::filesystem::file_size(path) - static_cast<uint64_t>(in.tellg());
            return {size / frameBytes, held / frameBytes};
        }
        in.seekg(size + (size & 1u), std::ios::cur);
    }
    return {0, 0};
}

TEST_F(PcmManager, ADeviceErrorInTheMiddleOfATakeKeepsWhatWasWrittenAndSaysWhy)
{
    Start();
    int rate = 48000, bits = 24;
    ASSERT_GE(m_manager->NegotiateStreamFormat(&rate, &bits), 0);
    // The take's sound file, as the record controller makes it before the start.
    CMtSoundElement* take = nullptr;
    ASSERT_EQ(m_project.GetPlayer()->CreateSoundFileForTrack(&take, 2), S_OK);
    ASSERT_EQ(m_manager->StartRecord(), S_OK);
    // The take begins with the next block, and a second of blocks go into it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_manager->GetRecordedLength() < 48000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(m_manager->GetRecordedLength(), 48000) << "the take did not grow";
    Forget();

    // As the driver module reports a lost device, from its own thread.
    std::thread([&] { ASSERT_TRUE(m_control.notify(0, 0)); }).join();
    const platform::Message posted = m_inbox.WaitFor(kError);
    m_manager->JoinWorkers();
    EXPECT_EQ(posted.id, kError);
    EXPECT_FALSE(m_manager->IsRecording());
    EXPECT_FALSE(m_manager->IsMonitoring());

    // The take ended as a take, and then the user is told the device went.
    using Status = std::pair<intptr_t, intptr_t>;
    const std::vector<Status> statuses = RecordStatuses();
    const auto ended = std::find_if(statuses.begin(), statuses.end(),
                                    [](const Status& s) { return s.second == playrec::kRecordEventTakeEnded; });
    ASSERT_NE(ended, statuses.end());
    EXPECT_EQ(ended->first, playrec::kRecordStatusOk);
    EXPECT_NE(std::find(ended, statuses.end(), Status{playrec::kRecordStatusDeviceRemovedOpen, 0}), statuses.end());

    // What was written before the error is a whole WAVE file of the project.
    const std::vector<std::filesystem::path> takes = TakeFiles();
    ASSERT_EQ(takes.size(), 1u);
    // The blocks still queued for the writer when the device failed are not written.
    const auto [declared, held] = WaveDataFrames(takes.front(), 2 * 3);
    EXPECT_EQ(declared, held) << "the header does not name what the file holds";
    EXPECT_GE(declared, 24000u);

    // The device is usable again for the next take.
    ASSERT_EQ(m_project.GetPlayer()->CreateSoundFileForTrack(&take, 2), S_OK);
    ASSERT_EQ(m_manager->StartRecord(), S_OK);
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_manager->GetRecordedLength() == 0 && std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(m_manager->GetRecordedLength(), 0) << "the next take did not begin";
    EXPECT_EQ(m_manager->StopRecord(), S_OK);
}

// A client of a JACK server that plays on each of its ports what `play` gives for the
// port and the frame it has played, and counts the xruns the server reports.
class PlayingClient {
public:
    using Play = float (*)(uint64_t frame, int port);

    PlayingClient(const std::string& server, int ports, Play play) : m_play(play)
    {
        jack_status_t status{};
        m_client = jack_client_open("qvld-test-player", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                    &status, server.c_str());
        if (m_client == nullptr)
            return;
        for (int p = 0; p < ports; ++p)
            m_ports.push_back(jack_port_register(m_client, ("out_" + std::to_string(p + 1)).c_str(),
                                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        jack_set_process_callback(m_client, &PlayingClient::Process, this);
        jack_set_xrun_callback(m_client, &PlayingClient::Xrun, this);
        if (std::find(m_ports.begin(), m_ports.end(), nullptr) != m_ports.end() || jack_activate(m_client) != 0) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    ~PlayingClient()
    {
        if (m_client != nullptr)
            jack_client_close(m_client);
    }
    PlayingClient(const PlayingClient&) = delete;
    PlayingClient& operator=(const PlayingClient&) = delete;

    [[nodiscard]] bool Ok() const { return m_client != nullptr; }
    [[nodiscard]] int Xruns() const { return m_xruns.load(); }

    // Joins the first two ports to the program's first two input ports once they exist.
    bool JoinProgramInputs()
    {
        if (m_joined)
            return true;
        const char** ins = jack_get_ports(m_client, "^QVLD-[0-9]+-[0-9]+:in ", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        if (ins == nullptr)
            return false;
        if (ins[0] != nullptr && ins[1] != nullptr)
            m_joined = jack_connect(m_client, jack_port_name(m_ports[0]), ins[0]) == 0 &&
                       jack_connect(m_client, jack_port_name(m_ports[1]), ins[1]) == 0;
        jack_free(ins);
        return m_joined;
    }

    // Joins port n to whatever the server's n-th capture port feeds (the program's n-th
    // input, in the order the device lists them): false unless each has its partner.
    bool JoinWhereTheCapturePortsGo()
    {
        const char** physical =
            jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
        if (physical == nullptr)
            return false;
        bool all = true;
        for (size_t p = 0; p < m_ports.size(); ++p) {
            jack_port_t* port = physical[p] != nullptr ? jack_port_by_name(m_client, physical[p]) : nullptr;
            const char** fed = port != nullptr ? jack_port_get_all_connections(m_client, port) : nullptr;
            const bool joined = fed != nullptr && fed[0] != nullptr &&
                                jack_connect(m_client, jack_port_name(m_ports[p]), fed[0]) == 0;
            all = all && joined;
            if (fed != nullptr)
                jack_free(fed);
        }
        jack_free(physical);
        return all;
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto& c = *static_cast<PlayingClient*>(self);
        for (size_t p = 0; p < c.m_ports.size(); ++p) {
            auto* out = static_cast<float*>(jack_port_get_buffer(c.m_ports[p], frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                out[i] = c.m_play(c.m_played + i, static_cast<int>(p));
        }
        c.m_played += frames;
        return 0;
    }
    static int Xrun(void* self)
    {
        ++static_cast<PlayingClient*>(self)->m_xruns;
        return 0;
    }

    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_ports;
    const Play m_play;
    uint64_t m_played = 0; // on the process thread only
    std::atomic<int> m_xruns{0};
    bool m_joined = false;
};

// The 24-bit samples of a stereo WAVE file's data chunk, interleaved.
std::vector<int32_t> Wave24Samples(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int32_t> samples;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            const size_t end = std::min(bytes.size(), at + 8 + size);
            for (size_t k = at + 8; k + 3 <= end; k += 3) {
                const int32_t v = static_cast<unsigned char>(bytes[k]) | static_cast<unsigned char>(bytes[k + 1]) << 8 |
                                  static_cast<unsigned char>(bytes[k + 2]) << 16;
                samples.push_back((v << 8) >> 8);
            }
            break;
        }
        at += 8 + size + (size & 1u);
    }
    return samples;
}

// The manager over the program's own ASIO driver module on a private JACK server with
// the dummy driver, paced by its clock: a take of two steady levels that a client plays
// into the inputs, ended by the end of the server. The take holds the levels from the
// moment they arrived to the end, and its file is whole.
TEST_F(PcmManager, ATakeOnAJackServerHoldsWhatWasPlayedAndOutlivesTheServer)
{
    QVLD_JACKD_OR_SKIP(jackd);
    drivertest::DummyJackServer server(jackd, "qvld-take-" + std::to_string(::getpid()),
                                       {"-r48000", "-p256", "-C2", "-P2"});
    if (!server.Ready())
        QVLD_JACK_UNAVAILABLE("jackd did not start");
    PlayingClient levels(server.Name(), 2, [](uint64_t, int port) { return port == 0 ? 0.5f : -0.25f; });
    ASSERT_TRUE(levels.Ok());
    ASSERT_NO_FATAL_FAILURE(StartOnJack(server.Name(), 48000));
    CMtSoundElement* take = nullptr;
    ASSERT_EQ(m_project.GetPlayer()->CreateSoundFileForTrack(&take, 2), S_OK);
    ASSERT_EQ(m_manager->StartRecord(), S_OK);

    // A second of the take after the levels reached the inputs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int joinedAt = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        if (joinedAt < 0 && levels.JoinProgramInputs())
            joinedAt = m_manager->GetRecordedLength();
        if (joinedAt >= 0 && m_manager->GetRecordedLength() >= joinedAt + 48000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(joinedAt, 0) << "the program's input ports never appeared";
    const int recorded = m_manager->GetRecordedLength();
    ASSERT_GE(recorded, joinedAt + 48000) << "the take did not grow on the server's clock";
    Forget();

    ASSERT_TRUE(server.Stop()) << "jackd did not end within a minute and was killed";
    const platform::Message told = m_inbox.WaitFor(kError);
    m_manager->JoinWorkers();
    EXPECT_EQ(told.id, kError);
    EXPECT_FALSE(m_manager->IsRecording());
    using Status = std::pair<intptr_t, intptr_t>;
    const std::vector<Status> statuses = RecordStatuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), Status{playrec::kRecordStatusOk, playrec::kRecordEventTakeEnded}),
              statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), Status{playrec::kRecordStatusDeviceRemovedOpen, 0}),
              statuses.end());

    const std::vector<std::filesystem::path> takes = TakeFiles();
    ASSERT_EQ(takes.size(), 1u);
    const auto [declared, held] = WaveDataFrames(takes.front(), 2 * 3);
    EXPECT_EQ(declared, held) << "the header does not name what the file holds";
    EXPECT_LE(declared, static_cast<uint64_t>(recorded) + 48000) << "more in the take than the server played";
    const std::vector<int32_t> samples = Wave24Samples(takes.front());
    const size_t frames = samples.size() / 2;
    constexpr int32_t kHalf = 1 << 22, kQuarter = 1 << 21;
    // The two ports are joined one after the other, perhaps a period apart.
    const auto both = [&](size_t f) {
        return std::abs(samples[2 * f] - kHalf) <= 2 && std::abs(samples[2 * f + 1] + kQuarter) <= 2;
    };
    size_t first = 0;
    while (first < frames && !both(first))
        ++first;
    // A second went into the take after the join; the blocks queued for the writer at
    // the server's end are not written.
    ASSERT_LE(first + 24000, frames) << "less than half a second of the levels in the take";
    for (size_t f = first; f < frames; ++f) {
        ASSERT_LE(std::abs(samples[2 * f] - kHalf), 2) << "left, frame " << f << " of " << frames;
        ASSERT_LE(std::abs(samples[2 * f + 1] + kQuarter), 2) << "right, frame " << f << " of " << frames;
    }
}

// On its n-th port a ramp naming the port and the frame, exact in 24 bits:
// ((frame + 1) x 32 + port) x 4 steps of 2^-23, the frame counted modulo kCycle, so that
// no sample is silence and the writer's one-step dither cannot turn one into another.
struct Ramp {
    static constexpr int32_t kCycle = 32767;
    static int32_t Code(uint64_t frame, int port)
    {
        return static_cast<int32_t>((frame % kCycle + 1) * 128 + static_cast<uint64_t>(port) * 4);
    }
    static float Play(uint64_t frame, int port) { return static_cast<float>(Code(frame, port)) / 8388608.0f; }
    // Port and frame (modulo the cycle) of a sample read back.
    static std::pair<int, int32_t> Read(int32_t code)
    {
        const int32_t q = (code + 2) >> 2;
        return {q % 32, q / 32 - 1};
    }
};

// The 24-bit samples of a WAVE file's data chunk, frame by frame, and its channels.
std::vector<int32_t> Wave24Frames(const std::filesystem::path& path, int& channels)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    channels = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && at + 12 <= bytes.size())
            channels = static_cast<unsigned char>(bytes[at + 10]) | static_cast<unsigned char>(bytes[at + 11]) << 8;
        if (std::memcmp(bytes.data() + at, "data", 4) == 0)
            break;
        at += 8 + size + (size & 1u);
    }
    return Wave24Samples(path);
}

// Takes from devices of 2, 8, 16 and 32 inputs: the program's own ASIO driver module on
// a private JACK server, which opens every capture port of the server, with a ramp on
// each. A take of 3 s holds its 3 s, each recorded channel its input's samples.
TEST_F(PcmManager, TakesOfThreeSecondsFromTwoToThirtyTwoInputsHoldEveryInputsSamples)
{
    QVLD_JACKD_OR_SKIP(jackd);
    constexpr int kRate = 48000;
    for (const int inputs : {2, 8, 16, 32}) {
        SCOPED_TRACE(std::to_string(inputs) + " inputs");
        TearDown();
        drivertest::DummyJackServer server(jackd, "qvld-wide-" + std::to_string(inputs) + "-" + std::to_string(::getpid()),
                                           {"-r48000", "-p256", "-C" + std::to_string(inputs), "-P2"});
        if (!server.Ready())
            QVLD_JACK_UNAVAILABLE("jackd did not start");
        PlayingClient ramp(server.Name(), inputs, &Ramp::Play);
        ASSERT_TRUE(ramp.Ok());
        // The project records the device's first six inputs, or its two.
        const int recorded = std::min(inputs, 6);
        m_project.SetAudioFormat(recorded, 24, kRate);
        ASSERT_NO_FATAL_FAILURE(StartOnJack(server.Name(), kRate));
        ASSERT_EQ(m_manager->SetRecordChannelCount(recorded), S_OK);

        // The ramp reaches every input before the take begins, and before the fifth of a
        // second the take keeps from before its start.
        ASSERT_EQ(m_manager->SetPreRecordTime(0.0), S_OK);
        ASSERT_EQ(m_manager->StartMonitor(false), S_OK);
        ASSERT_EQ(m_manager->GetDeviceChannelCount(0), inputs);
        ASSERT_TRUE(ramp.JoinWhereTheCapturePortsGo()) << "the program's input ports are not on the capture ports";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int xrunsBefore = ramp.Xruns();
        CMtSoundElement* take = nullptr;
        ASSERT_EQ(m_project.GetPlayer()->CreateSoundFileForTrack(&take, recorded), S_OK);
        Forget();
        ASSERT_EQ(m_manager->StartRecord(), S_OK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool began = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const bool recording = m_manager->IsRecording();
            if ((began && !recording) || m_manager->GetRecordedLength() >= 3 * kRate + kRate / 5)
                break;
            began = began || recording;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(m_manager->IsRecording()) << "the take ended by itself";
        ASSERT_GE(m_manager->GetRecordedLength(), 3 * kRate) << "the take did not grow on the server's clock";
        ASSERT_EQ(m_manager->StopRecord(), S_OK);
        m_manager->JoinWorkers();
        using Status = std::pair<intptr_t, intptr_t>;
        const std::vector<Status> statuses = RecordStatuses();
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), Status{playrec::kRecordStatusOk, playrec::kRecordEventTakeEnded}),
                  statuses.end());

        const std::vector<std::filesystem::path> takes = TakeFiles();
        ASSERT_EQ(takes.size(), 1u);
        int channels = 0;
        const std::vector<int32_t> samples = Wave24Frames(takes.front(), channels);
        ASSERT_EQ(channels, recorded);
        const size_t frames = samples.size() / static_cast<size_t>(recorded);
        EXPECT_GE(frames, static_cast<size_t>(3 * kRate));
        // Every sample of channel c is input c's ramp (or silence), and every frame holds
        // all inputs at one moment, each the moment after the frame before. A cycle the
        // server runs late, or that a client of it does not finish in time (a loaded
        // machine), can hand the program a period twice, miss one, or hand over a period
        // before the ramp has been written into it; the server reports each such cycle as
        // an xrun. Any other break is audio the program lost or moved.
        size_t foreign = 0, breaks = 0;
        std::string where;
        int32_t previous = -1;
        bool torn = false;
        // On a busy machine the server may join the ramp's ports to the program's a little
        // after the wait above: the frames before every input carries it are no break.
        size_t lead = 0;
        for (size_t f = 0; f < frames; ++f) {
            int32_t moment = -1;
            bool whole = true;
            for (int c = 0; c < recorded; ++c) {
                const int32_t got = samples[f * recorded + static_cast<size_t>(c)];
                const auto [input, at] = Ramp::Read(got);
                if (std::abs(got) <= 1) {
                    whole = false;
                    continue;
                }
                if ((input != c || std::abs(got - Ramp::Code(static_cast<uint64_t>(at), c)) > 1) && ++foreign <= 4)
                    ADD_FAILURE() << "frame " << f << " of " << frames << ", channel " << c << " holds " << got
                                  << ", not input " << c << "'s ramp";
                whole = whole && (moment < 0 || at == moment);
                moment = at;
            }
            if (!whole && previous < 0) {
                ++lead;
                continue;
            }
            if (!whole) {
                if (!torn && ++breaks <= 8)
                    where += " " + std::to_string(f) + "(torn)";
                torn = true;
                continue;
            }
            if (!torn && previous >= 0 && moment != (previous + 1) % Ramp::kCycle && ++breaks <= 8)
                where += " " + std::to_string(f);
            torn = false;
            previous = moment;
        }
        EXPECT_EQ(foreign, 0u);
        EXPECT_LE(lead, static_cast<size_t>(kRate)) << "the ramp reached every input only " << lead << " frames in";
        const int xruns = ramp.Xruns() - xrunsBefore;
        EXPECT_LE(breaks, 2u * static_cast<size_t>(xruns))
            << breaks << " breaks in the ramp (at frames" << where << (breaks > 8 ? " ..." : "")
            << ") where the server reported " << xruns << " xruns";
        m_manager->Release(1);
        m_manager.reset();
        std::filesystem::remove(takes.front());
    }
}

TEST_F(PcmManager, DeviceChangesGiveTheirStatusesAndARestart)
{
    Start();
    const std::vector<std::string> none, removedInUse{"HW:card=fake,dev=0"}, arrivedInUse{"hw:CARD=Fake,DEV=0"},
        otherList{"hw:CARD=Other,DEV=0"};
    using Status = std::pair<intptr_t, intptr_t>;

    // Removed while closed: 4. Not in use, or nothing at all: no notice.
    EXPECT_EQ(m_manager->ApplyDriverLists(&none, &removedInUse), S_OK);
    EXPECT_EQ(NextRecordStatus(), (Status{4, 0}));
    EXPECT_EQ(m_manager->ApplyDriverLists(&otherList, &otherList), S_OK);
    EXPECT_EQ(m_manager->ApplyDriverLists(&none, &none), S_OK);
    EXPECT_EQ(NextRecordStatus().second, -1);

    // Removed while monitoring: -12, and the interruption is remembered.
    ASSERT_EQ(m_manager->StartMonitor(false), S_OK);
    Forget();
    EXPECT_EQ(m_manager->ApplyDriverLists(&none, &removedInUse), S_OK);
    EXPECT_EQ(NextRecordStatus(), (Status{-12, 0}));
    EXPECT_TRUE(m_manager->IsMonitorInterrupted());
    (void)m_manager->StopRecord();
    Forget();

    // Back again with nobody listening for errors: 5, then the restart thread reopens
    // the device and monitors again.
    (void)m_manager->SetAudioLibraryErrorNotifyMessage(0);
    EXPECT_EQ(m_manager->ApplyDriverLists(&arrivedInUse, &none), S_OK);
    EXPECT_EQ(NextRecordStatus(), (Status{5, 0}));
    m_manager->JoinWorkers();
    EXPECT_FALSE(m_manager->IsMonitorInterrupted());
    EXPECT_TRUE(m_manager->DeviceEngine()->IsDeviceOpen());
    EXPECT_TRUE(m_manager->IsMonitoring());
    (void)m_manager->StopRecord();

    // With a listener the listener is told with 0, 0 and nothing is reopened here.
    (void)m_manager->SetAudioLibraryErrorNotifyMessage(kError);
    (void)m_manager->SetErrorNotifyWindow(m_inbox.target.Handle());
    m_manager->ReopenDevice();
    const platform::Message told = m_inbox.WaitFor(kError);
    m_manager->JoinWorkers();
    EXPECT_EQ(told.wParam, 0u);
    EXPECT_EQ(told.lParam, 0);
    EXPECT_FALSE(m_manager->DeviceEngine()->IsDeviceOpen());
}

// A USB device in use is recognised when it goes and when it comes back, through the
// manager's own watch, by the names the driver modules give it: the DirectSound
// module's (ALSA's description of the PCM) and the ASIO module's ("ALSA <pcm>").
// Pulled out while monitoring: -12; plugged in again with nobody listening for errors:
// 5, and the device is opened and monitored again.
TEST_F(PcmManager, AUsbDeviceInUseIsToldGoneAndBackByTheNamesTheModulesGiveIt)
{
    const auto hints = usbtest::UsbCardHints("Dac", "Marovane USB DAC");
    const std::vector<platform::DeviceInfo> present = {usbtest::Pcm("card1", "Dac", "pcmC1D0p", "1-2"),
                                                       usbtest::Pcm("card1", "Dac", "pcmC1D0c", "1-2")};
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"the DirectSound module's name", "Marovane USB DAC, USB Audio, Direct hardware device without any conversions"},
        {"the ASIO module's name", "ALSA front:CARD=Dac,DEV=0"},
    };
    using Status = std::pair<intptr_t, intptr_t>;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        DriverKey("DS", "Fake DS").WriteString("InputDriverName", c.name, false);
        DriverKey("DS", "Fake DS").WriteString("OutputDriverName", c.name, false);
        m_usb = std::make_unique<usbtest::FakeSource::Shared>();
        m_usb->Change(present, hints);
        m_makeUsbWatch = [usb = m_usb.get()](CBWUsbDeviceOwner* owner) {
            return std::make_unique<CBWUsbDeviceCheck>(owner, std::make_unique<usbtest::FakeSource>(*usb),
                                                       std::chrono::seconds(2), [usb] { return usb->Hints(); });
        };
        Start();
        ASSERT_EQ(m_manager->StartMonitor(false), S_OK);
        Forget();

        // ALSA forgets the card as it goes.
        m_usb->Change({}, {}, platform::DeviceAction::Remove);
        EXPECT_EQ(WaitRecordStatus(), (Status{playrec::kRecordStatusDeviceRemovedOpen, 0}));
        EXPECT_TRUE(m_manager->IsMonitorInterrupted());
        (void)m_manager->StopRecord();
        Forget();

        (void)m_manager->SetAudioLibraryErrorNotifyMessage(0);
        m_usb->Change(present, hints, platform::DeviceAction::Add);
        EXPECT_EQ(WaitRecordStatus(), (Status{playrec::kRecordStatusDeviceArrived, 0}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_manager->IsMonitoring() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_manager->JoinWorkers();
        EXPECT_TRUE(m_manager->DeviceEngine()->IsDeviceOpen());
        EXPECT_TRUE(m_manager->IsMonitoring()) << "the device was not monitored again";
        (void)m_manager->StopRecord();
    }
}

TEST_F(PcmManager, ARestartWaitsTenSecondsForTheOneBeforeAndStartsOnlyWhenThatOneEnded)
{
    struct Case {
        const char* what;
        bool systemClock;
        int32_t createDelayMs; // how long the device takes to open
        int opens;             // device opens of both requests
    } cases[] = {
        // The first restart opens the device within the wait: it is joined and the second
        // one closes and opens the device again.
        {"ends within the wait", true, 300, 2},
        // Ten seconds of the manager's clock pass while the first restart still opens the
        // device: the second request starts nothing.
        {"still running after the wait", false, 3000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        m_systemClock = c.systemClock;
        FakeDriverConfig config;
        config.frames = 480;
        config.threaded = 1;
        config.createDelayMs = c.createDelayMs;
        m_control.Configure(config);
        Start();
        (void)m_manager->SetAudioLibraryErrorNotifyMessage(0); // nobody listens: the manager restarts
        const int32_t before = m_control.Stats().creates;
        m_manager->ReopenDevice();
        m_manager->ReopenDevice();
        m_manager->JoinWorkers();
        EXPECT_EQ(m_control.Stats().creates - before, c.opens);
        EXPECT_TRUE(m_manager->DeviceEngine()->IsDeviceOpen());
    }
}

TEST_F(PcmManager, DeviceChangesFromTheWatchThreadRaceTheUiThreadSafely)
{
    Start();
    const std::vector<std::string> none, inUse{"hw:CARD=Fake,DEV=0"};
    (void)m_manager->SetAudioLibraryErrorNotifyMessage(0);
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done.load()) {
            (void)m_manager->ApplyDriverLists(&none, &inUse);
            (void)m_manager->ApplyDriverLists(&inUse, &none);
        }
    });
    for (int round = 0; round < 20; ++round) {
        (void)m_manager->StartMonitor(false);
        (void)m_manager->Stop();
    }
    done = true;
    watch.join();
    m_manager->JoinWorkers();
    (void)m_manager->Stop();
    EXPECT_FALSE(m_manager->IsPlaying());
}

} // namespace
