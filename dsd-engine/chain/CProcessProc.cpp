/*
 * Builds nine units from a factory and moves each packet through some of them, in an order chosen
 * by mode and by DSD or PCM format. Two plane sets, a and b, carry the signal: a unit reads one
 * and writes the other, so the argument order flips along a chain. The worker loop takes the
 * process lock, runs a packet, advances the position and unlocks before it notifies; StepProcess
 * does one packet on the caller's thread. Initialize must precede StartProcess, and the worker is
 * joined before units are destroyed.
 */
#include "dsd-engine/chain/CProcessProc.h"

#include "dsd-engine/asio/CDSDASIO.h"
#include "dsd-engine/chain/CBehindStage.h"
#include "dsd-engine/chain/IOutputMute.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/convert/CPCMFileIn.h"
#include "dsd-engine/convert/CPCMToDSD.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"
#include "dsd-engine/meter/CDSDGetMeter.h"
#include "dsd-engine/mix/CDSDGainMixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The worker's pauses of 50 us for a caller waiting for the process lock: 2 ms at most.
constexpr int kMaxLockPauses = 40;

// The 16 planes of one run or step, sized from the packet size and mode.
class CPlaneSet {
public:
    // One block holds both sets. For 256 samples in DSD mode a plane is 512 floats, so the block
    // is 2 * 8 * 512 = 8192 floats.
    CPlaneSet(int32_t packetSize, bool dsd)
        : m_storage(2 * kPlaneCount * static_cast<size_t>(PlaneFloats(packetSize, dsd)))
    {
        const size_t floats = static_cast<size_t>(PlaneFloats(packetSize, dsd));
        // The vector starts as zeros, which is already idle PCM; only DSD needs its own idle byte.
        if (dsd)
            std::memset(m_storage.data(), kDsdIdleByte, m_storage.size() * sizeof(float));
        for (int i = 0; i < kPlaneCount; ++i) {
            m_a[i] = m_storage.data() + static_cast<size_t>(i) * floats;
            // The b planes follow the eight a planes: with 512 floats a plane, m_b[0] starts at
            // float 4096.
            m_b[i] = m_storage.data() + static_cast<size_t>(kPlaneCount + i) * floats;
        }
    }
    float** A() noexcept { return m_a; }
    float** B() noexcept { return m_b; }

private:
    // The pointers below point into this block, so it must not be resized after construction.
    std::vector<float> m_storage;
    float* m_a[kPlaneCount] = {};
    float* m_b[kPlaneCount] = {};
};

// Tested from the top down: 15 gives TimeCritical, 2 to 14 Highest, and anything lower, negatives
// included, Normal.
platform::ThreadPriority PriorityHint(int32_t priority) noexcept
{
    if (priority >= 15)
        return platform::ThreadPriority::TimeCritical;
    if (priority >= 2)
        return platform::ThreadPriority::Highest;
    return platform::ThreadPriority::Normal;
}

} // namespace

CProcessProc::CProcessProc() : CProcessProc(CreateDefaultUnitFactory())
{
}

CProcessProc::CProcessProc(std::unique_ptr<IProcessUnitFactory> factory)
    : m_factory(factory ? std::move(factory) : CreateDefaultUnitFactory()),
      m_lock(std::make_unique<CCriticalSectionWrapper>())
{
}

CProcessProc::~CProcessProc()
{
    // A caller that forgot StopProcess must not leave a worker using freed units.
    if (m_worker.Joinable()) {
        m_stopEvent->Set();
        m_worker.Join();
    }
    if (!m_units.empty())
        (void)Uninitialize();
}

bool CProcessProc::Initialize(int32_t packetSize, float fs, bool)
{
    if (m_bRunning)
        return false;
    if (!m_units.empty())
        (void)Uninitialize();
    m_units.clear();
    m_behind.reset();
    // A unit's place in this list is the index that Run and the mode table use, so the units are
    // appended strictly from 0 to 8.
    for (int i = 0; i < kChainUnitCount; ++i)
        m_units.push_back(m_factory->CreateUnit(i));
    for (auto& unit : m_units)
        (void)unit->Initialize(packetSize, fs, true);
    (void)SetFs(fs);
    (void)SetPacketSize(packetSize);
    (void)SetDSDMode(true);
    return SetInitialized(true);
}

