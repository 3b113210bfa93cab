// The DSD play/record manager over a scripted engine manager, the level arrangement
// under a manual clock, and the DSD engine manager's parameters and driver lists.
#include "playrec/dsd/CBWDSDManagerImpl.h"
#include "playrec/dsd/CBWDSDPlayRecordManagerImpl.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/audio/AudioDriverList.h"
#include "platform/audio/FakeAudioDevice.h"
#include "platform/audio/tests/AlsaTestConfiguration.h"
#include "platform/sync/ManualClock.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"
#include "playrec/tests/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using playrec_test::Inbox;
using playrec_test::LevelsRFSelector;

const platform::MessageId kRecordStatus = platform::RegisterMessage("DsdManagerTestRecordStatus");
const platform::MessageId kRecordTime = platform::RegisterMessage("DsdManagerTestRecordTime");
const platform::MessageId kArrange = platform::RegisterMessage("DsdManagerTestArrange");

// Spins until `done` holds; false (with the reason) when the manager's thread did not
// get there within a minute.
template <class Done>
bool SpinUntil(Done done, const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << what;
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

CBWRegistry Key(const char* section)
{
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return key;
}

// An engine manager that logs the calls it gets and answers as told.
class ScriptedEngine final : public CBWDSDProcessManager {
public:
    std::vector<std::string> log;
    std::vector<std::string> drivers = {"Deck A", "Deck B"};
    CBWDSDProcessSink* sink = nullptr;
    bool running = false;
    bool startFails = false;
    int64_t takeLength = 1234; // told at a take's stop; negative: nothing is told
    bool recordFileSet = false;

    int Initialize() override { return 1; }
    HRESULT Uninitialize() override { return S_OK; }
    HRESULT SetMode(int mode, CBWDSDProcessSink* s) override
    {
        sink = s;
        log.push_back("SetMode " + std::to_string(mode));
        return S_OK;
    }
    HRESULT SetObject(int id, CBwPlayList*) override { return Log("SetObject", id); }
    HRESULT SetDouble(int id, double) override { return Log("SetDouble", id); }
    HRESULT SetInt(int id, int value) override
    {
        return Log("SetInt", id, std::to_string(value));
    }
    HRESULT SetString(int id, const std::string& text) override
    {
        if (id == dsdparam::kDriverName && text.empty())
            return E_FAIL;
        if (id == dsdparam::kRecordFile)
            recordFileSet = true;
        return Log("SetString", id, text);
    }
    HRESULT StartProcess() override
    {
        log.push_back("StartProcess");
        if (startFails || running)
            return E_FAIL;
        running = true;
        return S_OK;
    }
    HRESULT StopProcess() override
    {
        log.push_back("StopProcess");
        if (recordFileSet && takeLength >= 0 && sink != nullptr)
            (void)sink->Notify(dsdnotice::kTakeLength, &takeLength);
        recordFileSet = false;
        running = false;
        return S_OK;
    }
    HRESULT SetPlayList(CBwPlayList*) override { return S_OK; }
    HRESULT SetTimelineTime(double) override { return Log("SetTimelineTime", 0); }
    HRESULT SetElementTime(int element, double) override { return Log("SetElementTime", element); }
    double GetTimelineTime() const override { return 0.0; }
    HRESULT GoToPreviousElement() override { return S_OK; }
    HRESULT GoToFirstElement() override { return S_OK; }
    HRESULT GoToNextElement() override { return S_OK; }
    HRESULT GoToLastElement() override { return S_OK; }
    int GetCurrentElement() const override { return 0; }
    HRESULT SetPlayRange(double, double, bool) override { return S_OK; }
    int GetDriverNames(std::vector<std::string>& names, int, bool) override
    {
        names = drivers;
        return static_cast<int>(names.size());
    }
    bool HasDSDCapability() override { return true; }
    int LoadPcmDriverNames(std::vector<std::string>*, int) override { return 0; }
    int LoadDsdDriverNames(std::vector<std::string>*, int) override { return 0; }
    HRESULT SaveDriverNames(const std::vector<std::string>&, const std::vector<int>&, int) override { return S_OK; }
    HRESULT ReloadDriver() override { return S_OK; }
    HRESULT LoadDriver() override { return S_OK; }
    HRESULT UnloadDriver() override { return S_OK; }
    bool OpenDriverPanel() override { return false; }
    CProcessProc* GetProcessProc() override { return nullptr; }
    HRESULT Lock() override { return S_OK; }
    HRESULT Unlock() override { return S_OK; }
    HRESULT CloseReferenceFile() override { return S_OK; }
    void HoldNotices() override {}
    int GetDriverInputChannels() const override { return 2; }
    int GetDriverOutputChannels() const override { return 4; }

    [[nodiscard]] bool Logged(const std::string& entry) const
    {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }

private:
    HRESULT Log(const char* what, int id, const std::string& value = {})
    {
        log.push_back(std::string(what) + " " + std::to_string(id) + (value.empty() ? "" : " " + value));
        return S_OK;
    }
};

class DsdManager : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_project.Create(2, 4, 4096), S_OK);
        m_project.SetFolder(m_folder.Path());
        ASSERT_EQ(m_project.GetPlayer()->GetSoundFolder(m_sounds), S_OK);
        std::filesystem::create_directories(m_sounds);
        CBWDSDPlayRecordHooks hooks;
        hooks.clock = &m_clock;
        hooks.mainWindow = [this] { return m_inbox.target.Handle(); };
        hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
        hooks.freeBytes = [this](const std::string&, uint64_t& bytes) {
            bytes = m_freeMB << 20;
            return true;
        };
        hooks.onSystemDrive = [](const std::string&) { return false; };
        m_manager = std::make_unique<CBWDSDPlayRecordManagerImpl>(std::move(hooks));
        ASSERT_EQ(m_manager->Initialize(), S_OK);
        m_manager->SetDSDProcessManager(&m_engine);
        (void)m_manager->SetRecordStatusNotifyMessage(kRecordStatus);
        (void)m_manager->SetRecordTimeNotifyMessage(kRecordTime);
        (void)m_manager->SetAutoRecordLevelArrangeMessage(kArrange);
        ASSERT_EQ(m_manager->SetRecordPlayList(m_project.GetPlayer()), S_OK);
    }
    void TearDown() override { m_manager.reset(); }

    // Every message posted so far with the id, in order, as (wParam, lParam).
    std::vector<std::pair<intptr_t, intptr_t>> Posted(platform::MessageId id)
    {
        platform::Message m;
        while (platform::PeekMessage(m))
            (void)platform::DispatchMessage(m);
        std::vector<std::pair<intptr_t, intptr_t>> out;
        for (auto it = m_inbox.messages.begin(); it != m_inbox.messages.end();)
            if (it->id == id) {
                out.emplace_back(static_cast<intptr_t>(it->wParam), it->lParam);
                it = m_inbox.messages.erase(it);
            } else {
                ++it;
            }
        return out;
    }
    void Notify(int code, int64_t value) { ASSERT_EQ(m_manager->Notify(code, &value), S_OK); }

    ScopedSettings m_settings;
    ScopedTempFolder m_folder;
    platform::ManualClock m_clock;
    Inbox m_inbox;
    uint64_t m_freeMB = 100000;
    CLDProject m_project;
    std::string m_sounds;
    ScriptedEngine m_engine;
    std::unique_ptr<CBWDSDPlayRecordManagerImpl> m_manager;
};

