#pragma once
// The two filters of a DirectX plug-in's private graph: the source filter, which
// the processing thread hands one block of float channels and which delivers it
// downstream synchronously, and the render filter, which turns what the plug-in
// delivers back into float channels. Both offer float and 16-bit PCM, stereo and
// mono, at their current sample rate.
//
// Lock order in the source pin: the pin's own lock, then the filter's pin-state lock.

#include "platform/filtergraph/FilterGraph.h"

#include <memory>
#include <mutex>
#include <vector>

namespace fxhost {

inline constexpr platform::CLSID CLSID_BwDxSource{
    0xF9DF3F53, 0xAAF8, 0x4C8D, {0xB8, 0x62, 0x40, 0x0D, 0xC7, 0x57, 0xD4, 0x0F}};
inline constexpr platform::CLSID CLSID_BwDxRender{
    0xA2561A01, 0x5FF0, 0x4F3E, {0xBA, 0xC2, 0x49, 0x62, 0x23, 0x5E, 0x70, 0xF5}};

// Row i (0..3) of the offered types: float stereo, float mono, PCM 16 stereo, PCM 16 mono.
[[nodiscard]] platform::fg::MediaType BwDxAudioType(int32_t row, int32_t sampleRate);
// S_OK when type equals one of the four rows at the rate, else E_FAIL.
[[nodiscard]] HRESULT BwDxCheckAudioType(const platform::fg::MediaType& type, int32_t sampleRate);

class BW_SRCPIN_dxisrcfilter2;

class BW_SOURCE_BASE_dxisrcfilter2 : public platform::fg::BaseFilter {
public:
    int32_t GetPinCount() override;
    platform::fg::BasePin* GetPin(int32_t n) override;
    // Appends a pin the filter then owns; E_OUTOFMEMORY when the list cannot grow.
    [[nodiscard]] HRESULT AddPin(std::unique_ptr<BW_SRCPIN_dxisrcfilter2> pin);
    // Removes and frees the pin, keeping the others' order; S_FALSE when not listed.
    [[nodiscard]] HRESULT RemovePin(BW_SRCPIN_dxisrcfilter2* pin);
    [[nodiscard]] std::recursive_mutex& PinStateLock() noexcept { return m_pinStateLock; }

protected:
    explicit BW_SOURCE_BASE_dxisrcfilter2(const platform::CLSID& clsid) noexcept
        : BaseFilter(clsid, m_pinStateLock) {}
    ~BW_SOURCE_BASE_dxisrcfilter2() override;

private:
    std::recursive_mutex m_pinStateLock;
    std::vector<std::unique_ptr<BW_SRCPIN_dxisrcfilter2>> m_pins;
};

// An output pin working under its filter's pin-state lock.
class BW_SRCPIN_dxisrcfilter2 : public platform::fg::BaseOutputPin {
public:
    BW_SRCPIN_dxisrcfilter2(BW_SOURCE_BASE_dxisrcfilter2& filter, std::u16string name)
        : BaseOutputPin(filter, filter.PinStateLock(), std::move(name)), m_source(filter) {}
    HRESULT Active() override;

protected:
    BW_SOURCE_BASE_dxisrcfilter2& m_source;
};

class BW_SRC_PIN_EXE_dxisrcfilter2 final : public BW_SRCPIN_dxisrcfilter2 {
public:
    explicit BW_SRC_PIN_EXE_dxisrcfilter2(BW_SOURCE_BASE_dxisrcfilter2& filter)
        : BW_SRCPIN_dxisrcfilter2(filter, u"CONSOLE DX ") {}

    [[nodiscard]] static constexpr int32_t GetMediaTypeCount() noexcept { return 4; }
    HRESULT CheckMediaType(const platform::fg::MediaType& type) override;
    HRESULT GetMediaType(int32_t position, platform::fg::MediaType* out) override;
    HRESULT DecideBufferSize(platform::fg::Allocator& allocator, platform::fg::AllocatorProperties& props) override;
    HRESULT Connect(platform::fg::IPin* receiver, const platform::fg::MediaType* type) noexcept override;
    HRESULT Disconnect() noexcept override;
    HRESULT Active() override;
    HRESULT CompleteConnect(platform::fg::IPin* peer) override;

