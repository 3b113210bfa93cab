/*
 * Tests the processing chain from outside: which units a mode calls and with which plane arrays,
 * how the worker thread notifies, gives way to callers and stops, and what a recording leaves on
 * disk. Stub factories give the chain units that log their calls, and the wiring tests compare
 * that log with a table. The fixture runs single packets on the test's own thread, while the tests
 * that start the worker follow it through callbacks or counters and then stop it. What units and
 * callbacks point to must outlive the run.
 */
#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/chain/IOutputMute.h"
#include "dsd-engine/chain/tests/NoNewThreads.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Where a unit's plane arrays point: "A", "B" or "B+2" of the test's own call.
struct Arrays {
    float** a = nullptr;
    float** b = nullptr;
    std::string Name(float** p) const
    {
        // Compares addresses only, so a unit handed a copy of a pointer array shows as "?" even
        // when the planes in it are the same.
        return p == a ? "A" : p == b ? "B" : p == b + 2 ? "B+2" : "?";
    }
};

// Notes its index and the arrays it got and processes nothing, so the planes hold only what the
// chain itself put there. With a null log it does not touch m_arrays, which may then be null too.
class CLogUnit final : public CProcessUnit, public IOutputMute {
public:
    CLogUnit(int index, std::vector<std::string>* log, const Arrays* arrays)
        : m_index(index), m_log(log), m_arrays(arrays)
    {
    }
    bool Process(int64_t, float** x, float** y) override
    {
        if (m_log) {
            std::string entry = "U";
            entry += std::to_string(m_index);
            entry += '(';
            entry += m_arrays->Name(x);
            entry += ',';
            entry += m_arrays->Name(y);
            entry += ')';
            m_log->push_back(std::move(entry));
        }
        return true;
    }
    bool Mute(bool mute) override
    {
        muted = mute;
        return true;
    }
    // Atomic, so that a Mute on the worker thread and a read by the test cannot race.
    std::atomic<bool> muted{true};

private:
    int m_index;
    std::vector<std::string>* m_log;
    const Arrays* m_arrays;
};

class CLogFactory final : public IProcessUnitFactory {
public:
    CLogFactory(std::vector<std::string>* log, const Arrays* arrays) : m_log(log), m_arrays(arrays) {}
    std::unique_ptr<CProcessUnit> CreateUnit(int index) override
    {
        return std::make_unique<CLogUnit>(index, m_log, m_arrays);
    }

private:
    std::vector<std::string>* m_log;
    const Arrays* m_arrays;
};

// Planes of one call with a sentinel byte everywhere.
struct CallPlanes {
    // Room for 16 planes of two floats a sample, the 8 bytes a DSD sample takes. With a packet of
    // 256 a plane has 2048 bytes and b[0] starts 4096 floats in; PCM uses the first half of a
    // plane.
    explicit CallPlanes(int32_t packet) : storage(16 * static_cast<size_t>(packet) * 2)
    {
        std::memset(storage.data(), 0x11, storage.size() * sizeof(float));
        for (int i = 0; i < 8; ++i) {
            a[i] = storage.data() + static_cast<size_t>(i) * packet * 2;
            b[i] = storage.data() + static_cast<size_t>(8 + i) * packet * 2;
        }
    }
    unsigned char* A(int i) { return reinterpret_cast<unsigned char*>(a[i]); }
    unsigned char* B(int i) { return reinterpret_cast<unsigned char*>(b[i]); }
    std::vector<float> storage;
    float* a[8];
    float* b[8];
};

class CProcessProcTest : public ::testing::Test {
protected:
    CProcessProcTest() : m_chain(std::make_unique<CLogFactory>(&m_log, &m_arrays)) {}
    void SetUp() override { ASSERT_TRUE(m_chain.Initialize(256, 44100.0f, true)); }
    void TearDown() override
    {
        (void)m_chain.StopProcess(0);
        (void)m_chain.Uninitialize();
    }

    // Runs one packet in the given mode and returns the units' entries joined with spaces. The log
    // and the array names are renewed before Process, since the units reach both through pointers
    // during the call.
    std::string RunMode(int32_t mode, CallPlanes& planes)
    {
        m_log.clear();
        m_arrays = {planes.a, planes.b};
        m_chain.SetProcessMode(static_cast<CProcessProc::EMode>(mode));
        EXPECT_TRUE(m_chain.Process(0, planes.a, planes.b));
        std::string s;
        for (const auto& e : m_log)
            s += (s.empty() ? "" : " ") + e;
        return s;
    }
    // Relies on SetUp having initialised the chain: before Initialize the lookup gives null.
    CProcessUnit& Device() { return *m_chain.GetProcessUnit(0); }