using Statuses = std::vector<std::pair<intptr_t, intptr_t>>;

TEST_F(DsdManager, TakeStartsOnceStopsWithItsLengthAndRefusesALowDisk)
{
    ASSERT_EQ(m_manager->StartRecord(), S_OK);
    EXPECT_TRUE(m_manager->IsRecording());
    EXPECT_EQ(m_manager->StartRecord(), S_OK); // a second start changes nothing
    EXPECT_EQ(std::count(m_engine.log.begin(), m_engine.log.end(), "StartProcess"), 1);
    EXPECT_EQ(Posted(kRecordStatus), (Statuses{{1, 1025}}));
    // The take's files sit in the sound folder with the separator the folder text lacked.
    EXPECT_EQ(m_manager->GetRecordedFilePath(), m_sounds + (m_sounds.back() == '/' ? "" : "/") + "RecordedDSDFile.dsf");
    EXPECT_TRUE(std::filesystem::exists(m_manager->GetRecordedFilePath()));
    ASSERT_EQ(m_manager->StopRecord(), S_OK);
    EXPECT_EQ(m_manager->GetRecordedLength(), 1234);
    EXPECT_EQ(Posted(kRecordStatus), (Statuses{{1, 512}, {1, 1024}}));

    // A stop that tells no length ends with 0 instead of waiting for it.
    m_engine.takeLength = -1;
    ASSERT_EQ(m_manager->StartRecord(), S_OK);
    ASSERT_EQ(m_manager->StopRecord(), S_OK);
    EXPECT_EQ(m_manager->GetRecordedLength(), 0);
    (void)Posted(kRecordStatus);

    m_freeMB = 249;
    EXPECT_EQ(m_manager->StartRecord(), E_FAIL);
    EXPECT_EQ(Posted(kRecordStatus), (Statuses{{-3, 1025}}));
    EXPECT_FALSE(m_manager->IsRecording());
}

