/*
 * Previews a DSD file on a PCM output. Open readies the driver host and the file's figures, and
 * Play starts a converter route that turns the file into 44.1 kHz PCM. From then on the driver
 * sets the pace: each buffer switch reaches PcmCallback, which pulls float samples from the
 * converter, and the host encodes them into the driver's own format. The control methods and the
 * audio thread meet in two atomics, the running flag and the in-callback count, so the converter
 * is stopped or moved only while no callback is inside it.
 */
#include "soundpool/pool/CBwSpAudioDevice.h"

#include "dsd-engine/asio/AsioSampleCodec.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/CTwCsException.h"
#include "platform/audio/AudioDriverList.h"
#include "platform/module/Module.h"

#include <algorithm>
#include <filesystem>
#include <thread>

using namespace platform::audio;

namespace {

const char* const kErrorMessageName = "{40A67860-18F8-4EC6-8F3C-43AF63CE477B}";
// Registered during static initialisation, so ErrorMessage only hands out a stored id.
const platform::MessageId g_errorMessage = platform::RegisterMessage(kErrorMessageName);

constexpr const char* kDefaultDevice = "ALSA default";

// Turns a failed condition into an E_FAIL exception. The default argument is evaluated at the
// call, so the reported location is that of the caller's check and not of this helper.
void Require(bool ok, std::source_location where = std::source_location::current())
{
    if (!ok)
        ThrowTwCsException(E_FAIL, {}, where);
}

// The host over the process's driver list: the driver's buffer switch calls the PCM
// callback into float planes made at open and encodes them into the driver's format.
class CDriverListHost final : public IBwSpDriverHost, private IAsioHost {
public:
    ~CDriverListHost() override { CloseDevice(); }
    bool Start(const std::string&) override { return true; }
    bool OpenDriverKinds(const std::vector<std::string>&) override { return true; }
    int32_t QueryDevice(const SDeviceRecord&) override { return 0; }
    // Uses only the device name and sample rate of the record; the buffer length comes from the
    // driver's preferred size, so the callback must accept whatever frame count it is given. Any
    // device opened before is closed first.
    bool OpenDevice(int32_t, const SDeviceRecord& record, PcmCallback callback, void* context) override
    {
        CloseDevice();
        m_lease = AudioDriverList::Instance().Acquire(record.device.empty() ? kDefaultDevice : record.device);
        if (!m_lease)
            return false;
        IAudioDriver& driver = m_lease->Driver();
        AsioDriverInfo info;
        int32_t inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        AsioChannelInfo channel;
        channel.isInput = false;
        // The checks short-circuit, so the later queries run only after Init has succeeded. At
        // least one output and a positive preferred size are required because both size the
        // buffers and planes below.
        if (driver.Init(info) != kAseOK || driver.GetChannels(inputs, outputs) != kAseOK || outputs <= 0 ||
            driver.GetBufferSize(minimum, maximum, preferred, granularity) != kAseOK || preferred <= 0 ||
            driver.SetSampleRate(record.sampleRate) != kAseOK || driver.GetChannelInfo(channel) != kAseOK) {
            m_lease.reset();
            return false;
        }
        m_codec = SelectAsioSampleCodec(channel.type, false);
        // A codec of zero bytes means there is no encoder for the channel's sample type, so the
        // device is refused before any buffers exist.
        if (m_codec.bytes == 0) {
            (void)driver.Exit();
            m_lease.reset();
            return false;
        }
        m_channels = std::min(outputs, 2);
        m_frames = preferred;
        m_buffers.assign(static_cast<size_t>(m_channels), AsioBufferInfo{});
        for (int32_t c = 0; c < m_channels; ++c)
            m_buffers[static_cast<size_t>(c)].channelNum = c;
        if (driver.CreateBuffers(m_buffers.data(), m_channels, m_frames, this) != kAseOK) {
            (void)driver.Exit();
            m_lease.reset();
            return false;
        }
        // One contiguous block holds the planes one after another: two channels of 512 frames take
        // 1024 floats, the second plane starting at index 512. It is allocated here so that Render
        // need not allocate on the driver's thread.
        m_planes.assign(static_cast<size_t>(m_channels) * static_cast<size_t>(m_frames), 0.0f);
        // Both pointers are always valid. On a mono device the index is clamped to 0, so the
        // second pointer repeats the first plane.
        for (int32_t c = 0; c < 2; ++c)
            m_planePointers[c] = m_planes.data() + static_cast<size_t>(std::min(c, m_channels - 1)) * m_frames;
        m_callback = callback;
        m_context = context;
        return true;
    }
    bool StartStreaming() override { return m_lease && m_lease->Driver().Start() == kAseOK; }
    void StopStreaming() override
    {
        if (m_lease)
            (void)m_lease->Driver().Stop();
    }
    // Stops the driver before its buffers are disposed, and releases the lease last because every
    // call goes through it. Without a lease nothing happens, so End and the destructor may follow
    // an earlier close.
    void CloseDevice() override
    {
        if (!m_lease)
            return;
        (void)m_lease->Driver().Stop();
        (void)m_lease->Driver().DisposeBuffers();
        (void)m_lease->Driver().Exit();
        m_lease.reset();
    }
    void End() override { CloseDevice(); }

private:
    void BufferSwitch(int32_t half, bool) override { Render(half); }
    const AsioTimeInfo* BufferSwitchTimeInfo(const AsioTimeInfo* time, int32_t half, bool) override
    {
        Render(half);
        return time;
    }
    int32_t AsioMessage(int32_t, int32_t, void*, double*) override { return 0; }
    void SampleRateDidChange(double) override {}