bool CProcessProc::Uninitialize()
{
    // The worker uses the units: it is stopped and joined before they go.
    if (m_bRunning)
        (void)StopProcess(0);
    // Packets a stopped run left behind were meant for the units that go now.
    m_behind.reset();
    for (auto& unit : m_units) {
        (void)unit->Uninitialize();
        unit.reset();
    }
    m_units.clear();
    return CProcessUnit::Uninitialize();
}

// Change the size between runs only: ThreadProcess sizes its planes once, from the value it finds
// at its start.
bool CProcessProc::SetPacketSize(int32_t packetSize)
{
    for (auto& unit : m_units)
        (void)unit->SetPacketSize(packetSize);
    return CProcessUnit::SetPacketSize(packetSize);
}

bool CProcessProc::SetFs(float fs)
{
    for (auto& unit : m_units)
        (void)unit->SetFs(fs);
    return CProcessUnit::SetFs(fs);
}

// As with the packet size, this belongs between runs, since a DSD plane takes twice the floats of
// a PCM plane.
bool CProcessProc::SetDSDMode(bool dsd)
{
    for (auto& unit : m_units)
        (void)unit->SetDSDMode(dsd);
    return CProcessUnit::SetDSDMode(dsd);
}

CProcessUnit* CProcessProc::GetProcessUnit(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < m_units.size() ? m_units[static_cast<size_t>(index)].get()
                                                                     : nullptr;
}

const CProcessUnit* CProcessProc::GetProcessUnit(int32_t index) const
{
    return const_cast<CProcessProc*>(this)->GetProcessUnit(index);
}

// This getter and those below are defined here because the dynamic_cast in GetUnit needs the
// complete class, which the header only declares.
CDSDASIO* CProcessProc::GetDSDASIO(int32_t n) const
{
    return GetUnit<CDSDASIO>(n);
}

CDSDGetMeter* CProcessProc::GetDSDGetMeter(int32_t n) const
{
    return GetUnit<CDSDGetMeter>(n);
}

// The default factory makes this class for both index 2 and index 6, so n tells the two readers
// apart by list order.
CDSDFileIn* CProcessProc::GetDSDFileIn(int32_t n) const
{
    return GetUnit<CDSDFileIn>(n);
}

CDSDFileOut* CProcessProc::GetDSDFileOut(int32_t n) const
{
    return GetUnit<CDSDFileOut>(n);
}

CPCMFileIn* CProcessProc::GetPCMFileIn(int32_t n) const
{
    return GetUnit<CPCMFileIn>(n);
}

CDSDGainMixer* CProcessProc::GetDSDGainMixer(int32_t n) const
{
    return GetUnit<CDSDGainMixer>(n);
}

CPCMToDSD* CProcessProc::GetPCMToDSD(int32_t n) const
{
    return GetUnit<CPCMToDSD>(n);
}

CDSDToPCM* CProcessProc::GetDSDToPCM(int32_t n) const
{
    return GetUnit<CDSDToPCM>(n);
}

void CProcessProc::SetAbsSamples(int64_t position) noexcept
{
    m_absSamples.store(position, std::memory_order_relaxed);
    // Without the restart, a jump back from a high position would leave the next notification due
    // far ahead, and none would come until the position caught up.
    m_bNotifyRestart.store(true, std::memory_order_relaxed);
}

// Any negative argument advances by exactly one. The stored value is not wrapped here;
// LoopbackCopy reduces it to the device's channel count.
int32_t CProcessProc::ShiftLoopbackCh(int32_t channel) noexcept
{
    if (channel >= 0)
        m_loopbackCh.store(channel);
    else
        m_loopbackCh.fetch_add(1);
    return m_loopbackCh.load();
}