    // The units keep pointers to m_log and m_arrays, so both are declared before m_chain and are
    // destroyed after it.
    std::vector<std::string> m_log;
    Arrays m_arrays;
    CProcessProc m_chain;
};

struct WiringCase {
    // Kept as a plain number so that the table can also hold values such as -1.
    int32_t mode;
    bool dsd;
    const char* steps;
};

// A unit reads its first array and writes its second. In mode 5, U2 fills B and U6 fills B+2,
// which puts the two sources side by side for U5; U5 mixes them into A, and U0 and U1 both take A
// from there.
TEST_F(CProcessProcTest, EachModeCallsItsUnitsInOrderWithTheirPlaneArrays)
{
    const WiringCase cases[] = {
        {1, true, "U4(A,B) U3(B,A) U1(B,A)"},
        {2, true, "U0(A,B) U1(B,A)"},
        {3, true, "U2(A,B) U0(B,A) U1(B,A)"},
        {4, true, "U0(A,B) U3(B,A) U1(B,A)"},
        {5, true, "U2(A,B) U6(A,B+2) U5(B,A) U0(A,B) U1(A,B)"},
        {6, true, "U2(A,B) U6(A,B+2) U5(B,A) U3(A,B)"},
        {7, true, "U2(A,B) U8(B,A)"},
        {8, true, "U2(A,B) U6(A,B+2) U5(B,A) U8(A,B)"},
        {9, true, "U7(A,B) U3(B,A)"},
        {10, true, "U7(A,B) U0(B,A)"},
        {11, true, "U4(A,B) U0(B,A) U1(B,A)"},
        {0, true, "U0(A,B)"},
        {12, true, "U0(A,B)"},
        {-1, true, "U0(A,B)"},
        {2, false, "U0(A,B) U1(B,A)"},
        {11, false, "U4(A,B) U0(B,A) U1(B,A)"},
        {1, false, "U0(A,B)"},
        {3, false, "U0(A,B)"},
        {10, false, "U0(A,B)"},
    };
    CallPlanes planes(256);
    for (const auto& c : cases) {
        // With DSD mode off, modes 2 and 11 keep their wiring, while 1, 3 and 10 fall back to the
        // lone device call that modes 0, 12 and -1 get.
        ASSERT_TRUE(m_chain.SetDSDMode(c.dsd));
        EXPECT_EQ(RunMode(c.mode, planes), c.steps) << "mode " << c.mode << " dsd " << c.dsd;
    }
}

TEST_F(CProcessProcTest, UnwiredModesFeedTheDeviceIdleSignal)
{
    // The device's input channel count decides how many planes get the idle signal: 2 fills A0 and
    // A1 and leaves A2 at the sentinel.
    Device().SetInCh(2);
    CallPlanes planes(256);
    RunMode(0, planes);
    for (int i = 0; i < 256 * 8; ++i) {
        ASSERT_EQ(planes.A(0)[i], 0x69);
        ASSERT_EQ(planes.A(1)[i], 0x69);
    }
    EXPECT_EQ(planes.A(2)[0], 0x11);

    ASSERT_TRUE(m_chain.SetDSDMode(false));
    // The planes still hold the DSD run's bytes. PCM silence zeroes 256 floats, 1024 bytes, so
    // byte 1024 must still be 0x69.
    RunMode(5, planes);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(planes.a[1][i], 0.0f);
    EXPECT_EQ(planes.A(1)[256 * 4], 0x69) << "a PCM plane is half the size";

    Device().SetInCh(0);
    // Fresh planes are needed, because A0 of the earlier ones no longer holds the sentinel.
    CallPlanes untouched(256);
    RunMode(0, untouched);
    EXPECT_EQ(untouched.A(0)[0], 0x11);
}

struct LoopbackCase {
    // Named from the user's side: playback is set as the device unit's input channels, capture as
    // its output channels.
    int32_t offset, playback, capture;
    int firstTarget; // -1: nothing copied
};