    // Runs on each buffer switch: has the callback fill the float planes, then encodes them into
    // the half of the double buffer that the driver named. Samples are packed by codec width, so
    // with 3 bytes per sample frame 100 starts at byte 300.
    void Render(int32_t half)
    {
        m_callback(m_channels, m_frames, m_planePointers, m_context);
        for (int32_t c = 0; c < m_channels; ++c) {
            auto* out = static_cast<unsigned char*>(m_buffers[static_cast<size_t>(c)].buffers[half]);
            const float* in = m_planePointers[c];
            for (int32_t i = 0; i < m_frames; ++i)
                m_codec.encode(in + i, out + static_cast<size_t>(i) * static_cast<size_t>(m_codec.bytes));
        }
        (void)m_lease->Driver().OutputReady();
    }

    std::unique_ptr<AudioDriverLease> m_lease;
    std::vector<AsioBufferInfo> m_buffers;
    std::vector<float> m_planes;
    float* m_planePointers[2] = {nullptr, nullptr};
    SAsioSampleCodec m_codec;
    int32_t m_channels = 0;
    int32_t m_frames = 0;
    PcmCallback m_callback = nullptr;
    void* m_context = nullptr;
};

} // namespace

std::unique_ptr<IBwSpDriverHost> CreateBwSpDriverHost()
{
    return std::make_unique<CDriverListHost>();
}

// An absolute configured path is used as it is, and a relative one is taken from the program
// folder rather than the working directory. A missing or empty setting gives the Audio folder
// beside the program.
std::string BwSpDriverFolder()
{
    CBWRegistry registry;
    registry.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver");
    std::string text;
    const std::filesystem::path program = platform::ProgramFolder();
    if (registry.ReadString("Driver Path", text) && !text.empty()) {
        const std::filesystem::path path(text);
        return (path.is_absolute() ? path : program / path).string();
    }
    return (program / "Audio").string();
}

platform::MessageId CBwSpAudioDevice::ErrorMessage()
{
    return g_errorMessage;
}

intptr_t CBwSpAudioDevice::OnAudioLibErrNotify(platform::WParam, platform::LParam)
{
    TracePrintf(2, "CBwSpAudioDevice::OnAudioLibErrNotify");
    return 0;
}

CBwSpAudioDevice::CBwSpAudioDevice(std::unique_ptr<IBwSpDriverHost> host) : m_host(std::move(host)) {}

CBwSpAudioDevice::~CBwSpAudioDevice()
{
    (void)Uninitialize();
}

// Makes the converter on first use. It is held in a local until Initialize succeeds, so a failure
// leaves the member null and the next call tries again.
CDsdAudioConverter& CBwSpAudioDevice::Converter()
{
    if (!m_converter) {
        auto converter = std::make_unique<CDsdAudioConverter>();
        if (FAILED(converter->Initialize(m_engine == nullptr)))
            ThrowTwCsException(E_FAIL);
        m_converter = std::move(converter);
    }
    return *m_converter;
}

// Repeated calls return at once. The flag is set last, so a start that failed part way is
// attempted again on the next call. A host given to the constructor is kept; otherwise the default
// one is made.
HRESULT CBwSpAudioDevice::Initialize()
{
    return TwCsGuard("CBwSpAudioDevice::Initialize", [&] {
        if (m_initialised)
            return;
        m_record = {};
        m_file.path.clear();
        m_file.channels = m_file.bits = m_file.frequency = m_file.samples = 0;
        if (!m_host)
            m_host = CreateBwSpDriverHost();
        Require(m_host->Start(BwSpDriverFolder()));
        Require(m_host->OpenDriverKinds({"DS", "MME", "ASIO"}));
        m_initialised = true;
    });
}

// Takes effect at different times: Play passes the engine to each new route, but whether the
// converter initialises with an engine of its own is settled when Converter first makes it. Call
// this before the first Play.
HRESULT CBwSpAudioDevice::SetDsdProcess(CProcessProc* engine)
{
    m_engine = engine;
    return S_OK;
}