void CProcessProc::SetNotifyCallback(NotifyCallback callback, void* context) noexcept
{
    m_notify.store(callback);
    m_notifyContext.store(context);
}

int64_t CProcessProc::NotifyStep(float fs) noexcept
{
    const float step = fs / 15.0f;
    // At 44100 the step is 2940 samples. Zero, negative and NaN rates fail the comparison and give
    // 1, so the catch-up loop in ThreadProcess always moves on; the upper bound keeps the cast
    // within int64_t.
    return step >= 1.0f && step < 9.0e18f ? static_cast<int64_t>(step) : 1;
}

// The unit reads x and writes y. The index is not checked, so callers first make sure that the
// list holds all nine units.
void CProcessProc::Run(int index, float** x, float** y, int64_t position)
{
    (void)m_units[static_cast<size_t>(index)]->Process(position, x, y);
}

void CProcessProc::IdleFill(float** planes, int32_t count) const
{
    const size_t bytes = static_cast<size_t>(PlaneFloats(GetPacketSize(), IsDSDMode())) * sizeof(float);
    for (int i = 0; i < std::clamp(count, 0, kPlaneCount); ++i) {
        if (IsDSDMode())
            std::memset(planes[i], kDsdIdleByte, bytes);
        else
            std::fill_n(planes[i], bytes / sizeof(float), 0.0f);
    }
}

void CProcessProc::LoopbackCopy(float** a, float** b) const
{
    const CProcessUnit& device = *m_units[0];
    const int32_t playback = device.GetInCh();
    const int32_t capture = std::min(device.GetOutCh(), kPlaneCount);
    const int32_t offset = m_loopbackCh.load();
    // Brings the offset into 0 to playback - 1, even if the counter has wrapped to a negative:
    // with 4 channels, -1 becomes 3. With 2 playback and 2 capture channels and offset 1, b[0]
    // goes to a[1] and b[1] to a[2].
    const int32_t first = playback < 1 ? 0 : ((offset % playback) + playback) % playback;
    const size_t bytes = static_cast<size_t>(PlaneFloats(GetPacketSize(), IsDSDMode())) * sizeof(float);
    // Targets past the eighth plane lie outside the call's planes and are dropped.
    for (int32_t i = 0; i < capture && first + i < kPlaneCount; ++i)
        std::memcpy(a[first + i], b[i], bytes);
}

bool CProcessProc::Process(int64_t pos, float** a, float** b)
{
    if (m_units.size() != kChainUnitCount)
        return true;
    // The second reader writes from plane 2 of b on, beside the first reader's planes, so that the
    // mixer finds both in b. Only six valid planes remain behind this shifted pointer.
    float** b2 = b + 2;
    const EMode mode = GetProcessMode();
    if (IsDSDMode()) {
        switch (mode) {
        case eModePCMFileToDSDFile: Run(4, a, b, pos); Run(3, b, a, pos); Run(1, b, a, pos); return true;
        // The loopback lands in a, which the device reads as input on the next packet. That works
        // only where the planes outlive the packet, as they do on the worker; StepProcess starts
        // with fresh ones.
        case eModeMonitor: Run(0, a, b, pos); Run(1, b, a, pos); LoopbackCopy(a, b); return true;
        case eModePlayDSDFile: Run(2, a, b, pos); Run(0, b, a, pos); Run(1, b, a, pos); return true;
        case eModeRecordDSDFile: Run(0, a, b, pos); Run(3, b, a, pos); Run(1, b, a, pos); return true;
        case eModePlayMix:
            Run(2, a, b, pos); Run(6, a, b2, pos); Run(5, b, a, pos); Run(0, a, b, pos); Run(1, a, b, pos);
            return true;
        case eModeMixToDSDFile: Run(2, a, b, pos); Run(6, a, b2, pos); Run(5, b, a, pos); Run(3, a, b, pos); return true;
        case eModeDSDFileToPCM: Run(2, a, b, pos); Run(8, b, a, pos); return true;
        case eModeMixToPCM: Run(2, a, b, pos); Run(6, a, b2, pos); Run(5, b, a, pos); Run(8, a, b, pos); return true;
        case eModePCMToDSDFile: Run(7, a, b, pos); Run(3, b, a, pos); return true;
        case eModePCMToASIO: Run(7, a, b, pos); Run(0, b, a, pos); return true;
        case eModePlayPCMFile: Run(4, a, b, pos); Run(0, b, a, pos); Run(1, b, a, pos); return true;
        default: break;
        }
    } else {
        switch (mode) {
        case eModeMonitor: Run(0, a, b, pos); LoopbackCopy(a, b); Run(1, b, a, pos); return true;
        case eModePlayPCMFile: Run(4, a, b, pos); Run(0, b, a, pos); Run(1, b, a, pos); return true;
        default: break;
        }
    }
    // Reached in idle mode and in modes not wired for the current format. The a planes may still
    // hold the previous packet, so they are overwritten before the device reads them.
    IdleFill(a, m_units[0]->GetInCh());
    Run(0, a, b, pos);
    return true;
}

