#pragma once
// The converter from a WAVE or MP3 file to the audio device: the preview of PCM
// projects. The file is decoded (by a buffer converter, at a rate the device takes,
// 24 bits, the device's first one or two outputs) and a feeding thread moves the
// blocks into a ring that the driver's buffer switch empties without locking or
// allocating. The driver comes from the process's driver list ("ALSA default" unless
// the destination's display name names another); while another user holds the
// device, opening fails and the callback hears event 5 with state 2. The end of
// playback is event 8 with state 2.

#include "platform/framework/TwCs.h"

#include "soundpool/decoders/CPcmBufferConverter.h"

#include "platform/audio/AudioDriverList.h"
#include "platform/com/ComPtr.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace soundpool {

class CDevicePreviewConverter final : public ComObject<ITwCsConverter, ITwCsPlayControl> {
public:
    CDevicePreviewConverter();

    HRESULT SetConverterCsManager(const IID&, IUnknown*) noexcept override { return S_OK; }
    HRESULT SetConverterSource(const IID& riid, ITwCsMedia* source) noexcept override;
    HRESULT SetConverterDestination(const IID& riid, ITwCsMedia* destination) noexcept override;
    HRESULT SetConverterCallback(const IID& riid, IUnknown* callback) noexcept override;
    HRESULT OpenConverter(int32_t option) noexcept override;
    HRESULT CloseConverter() noexcept override;

    HRESULT GetPlayCaps(int32_t* caps) noexcept override;
    HRESULT Play() noexcept override;
    HRESULT Stop() noexcept override;
    HRESULT Pause(int32_t pause) noexcept override;
    HRESULT PlayMethod7(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod8(intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod9() noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod10() noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod11() noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod12(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod13(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT GetDuration(int64_t* duration) noexcept override;
    HRESULT GetPosition(int64_t* position) noexcept override;
    HRESULT Seek(uint32_t low, uint32_t high) noexcept override;
    HRESULT GetTimeFormatCaps(int32_t* caps) noexcept override;
    HRESULT GetTimeFormat(int32_t* format) noexcept override;
    HRESULT SetTimeFormat(int32_t format) noexcept override;
    HRESULT GetState(int32_t* state) noexcept override;

private:
    ~CDevicePreviewConverter() override;
    class Host;

    void Feed() noexcept;
    void StopFeeding() noexcept;
    void Notify(int32_t event, HRESULT hr) noexcept;
    // On the driver's thread: fills one half of every output buffer.
    void Render(int32_t half) noexcept;

    ComPtr<ITwCsMedia> m_source;
    ComPtr<ITwCsMedia> m_destination;
    ComPtr<ITwCsConverterCallback> m_callback;
    ComPtr<CPcmBufferConverter> m_decoder;
    ComPtr<ITwCsBufferReader> m_reader;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<platform::audio::AudioDriverLease> m_lease;
    std::vector<platform::audio::AsioBufferInfo> m_buffers;
    int32_t m_bufferSize = 0;
    int32_t m_sampleType = 0;
    int m_channels = 0;
    int m_rate = 0;
    bool m_started = false;

    // Single producer (the feeder), single consumer (Render): 24-bit samples.
    std::vector<int32_t> m_ring;
    std::atomic<size_t> m_write{0};
    std::atomic<size_t> m_read{0};
    std::atomic<size_t> m_skipTo{SIZE_MAX}; // a seek's new read index, taken by Render
    std::atomic<uint32_t> m_ticks{0};       // changes at every render and at Stop, for the feeder's waits
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_inputEnded{false};  // the decoder has delivered its last block
    std::atomic<int64_t> m_playedFrames{0};
    int64_t m_baseMs = 0;
    std::atomic<bool> m_playing{false};
    std::thread m_feeder;
};

} // namespace soundpool