// Opens the output first and reads the file second; if either fails, Close undoes both and the
// error goes on to the guard. Playback does not start here.
HRESULT CBwSpAudioDevice::Open(const std::string& path)
{
    return TwCsGuard("CBwSpAudioDevice::Open", [&] {
        Require(SUCCEEDED(Initialize()));
        (void)Close();
        try {
            m_record.sampleRate = 44100;
            m_record.bitsPerSample = 16;
            m_record.bufferSize = 4096;
            m_record.bufferCount = 4;
            m_handle = m_host->QueryDevice(m_record);
            Require(m_handle >= 0 && m_host->OpenDevice(m_handle, m_record, &PcmCallback, this));
            m_deviceOpen = true;
            int32_t channels = 0, bits = 0, frequency = 0, samples = 0;
            Require(SUCCEEDED(CDsdAudioConverter::GetProperty(path, &channels, &bits, &frequency, &samples)));
            Require(frequency > 0);
            m_file.path = path;
            m_file.channels = channels;
            m_file.bits = bits;
            m_file.frequency = frequency;
            m_file.samples = samples;
            // Widened to 64 bits before multiplying, since 28224000 samples times 1000 would
            // overflow 32 bits. At 2822400 Hz that gives 10000 ms.
            m_file.duration = static_cast<int64_t>(samples) * 1000 / frequency;
        } catch (...) {
            (void)Close();
            throw;
        }
    });
}

HRESULT CBwSpAudioDevice::Play()
{
    return TwCsGuard("CBwSpAudioDevice::Play", [&] {
        std::lock_guard lock(m_lock);
        // Restarts from the beginning if something is still running. StopLocked is used instead of
        // Stop because m_lock is already held here.
        if (m_devicePlaying.load() || m_file.running.load())
            (void)StopLocked();
        try {
            Require(m_deviceOpen);
            CDsdAudioConverter& converter = Converter();
            if (!m_endEvent) {
                m_endEvent = std::make_unique<platform::Event>(platform::EventReset::Manual);
                converter.SetEvent(m_endEvent.get());
            }
            TDsdConvDsdf2Pcms route;
            route.engine = m_engine;
            route.path = m_file.path;
            // Must equal the sample rate the device was opened with in Open, or the sound would
            // play at the wrong speed.
            route.pcmRate = 44100;
            route.start = 0;
            route.duration = m_file.samples;
            route.pcmWidth = 0;
            Require(SUCCEEDED(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route)));
            // Set before streaming starts, so that the very first buffer switch already takes PCM
            // instead of playing silence.
            m_file.running.store(true);
            Require(m_host->StartStreaming());
            m_devicePlaying.store(true);
        } catch (...) {
            (void)StopLocked();
            throw;
        }
    });
}

HRESULT CBwSpAudioDevice::Stop()
{
    return TwCsGuard("CBwSpAudioDevice::Stop", [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        return StopLocked();
    });
}

// The caller must hold m_lock. The device is stopped first and the callback drained next, so the
// converter is not stopped during a read. The two flags are tested separately because a failed
// StartStreaming leaves a route running without a playing device.
HRESULT CBwSpAudioDevice::StopLocked()
{
    if (m_devicePlaying.load()) {
        m_host->StopStreaming();
        m_devicePlaying.store(false);
    }
    if (m_file.running.load()) {
        HoldCallback();
        if (FAILED(m_converter->Stop(1)))
            return E_FAIL;
        if (m_endEvent) {
            // The converter keeps a plain pointer to the event, so it is detached before the event
            // is destroyed. The next Play makes a fresh, unset one.
            m_converter->SetEvent(nullptr);
            m_endEvent.reset();
        }
    }
    m_file.running.store(false);
    TraceUnderruns();
    return S_OK;
}

// Clears the flag first and then waits for callbacks already inside. PcmCallback raises its count
// before it reads the flag, so a callback either sees false and leaves the converter alone, or is
// counted and waited for here.
void CBwSpAudioDevice::HoldCallback()
{
    m_file.running.store(false);
    while (m_inCallback.load() != 0)
        std::this_thread::yield();
}

// The callback only counts its shortfalls; they are printed here, away from the audio thread. The
// exchange also resets the count for the next run.
void CBwSpAudioDevice::TraceUnderruns()
{
    if (const uint32_t n = m_underruns.exchange(0); n > 0)
        TracePrintf(2, "CBwSpAudioDevice: %u periods played silence for want of PCM", n);
}