// Captured plane i goes to playback plane first + i, where first is the offset modulo the playback
// count. 3 % 2 = 1 sends B0 to A1 and B1 to A2; 7 % 8 = 7 sends B0 to A7, and B1 would need a
// plane 8.
TEST_F(CProcessProcTest, MonitorLoopsCapturedPlanesOntoPlaybackFromTheOffset)
{
    const LoopbackCase cases[] = {
        {3, 2, 2, 1},  // offset taken modulo the playback channels
        {0, 0, 2, 0},  // no playback channels: first target 0
        {7, 8, 2, 7},  // the target past plane 7 is dropped
    };
    for (const auto& c : cases) {
        Device().SetInCh(c.playback);
        Device().SetOutCh(c.capture);
        (void)m_chain.ShiftLoopbackCh(c.offset);
        CallPlanes planes(256);
        for (int i = 0; i < c.capture; ++i)
            std::memset(planes.B(i), 0xA0 + i, 256 * 8);
        RunMode(CProcessProc::eModeMonitor, planes);
        for (int t = 0; t < 8; ++t) {
            // The captured plane due on target t: with first target 1, t = 2 gives plane 1 and
            // 0xA1, while t = 0 gives -1 and must keep the sentinel.
            const int i = t - c.firstTarget;
            const unsigned char expected = (i >= 0 && i < c.capture) ? static_cast<unsigned char>(0xA0 + i) : 0x11;
            EXPECT_EQ(planes.A(t)[0], expected) << "offset " << c.offset << " plane " << t;
            EXPECT_EQ(planes.A(t)[256 * 8 - 1], expected);
        }
    }
}

TEST_F(CProcessProcTest, ShiftLoopbackChannelAdvancesOrSets)
{
    // -1 moves the offset on by one and returns the new value, while 5 replaces it.
    EXPECT_EQ(m_chain.ShiftLoopbackCh(-1), 1);
    EXPECT_EQ(m_chain.ShiftLoopbackCh(-1), 2);
    EXPECT_EQ(m_chain.ShiftLoopbackCh(5), 5);
}

// Without a factory the chain makes its own nine units, 0 to 8, and lookups give null until
// Initialize. Indexes outside that range and a third file reader give null as well.
TEST(CProcessProc, DefaultUnitsAreReachedByIndexAndClass)
{
    CProcessProc chain;
    EXPECT_EQ(chain.GetProcessUnit(0), nullptr);
    ASSERT_TRUE(chain.Initialize(256, 44100.0f, false));
    EXPECT_EQ(chain.GetDSDFileIn(0), chain.GetProcessUnit(2));
    EXPECT_EQ(chain.GetDSDFileIn(1), chain.GetProcessUnit(6));
    EXPECT_EQ(chain.GetDSDFileIn(2), nullptr);
    EXPECT_EQ(chain.GetDSDFileOut(0), chain.GetProcessUnit(3));
    EXPECT_EQ(chain.GetProcessUnit(9), nullptr);
    EXPECT_EQ(chain.GetProcessUnit(-1), nullptr);
    EXPECT_TRUE(chain.IsDSDMode());
    // A new packet size has to reach all nine units and leave them initialised, or a unit would
    // work on a different length from the chain's.
    ASSERT_TRUE(chain.SetPacketSize(512));
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(chain.GetProcessUnit(i)->IsDSDMode()) << i;
        EXPECT_TRUE(chain.GetProcessUnit(i)->IsInitialized()) << i;
        EXPECT_EQ(chain.GetProcessUnit(i)->GetPacketSize(), 512) << i;
    }
    EXPECT_EQ(chain.GetPacketSize(), 512);
    const int64_t before = chain.GetAbsSamples();
    EXPECT_TRUE(chain.StepProcess());
    EXPECT_EQ(chain.GetAbsSamples(), before + 512);
    EXPECT_TRUE(chain.Uninitialize());
    EXPECT_FALSE(chain.IsInitialized());
}

// Records the position at each notification until `limit` are in.
struct NotifyLog {
    CProcessProc* chain = nullptr;
    size_t limit = 0;
    int64_t restartAt = -1; // SetAbsSamples with this after the first notification
    std::mutex mutex;
    std::vector<int64_t> positions;
    // A promise can give its future and be fulfilled only once, so each run needs a NotifyLog of
    // its own.
    std::promise<void> full;
    // From here on calls are counted and no longer recorded, so the positions stay as they were.
    std::atomic<bool> stopping{false};
    std::atomic<int> callsWhileStopping{0};
    std::thread::id thread;