    // Takes effect at the next connection.
    void SetBlockSize(int32_t frames);
    void SetSampleRate(int32_t rate);
    [[nodiscard]] int32_t ChannelCount();
    // Copies at most the block length of frames into the channel's buffer.
    void WriteChannel(int32_t channel, const float* samples, int32_t frames);
    // Fills the sample with frames (clamped to the block length) of the connection format.
    [[nodiscard]] HRESULT FillBuffer(platform::fg::IMediaSample& sample, int32_t frames);
    [[nodiscard]] bool DeliverBlock(int32_t frames);
    [[nodiscard]] std::recursive_mutex& OwnLock() noexcept { return m_lock; }

private:
    std::recursive_mutex m_lock;
    int64_t m_nextStart = 0;
    bool m_delivered = false;
    int64_t m_nextMediaTime = 0;
    int32_t m_blockLength = 1024;
    int32_t m_sampleRate = 44100;
    std::vector<std::vector<float>> m_channels;
};

class BW_SOURCE_dxisrcfilter2 final : public BW_SOURCE_BASE_dxisrcfilter2 {
public:
    // result receives E_OUTOFMEMORY when the pin could not be made.
    explicit BW_SOURCE_dxisrcfilter2(HRESULT* result = nullptr);
    HRESULT Stop() noexcept override;
    HRESULT Pause() noexcept override;
    HRESULT Run() noexcept override;
    void SetBlockSize(int32_t frames);
    void SetSampleRate(int32_t rate);
    // The audio pin; null when it could not be made.
    [[nodiscard]] BW_SRC_PIN_EXE_dxisrcfilter2* AudioPin() noexcept { return m_pin; }

private:
    ~BW_SOURCE_dxisrcfilter2() override = default;
    BW_SRC_PIN_EXE_dxisrcfilter2* m_pin = nullptr; // owned by the pin list
};

class BW_RENDER_dxirenderfilter2;

class BW_RENDER_PIN_dxirenderfilter2 final : public platform::fg::BaseInputPin {
public:
    BW_RENDER_PIN_dxirenderfilter2(BW_RENDER_dxirenderfilter2& filter, std::recursive_mutex& receiveLock);

    HRESULT CheckMediaType(const platform::fg::MediaType& type) override;
    HRESULT GetMediaType(int32_t position, platform::fg::MediaType* out) override;
    HRESULT CompleteConnect(platform::fg::IPin* peer) override;
    HRESULT Receive(platform::fg::IMediaSample* sample) noexcept override;

    // Resizes existing buffers (a resized one is not cleared).
    void SetBlockSize(int32_t frames);
    void SetSampleRate(int32_t rate);
    [[nodiscard]] int32_t BufferCount();
    [[nodiscard]] int32_t LastFrames();
    // Null when the buffer is empty or the channel absent.
    [[nodiscard]] const float* ReadChannel(int32_t channel, int32_t* frames);

private:
    std::recursive_mutex m_lock;
    std::recursive_mutex& m_receiveLock;
    int32_t m_blockLength = 0;
    int32_t m_sampleRate = 44100;
    int32_t m_lastFrames = 0;
    std::vector<std::vector<float>> m_channels;
};

class BW_RENDER_dxirenderfilter2 final : public platform::fg::BaseFilter {
public:
    explicit BW_RENDER_dxirenderfilter2(HRESULT* result = nullptr);
    int32_t GetPinCount() override { return m_pin ? 1 : 0; }
    platform::fg::BasePin* GetPin(int32_t n) override { return n == 0 ? m_pin.get() : nullptr; }
    void SetBlockSize(int32_t frames) { m_pin->SetBlockSize(frames); }
    void SetSampleRate(int32_t rate) { m_pin->SetSampleRate(rate); }
    [[nodiscard]] int32_t GetBufferCount() { return m_pin->BufferCount(); }
    [[nodiscard]] int32_t GetLastFrames() { return m_pin->LastFrames(); }
    [[nodiscard]] const float* ReadChannel(int32_t channel, int32_t* frames) { return m_pin->ReadChannel(channel, frames); }
    [[nodiscard]] BW_RENDER_PIN_dxirenderfilter2& Pin() noexcept { return *m_pin; }

private:
    ~BW_RENDER_dxirenderfilter2() override = default;
    std::recursive_mutex m_filterLock;
    std::recursive_mutex m_receiveLock;
    std::unique_ptr<BW_RENDER_PIN_dxirenderfilter2> m_pin;
};

} // namespace fxhost
