#pragma once
// CProcessProc: the engine's processing chain. It owns nine units, wires them by the
// selected mode for every packet, and runs packets on its worker thread (reporting
// the position about 15 times per second of signal) or one per StepProcess call.
//
// Design: every packet runs under the process lock; callers hold the same lock
// (LockProcess/UnlockProcess) around every change of mode, position or unit setting,
// and the worker lets them in before its next packet.
// The worker sizes its planes once per run and allocates nothing per packet. The
// notify callback runs on the worker with the lock released. In the mix to PCM mode
// the decimation runs behind the mixer's loop on a second thread (CBehindStage): the
// worker hands each mixed packet over and goes on with the next, so that the two
// take turns on two cores; taking the lock waits until every packet handed over has
// been decimated, so that a caller that holds it sees the chain as one thread leaves it. StopProcess always joins
// the worker before it releases anything the worker uses. Lock order: process lock,
// then any lock inside a unit. Units are made through a factory so that every unit
// class can be replaced (tests wire logging units).

#include "model/helpers/CCriticalSectionWrapper.h"
#include "dsd-engine/chain/CProcessUnit.h"
#include "dsd-engine/chain/IProcessUnitFactory.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <memory>
#include <vector>

class CBehindStage;
class CDSDASIO;
class CDSDFileIn;
class CDSDFileOut;
class CDSDGainMixer;
class CDSDGetMeter;
class CDSDToPCM;
class CPCMFileIn;
class CPCMToDSD;

class CProcessProc : public CProcessUnit {
public:
    enum EMode : int32_t {
        eModeIdle = 0,
        eModePCMFileToDSDFile = 1,
        eModeMonitor = 2,
        eModePlayDSDFile = 3,
        eModeRecordDSDFile = 4,
        eModePlayMix = 5,
        eModeMixToDSDFile = 6,
        eModeDSDFileToPCM = 7,
        eModeMixToPCM = 8,
        eModePCMToDSDFile = 9,
        eModePCMToASIO = 10,
        eModePlayPCMFile = 11,
    };
    using NotifyCallback = void (*)(void* context);

    CProcessProc();
    explicit CProcessProc(std::unique_ptr<IProcessUnitFactory> factory);
    ~CProcessProc() override;
    CProcessProc(const CProcessProc&) = delete;
    CProcessProc& operator=(const CProcessProc&) = delete;

    // Creates and initialises the nine units; the chain and every unit start in DSD
    // mode whatever `dsd` says. Not while a worker runs.
    bool Initialize(int32_t packetSize, float fs, bool dsd) override;
    // Runs the current mode's wiring on one packet. Always true.
    bool Process(int64_t position, float** a, float** b) override;
    // Uninitialises and destroys the units (after StopProcess).
    bool Uninitialize() override;
    // Fan out to every unit, then store in the chain.
    bool SetPacketSize(int32_t packetSize) override;
    bool SetFs(float fs) override;
    bool SetDSDMode(bool dsd) override;

    // Starts the worker. False when running or not initialised. `priority` is a thread
    // priority level (15 and up: time-critical, 2 and up: highest).
    virtual bool StartProcess(NotifyCallback callback, void* context, int32_t priority);
    // Runs one packet on the calling thread with fresh idle planes; no notification.
    virtual bool StepProcess();
    // Mutes the device unit, waits `graceMs`, stops and joins the worker (which makes
    // one last notify call). False when not running or not initialised.
    bool StopProcess(int32_t graceMs);

    // Callers that wait here get the lock before the worker's next packet.
    bool LockProcess() const;
    bool UnlockProcess() const;
    [[nodiscard]] bool IsLocked() const;