TEST_F(DsdManager, TakeNamesAreNumberedEachOnItsOwn)
{
    const std::string folder = m_sounds + "/";
    for (const char* name : {"RecordedDSDFile.dsf", "RecordedDSDFile(1).dsf", "ReferenceFile.wav"})
        std::ofstream(folder + name) << "x";
    ASSERT_EQ(m_manager->StartRecord(), S_OK);
    EXPECT_EQ(std::filesystem::path(m_manager->GetRecordedFilePath()).filename(), "RecordedDSDFile(2).dsf");
    EXPECT_EQ(std::filesystem::path(m_manager->GetReferenceFilePath()).filename(), "ReferenceFile(1).wav");
}

TEST_F(DsdManager, NoticesBecomeMessagesAndEndTakesByThemselves)
{
    EXPECT_EQ(m_manager->SetMaxRecordTime(7200), S_OK);
    ASSERT_EQ(m_manager->StartRecord(), S_OK);
    (void)Posted(kRecordStatus);
    const float left = 0.25f, right = 0.5f;
    ASSERT_EQ(m_manager->Notify(dsdnotice::kRecordLevelL, &left), S_OK);
    ASSERT_EQ(m_manager->Notify(dsdnotice::kRecordLevelR, &right), S_OK);
    float levels[2] = {};
    int count = 0;
    EXPECT_EQ(m_manager->GetRecordLevels(1, &count, levels), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(levels[0], 0.25f);
    EXPECT_EQ(levels[1], 0.0f);
    EXPECT_EQ(m_manager->Notify(dsdnotice::kRecordedSamples, nullptr), E_FAIL);

    Notify(dsdnotice::kDivision, 99);
    EXPECT_EQ(m_manager->GetLastTrackBoundary(), 99);
    Notify(dsdnotice::kTriggered, 5);
    EXPECT_EQ(Posted(kRecordStatus), (Statuses{{6, 0}, {1, 1041}}));

    Notify(dsdnotice::kRecordedSamples, 44100 * 59);
    EXPECT_EQ(Posted(kRecordTime), (Statuses{{59, 0}}));
    EXPECT_TRUE(m_manager->IsRecording());
    // Past the first minute the disk is checked; too little space ends the take.
    m_freeMB = 100;
    Notify(dsdnotice::kRecordedSamples, 44100 * 61);
    EXPECT_FALSE(m_manager->IsRecording());
    EXPECT_EQ(Posted(kRecordStatus), (Statuses{{1, 512}, {1, 1024}, {3, 1024}}));

    // The maximum time is 6000 s at most: the notice of that second ends the take.
    m_freeMB = 100000;
    ASSERT_EQ(m_manager->StartRecord(), S_OK);
    Notify(dsdnotice::kRecordedSamples, int64_t{44100} * 5999);
    EXPECT_TRUE(m_manager->IsRecording());
    Notify(dsdnotice::kRecordedSamples, int64_t{44100} * 6000);
    EXPECT_FALSE(m_manager->IsRecording());
}

TEST_F(DsdManager, PreRecordArmsStandbyAndAMonitorIsStoppedBeforeATake)
{
    ASSERT_EQ(m_manager->StartMonitor(true), S_OK);
    EXPECT_TRUE(m_manager->IsMonitoring());
    EXPECT_FALSE(m_engine.Logged("SetString 2"));
    ASSERT_EQ(m_manager->StartRecord(), S_OK); // from the running monitor
    EXPECT_TRUE(m_manager->IsRecording());
    EXPECT_EQ(Posted(kRecordStatus), (Statuses{{1, 512}, {1, 1025}}));
    ASSERT_EQ(m_manager->StopRecord(), S_OK);
    (void)Posted(kRecordStatus);

    ASSERT_EQ(m_manager->SetPreRecord(true), S_OK);
    ASSERT_EQ(m_manager->StartMonitor(false), S_OK);
    EXPECT_TRUE(m_manager->IsRecording());
    EXPECT_TRUE(m_engine.Logged("SetInt 15 1"));
    Notify(dsdnotice::kTriggered, 4410);
    EXPECT_EQ(Posted(kRecordStatus), (Statuses{{1, 513}, {1, 1041}}));
}

TEST_F(DsdManager, DriverNameComesFromTheSettingsOrTheDefaultDriver)
{
    // No stored name: the machine's default when it is listed, written back.
    {
        const char* user = std::getenv("QVLD_REGISTRY_USER_DIR");
        const std::string saved = user;
        ::setenv("QVLD_REGISTRY_USER_DIR", std::getenv("QVLD_REGISTRY_MACHINE_DIR"), 1);
        ASSERT_TRUE(Key("Settings\\Driver").WriteString("DefaultDsdDriverName", "Deck B", true));
        ::setenv("QVLD_REGISTRY_USER_DIR", saved.c_str(), 1);
    }
    ASSERT_EQ(m_manager->StartMonitor(true), S_OK);
    EXPECT_TRUE(m_engine.Logged("SetString 10 Deck B"));
    std::string stored;
    ASSERT_TRUE(Key("Settings\\Play Record\\Audio Driver\\DSD").ReadStringHKCU("DriverName", stored));
    EXPECT_EQ(stored, "Deck B");
    ASSERT_EQ(m_manager->StopRecord(), S_OK);

    // A stored empty name is used as it stands, and the start fails; a take that cannot
    // start says so with a take start of failed status (the record controller's end of it).
    ASSERT_TRUE(Key("Settings\\Play Record\\Audio Driver\\DSD").WriteString("DriverName", "", true));
    EXPECT_EQ(m_manager->StartMonitor(true), E_FAIL);
    (void)Posted(kRecordStatus);
    EXPECT_EQ(m_manager->StartRecord(), E_FAIL);
    EXPECT_EQ(Posted(kRecordStatus), (Statuses{{-1, 1025}}));
    EXPECT_FALSE(m_manager->IsRecording());
}

TEST_F(DsdManager, LevelArrangementRunsItsTimeLowersBothLevelsAndEndsOnStop)
{
    LevelsRFSelector rf;
    ASSERT_EQ(m_manager->SetRFSelector(&rf), S_OK);
    ASSERT_EQ(m_manager->StartAutoLevelArrange(), S_OK);
    EXPECT_EQ(m_manager->StartAutoLevelArrange(), E_FAIL); // refused at once, not only once running
    EXPECT_TRUE(m_manager->IsAutoLevelArranging());
    // Wait until the thread has set the start level (0.99) before lowering.
    ASSERT_TRUE(SpinUntil([&] { return rf.levels[1] == 0.99f; }, "the arrangement never set its start level"));
    const float full = 1.0f, half = 0.5f;
    ASSERT_EQ(m_manager->Notify(dsdnotice::kMonitorLevelL, &full), S_OK);
    ASSERT_EQ(m_manager->Notify(dsdnotice::kMonitorLevelR, &half), S_OK);
    EXPECT_FLOAT_EQ(rf.levels[0], 0.99f * 0.97f);
    EXPECT_FLOAT_EQ(rf.levels[1], 0.99f * 0.97f);

    // The first progress notice comes just over 500 ms in, with the whole time.
    // The thread may enter its next timed wait only after this move, with a deadline past
    // it: the clock goes on in small steps until the notice comes.
    m_clock.Advance(501);
    Statuses progress;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((progress = Posted(kArrange)).empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no progress notice of the arrangement came";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_clock.Advance(10);
    }
    EXPECT_EQ(progress.front().first, 30000);
    EXPECT_LE(progress.front().second, 29499);
    EXPECT_EQ(m_manager->StopAutoLevelArrange(), S_OK);
    ASSERT_TRUE(SpinUntil([&] { return !m_manager->IsAutoLevelArranging(); }, "the arrangement never ended on its stop"));
    Statuses closing;
    ASSERT_TRUE(SpinUntil([&] { return !(closing = Posted(kArrange)).empty(); }, "no closing notice of the arrangement came"));
    EXPECT_EQ(closing.back(), (std::pair<intptr_t, intptr_t>{0, 0}));
}

TEST_F(DsdManager, ArrangementSettingsAreCheckedAndAnswerSuccess)
{
    EXPECT_EQ(m_manager->SetAutoLevelArrangeSettings(0, 3, 30), E_FAIL);
    EXPECT_EQ(m_manager->SetAutoLevelArrangeSettings(99, 101, 30), E_FAIL);
    int32_t value = 0;
    EXPECT_FALSE(Key("Settings\\Record\\AutoLevelArrange").ReadBinary("Limit", &value, 4));
    EXPECT_EQ(m_manager->SetAutoLevelArrangeSettings(100, 100, 5), S_OK);
    ASSERT_TRUE(Key("Settings\\Record\\AutoLevelArrange").ReadBinary("Lessen", &value, 4));
    EXPECT_EQ(value, 100);

    // A lessen of 100 takes both levels to 0 at the first full-scale notice.
    LevelsRFSelector rf;
    ASSERT_EQ(m_manager->SetRFSelector(&rf), S_OK);
    ASSERT_EQ(m_manager->StartAutoLevelArrange(), S_OK);
    ASSERT_TRUE(SpinUntil([&] { return rf.levels[0] == 1.0f; }, "the arrangement never set its start level"));
    const float full = 1.0f;
    ASSERT_EQ(m_manager->Notify(dsdnotice::kRecordLevelR, &full), S_OK);
    EXPECT_EQ(rf.levels[0], 0.0f);
    EXPECT_EQ(rf.levels[1], 0.0f);
    EXPECT_EQ(m_manager->StopAutoLevelArrange(), S_OK);
}

TEST_F(DsdManager, FixedAnswersOfTheDsdSide)
{
    int state = -1;
    EXPECT_EQ(m_manager->GetRecordState(&state), S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(m_manager->IsAsioFamilySelected());
    EXPECT_TRUE(m_manager->IsDSD());
    EXPECT_EQ(m_manager->GetRecordChannelCount(), 2);
    double seconds = 0;
    EXPECT_EQ(m_manager->GetRecordPosition(&seconds), E_NOTIMPL);
    EXPECT_EQ(m_manager->SetRecordThreadStartMessage(1), E_NOTIMPL);
    EXPECT_EQ(m_manager->LessenRecordLevel(10), E_NOTIMPL);
    EXPECT_EQ(m_manager->GetDeviceChannelCount(0), 4);
    EXPECT_EQ(m_manager->GetDeviceChannelCount(1), 2);
    platform::Event* event = nullptr;
    EXPECT_EQ(m_manager->GetMonitorEvent(&event), S_OK);
    EXPECT_EQ(event, nullptr);
    EXPECT_TRUE(m_manager->HasDSDCapability());
}

// --- The engine manager over the engine's own units ---

class DsdEngineManager : public testing::Test {
protected:
    void SetUp() override
    {
        platform::audio::AudioDriverList::Instance().AddBackend(m_backend);
        ASSERT_EQ(m_engine.Initialize(), 1);
    }
    void TearDown() override
    {
        (void)m_engine.Uninitialize();
        platform::audio::AudioDriverList::Instance().RemoveBackend(m_backend.get());
    }
    void AddDevice(const std::string& name, bool dsd)
    {
        platform::audio::FakeDeviceConfig config;
        config.dsdCapable = dsd;
        m_backend->Add(std::make_shared<platform::audio::FakeAudioDevice>(name, config));
    }

    ScopedSettings m_settings;
    ScopedTempFolder m_folder;
    // The machine's own ALSA devices stay out of the driver lists.
    platform::audio::testing::AlsaTestConfiguration m_alsa{""};
    std::shared_ptr<platform::audio::FakeAudioBackend> m_backend = std::make_shared<platform::audio::FakeAudioBackend>();
    CBWDSDManagerImpl m_engine;
};

TEST_F(DsdEngineManager, ParametersCheckTheirTextsAndFilesInUse)
{
    EXPECT_EQ(m_engine.SetString(dsdparam::kRecordFile, ""), E_NOTIMPL);
    EXPECT_EQ(m_engine.SetString(dsdparam::kReferenceFile, ""), E_FAIL);
    EXPECT_EQ(m_engine.SetString(dsdparam::kDriverName, ""), E_FAIL);
    EXPECT_EQ(m_engine.StartProcess(), E_FAIL); // no driver name
    ASSERT_EQ(m_engine.SetMode(4, nullptr), S_OK);
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kRangeStart, 10), S_OK);
    // Levels and times set before their flag take effect with it (before the take's files).
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kRecordStartLevel, 0.5), S_OK);
    EXPECT_EQ(m_engine.SetInt(dsdparam::kPreRecord, 1), S_OK);
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kRecordStopLevel, 0.1), S_OK);
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kRecordStopTime, 2), S_OK);
    EXPECT_EQ(m_engine.SetInt(dsdparam::kRecordStopDetection, 1), S_OK);
    ASSERT_EQ(m_engine.SetString(dsdparam::kRecordFile, m_folder / "take.dsf"), S_OK);
    // With the writer's file open, range and element changes are refused.
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kRangeStart, 20), E_FAIL);
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kRangeEnd, 20), E_FAIL);
    EXPECT_EQ(m_engine.SetInt(dsdparam::kStartElement, 1), E_FAIL);
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kElementOffset, 1), E_FAIL);
    EXPECT_EQ(m_engine.SetInt(dsdparam::kLoop, 1), S_OK);
    // Mode 5 without a play list or a sink starts nothing.
    ASSERT_EQ(m_engine.SetString(dsdparam::kDriverName, "Deck"), S_OK);
    EXPECT_EQ(m_engine.StopProcess(), E_FAIL); // the engine never ran: the writer is closed, the stop fails
    ASSERT_EQ(m_engine.SetMode(5, nullptr), S_OK);
    EXPECT_EQ(m_engine.StartProcess(), E_FAIL);
    EXPECT_FALSE(m_engine.IsCallbackThreadRunning());
}

