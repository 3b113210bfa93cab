/*
 * Plays a decoded PCM file through an audio driver, with a ring of samples between a feeder thread
 * and the driver's own thread. Opening settles the device's rate and sample type first and then
 * opens the decoder to match, so the ring needs no further rate conversion. Feed widens the
 * decoder's 24-bit samples into the ring and advances m_write; Render scales them to the device's
 * type and advances m_read. Both indexes keep counting up and are reduced modulo the ring size
 * only on access. The feeder sleeps on m_ticks, so a change it waits for has to be stored before
 * the tick is raised. A non-null m_decoder marks the converter as open.
 */
#include "soundpool/decoders/CDevicePreviewConverter.h"

#include "platform/com/TaskMemory.h"

#include <algorithm>
#include <cstring>

namespace soundpool {

namespace {

using namespace platform::audio;

constexpr const char* kDefaultDevice = "ALSA default";
// Means that no seek is pending. The ring indexes count samples up from zero, so they do not reach
// this value in practice.
constexpr size_t kNoSkip = SIZE_MAX;

// The types Render can write. kInt32LSB has no case of its own there and takes the default branch,
// so a type added here needs a case in Render too.
bool SupportedType(int32_t type)
{
    return type == kInt16LSB || type == kInt32LSB || type == kInt32LSB24 || type == kFloat32LSB;
}

} // namespace

// Passes the driver's callbacks to the owner; both forms of the buffer switch render the same way.
// The driver keeps a pointer to this object from CreateBuffers on, so it has to live until the
// buffers are disposed of.
class CDevicePreviewConverter::Host final : public IAsioHost {
public:
    explicit Host(CDevicePreviewConverter& owner) : m_owner(owner) {}
    void BufferSwitch(int32_t half, bool) override { m_owner.Render(half); }
    const AsioTimeInfo* BufferSwitchTimeInfo(const AsioTimeInfo* time, int32_t half, bool) override
    {
        m_owner.Render(half);
        return time;
    }
    int32_t AsioMessage(int32_t, int32_t, void*, double*) override { return 0; }
    void SampleRateDidChange(double) override {}

private:
    CDevicePreviewConverter& m_owner;
};

CDevicePreviewConverter::CDevicePreviewConverter() = default;

// The driver's thread and the feeder both use the members, so both have to be at rest before these
// are destroyed.
CDevicePreviewConverter::~CDevicePreviewConverter()
{
    (void)CloseConverter();
}

HRESULT CDevicePreviewConverter::SetConverterSource(const IID&, ITwCsMedia* source) noexcept
{
    m_source = ComPtr<ITwCsMedia>(source);
    return S_OK;
}

HRESULT CDevicePreviewConverter::SetConverterDestination(const IID&, ITwCsMedia* destination) noexcept
{
    m_destination = ComPtr<ITwCsMedia>(destination);
    return S_OK;
}

HRESULT CDevicePreviewConverter::SetConverterCallback(const IID&, IUnknown* callback) noexcept
{
    ComPtr<ITwCsConverterCallback> held;
    // A callback without the interface is refused before m_callback changes, so the earlier one
    // stays. Null clears it.
    if (callback && FAILED(callback->QueryInterface(ITwCsConverterCallback::kIid, held.PutVoid())))
        return E_NOINTERFACE;
    m_callback = std::move(held);
    return S_OK;
}

// Runs on the calling thread: the feeder for the end and for read failures, the controlling thread
// when opening or starting fails.
void CDevicePreviewConverter::Notify(int32_t event, HRESULT hr) noexcept
{
    if (m_callback)
        (void)m_callback->OnConvertEvent(BStr(), event, twCsState_Done, Variant(static_cast<int32_t>(hr)));
}

HRESULT CDevicePreviewConverter::OpenConverter(int32_t) noexcept
{
    try {
        (void)CloseConverter();
        Variant path;
        if (!m_source || FAILED(m_source->GetProperty(twCsProp_FilePath, &path)) || !path.Get<BStr>())
            return E_FAIL;
        const std::string file = path.Get<BStr>()->Utf8();
        std::string device = kDefaultDevice;
        if (Variant name; m_destination && SUCCEEDED(m_destination->GetProperty(twCsProp_DisplayName, &name)) &&
                          name.Get<BStr>() && !name.Get<BStr>()->Empty())
            device = name.Get<BStr>()->Utf8();

        // Opened just to learn the file's rate, which is tried first on the device. The decoder
        // opens the file again for itself.
        std::unique_ptr<CPcmSource> probe;
        if (const HRESULT hr = OpenPcmSource(file, probe, PcmSourceUse::Decode); FAILED(hr))
            return hr;
        const int sourceRate = probe->Info().sampleRate;
        probe.reset();

        m_lease = AudioDriverList::Instance().Acquire(device);
        // Starts as a failure, so that a driver step that does not succeed falls through to the
        // common cleanup below.
        HRESULT hr = E_FAIL;
        if (m_lease) {
            IAudioDriver& driver = m_lease->Driver();
            AsioDriverInfo info;
            int32_t inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
            AsioChannelInfo channel;
            if (driver.Init(info) == kAseOK && driver.GetChannels(inputs, outputs) == kAseOK && outputs > 0 &&
                driver.GetBufferSize(minimum, maximum, preferred, granularity) == kAseOK && preferred > 0 &&
                driver.GetChannelInfo(channel) == kAseOK && SupportedType(channel.type)) {
                // The file's own rate when the device takes it.
                for (const int rate : {sourceRate, 48000, 44100})
                    if (driver.CanSampleRate(rate) == kAseOK && driver.SetSampleRate(rate) == kAseOK) {
                        // Stays 0 when no rate is accepted, which the test before CreateBuffers
                        // turns into a failure. A 44100 Hz file on a device that takes only 48000
                        // gives 48000 here, and the decoder then converts.
                        m_rate = rate;
                        break;
                    }
                m_channels = std::min(2, static_cast<int>(outputs));
                m_bufferSize = preferred;
                m_sampleType = channel.type;
                m_buffers.assign(static_cast<size_t>(m_channels), AsioBufferInfo{});
                for (int c = 0; c < m_channels; ++c)
                    m_buffers[static_cast<size_t>(c)].channelNum = c;
                m_host = std::make_unique<Host>(*this);
                if (m_rate > 0 &&
                    driver.CreateBuffers(m_buffers.data(), m_channels, m_bufferSize, m_host.get()) == kAseOK)
                    hr = S_OK;
            }
        }
        if (SUCCEEDED(hr)) {
            m_decoder = MakeCom<CPcmBufferConverter>();
            // Feed unpacks three bytes per sample, so the 24 has to stay in step with it.
            hr = m_decoder->OpenFile(file, {m_channels, m_rate, 24});
            if (SUCCEEDED(hr))
                hr = m_decoder->QueryInterface(ITwCsBufferReader::kIid, m_reader.PutVoid());
            // 1024 frames per read: 2 * 3 * 1024 = 6144 bytes for stereo.
            if (SUCCEEDED(hr))
                hr = m_reader->SetReadSize(m_channels * 3 * 1024);
        }
        if (FAILED(hr)) {
            // The device is missing or held by another user (the play/record engine).
            (void)CloseConverter();
            Notify(twCsEvent_Failed, hr);
            return hr;
        }
        // One second of samples, 96000 for stereo at 48000 Hz. The size is a multiple of the
        // channel count, and the driver has not been started yet, so Render does not see the ring
        // change.
        m_ring.assign(static_cast<size_t>(m_rate) * static_cast<size_t>(m_channels), 0);
        m_write = 0;
        m_read = 0;
        return S_OK;
    } catch (...) {
        (void)CloseConverter();
        return E_OUTOFMEMORY;
    }
}

// Harmless when nothing is open. The order matters: playback ends first, then the driver gives up
// its buffers and exits, and only then do the host it was calling and the decoder go.
HRESULT CDevicePreviewConverter::CloseConverter() noexcept
{
    (void)Stop();
    if (m_lease) {
        m_lease->Driver().DisposeBuffers();
        m_lease->Driver().Exit();
        m_lease.reset();
    }
    m_host.reset();
    m_reader.Reset();
    if (m_decoder)
        (void)m_decoder->CloseConverter();
    m_decoder.Reset();
    m_rate = 0;
    return S_OK;
}

void CDevicePreviewConverter::Render(int32_t half) noexcept
{
    // A seek moves the read index to where the new position's samples start.
    if (const size_t skip = m_skipTo.exchange(kNoSkip, std::memory_order_acq_rel); skip != kNoSkip)
        m_read.store(skip, std::memory_order_release);
    // Relaxed is enough, because only Render moves this index while the driver runs.
    size_t read = m_read.load(std::memory_order_relaxed);
    // Pairs with the release in Feed: samples counted by this index are already in the ring.
    const size_t write = m_write.load(std::memory_order_acquire);
    const size_t capacity = m_ring.size();
    // Read once per call, so one half is either played or silent as a whole.
    const bool paused = m_paused.load(std::memory_order_relaxed);
    const auto channels = static_cast<size_t>(m_channels);
    int64_t played = 0;
    for (int32_t i = 0; i < m_bufferSize; ++i) {
        // The difference is the number of samples waiting. With fewer than one frame the output is
        // silence, which does not move the read index or count as played, so the position stands
        // still during a pause or an underrun.
        const bool have = !paused && write - read >= channels;
        for (size_t c = 0; c < channels; ++c) {
            const int32_t v = have ? m_ring[(read + c) % capacity] : 0;
            void* out = m_buffers[c].buffers[half];
            // The ring holds signed 24-bit values. 4194304, half of full scale, becomes 16384 as
            // 16 bits, 0.5 as float and 1073741824 as 32 bits.
            switch (m_sampleType) {
            case kInt16LSB: static_cast<int16_t*>(out)[i] = static_cast<int16_t>(v >> 8); break;
            case kInt32LSB24: static_cast<int32_t*>(out)[i] = v; break;
            case kFloat32LSB: static_cast<float*>(out)[i] = static_cast<float>(v) / 8388608.0f; break;
            default: static_cast<int32_t*>(out)[i] = static_cast<int32_t>(static_cast<uint32_t>(v) << 8); break;
            }
        }
        if (have) {
            read += channels;
            ++played;
        }
    }
    // Released only after the samples were copied, since the feeder may overwrite their slots from
    // here on. The tick follows, so that a woken feeder finds the new index.
    m_read.store(read, std::memory_order_release);
    m_playedFrames.fetch_add(played, std::memory_order_relaxed);
    m_ticks.fetch_add(1, std::memory_order_release);
    m_ticks.notify_all();
    if (m_lease)
        (void)m_lease->Driver().OutputReady();
}

// Moves blocks until the decoder has no more, then waits for the ring to drain. m_quit ends it
// without an event; the end of the file and a failed read are notified.
void CDevicePreviewConverter::Feed() noexcept
{
    const size_t capacity = m_ring.size();
    const auto channels = static_cast<size_t>(m_channels);
    // Waits until the consumer moved on (or Stop/Pause woke it).
    const auto wait = [this](uint32_t seen) { m_ticks.wait(seen, std::memory_order_acquire); };
    HRESULT failure = S_OK;
    while (!m_quit.load()) {
        // Read before the decoder is asked. If the tick goes from 7 to 8 before the wait, wait(7)
        // returns at once and the wake-up is not lost. Render ticks during a pause too, so the
        // decoder is asked again after each buffer.
        const uint32_t seen = m_ticks.load(std::memory_order_acquire);
        int32_t more = 0, count = 0;
        uint8_t* data = nullptr;
        if (const HRESULT hr = m_reader->ReadBuffer(&more, &count, &data); FAILED(hr)) {
            failure = hr;
            break;
        }
        platform::TaskArray<uint8_t> block(data, static_cast<size_t>(count));
        if (count == 0 && more) {
            wait(seen); // paused: nothing decoded until playing resumes
            continue;
        }
        const size_t samples = static_cast<size_t>(count) / 3;
        // The inner loop advances i by a whole frame. ReadBuffer hands out whole frames only, so
        // it does not run past the block.
        for (size_t i = 0; i < samples && !m_quit.load();) {
            const size_t write = m_write.load(std::memory_order_relaxed);
            const uint32_t before = m_ticks.load(std::memory_order_acquire);
            // Writes only when a whole frame fits: with 96000 slots, 95998 waiting samples leave
            // room for one stereo frame and 96000 leave none.
            if (write - m_read.load(std::memory_order_acquire) + channels > capacity) {
                wait(before);
                continue;
            }
            for (size_t c = 0; c < channels; ++c, ++i) {
                const uint8_t* p = data + 3 * i;
                // Joins three little-endian bytes and extends the sign by shifting up and back: FF
                // FF FF becomes 0xFFFFFF00 and then -1.
                const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
                m_ring[(write + c) % capacity] = v;
            }
            m_write.store(write + channels, std::memory_order_release);
        }
        if (!more)
            break;
    }
    if (FAILED(failure)) {
        // Cleared before the event, so that a callback asking for the state sees playback as
        // ended.
        m_playing = false;
        Notify(twCsEvent_Failed, failure);
        return;
    }
    // The end: once the device has played what is in the ring.
    while (!m_quit.load()) {
        const uint32_t seen = m_ticks.load(std::memory_order_acquire);
        // While a skip is pending m_read is about to change, so the end is judged only after
        // Render has taken it. The driver is left running and plays silence until Stop.
        if (m_read.load(std::memory_order_acquire) >= m_write.load(std::memory_order_acquire) &&
            m_skipTo.load() == kNoSkip) {
            m_playing = false;
            Notify(twCsEvent_Completed, S_OK);
            return;
        }
        wait(seen);
    }
}

// The feeder may be asleep on the tick or inside the decoder's ReadBuffer, so both are woken,
// after m_quit is set. EndOfStream leaves the decoder marked as finished; its Stop or Seek clears
// that before it can decode again.
void CDevicePreviewConverter::StopFeeding() noexcept
{
    m_quit = true;
    m_ticks.fetch_add(1);
    m_ticks.notify_all();
    if (m_decoder)
        (void)m_decoder->EndOfStream(); // wakes a reader that waits for decoding
    if (m_feeder.joinable())
        m_feeder.join();
    m_quit = false;
}

HRESULT CDevicePreviewConverter::GetPlayCaps(int32_t* caps) noexcept
{
    if (!caps)
        return E_POINTER;
    *caps = 0;
    return S_OK;
}

HRESULT CDevicePreviewConverter::Play() noexcept
{
    if (!m_decoder)
        return E_UNEXPECTED;
    try {
        // Also serves as resume: with the driver already running, lifting the pause is all there
        // is to do.
        Pause(0);
        if (m_started)
            return S_OK;
        if (const HRESULT hr = m_decoder->Play(); FAILED(hr))
            return hr;
        m_playing = true;
        m_feeder = std::thread([this] { Feed(); });
        // Started last, once the decoder and the feeder can supply the ring. A refusal is undone
        // by Stop, which also joins the feeder.
        if (m_lease->Driver().Start() != kAseOK) {
            (void)Stop();
            Notify(twCsEvent_Failed, E_FAIL);
            return E_FAIL;
        }
        m_started = true;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// The driver stops before the feeder is joined, and the indexes are reset only when neither thread
// uses them. The position returns to the start of the file.
HRESULT CDevicePreviewConverter::Stop() noexcept
{
    if (m_lease && m_started)
        (void)m_lease->Driver().Stop();
    m_started = false;
    StopFeeding();
    if (m_decoder)
        (void)m_decoder->Stop();
    m_write = 0;
    m_read = 0;
    m_skipTo = kNoSkip;
    m_playedFrames = 0;
    m_baseMs = 0;
    m_playing = false;
    m_paused = false;
    return S_OK;
}

HRESULT CDevicePreviewConverter::Pause(int32_t pause) noexcept
{
    if (!m_decoder)
        return E_UNEXPECTED;
    // The driver keeps running and Render turns to silence; samples already in the ring stay there
    // for the resume.
    m_paused = pause != 0;
    (void)m_decoder->Pause(pause);
    m_ticks.fetch_add(1);
    m_ticks.notify_all();
    return S_OK;
}

HRESULT CDevicePreviewConverter::GetDuration(int64_t* duration) noexcept
{
    if (!duration)
        return E_POINTER;
    *duration = 0;
    return m_decoder ? m_decoder->GetDuration(duration) : E_UNEXPECTED;
}

HRESULT CDevicePreviewConverter::GetPosition(int64_t* position) noexcept
{
    if (!position)
        return E_POINTER;
    *position = 0;
    // A decoder exists only once m_rate is above zero, so the division below holds. From a base of
    // 2000 ms, 24000 frames played at 48000 Hz give 2500.
    if (!m_decoder)
        return E_UNEXPECTED;
    *position = m_baseMs + m_playedFrames.load() * 1000 / m_rate;
    return S_OK;
}

// Moves the decoder while the driver keeps running. The ring cannot be cleared under Render, so
// the old samples are skipped: with read at 20000 and write at 50000, Render jumps to 50000, where
// the new position's samples begin.
HRESULT CDevicePreviewConverter::Seek(uint32_t low, uint32_t high) noexcept
{
    if (!m_decoder)
        return E_UNEXPECTED;
    const bool feeding = m_feeder.joinable();
    if (feeding)
        StopFeeding();
    const HRESULT hr = m_decoder->Seek(low, high);
    if (SUCCEEDED(hr)) {
        m_baseMs = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
        m_playedFrames = 0;
        m_skipTo = m_write.load();
    }
    // StopFeeding ended the decoder's thread as well, so the decoder is started again before a new
    // feeder asks it for blocks.
    if (feeding) {
        try {
            (void)m_decoder->Play();
            m_playing = true;
            m_feeder = std::thread([this] { Feed(); });
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return hr;
}

HRESULT CDevicePreviewConverter::GetTimeFormatCaps(int32_t* caps) noexcept
{
    if (caps)
        *caps = 0;
    return TWCS_E_NOTSUPPORTED;
}

HRESULT CDevicePreviewConverter::GetTimeFormat(int32_t* format) noexcept
{
    if (format)
        *format = 0;
    return TWCS_E_NOTSUPPORTED;
}

HRESULT CDevicePreviewConverter::SetTimeFormat(int32_t) noexcept
{
    return TWCS_E_NOTSUPPORTED;
}

HRESULT CDevicePreviewConverter::GetState(int32_t* state) noexcept
{
    // A pause counts only while playing; after the end the state is 0 even with the pause flag
    // set.
    if (!state)
        return E_POINTER;
    *state = !m_playing ? 0 : m_paused ? 2 : 1;
    return S_OK;
}

} // namespace soundpool