bool CProcessProc::LockProcess() const
{
    // Counted before blocking, so that LockForPacket sees the waiter and holds back the worker's
    // next packet.
    m_lockWaiters.fetch_add(1, std::memory_order_acq_rel);
    m_lock->Lock();
    m_lockWaiters.fetch_sub(1, std::memory_order_acq_rel);
    // The packets handed to the decimation are the worker's too: the lock is had once
    // they are done.
    if (m_behind)
        m_behind->Drain();
    return true;
}

// Adapts the stage's plain function pointer to the member call; the context is the chain passed in
// BehindStage.
void CProcessProc::RunBehind(void* context, int64_t position, float** in, float** out)
{
    static_cast<CProcessProc*>(context)->Run(8, in, out, position);
}

CBehindStage* CProcessProc::BehindStage()
{
    const int64_t floats = PlaneFloats(GetPacketSize(), true);
    if (floats <= 0)
        return nullptr;
    // A stage is built for one plane size. After a change of size the old one is emptied before it
    // is replaced, so none of its packets are lost.
    if (m_behind && m_behind->PlaneFloats() != floats) {
        m_behind->Drain();
        m_behind.reset();
    }
    if (!m_behind)
        m_behind = std::make_unique<CBehindStage>(floats, &CProcessProc::RunBehind, this);
    // On null the caller runs the whole packet itself through Process, decimation included.
    return m_behind->Start() ? m_behind.get() : nullptr;
}

void CProcessProc::ProcessOnWorker(int64_t pos, float** a, float** b)
{
    if (m_units.size() == kChainUnitCount && IsDSDMode() && GetProcessMode() == eModeMixToPCM) {
        if (CBehindStage* stage = BehindStage()) {
            // The mixer writes its two planes straight into the stage's next slot.
            float* const* slot = stage->Acquire();
            // A copy of the pointers, so that redirecting the mixer's first two outputs leaves the
            // worker's own a planes in place for later packets.
            float* mixed[kPlaneCount];
            std::copy_n(a, kPlaneCount, mixed);
            mixed[0] = slot[0];
            mixed[1] = slot[1];
            // The same wiring as eModeMixToPCM in Process, less unit 8, which RunBehind runs
            // later. A change to one must be made in the other.
            Run(2, a, b, pos);
            Run(6, a, b + 2, pos);
            Run(5, b, mixed, pos);
            stage->Publish(pos);
            return;
        }
    }
    // Every other packet follows the ones handed over.
    if (m_behind)
        m_behind->Drain();
    (void)Process(pos, a, b);
}

void CProcessProc::LockForPacket() const
{
    // The worker holds the lock for nearly all its time (a device unit waits for the
    // driver's next block inside its packet), and a mutex lets the thread that just
    // left it take it again at once: whoever waits gets the lock first. The worker
    // pauses rather than yields, as a yield at real-time priority would keep its
    // processor from a waiter of normal priority that runs there. The pause is bounded:
    // callers that keep coming never hold the device's packets back for longer.
    for (int pause = 0; pause < kMaxLockPauses && m_lockWaiters.load(std::memory_order_acquire) > 0; ++pause)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    m_lock->Lock();
}