    static void Callback(void* context)
    {
        auto* self = static_cast<NotifyLog*>(context);
        if (self->stopping) {
            self->callsWhileStopping++;
            self->thread = std::this_thread::get_id();
            return;
        }
        std::lock_guard lock(self->mutex);
        // Notifications go on until the test stops the chain; without this the list would grow
        // past the limit by an amount that depends on timing.
        if (self->positions.size() >= self->limit)
            return;
        // The position has already moved past the packet when the callback runs, so a start at 0
        // gives 256 first.
        self->positions.push_back(self->chain->GetAbsSamples());
        if (self->positions.size() == 1 && self->restartAt >= 0) {
            self->chain->LockProcess();
            self->chain->SetAbsSamples(self->restartAt);
            self->chain->UnlockProcess();
        }
        if (self->positions.size() == self->limit)
            self->full.set_value();
    }
};

// Runs the chain from position 0 until the log is full, then stops it and checks the stop: a
// notification came during it, on a thread other than the caller's, and the lock was left free.
void RunUntilNotified(CProcessProc& chain, NotifyLog& log)
{
    // Set before the start, because the callback uses it from its first call.
    log.chain = &chain;
    chain.LockProcess();
    chain.SetAbsSamples(0);
    chain.UnlockProcess();
    auto done = log.full.get_future();
    ASSERT_TRUE(chain.StartProcess(&NotifyLog::Callback, &log, 0));
    EXPECT_FALSE(chain.StartProcess(&NotifyLog::Callback, &log, 0));
    // The time limit only keeps a stuck worker from hanging the test; otherwise the wait ends when
    // the promise is fulfilled.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the chain never gave its " << log.limit << " notifications";
    log.stopping = true;
    ASSERT_TRUE(chain.StopProcess(0));
    EXPECT_GE(log.callsWhileStopping.load(), 1);
    EXPECT_NE(log.thread, std::this_thread::get_id());
    EXPECT_FALSE(chain.IsLocked());
}

TEST(CProcessProcWorker, NotifiesAboutFifteenTimesPerSecondOnTheSchedule)
{
    CProcessProc chain(std::make_unique<CLogFactory>(nullptr, nullptr));
    EXPECT_FALSE(chain.StartProcess(nullptr, nullptr, 0)) << "not initialised";
    ASSERT_TRUE(chain.Initialize(256, 44100.0f, true));
    NotifyLog log;
    // Enough to pass 188160, which is both 64 * 2940 and 735 * 256: the first place after 0 where
    // a packet end meets a notify position.
    log.limit = 70;
    RunUntilNotified(chain, log);
    ASSERT_EQ(log.positions.size(), 70u);
    // The step is 44100 / 15 = 2940, and the first packet to reach a multiple of it notifies at
    // its end: 2940 gives 3072, 5880 gives 5888, 8820 gives 8960, 11760 gives 11776. The leading
    // 256 comes from the packet that starts at 0.
    EXPECT_EQ(std::vector<int64_t>(log.positions.begin(), log.positions.begin() + 5),
              (std::vector<int64_t>{256, 3072, 5888, 8960, 11776}));
    // A packet ending exactly on a notify position notifies, and so does the next.
    const auto hit = std::find(log.positions.begin(), log.positions.end(), 188160);
    ASSERT_NE(hit, log.positions.end());
    EXPECT_EQ(*(hit + 1), 188416);
    EXPECT_EQ(*(hit - 1), 185344);

    auto* device = dynamic_cast<CLogUnit*>(chain.GetProcessUnit(0));
    EXPECT_TRUE(device->muted) << "stopping mutes the device";
    // A stopped chain starts again and carries on from its position.
    NotifyLog again;
    again.limit = 2;
    // After a jump the next packet notifies at once, at 1000000 + 256, although no multiple of
    // 2940 lies in it.
    again.restartAt = 1000000;
    RunUntilNotified(chain, again);
    EXPECT_EQ(again.positions, (std::vector<int64_t>{256, 1000256}));
    (void)chain.Uninitialize();
}

// A device unit that waits for its driver's next block inside every packet, as one at
// a real device's pace does; the other units do nothing.
class CPacedFactory final : public IProcessUnitFactory {
public:
    class CPacedDevice final : public CProcessUnit, public IOutputMute {
    public:
        bool Process(int64_t, float**, float**) override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        }
        bool Mute(bool) override { return true; }
    };
    std::unique_ptr<CProcessUnit> CreateUnit(int index) override
    {
        if (index == 0)
            return std::make_unique<CPacedDevice>();
        return std::make_unique<CLogUnit>(index, nullptr, nullptr);
    }
};

