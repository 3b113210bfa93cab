/*
 * Moves audio between per-channel float buffers and the samples of a DirectShow-style filter
 * graph. On the way in, WriteChannel stores a block in the source pin, and DeliverBlock obtains a
 * sample, has FillBuffer interleave the channels into it and stamp its times, then passes it
 * downstream. On the way out, the render pin's Receive splits a sample back into float channels
 * for ReadChannel. Both pins create their channel buffers in CompleteConnect, so there is nothing
 * to write or read before a connection. The sample rate must be set before connecting, because the
 * offered types are built from it.
 */
#include "fxhost/dx/BwDxFilters.h"

#include <algorithm>
#include <cmath>

namespace fxhost {

using platform::fg::IMediaSample;
using platform::fg::MediaType;
using platform::fg::WaveFormat;

namespace {

struct Row {
    uint16_t tag, channels, bits;
};
// Both pins offer these rows by index, so the order here is the order in which a peer sees them.
// The count of 4 is repeated in the clamp of BwDxAudioType, the loop of BwDxCheckAudioType and the
// position limits of both pins, so a new row means changing all of those.
constexpr Row kRows[4] = {{platform::fg::kWaveFormatIeeeFloat, 2, 32},
                          {platform::fg::kWaveFormatIeeeFloat, 1, 32},
                          {platform::fg::kWaveFormatPcm, 2, 16},
                          {platform::fg::kWaveFormatPcm, 1, 16}};

// Inverse of the scale in ToPcm16: 32767 reads back as 1.0, while -32768 lands just below -1.0.
constexpr float kFromPcm16 = 3.0518509e-5f; // 1 / 32767

bool IsFloat(const WaveFormat& w) noexcept { return w.formatTag == platform::fg::kWaveFormatIeeeFloat && w.bitsPerSample == 32; }
bool IsPcm16(const WaveFormat& w) noexcept { return w.formatTag == platform::fg::kWaveFormatPcm && w.bitsPerSample == 16; }

int16_t ToPcm16(float v) noexcept
{
    // Truncated toward zero and clamped: a sample over full scale clips, never wraps.
    const float scaled = std::trunc(v * 32767.0f);
    // The negated comparison also catches NaN, for which every ordered comparison is false; v != v
    // then singles it out and gives 0. Casting NaN or an out-of-range float to int16_t is
    // undefined, so both tests must stay ahead of the cast. For example, -1.5 scales to -49150.5,
    // truncates to -49150 and becomes -32768.
    if (!(scaled > -32768.0f))
        return v != v ? int16_t{0} : int16_t{-32768};
    if (scaled > 32767.0f)
        return 32767;
    return static_cast<int16_t>(scaled);
}

} // namespace

MediaType BwDxAudioType(int32_t row, int32_t sampleRate)
{
    // A row outside 0..3 takes the nearest one instead of reading past the table; callers that
    // must report the end of the list test the position themselves.
    const Row& r = kRows[std::clamp(row, 0, 3)];
    WaveFormat w{};
    w.formatTag = r.tag;
    w.channels = r.channels;
    w.bitsPerSample = r.bits;
    // Bytes per frame over all channels: float stereo gives 2 * 32 / 8 = 8, so at 44100 Hz the
    // next field but one becomes 352800 bytes per second. FillBuffer derives its time stamps from
    // that figure.
    w.blockAlign = static_cast<uint16_t>(r.channels * r.bits / 8);
    w.samplesPerSec = static_cast<uint32_t>(sampleRate);
    w.avgBytesPerSec = w.blockAlign * w.samplesPerSec;
    w.cbSize = 0;
    return MediaType::FromWaveFormat(w);
}

// Compares against freshly built types, so which types pass follows the rate given at the time of
// the call.
HRESULT BwDxCheckAudioType(const MediaType& type, int32_t sampleRate)
{
    for (int32_t i = 0; i < 4; ++i)
        if (type == BwDxAudioType(i, sampleRate))
            return S_OK;
    return E_FAIL;
}

// ---- source filter ----

BW_SOURCE_BASE_dxisrcfilter2::~BW_SOURCE_BASE_dxisrcfilter2()
{
    // Frees the pins last to first while the filter's members still exist, among them the
    // pin-state lock that the pins were built on.
    while (!m_pins.empty())
        m_pins.pop_back();
}

int32_t BW_SOURCE_BASE_dxisrcfilter2::GetPinCount()
{
    std::lock_guard lock(m_pinStateLock);
    return static_cast<int32_t>(m_pins.size());
}

// The lock covers only the lookup. The returned pointer is not owning and lasts until the pin is
// removed or the filter is destroyed.
platform::fg::BasePin* BW_SOURCE_BASE_dxisrcfilter2::GetPin(int32_t n)
{
    std::lock_guard lock(m_pinStateLock);
    if (n < 0 || static_cast<size_t>(n) >= m_pins.size())
        return nullptr;
    return m_pins[static_cast<size_t>(n)].get();
}

HRESULT BW_SOURCE_BASE_dxisrcfilter2::AddPin(std::unique_ptr<BW_SRCPIN_dxisrcfilter2> pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard lock(m_pinStateLock);
    try {
        // If the list cannot grow, the pin is freed along with the parameter, so the caller has
        // nothing to clean up but must not use a raw pointer kept from before.
        m_pins.push_back(std::move(pin));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT BW_SOURCE_BASE_dxisrcfilter2::RemovePin(BW_SRCPIN_dxisrcfilter2* pin)
{
    std::lock_guard lock(m_pinStateLock);
    // The pointer is only compared, never followed, so null or a pin of another filter simply
    // gives S_FALSE. After S_OK it points to a freed pin.
    auto it = std::find_if(m_pins.begin(), m_pins.end(), [&](const auto& p) { return p.get() == pin; });
    if (it == m_pins.end())
        return S_FALSE;
    m_pins.erase(it);
    return S_OK;
}

HRESULT BW_SRCPIN_dxisrcfilter2::Active()
{
    std::lock_guard lock(m_source.PinStateLock());
    // Activation is valid only from the stopped state. An unconnected pin reports S_OK without
    // entering the base, so an open pin does not keep the filter from starting.
    if (!m_source.IsStopped())
        return S_FALSE;
    return IsConnected() ? BaseOutputPin::Active() : S_OK;
}

HRESULT BW_SRC_PIN_EXE_dxisrcfilter2::CheckMediaType(const MediaType& type)
{
    std::lock_guard lock(m_source.PinStateLock());
    return BwDxCheckAudioType(type, m_sampleRate);
}

HRESULT BW_SRC_PIN_EXE_dxisrcfilter2::GetMediaType(int32_t position, MediaType* out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard lock(m_source.PinStateLock());
    if (position < 0)
        return E_INVALIDARG;
    // The end of the list is a success code, so whoever enumerates must test for S_OK and not just
    // for the absence of failure; out is left untouched.
    if (position >= GetMediaTypeCount())
        return VFW_S_NO_MORE_ITEMS;
    *out = BwDxAudioType(position, m_sampleRate);
    return S_OK;
}

HRESULT BW_SRC_PIN_EXE_dxisrcfilter2::DecideBufferSize(platform::fg::Allocator& allocator,
                                                       platform::fg::AllocatorProperties& props)
{
    const WaveFormat* w = ConnectionType().Wave();
    if (!w)
        return E_FAIL;
    props.buffers = 1;
    // Room for one block plus ten frames: 1024 frames of float stereo ask for 1034 * 2 * 32 / 8 =
    // 8272 bytes.
    props.bufferSize = (m_blockLength + 10) * w->channels * w->bitsPerSample / 8;
    platform::fg::AllocatorProperties actual;
    const HRESULT hr = allocator.SetProperties(props, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant something other than what was asked. More is fine, but a smaller
    // buffer or none fails the connection here rather than each later block in FillBuffer.
    return actual.bufferSize < props.bufferSize || actual.buffers < 1 ? E_FAIL : S_OK;
}

HRESULT BW_SRC_PIN_EXE_dxisrcfilter2::Connect(platform::fg::IPin* receiver, const MediaType* type) noexcept
{
    // The base pin was built on the filter's pin-state lock, so the own lock is taken before
    // entering it. CompleteConnect takes the own lock again, which works because it is recursive.
    std::lock_guard own(m_lock);
    return BW_SRCPIN_dxisrcfilter2::Connect(receiver, type);
}

HRESULT BW_SRC_PIN_EXE_dxisrcfilter2::Disconnect() noexcept
{
    std::lock_guard own(m_lock);
    return BW_SRCPIN_dxisrcfilter2::Disconnect();
}

HRESULT BW_SRC_PIN_EXE_dxisrcfilter2::Active()
{
    std::lock_guard own(m_lock);
    const HRESULT hr = BW_SRCPIN_dxisrcfilter2::Active();
    // Restarts the stream position: the next block begins at time 0 and frame 0 and is flagged as
    // the first again. This happens whatever the base returned.
    m_nextStart = 0;
    m_nextMediaTime = 0;
    m_delivered = false;
    return hr;
}

HRESULT BW_SRC_PIN_EXE_dxisrcfilter2::CompleteConnect(platform::fg::IPin* peer)
{
    std::lock_guard own(m_lock);
    const HRESULT hr = BW_SRCPIN_dxisrcfilter2::CompleteConnect(peer);
    if (FAILED(hr))
        return hr;
    m_delivered = false;
    m_nextMediaTime = 0;
    const WaveFormat* w = ConnectionType().Wave();
    const size_t channels = w ? w->channels : 0;
    try {
        // One zeroed buffer per channel of the agreed format, each a block long, so a block
        // delivered before any WriteChannel is silence. Without a wave format there are no
        // channels.
        m_channels.assign(channels, std::vector<float>(static_cast<size_t>(std::max(0, m_blockLength)), 0.0f));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void BW_SRC_PIN_EXE_dxisrcfilter2::SetBlockSize(int32_t frames)
{
    std::lock_guard own(m_lock);
    // Only the number changes here; the channel buffers keep their old length until
    // CompleteConnect. FillBuffer clamps to this number, so a larger size must be followed by a
    // new connection before the next block.
    m_blockLength = std::max(0, frames);
}

void BW_SRC_PIN_EXE_dxisrcfilter2::SetSampleRate(int32_t rate)
{
    std::lock_guard own(m_lock);
    // CheckMediaType and GetMediaType read the rate under the pin-state lock alone, so the own
    // lock would not be enough here. An existing connection keeps its format.
    std::lock_guard state(m_source.PinStateLock());
    m_sampleRate = rate;
}

int32_t BW_SRC_PIN_EXE_dxisrcfilter2::ChannelCount()
{
    std::lock_guard own(m_lock);
    return static_cast<int32_t>(m_channels.size());
}

void BW_SRC_PIN_EXE_dxisrcfilter2::WriteChannel(int32_t channel, const float* samples, int32_t frames)
{
    std::lock_guard own(m_lock);
    if (!samples || channel < 0 || static_cast<size_t>(channel) >= m_channels.size() || frames <= 0)
        return;
    auto& b = m_channels[static_cast<size_t>(channel)];
    // A short write leaves the rest of the buffer as it was: 256 samples into a 512-frame buffer
    // keep the old frames 256 to 511. The block should then be delivered with the same 256 frames.
    std::copy_n(samples, std::min(b.size(), static_cast<size_t>(frames)), b.begin());
}

HRESULT BW_SRC_PIN_EXE_dxisrcfilter2::FillBuffer(IMediaSample& sample, int32_t frames)
{
    std::lock_guard own(m_lock);
    std::lock_guard state(m_source.PinStateLock());
    uint8_t* data = nullptr;
    HRESULT hr = sample.GetPointer(&data);
    if (FAILED(hr))
        return hr;
    const WaveFormat* w = ConnectionType().Wave();
    // The copy loops index m_channels by the connection's channel count, so the two must agree
    // before any data is touched.
    if (!w || m_channels.size() != w->channels)
        return VFW_E_NOT_CONNECTED;
    frames = std::clamp(frames, 0, m_blockLength);
    const size_t n = static_cast<size_t>(frames);
    const size_t channels = m_channels.size();
    // Length in bytes: 512 frames of float stereo give 32 * 2 * 512 / 8 = 4096. It is checked
    // against the sample's capacity before the first write.
    const int32_t length = w->bitsPerSample * static_cast<int32_t>(channels) * frames / 8;
    if (length > sample.GetSize())
        return E_FAIL;
    // Mono is copied straight through. The only other float row is stereo, hence the fixed pair of
    // channels, interleaved left, right, left, right.
    if (IsFloat(*w)) {
        auto* out = reinterpret_cast<float*>(data);
        if (channels == 1)
            std::copy_n(m_channels[0].data(), n, out);
        else
            for (size_t i = 0; i < n; ++i) {
                out[2 * i] = m_channels[0][i];
                out[2 * i + 1] = m_channels[1][i];
            }
    } else if (IsPcm16(*w)) {
        auto* out = reinterpret_cast<int16_t*>(data);
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < channels; ++c)
                out[i * channels + c] = ToPcm16(m_channels[c][i]);
    }
    if (FAILED(hr = sample.SetActualDataLength(length)))
        return hr;
    int64_t start = m_nextStart;
    // Times count in 100 ns units. 4096 bytes at 352800 bytes per second last 116099 units, so a
    // block starting at 0 stops at 116099 and the next starts at 116100. The product needs 64
    // bits, and a byte rate of zero gives an empty span instead of a division by zero.
    int64_t stop = w->avgBytesPerSec ? start + int64_t{length} * 10'000'000 / w->avgBytesPerSec : start;
    if (FAILED(hr = sample.SetTime(&start, &stop)))
        return hr;
    m_nextStart = stop + 1;
    const bool first = !m_delivered;
    // A null media type tells the receiver that the format has not changed. Only the first block
    // after a connection or activation is marked as a discontinuity and sync point.
    if (FAILED(hr = sample.SetPreroll(false)) || FAILED(hr = sample.SetMediaType(nullptr)) ||
        FAILED(hr = sample.SetDiscontinuity(first)) || FAILED(hr = sample.SetSyncPoint(first)))
        return hr;
    int64_t mediaStart = m_nextMediaTime;
    int64_t mediaStop = mediaStart + frames;
    if (FAILED(hr = sample.SetMediaTime(&mediaStart, &mediaStop)))
        return hr;
    m_nextMediaTime = mediaStop + 1;
    // Set last, so if filling the first block fails, the next one still carries the first-block
    // marks.
    m_delivered = true;
    return S_OK;
}

bool BW_SRC_PIN_EXE_dxisrcfilter2::DeliverBlock(int32_t frames)
{
    // Delivery is synchronous, so the one buffer is always back by the next block; when
    // none can be had (not connected, not running) the block is dropped at once.
    platform::ComPtr<IMediaSample> sample;
    if (FAILED(GetDeliveryBuffer(sample)))
        return false;
    if (FAILED(FillBuffer(*sample, frames)))
        return false;
    // Success codes other than S_OK also count as not delivered, for instance S_FALSE from a
    // receiver that wants no more data.
    return Deliver(sample.Get()) == S_OK;
}

BW_SOURCE_dxisrcfilter2::BW_SOURCE_dxisrcfilter2(HRESULT* result) : BW_SOURCE_BASE_dxisrcfilter2(CLSID_BwDxSource)
{
    HRESULT hr = S_OK;
    try {
        auto pin = std::make_unique<BW_SRC_PIN_EXE_dxisrcfilter2>(*this);
        BW_SRC_PIN_EXE_dxisrcfilter2* p = pin.get();
        hr = AddPin(std::move(pin));
        // The raw pointer is kept only once the list owns the pin; after a failed AddPin the pin
        // is already freed.
        if (SUCCEEDED(hr))
            m_pin = p;
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    if (result)
        *result = hr;
}

// State changes take the pin's own lock before the pin-state lock, as filling does.
HRESULT BW_SOURCE_dxisrcfilter2::Stop() noexcept
{
    // Without a pin there is no own lock to take, so the base is called directly; Pause and Run do
    // the same.
    if (!m_pin)
        return BaseFilter::Stop();
    std::lock_guard own(m_pin->OwnLock());
    return BaseFilter::Stop();
}

HRESULT BW_SOURCE_dxisrcfilter2::Pause() noexcept
{
    if (!m_pin)
        return BaseFilter::Pause();
    std::lock_guard own(m_pin->OwnLock());
    return BaseFilter::Pause();
}

HRESULT BW_SOURCE_dxisrcfilter2::Run() noexcept
{
    if (!m_pin)
        return BaseFilter::Run();
    std::lock_guard own(m_pin->OwnLock());
    return BaseFilter::Run();
}

void BW_SOURCE_dxisrcfilter2::SetBlockSize(int32_t frames)
{
    if (m_pin)
        m_pin->SetBlockSize(frames);
}

void BW_SOURCE_dxisrcfilter2::SetSampleRate(int32_t rate)
{
    if (m_pin)
        m_pin->SetSampleRate(rate);
}

// ---- render filter ----

BW_RENDER_PIN_dxirenderfilter2::BW_RENDER_PIN_dxirenderfilter2(BW_RENDER_dxirenderfilter2& filter,
                                                               std::recursive_mutex& receiveLock)
    : BaseInputPin(filter, m_lock, u"Input"), m_receiveLock(receiveLock)
{
}

HRESULT BW_RENDER_PIN_dxirenderfilter2::CheckMediaType(const MediaType& type)
{
    std::lock_guard lock(m_lock);
    return BwDxCheckAudioType(type, m_sampleRate);
}

HRESULT BW_RENDER_PIN_dxirenderfilter2::GetMediaType(int32_t position, MediaType* out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (position < 0)
        return E_INVALIDARG;
    if (position > 3)
        return VFW_S_NO_MORE_ITEMS;
    *out = BwDxAudioType(position, m_sampleRate);
    return S_OK;
}

HRESULT BW_RENDER_PIN_dxirenderfilter2::CompleteConnect(platform::fg::IPin* peer)
{
    std::lock_guard lock(m_lock);
    const HRESULT hr = BaseInputPin::CompleteConnect(peer);
    if (FAILED(hr))
        return hr;
    const WaveFormat* w = ConnectionType().Wave();
    try {
        // Buffers take the agreed channel count and the current block length, and start silent.
        m_channels.assign(w ? w->channels : 0, std::vector<float>(static_cast<size_t>(m_blockLength), 0.0f));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT BW_RENDER_PIN_dxirenderfilter2::Receive(IMediaSample* sample) noexcept
{
    if (!sample)
        return E_POINTER;
    // Taken before the pin's lock and held for the whole sample. The reading methods take only the
    // pin's lock, so they wait for a sample in progress.
    std::lock_guard receive(m_receiveLock);
    std::lock_guard lock(m_lock);
    uint8_t* data = nullptr;
    const HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    const WaveFormat* w = ConnectionType().Wave();
    // Without a usable format the sample is accepted and dropped, which also keeps zero out of the
    // divisions below.
    if (!w || w->channels == 0 || w->bitsPerSample == 0)
        return S_OK;
    // Bytes to frames: 4096 bytes of float stereo give 4096 * 8 / 2 / 32 = 512. The stored count
    // is the one that arrived, before clamping, so LastFrames can exceed the length that
    // ReadChannel reports.
    const int32_t frames = sample->GetActualDataLength() * 8 / w->channels / w->bitsPerSample;
    m_lastFrames = frames;
    const size_t channels = std::min<size_t>(w->channels, m_channels.size());
    const size_t n = static_cast<size_t>(std::clamp(frames, 0, m_blockLength));
    // The step through the data is the sample's own channel count, even if fewer channels are
    // stored.
    const size_t stride = w->channels;
    if (IsFloat(*w)) {
        const auto* in = reinterpret_cast<const float*>(data);
        for (size_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < n; ++i)
                m_channels[c][i] = in[i * stride + c];
    } else if (IsPcm16(*w)) {
        const auto* in = reinterpret_cast<const int16_t*>(data);
        for (size_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < n; ++i)
                m_channels[c][i] = static_cast<float>(in[i * stride + c]) * kFromPcm16;
    }
    // The rest of the block is silence in every format: nothing of an earlier block is played.
    for (auto& b : m_channels)
        if (n < b.size())
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(n), b.end(), 0.0f);
    return S_OK;
}

void BW_RENDER_PIN_dxirenderfilter2::SetBlockSize(int32_t frames)
{
    std::lock_guard lock(m_lock);
    m_blockLength = std::max(0, frames);
    // Unlike the source pin, existing buffers follow at once. Resizing can move them, so pointers
    // obtained from ReadChannel before this call must not be used after it.
    for (auto& b : m_channels)
        if (b.size() != static_cast<size_t>(m_blockLength))
            b.resize(static_cast<size_t>(m_blockLength));
}

void BW_RENDER_PIN_dxirenderfilter2::SetSampleRate(int32_t rate)
{
    std::lock_guard lock(m_lock);
    m_sampleRate = rate;
}

int32_t BW_RENDER_PIN_dxirenderfilter2::BufferCount()
{
    std::lock_guard lock(m_lock);
    return static_cast<int32_t>(m_channels.size());
}

int32_t BW_RENDER_PIN_dxirenderfilter2::LastFrames()
{
    std::lock_guard lock(m_lock);
    return m_lastFrames;
}

// The length is that of the whole buffer, not of the last sample. The pointer is used after the
// lock is released: the next Receive overwrites its contents, and a resize or new connection can
// invalidate it.
const float* BW_RENDER_PIN_dxirenderfilter2::ReadChannel(int32_t channel, int32_t* frames)
{
    std::lock_guard lock(m_lock);
    const float* p = nullptr;
    int32_t n = 0;
    if (channel >= 0 && static_cast<size_t>(channel) < m_channels.size()) {
        auto& b = m_channels[static_cast<size_t>(channel)];
        n = static_cast<int32_t>(b.size());
        p = n ? b.data() : nullptr;
    }
    if (frames)
        *frames = n;
    return p;
}

BW_RENDER_dxirenderfilter2::BW_RENDER_dxirenderfilter2(HRESULT* result) : BaseFilter(CLSID_BwDxRender, m_filterLock)
{
    HRESULT hr = S_OK;
    try {
        m_pin = std::make_unique<BW_RENDER_PIN_dxirenderfilter2>(*this, m_receiveLock);
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    if (result)
        *result = hr;
}

} // namespace fxhost