    void SetNotifyCallback(NotifyCallback callback, void* context) noexcept;
    void SetProcessMode(EMode mode) noexcept { m_mode.store(mode, std::memory_order_relaxed); }
    [[nodiscard]] EMode GetProcessMode() const noexcept { return m_mode.load(std::memory_order_relaxed); }
    [[nodiscard]] int64_t GetAbsSamples() const noexcept { return m_absSamples.load(std::memory_order_relaxed); }
    // Sets the position of the next packet and restarts the notify schedule.
    void SetAbsSamples(int64_t position) noexcept;
    // A channel of 0 or more becomes the loopback offset; a negative one advances it.
    int32_t ShiftLoopbackCh(int32_t channel) noexcept;
    [[nodiscard]] bool IsRunning() const noexcept { return m_bRunning; }

    // The unit at `index` (0 to 8), or null outside that range or the unit list's life.
    [[nodiscard]] CProcessUnit* GetProcessUnit(int32_t index);
    [[nodiscard]] const CProcessUnit* GetProcessUnit(int32_t index) const;
    // The n-th unit (from 0) of that class or a class derived from it; null when fewer.
    [[nodiscard]] CDSDASIO* GetDSDASIO(int32_t n) const;
    [[nodiscard]] CDSDGetMeter* GetDSDGetMeter(int32_t n) const;
    [[nodiscard]] CDSDFileIn* GetDSDFileIn(int32_t n) const;
    [[nodiscard]] CDSDFileOut* GetDSDFileOut(int32_t n) const;
    [[nodiscard]] CPCMFileIn* GetPCMFileIn(int32_t n) const;
    [[nodiscard]] CDSDGainMixer* GetDSDGainMixer(int32_t n) const;
    [[nodiscard]] CPCMToDSD* GetPCMToDSD(int32_t n) const;
    [[nodiscard]] CDSDToPCM* GetDSDToPCM(int32_t n) const;

    // Packet samples between two notifications at `fs` (at least 1).
    [[nodiscard]] static int64_t NotifyStep(float fs) noexcept;

private:
    template <typename T>
    [[nodiscard]] T* GetUnit(int32_t n) const
    {
        for (const auto& unit : m_units)
            if (auto* typed = dynamic_cast<T*>(unit.get()); typed && n-- == 0)
                return typed;
        return nullptr;
    }
    // The notify callback and its context as SetNotifyCallback or StartProcess stored them.
    [[nodiscard]] NotifyCallback GetNotifyCallback() const noexcept { return m_notify.load(); }
    [[nodiscard]] void* GetNotifyCallbackVal() const noexcept { return m_notifyContext.load(); }
    void ThreadProcess();
    // The worker's packet: Process, but with the last unit of the mix to PCM mode behind
    // the loop where its thread runs.
    void ProcessOnWorker(int64_t position, float** a, float** b);
    // The stage for packets of the current size, started; null where it cannot run.
    CBehindStage* BehindStage();
    static void RunBehind(void* context, int64_t position, float** in, float** out);
    void LockForPacket() const;
    void MuteOutput(bool mute);
    void IdleFill(float** planes, int32_t count) const;
    void LoopbackCopy(float** a, float** b) const;
    void Run(int index, float** x, float** y, int64_t position);

    std::unique_ptr<IProcessUnitFactory> m_factory;
    std::atomic<EMode> m_mode{eModeIdle};
    platform::Thread m_worker;
    std::unique_ptr<platform::Event> m_stopEvent;
    bool m_bRunning = false;
    std::atomic<int64_t> m_absSamples{0};
    std::atomic<NotifyCallback> m_notify{nullptr};
    std::atomic<void*> m_notifyContext{nullptr};
    std::vector<std::unique_ptr<CProcessUnit>> m_units;
    // The decimation behind the loop: made by the worker, kept between runs (with the
    // packets a stopped run left in it), used only under the process lock.
    std::unique_ptr<CBehindStage> m_behind;
    std::unique_ptr<CCriticalSectionWrapper> m_lock;
    // Threads waiting in LockProcess.
    mutable std::atomic<int> m_lockWaiters{0};
    std::atomic<int32_t> m_loopbackCh{0};
    std::atomic<bool> m_bNotifyRestart{true};
};