HRESULT CBwSpAudioDevice::Close()
{
    return TwCsGuard("CBwSpAudioDevice::Close", [&] {
        if (m_devicePlaying.load() || m_file.running.load())
            (void)Stop();
        if (m_deviceOpen) {
            m_host->CloseDevice();
            m_deviceOpen = false;
        }
        m_file.path.clear();
        m_file.channels = m_file.bits = m_file.frequency = m_file.samples = 0;
    });
}

HRESULT CBwSpAudioDevice::GetDuration(int64_t* milliseconds)
{
    if (milliseconds)
        *milliseconds = m_file.duration;
    return S_OK;
}

HRESULT CBwSpAudioDevice::IsPlaying(int32_t* playing)
{
    // Both flags stay true after the route has run out, so the end event is what turns the answer
    // to 0 before anyone calls Stop.
    if (playing)
        *playing = m_devicePlaying.load() && m_file.running.load() && !(m_endEvent && m_endEvent->IsSet()) ? 1 : 0;
    return S_OK;
}

HRESULT CBwSpAudioDevice::GetPosition(int64_t* milliseconds)
{
    return TwCsGuard("CBwSpAudioDevice::GetPosition", [&] {
        Require(milliseconds != nullptr);
        *milliseconds = 0;
        // Nothing playing is not an error: the position is reported as 0. A null pointer does
        // fail, unlike in GetDuration and IsPlaying, which ignore it.
        if (!m_devicePlaying.load() || !m_file.running.load() || m_file.frequency <= 0)
            return;
        int32_t position = 0;
        Require(SUCCEEDED(m_converter->GetPosition(&position)));
        *milliseconds = static_cast<int64_t>(position) * 1000 / m_file.frequency;
        TraceRaw("Position = %d\n", static_cast<int>(*milliseconds));
    });
}

HRESULT CBwSpAudioDevice::Seek(int64_t milliseconds)
{
    return TwCsGuard("CBwSpAudioDevice::Seek", [&] {
        if (!m_devicePlaying.load() || !m_file.running.load())
            return;
        Require(milliseconds <= m_file.duration && milliseconds >= 0);
        // Milliseconds become source samples, not 44.1 kHz output frames: 1500 ms at 2822400 Hz is
        // sample 4233600. GetPosition converts the other way with the same rate.
        const auto target = static_cast<int64_t>(m_file.frequency * milliseconds * 0.001);
        Require(target <= m_file.samples);
        std::lock_guard lock(m_lock);
        // The host plays silence while the route restarts at the target.
        HoldCallback();
        const HRESULT hr = m_converter->Seek(static_cast<int32_t>(target));
        // Lets the callback read again only if the route did restart; after a failed seek it goes
        // on playing silence.
        m_file.running.store(SUCCEEDED(hr));
        Require(SUCCEEDED(hr));
        TraceRaw("Seek = %d\n", static_cast<int>(target));
    });
}

// Close comes first so that no route or stream still uses the converter. The event goes after the
// converter that points to it. The host object is kept, so a later Initialize can start it again.
HRESULT CBwSpAudioDevice::Uninitialize()
{
    return TwCsGuard("CBwSpAudioDevice::Uninitialize", [&] {
        if (!m_initialised)
            return;
        (void)Close();
        m_record = {};
        if (m_converter) {
            (void)m_converter->Uninitialize();
            m_converter.reset();
        }
        m_endEvent.reset();
        if (m_host)
            m_host->End();
        m_initialised = false;
    });
}

// Runs on the driver's thread and takes no lock; it relies on the atomics alone. It fills every
// channel completely, with silence where there is no PCM, because the host encodes whatever the
// planes hold.
void CBwSpAudioDevice::PcmCallback(int32_t channels, int32_t frames, float** buffers, void* context)
{
    auto* self = static_cast<CBwSpAudioDevice*>(context);
    if (self == nullptr || buffers == nullptr || frames <= 0)
        return;
    const int32_t used = std::min(channels, 2);
    int32_t got = 0;
    self->m_inCallback.fetch_add(1);
    if (self->m_file.running.load() && self->m_converter) {
        // Passed in as the number of frames wanted and read back as the number delivered. If 300
        // of 512 arrive, frames 300 to 511 are zeroed below.
        got = frames;
        if (FAILED(self->m_converter->TakePcmFloat(buffers, used, &got)))
            got = 0;
    }
    self->m_inCallback.fetch_sub(1);
    if (got < frames) {
        for (int32_t c = 0; c < used; ++c)
            std::fill(buffers[c] + got, buffers[c] + frames, 0.0f);
        // Silence during a stop or seek is intended and has cleared the flag, so it is not counted
        // as an underrun.
        if (self->m_file.running.load())
            self->m_underruns.fetch_add(1);
    }
    // A mono device takes the left channel; more channels than two stay silent.
    for (int32_t c = used; c < channels; ++c)
        std::fill(buffers[c], buffers[c] + frames, 0.0f);
}