bool CProcessProc::UnlockProcess() const
{
    m_lock->Unlock();
    return true;
}

bool CProcessProc::IsLocked() const
{
    return m_lock->IsLocked();
}

// Only the first unit that implements IOutputMute is switched; without one the call does nothing.
void CProcessProc::MuteOutput(bool mute)
{
    for (auto& unit : m_units)
        if (auto* output = dynamic_cast<IOutputMute*>(unit.get())) {
            (void)output->Mute(mute);
            return;
        }
}

bool CProcessProc::StartProcess(NotifyCallback callback, void* context, int32_t priority)
{
    if (m_bRunning || !IsInitialized())
        return false;
    MuteOutput(false);
    SetNotifyCallback(callback, context);
    // Created before the thread, because the loop polls the event after its very first packet.
    m_stopEvent = std::make_unique<platform::Event>(platform::EventReset::Auto);
    m_worker = platform::StartThread([this] { ThreadProcess(); }, PriorityHint(priority), "dsd-chain");
    if (!m_worker.Joinable()) {
        m_stopEvent.reset();
        return false;
    }
    m_bRunning = true;
    return true;
}

void CProcessProc::ThreadProcess()
{
    CPlaneSet planes(GetPacketSize(), IsDSDMode());
    int64_t nextNotify = 0;
    for (;;) {
        bool notify = false;
        LockForPacket();
        ProcessOnWorker(GetAbsSamples(), planes.A(), planes.B());
        // Read after the packet but before the position advances, so the schedule restarts at the
        // packet just run and a notification follows at once.
        if (m_bNotifyRestart.exchange(false, std::memory_order_relaxed))
            nextNotify = GetAbsSamples();
        const int64_t abs = GetAbsSamples() + GetPacketSize();
        m_absSamples.store(abs, std::memory_order_relaxed);
        // From 0 at 44100 with 256-sample packets, notifications come at 256, then at 3072 (first
        // past 2940), then at 5888 (first past 5880). The schedule keeps multiples of the step, so
        // packet rounding does not add up.
        if (abs >= nextNotify) {
            while (nextNotify < abs)
                nextNotify += NotifyStep(GetFs());
            notify = true;
        }
        UnlockProcess();
        // Called with the lock released, so the callback may take it. It must not call
        // StopProcess, which would join the very thread it runs on.
        const NotifyCallback callback = GetNotifyCallback();
        if (notify) {
            if (callback)
                callback(GetNotifyCallbackVal());
            std::this_thread::yield();
        }
        if (m_stopEvent->Wait(0)) {
            // The decimation's thread ends with the run; what it has not yet taken
            // waits for the next run (or the next lock).
            m_lock->Lock();
            // The lock was taken directly because LockProcess would drain the stage, and these
            // packets are meant to stay in it.
            if (m_behind)
                m_behind->Stop();
            m_lock->Unlock();
            if (callback)
                callback(GetNotifyCallbackVal());
            return;
        }
    }
}

bool CProcessProc::StepProcess()
{
    CPlaneSet planes(GetPacketSize(), IsDSDMode());
    // Taking the lock this way drains packets left by an earlier run first, so the decimation
    // still sees them in order.
    LockProcess();
    (void)Process(GetAbsSamples(), planes.A(), planes.B());
    m_absSamples.store(GetAbsSamples() + GetPacketSize(), std::memory_order_relaxed);
    UnlockProcess();
    return true;
}

// Must not be called with the process lock held: the worker needs that lock to finish its loop,
// and the join would never return.
bool CProcessProc::StopProcess(int32_t graceMs)
{
    if (!m_bRunning || !IsInitialized())
        return false;
    MuteOutput(true);
    // The worker keeps running during this wait, so the muted device still gets its packets.
    if (graceMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
    m_stopEvent->Set();
    // Always joined: the worker uses the units and the event until it returns.
    m_worker.Join();
    m_stopEvent.reset();
    m_bRunning = false;
    return true;
}