TEST_F(DsdEngineManager, DriverClassificationIsSavedOnceAndEmptiedWithoutDrivers)
{
    AddDevice("Deck DSD", true);
    AddDevice("Deck PCM", false);
    // A stale list value above the new count goes.
    ASSERT_TRUE(Key("Settings\\Play Record\\Audio Driver\\DSD").WriteString("AsioDsdDriverNameB", "old", true));
    EXPECT_TRUE(m_engine.HasDSDCapability());
    std::string name;
    EXPECT_TRUE(Key("Settings\\Play Record\\Audio Driver\\DSD").ReadString("AsioDsdDriverName0", name));
    EXPECT_EQ(name, "Deck DSD");
    EXPECT_TRUE(Key("Settings\\Play Record\\Audio Driver\\ASIO").ReadString("AsioPcmDriverName0", name));
    EXPECT_EQ(name, "Deck PCM");
    EXPECT_FALSE(Key("Settings\\Play Record\\Audio Driver\\DSD").ReadString("AsioDsdDriverNameB", name));
    std::vector<std::string> list;
    EXPECT_EQ(m_engine.LoadDsdDriverNames(&list, 20), 1);

    // Asked once per process: a removed driver does not change the answer.
    platform::audio::AudioDriverList::Instance().RemoveBackend(m_backend.get());
    EXPECT_TRUE(m_engine.HasDSDCapability());

    // A fresh manager with no driver at all deletes both lists.
    CBWDSDManagerImpl fresh;
    ASSERT_EQ(fresh.Initialize(), 1);
    EXPECT_FALSE(fresh.HasDSDCapability());
    EXPECT_EQ(fresh.LoadDsdDriverNames(&list, 20), 0);
    EXPECT_EQ(fresh.LoadPcmDriverNames(&list, 20), 0);
    platform::audio::AudioDriverList::Instance().AddBackend(m_backend);
}

