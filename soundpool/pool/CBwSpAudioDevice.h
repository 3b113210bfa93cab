#pragma once
// CBwSpAudioDevice plays a DSF file for preview: the DSD/PCM converter decimates the
// file to 44.1 kHz float PCM and the driver host pulls that PCM into the output device
// from its own thread. The PCM callback never waits: it takes what the converter's
// rings hold and fills the rest with silence (an underrun, counted and traced later).
//
// IBwSpDriverHost is the driver host the preview plays through; the program's host
// plays through platform/audio's driver list ("ALSA default" unless a device is named).

#include "soundpool/converter/CDsdAudioConverter.h"

#include "platform/Result.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CProcessProc;

class IBwSpDriverHost {
public:
    // channels x frames float samples to fill, one buffer per channel; context as given.
    using PcmCallback = void (*)(int32_t channels, int32_t frames, float** buffers, void* context);
    struct SDeviceRecord {
        std::string device;       // empty: the host's default output
        int32_t sampleRate = 44100;
        int32_t bitsPerSample = 16;
        int32_t bufferSize = 4096;
        int32_t bufferCount = 4;
    };
    virtual ~IBwSpDriverHost() = default;
    // Starts the host with the folder of its driver modules.
    virtual bool Start(const std::string& driverFolder) = 0;
    virtual bool OpenDriverKinds(const std::vector<std::string>& kinds) = 0;
    // A handle for the record's device, or -1.
    virtual int32_t QueryDevice(const SDeviceRecord& record) = 0;
    virtual bool OpenDevice(int32_t handle, const SDeviceRecord& record, PcmCallback callback, void* context) = 0;
    virtual bool StartStreaming() = 0;
    virtual void StopStreaming() = 0;
    virtual void CloseDevice() = 0;
    virtual void End() = 0;
};

// The host over platform/audio's driver list.
[[nodiscard]] std::unique_ptr<IBwSpDriverHost> CreateBwSpDriverHost();

// The folder of the driver modules: "Driver Path" of the audio driver settings, taken
// from the program's folder when relative; "Audio" in the program's folder when absent.
[[nodiscard]] std::string BwSpDriverFolder();

class CBwSpAudioDevice final {
public:
    // host: null makes the program's host at Initialize.
    explicit CBwSpAudioDevice(std::unique_ptr<IBwSpDriverHost> host = nullptr);
    ~CBwSpAudioDevice();
    CBwSpAudioDevice(const CBwSpAudioDevice&) = delete;
    CBwSpAudioDevice& operator=(const CBwSpAudioDevice&) = delete;

    HRESULT Initialize();
    HRESULT SetDsdProcess(CProcessProc* engine);
    HRESULT Open(const std::string& path);
    HRESULT Play();
    HRESULT Stop();
    HRESULT Close();
    HRESULT GetDuration(int64_t* milliseconds);
    HRESULT IsPlaying(int32_t* playing);
    HRESULT GetPosition(int64_t* milliseconds);
    HRESULT Seek(int64_t milliseconds);
    HRESULT Uninitialize();
    // The driver host's error message: traced.
    static intptr_t OnAudioLibErrNotify(platform::WParam wParam, platform::LParam lParam);
    [[nodiscard]] static platform::MessageId ErrorMessage();
    // Callback periods that found the rings short since the last trace.
    [[nodiscard]] uint32_t Underruns() const noexcept { return m_underruns.load(); }

private:
    static void PcmCallback(int32_t channels, int32_t frames, float** buffers, void* context);
    HRESULT StopLocked();
    CDsdAudioConverter& Converter();
    void TraceUnderruns();
    // Keeps the PCM callback off the converter's rings and waits for one running now.
    void HoldCallback();

    std::mutex m_lock;
    std::unique_ptr<CDsdAudioConverter> m_converter;
    std::unique_ptr<IBwSpDriverHost> m_host;
    IBwSpDriverHost::SDeviceRecord m_record;
    int32_t m_handle = -1;
    bool m_deviceOpen = false;
    std::atomic<bool> m_devicePlaying{false};
    struct {
        std::string path;
        int32_t channels = 0, bits = 0, frequency = 0, samples = 0;
        int64_t duration = 0;
        std::atomic<bool> running{false};
    } m_file;
    CProcessProc* m_engine = nullptr;
    std::unique_ptr<platform::Event> m_endEvent;
    bool m_initialised = false;
    std::atomic<uint32_t> m_underruns{0};
    std::atomic<int32_t> m_inCallback{0}; // PCM callbacks running now
};
