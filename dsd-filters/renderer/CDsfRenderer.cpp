/*
 * Plays a DSD file through one engine that the renderers of the process share, and lets the host
 * run, pause, stop, seek and set the volume. The first renderer builds the engine and the last to
 * go tears it down; a run from Stopped makes the renderer its owner until the stop. The playing
 * position is a stored offset plus the engine's own count, which restarts at each run. Run, Pause
 * and Stop hold m_lock around their Step methods, while the engine's callback takes no lock and
 * hands the end of stream to a notifier thread.
 */
#include "dsd-filters/renderer/CDsfRenderer.h"

#include "dsd-engine/asio/CDSDASIO.h"
#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-filters/renderer/CRendererPowerWatch.h"
#include "dsd-filters/renderer/CRendererVolumeMixer.h"
#include "platform/audio/AudioDriverList.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <tuple>
#include <utility>

namespace dsdfilters {
namespace {

constexpr int32_t kPacket = 256;
constexpr float kPacketRate = 44100.0f;
constexpr int64_t kUnitsPerSecond = 10'000'000;
constexpr int32_t kGraceMs = 300;

// The engine and what goes with it, shared by every renderer of the process.
struct SEngineShare {
    std::mutex lock; // the engine lock
    int references = 0;
    std::unique_ptr<CProcessProc> engine;
    std::unique_ptr<CRendererVolumeMixer> volume;
    std::unique_ptr<CRendererPowerWatch> power;
    std::atomic<CDsfRenderer*> owner{nullptr};   // has the engine from a run until its stop
    std::atomic<CDsfRenderer*> playing{nullptr}; // target of the power events
    std::mutex powerCall;                        // held while a power event runs in a renderer
};

SEngineShare& Share()
{
    static SEngineShare* share = new SEngineShare; // lives as long as the process
    return *share;
}

void PowerEvent(bool sleeping)
{
    SEngineShare& share = Share();
    // Held for the whole call, so the destructor can wait for a running event by taking the same
    // mutex. An event takes powerCall before m_lock, hence no code may ask for powerCall while it
    // holds m_lock.
    std::lock_guard call(share.powerCall);
    if (CDsfRenderer* renderer = share.playing.load()) {
        if (sleeping)
            renderer->OnSuspend();
        else
            renderer->OnResume();
    }
}

// The shared engine and volume controller, which live until the caller's ReleaseEngine.
std::pair<CProcessProc*, CRendererVolumeMixer*> AcquireEngine()
{
    SEngineShare& share = Share();
    std::lock_guard lock(share.lock);
    ++share.references;
    if (!share.engine) {
        share.engine = std::make_unique<CProcessProc>();
        share.volume = std::make_unique<CRendererVolumeMixer>(platform::audio::MakeAlsaMixerSystem(), MixerName());
        (void)share.engine->Initialize(kPacket, kPacketRate, true);
        share.power = std::make_unique<CRendererPowerWatch>(PowerEvent);
    }
    return {share.engine.get(), share.volume.get()};
}

void ReleaseEngine()
{
    SEngineShare& share = Share();
    std::unique_ptr<CProcessProc> engine;
    std::unique_ptr<CRendererVolumeMixer> volume;
    std::unique_ptr<CRendererPowerWatch> power;
    {
        std::lock_guard lock(share.lock);
        if (--share.references > 0)
            return;
        engine = std::move(share.engine);
        volume = std::move(share.volume);
        power = std::move(share.power);
    }
    // Outside the lock: the watchers' threads are joined here.
    power.reset();
    // The power watch is gone by now, so no event can reach a renderer while mixer and engine are
    // taken down.
    if (volume)
        volume->Shutdown();
    volume.reset();
    if (engine)
        (void)engine->Uninitialize();
}

CRendererVolumeMixer* Volume()
{
    SEngineShare& share = Share();
    std::lock_guard lock(share.lock);
    return share.volume.get();
}

// Converts hundredths of a decibel to an amplitude factor, 10^(dB / 20): 0 gives 1, -600 gives
// about 0.5 and -10000 gives 0.00001.
double Factor(int32_t volume) { return std::pow(10.0, volume * 0.01 * 0.05); }

// 100-ns units from packet frames and back, truncated as the seeking interface expects.
int64_t TimeOf(int64_t frames) { return frames * kUnitsPerSecond / 44100; }
// Both directions truncate, so a round trip can lose a frame: frame 1 is time 226, and 226
// converts back to frame 0.
int64_t FramesOf(int64_t time) { return time * 44100 / kUnitsPerSecond; }

} // namespace

CDsfRenderer::CDsfRenderer(IDsfRendererHost& host) : m_host(host)
{
    std::tie(m_engine, m_mixer) = AcquireEngine();
    m_notifier = std::thread([this] { NotifierLoop(); });
}

CDsfRenderer::~CDsfRenderer()
{
    {
        std::lock_guard lock(m_lock);
        (void)StopStep();
    }
    SEngineShare& share = Share();
    CDsfRenderer* self = this;
    share.playing.compare_exchange_strong(self, nullptr);
    { std::lock_guard call(share.powerCall); } // a power event in this renderer has ended
    // Bit 2 ends the notifier thread, and the join keeps it from using members that are about to
    // go. The engine is released last, since the stop above needs it.
    m_wake.fetch_or(2);
    m_wake.notify_all();
    m_notifier.join();
    ReleaseEngine();
}

CRendererVolumeMixer* CDsfRenderer::SharedVolumeMixer() { return Volume(); }

void CDsfRenderer::NotifierLoop()
{
    for (;;) {
        m_wake.wait(0);
        // Taking all bits at once leaves a bit set during the host call for the next round. The
        // end of stream is handled before the exit bit, so one posted just before destruction is
        // still delivered.
        const uint32_t wake = m_wake.exchange(0);
        if (wake & 1)
            m_host.EndOfStream();
        if (wake & 2)
            return;
    }
}

void CDsfRenderer::EngineNotify(void* context) noexcept
{
    auto* self = static_cast<CDsfRenderer*>(context);
    if (self == nullptr || self->m_engine == nullptr)
        return;
    const int64_t position = self->m_engine->GetAbsSamples();
    // Position and offset are packet frames of 64 samples. A file of 65536 samples ends at frame
    // 1024, so with an offset of 256 the end is reached at engine position 768. The exchange lets
    // one callback per run post it.
    if ((position + self->m_offset.load(std::memory_order_relaxed)) * 64 >= self->m_sampleCount.load(std::memory_order_relaxed) &&
        !self->m_endPosted.exchange(true)) {
        self->m_wake.fetch_or(1);
        self->m_wake.notify_one();
    }
    const int64_t last = self->m_lastEngine.exchange(position, std::memory_order_relaxed);
    if (position > last)
        self->m_streamTime.fetch_add(TimeOf(position - last), std::memory_order_release);
}

bool CDsfRenderer::FetchFileName()
{
    if (m_nameFetched)
        return true;
    std::optional<std::string> name = m_host.UpstreamFileName();
    if (!name || name->empty()) {
        m_duration = 0;
        return false;
    }
    m_fileName = std::move(*name);
    m_nameFetched = true;
    return true;
}

bool CDsfRenderer::SelectDriver()
{
    (void)m_engine->SetDSDMode(true);
    (void)m_engine->SetFs(kPacketRate);
    const std::optional<std::string> name = AsioDriverName();
    if (!name)
        return false;
    CDSDASIO* device = m_engine->GetDSDASIO(0);
    if (device == nullptr)
        return false;
    return device->IsLoadDriver() || device->LoadDriver(*name);
}

HRESULT CDsfRenderer::Run()
{
    std::lock_guard lock(m_lock);
    if (std::optional<SNotice> notice = FirstRunNotice())
        m_host.ShowNotice(*notice);
    const HRESULT hr = RunStep();
    if (FAILED(hr)) {
        if (std::optional<SNotice> notice = FailureNotice(static_cast<uint32_t>(std::time(nullptr))))
            m_host.ShowNotice(*notice);
    }
    return hr;
}

HRESULT CDsfRenderer::RunStep()
{
    if (m_state == ERunState::Running)
        return S_OK;
    (void)FetchFileName();
    if (m_engine == nullptr)
        return E_FAIL;
    SEngineShare& share = Share();
    // A run from Paused normally finds the file open and the driver loaded and just restarts the
    // processing. A run from Stopped has to get the owner slot, the file and the driver first, in
    // this order.
    const bool fromStopped = m_state == ERunState::Stopped;
    if (fromStopped) {
        // Take the engine before anything changes; another player of the driver in this
        // process (its lease is out while this engine has no driver) is busy too.
        CDsfRenderer* none = nullptr;
        // A failed exchange puts the current owner into none, so the second test lets a renderer
        // through that already holds the engine.
        if (!share.owner.compare_exchange_strong(none, this) && none != this)
            return kRendererBusy;
        CDSDASIO* device = m_engine->GetDSDASIO(0);
        if (device != nullptr && !device->IsLoadDriver() && platform::audio::AudioDriverList::Instance().IsLeased()) {
            share.owner.store(nullptr);
            return kRendererBusy;
        }
    }
    // From Stopped a failure leaves the engine as it was found.
    const auto fail = [&](HRESULT hr) {
        if (fromStopped) {
            if (m_fileOpen)
                (void)m_engine->GetDSDFileIn(0)->CloseFile();
            m_fileOpen = false;
            if (CDSDASIO* device = m_engine->GetDSDASIO(0); device != nullptr && device->IsLoadDriver())
                (void)device->UnloadDriver();
            share.owner.store(nullptr);
        }
        return hr;
    };
    CDSDFileIn* reader = m_engine->GetDSDFileIn(0);
    if (reader == nullptr)
        return fail(E_FAIL);
    if (!m_fileOpen) {
        m_engine->SetProcessMode(CProcessProc::eModePlayDSDFile);
        if (!m_nameFetched || !reader->OpenFile(m_fileName.c_str(), 512, 32))
            return fail(E_FAIL);
        m_fileOpen = true;
    }
    if (fromStopped && !SelectDriver())
        return fail(kNoAudioHardware);
    if (m_mixer != nullptr)
        m_mixer->Reopen();
    const SDSDHeader* header = reader->GetDSDHeader();
    m_sampleCount.store(header != nullptr ? static_cast<int64_t>(header->l64SampleCount) : 0);
    if (!reader->Start(-1, m_offset.load(), -1))
        return fail(E_FAIL);
    // These have to be reset before StartProcess, because EngineNotify may run at once. The reader
    // starts at m_offset while the engine counts from 0: after a pause at frame 44100, engine
    // position 4410 means frame 48510, or 1.1 seconds.
    m_engine->SetAbsSamples(0);
    m_lastEngine.store(0);
    m_endPosted.store(false);
    if (!m_engine->StartProcess(&CDsfRenderer::EngineNotify, this, 15))
        return fail(E_FAIL);
    // The state must be Running before ApplyVolume, because put_Volume otherwise just stores the
    // level.
    m_state = ERunState::Running;
    ApplyVolume();
    // StopStep leaves this pointer set, so the resume event still finds a renderer that the
    // suspend has stopped; the destructor clears it.
    share.playing.store(this);
    return S_OK;
}

HRESULT CDsfRenderer::Pause()
{
    std::lock_guard lock(m_lock);
    return PauseStep();
}

HRESULT CDsfRenderer::PauseStep()
{
    if (m_state != ERunState::Running) {
        (void)FetchFileName();
        return S_OK;
    }
    if (m_engine == nullptr)
        return E_FAIL;
    // The engine plays its stop grace muted: what it processes then was never heard, so
    // the next run starts where the mute began.
    const int64_t played = m_engine->GetAbsSamples();
    m_endPosted.store(true); // an end reached in the muted grace was not heard
    if (!m_engine->StopProcess(kGraceMs)) {
        m_endPosted.store(false);
        return E_FAIL;
    }
    m_offset.fetch_add(played);
    m_state = ERunState::Paused;
    return S_OK;
}

HRESULT CDsfRenderer::Stop()
{
    std::lock_guard lock(m_lock);
    return StopStep();
}

HRESULT CDsfRenderer::StopStep()
{
    if (m_state == ERunState::Stopped)
        return S_OK;
    m_endPosted.store(true);
    if (m_state == ERunState::Running && (m_engine == nullptr || !m_engine->StopProcess(kGraceMs)))
        return E_FAIL;
    if (m_state == ERunState::Running)
        m_offset.fetch_add(m_engine->GetAbsSamples()); // the position played, until the reset below
    (void)m_engine->GetDSDFileIn(0)->CloseFile();
    // When the unload below fails, the state becomes Paused without an open file. This flag makes
    // the next RunStep open it again, and the kept offset lets it go on from the same place.
    m_fileOpen = false;
    CDSDASIO* device = m_engine->GetDSDASIO(0);
    if (device != nullptr && device->IsLoadDriver() && !device->UnloadDriver()) {
        m_state = ERunState::Paused; // the worker is stopped; the driver is still held
        return E_FAIL;
    }
    m_offset = 0;
    m_state = ERunState::Stopped;
    SEngineShare& share = Share();
    CDsfRenderer* self = this;
    share.owner.compare_exchange_strong(self, nullptr);
    return S_OK;
}

HRESULT CDsfRenderer::GetDuration(int64_t& duration)
{
    std::lock_guard lock(m_lock);
    if (!FetchFileName())
        return E_FAIL;
    // A reader of its own measures the file, so the duration needs neither the engine nor the
    // driver. 0 marks it as not yet measured, so a file of length 0 is opened on each call.
    if (m_duration == 0) {
        CDSDFileIn reader;
        (void)reader.Initialize(kPacket, kPacketRate, true);
        const bool opened = reader.OpenFile(m_fileName.c_str(), 1, 1);
        const SDSDHeader* header = opened ? reader.GetDSDHeader() : nullptr;
        if (header == nullptr || header->lSamplingFrequency == 0) {
            (void)reader.Uninitialize();
            return E_FAIL;
        }
        const auto count = static_cast<int64_t>(header->l64SampleCount);
        const auto fs = static_cast<int64_t>(header->lSamplingFrequency);
        // Whole seconds and the rest are converted apart, since count * 10000000 would overflow
        // past about 9.2e11 samples. At 2822400 Hz, 4233600 samples give 10000000 + 5000000, or
        // 1.5 seconds.
        m_duration = count / fs * kUnitsPerSecond + count % fs * kUnitsPerSecond / fs;
        (void)reader.CloseFile();
        (void)reader.Uninitialize();
    }
    duration = m_duration;
    return S_OK;
}

HRESULT CDsfRenderer::GetCurrentPosition(int64_t& position) const
{
    if (m_engine == nullptr)
        return E_FAIL;
    // Only a running engine's position adds to the offset; a pause has moved it in.
    const int64_t frames = m_offset.load() + (m_state == ERunState::Running ? m_engine->GetAbsSamples() : 0);
    position = TimeOf(frames);
    return S_OK;
}

HRESULT CDsfRenderer::SetPositions(int64_t current)
{
    std::lock_guard lock(m_lock);
    const int64_t frames = std::max<int64_t>(0, FramesOf(current));
    if (m_state != ERunState::Running) {
        m_offset = frames;
        return S_OK;
    }
    // A seek while playing (flushing or not) pauses, moves and plays on from there: the
    // offset never changes under a running engine.
    HRESULT hr = PauseStep();
    if (FAILED(hr))
        return hr;
    m_offset = frames;
    // If this run fails, the renderer stays paused at the new position.
    hr = RunStep();
    return hr;
}

HRESULT CDsfRenderer::put_Volume(int32_t volume)
{
    std::lock_guard lock(m_lock);
    volume = std::clamp(volume, -10000, 0);
    if (m_state != ERunState::Running) {
        m_volume = volume;
        m_volumePending = true;
        return S_OK;
    }
    if (m_muted) {
        m_volume = volume;
        return S_OK;
    }
    // m_volume changes when the mixer has taken the level, so after a refusal get_Volume goes on
    // reporting the earlier one; the call still returns S_OK.
    if (m_mixer != nullptr && m_mixer->SetLevel(Factor(volume)))
        m_volume = volume;
    return S_OK;
}

int32_t CDsfRenderer::get_Volume() const
{
    std::lock_guard lock(m_lock);
    return m_volume;
}

void CDsfRenderer::SetMute(bool mute)
{
    std::lock_guard lock(m_lock);
    if (m_muted == mute)
        return;
    m_muted = mute;
    if (m_state != ERunState::Running)
        return;
    // Mute is the lowest level, factor 0.00001, and m_volume is left alone so that the unmute can
    // restore it.
    if (m_mixer != nullptr)
        (void)m_mixer->SetLevel(Factor(mute ? -10000 : m_volume));
}

bool CDsfRenderer::IsMuted() const
{
    std::lock_guard lock(m_lock);
    return m_muted;
}

void CDsfRenderer::ApplyVolume()
{
    // Called with m_lock held; put_Volume takes it again, so m_lock has to be recursive. With
    // neither a mute nor a pending level the device keeps the level it has.
    if (m_muted) {
        if (m_mixer != nullptr)
            (void)m_mixer->SetLevel(Factor(-10000));
    } else if (m_volumePending) {
        (void)put_Volume(m_volume);
    }
}

void CDsfRenderer::OnSuspend()
{
    std::lock_guard lock(m_lock);
    if (m_state == ERunState::Stopped)
        return;
    m_remembered = m_state;
    // Pause first so that the position played (or sought while paused) is kept for the
    // resume.
    if (FAILED(PauseStep()))
        return;
    // Saved before StopStep, which sets the offset back to 0.
    m_saved = m_offset.load();
    if (FAILED(StopStep()))
        return;
    m_host.RequestState(false);
}

void CDsfRenderer::OnResume()
{
    std::lock_guard lock(m_lock);
    // The exchange clears the memory, so a second resume event does nothing.
    const ERunState remembered = std::exchange(m_remembered, ERunState::Stopped);
    if (remembered == ERunState::Stopped)
        return;
    m_offset = m_saved;
    // After a completed suspend the state is Stopped, so for a remembered pause the PauseStep call
    // just fetches the file name, and the restored offset waits for the next run.
    if (remembered == ERunState::Running)
        m_host.RequestState(true);
    else
        (void)PauseStep();
}

} // namespace dsdfilters