// The process holds one driver at a time, so a driver in use cannot be opened again to
// be asked: a driver the engine holds for DSD answers for itself, and a "no" that rests
// on drivers another engine held (the PCM engine's inputs at start-up) is asked again
// once they are free, not kept for the rest of the run.
TEST_F(DsdEngineManager, ADsdDriverInUseIsFoundAndAnUnaskedOneIsAskedAgain)
{
    AddDevice("Deck DSD", true);
    {
        CBWDSDManagerImpl engine;
        ASSERT_EQ(engine.Initialize(), 1);
        ASSERT_EQ(engine.SetMode(4, nullptr), S_OK); // a DSD take
        ASSERT_EQ(engine.SetString(dsdparam::kDriverName, "Deck DSD"), S_OK);
        ASSERT_EQ(engine.LoadDriver(), S_OK);
        EXPECT_TRUE(engine.HasDSDCapability()) << "the DSD driver in use was not counted";
        (void)engine.UnloadDriver();
    }
    std::vector<std::string> list;
    EXPECT_EQ(m_engine.LoadDsdDriverNames(&list, 20), 1);

    // Nothing saved, and the driver held elsewhere in the process when first asked.
    ASSERT_TRUE(Key("Settings\\Play Record\\Audio Driver\\DSD").DeleteValue("AsioDsdDriverName0"));
    auto held = platform::audio::AudioDriverList::Instance().Acquire("Deck DSD");
    ASSERT_NE(held, nullptr);
    CBWDSDManagerImpl engine;
    ASSERT_EQ(engine.Initialize(), 1);
    EXPECT_FALSE(engine.HasDSDCapability());
    held.reset();
    EXPECT_TRUE(engine.HasDSDCapability()) << "the answer made while the driver was held was kept";
    EXPECT_EQ(m_engine.LoadDsdDriverNames(&list, 20), 1);
}

} // namespace