TEST(CProcessProcWorker, ACallerWaitingForTheLockGetsItBeforeTheNextPacketButOne)
{
    CProcessProc chain(std::make_unique<CPacedFactory>());
    ASSERT_TRUE(chain.Initialize(256, 44100.0f, true));
    ASSERT_TRUE(chain.StartProcess(nullptr, nullptr, 0));
    // The packet under way ends, and at most the one the worker was already entering.
    // A round whose caller was itself held off the processor may see more; without the
    // waiter's turn every round waits for seconds.
    int prompt = 0;
    std::vector<int64_t> waits;
    for (int round = 0; round < 20; ++round) {
        const int64_t before = chain.GetAbsSamples();
        chain.LockProcess();
        // Packets that got in while this thread waited: a position that went from 2560 to 3072
        // gives 2.
        const int64_t waited = (chain.GetAbsSamples() - before) / 256;
        chain.UnlockProcess();
        waits.push_back(waited);
        if (waited <= 2)
            ++prompt;
        // Gives the worker time to be inside a packet again, so that the next round has to wait
        // for the lock too.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(prompt, 10) << "packets waited per round: " << ::testing::PrintToString(waits);
    ASSERT_TRUE(chain.StopProcess(0));
    (void)chain.Uninitialize();
}

// Units that note the thread each call of the mixer (5) and of the decimation (8) ran on.
class CThreadLogFactory final : public IProcessUnitFactory {
public:
    struct Calls {
        std::mutex mutex;
        std::vector<std::thread::id> mixer;
        std::vector<std::thread::id> decimation;
        // Takes the mutex itself, so a caller must not hold it already: std::mutex is not
        // recursive.
        size_t Decimated()
        {
            const std::lock_guard<std::mutex> lock(mutex);
            return decimation.size();
        }
    };
    class CUnit final : public CProcessUnit, public IOutputMute {
    public:
        CUnit(int index, Calls* calls) : m_index(index), m_calls(calls) {}
        bool Process(int64_t, float**, float**) override
        {
            if (m_index == 5 || m_index == 8) {
                const std::lock_guard<std::mutex> lock(m_calls->mutex);
                (m_index == 5 ? m_calls->mixer : m_calls->decimation).push_back(std::this_thread::get_id());
            }
            return true;
        }
        bool Mute(bool) override { return true; }

    private:
        int m_index;
        Calls* m_calls;
    };
    explicit CThreadLogFactory(Calls* calls) : m_calls(calls) {}
    std::unique_ptr<CProcessUnit> CreateUnit(int index) override { return std::make_unique<CUnit>(index, m_calls); }

private:
    Calls* m_calls;
};

TEST(CProcessProcWorker, AMixToPcmRunWhoseDecimationGetsNoThreadRunsItOnTheWorker)
{
    // Declared before the chain, whose units hold a pointer to it, so that it outlives them.
    CThreadLogFactory::Calls calls;
    CProcessProc chain(std::make_unique<CThreadLogFactory>(&calls));
    ASSERT_TRUE(chain.Initialize(256, 44100.0f, true));
    chain.SetProcessMode(CProcessProc::eModeMixToPCM);
    // The worker is had, then held at its first packet until no thread can be started.
    chain.LockProcess();
    ASSERT_TRUE(chain.StartProcess(nullptr, nullptr, 0));
    {
        // Lives until after StopProcess, so a thread asked for at any point of the run is refused.
        // Its destructor puts the default stack size back for later tests.
        const NoNewThreads limit;
        chain.UnlockProcess();
        // Checked after the unlock, so that a failing assert does not leave the chain locked.
        ASSERT_TRUE(limit.Holds());
        constexpr size_t kPackets = 40;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (calls.Decimated() < kPackets && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(chain.StopProcess(0));
        ASSERT_GE(calls.Decimated(), kPackets) << "the worker decimated too few packets in a minute";
    }
    const std::lock_guard<std::mutex> lock(calls.mutex);
    ASSERT_FALSE(calls.mixer.empty());
    const std::thread::id worker = calls.mixer.front();
    EXPECT_NE(worker, std::this_thread::get_id());
    // Compared after the stop, since during a run a packet may be mixed and not yet decimated.
    EXPECT_EQ(calls.mixer.size(), calls.decimation.size()) << "every mixed packet was decimated";
    for (size_t i = 0; i < calls.decimation.size(); ++i)
        ASSERT_EQ(calls.decimation[i], worker) << "packet " << i << " was decimated off the worker";
    (void)chain.Uninitialize();
}

TEST(CProcessProcWorker, StopWithoutRunAndStepProcessDoNotNotify)
{
    CProcessProc chain(std::make_unique<CLogFactory>(nullptr, nullptr));
    EXPECT_FALSE(chain.StopProcess(500)) << "not initialised";
    ASSERT_TRUE(chain.Initialize(256, 44100.0f, true));
    EXPECT_FALSE(chain.StopProcess(500)) << "not running";
    NotifyLog log;
    chain.SetNotifyCallback(&NotifyLog::Callback, &log);
    log.chain = &chain;
    log.limit = 10;
    // Twenty packets are 5120 samples, past the notify position at 2940, so a worker run would
    // have notified by now.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(chain.StepProcess());
    EXPECT_EQ(chain.GetAbsSamples(), 20 * 256);
    EXPECT_TRUE(log.positions.empty());
    (void)chain.Uninitialize();
}

TEST(CProcessProcWorker, NotifyStepIsAFifteenthOfTheRateAndNeverZero)
{
    EXPECT_EQ(CProcessProc::NotifyStep(44100.0f), 2940);
    EXPECT_EQ(CProcessProc::NotifyStep(48000.0f), 3200);
    // 10 / 15 is less than one sample, so the step is raised to 1; zero and negative rates end at
    // the same floor.
    EXPECT_EQ(CProcessProc::NotifyStep(10.0f), 1);
    EXPECT_EQ(CProcessProc::NotifyStep(0.0f), 1);
    EXPECT_EQ(CProcessProc::NotifyStep(-5.0f), 1);
}

// Tells the waiting test once the writer's run has ended.
struct RunEnd {
    CProcessProc* chain = nullptr;
    std::atomic<bool> told{false};
    std::promise<void> ended;
    static void Callback(void* context)
    {
        auto* self = static_cast<RunEnd*>(context);
        self->chain->LockProcess();
        const bool done = self->chain->GetDSDFileOut(0)->GetStatusFileAccess() == eStatusOpened;
        self->chain->UnlockProcess();
        // Later notifications find the writer opened as well; exchange lets only the first one
        // fulfil the promise, as a second set_value throws.
        if (done && !self->told.exchange(true))
            self->ended.set_value();
    }
};

TEST(CProcessProcWorker, RecordsThroughTheRealWriterWhileConfiguredUnderTheLock)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    const auto dir = std::filesystem::path(root ? root : "/tmp") / "dsd-chain-record";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "take.dsf").string();

    CProcessProc chain;
    ASSERT_TRUE(chain.Initialize(256, 44100.0f, true));
    CDSDFileOut* writer = chain.GetDSDFileOut(0);
    chain.LockProcess();
    ASSERT_TRUE(writer->OpenFile(path.c_str()));
    // 2560 samples are 10 packets, or 20480 bytes per channel: exactly five DSF blocks of 4096, so
    // no block needs padding.
    ASSERT_TRUE(writer->Start(-1, 0, 2560));
    chain.SetProcessMode(CProcessProc::eModeRecordDSDFile);
    chain.SetAbsSamples(0);
    chain.UnlockProcess();

    RunEnd end;
    end.chain = &chain;
    auto ended = end.ended.get_future();
    ASSERT_TRUE(chain.StartProcess(&RunEnd::Callback, &end, 0));
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the writer never fell back to opened";
    ASSERT_TRUE(chain.StopProcess(0));
    // Closed before the file is read back, so that the header and the last blocks are complete.
    ASSERT_TRUE(writer->CloseFile());
    ASSERT_TRUE(chain.Uninitialize());

    // The device placeholder records nothing, so the idle planes reach the file.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), {});
    // A DSF header takes 28 + 52 + 12 = 92 bytes; five blocks of 4096 for two channels follow,
    // 41052 bytes in all.
    ASSERT_EQ(f.size(), 92u + 5 * 8192);
    // The header's little-endian count of one-bit samples per channel: 163840, which fits in the
    // three bytes read.
    EXPECT_EQ(f[64] | f[65] << 8 | f[66] << 16, 2560 * 64);
    EXPECT_EQ(f[92], 0x69);
    // Index 41051, the last byte of the file: the end of the second channel's fifth block.
    EXPECT_EQ(f[92 + 4 * 8192 + 4096 + 4095], 0x69);
    std::filesystem::remove_all(dir);
}

} // namespace
