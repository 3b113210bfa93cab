#pragma once
// The per-format audio file classes of the sound pool. Both answer the same twelve
// file operations (read a file's properties, duration and quality, preview it) and
// turn one import-list entry into the files its targets name, on a writer thread of
// their own, ending each conversion by setting the pool's done or failed event.
//
// CBwSpDsAudioConv serves PCM projects: WAVE and MP3 through the framework audio
// converter, DSF and DSDIFF through the DSD/PCM converter, written as WAVE files.
// CBwSpDsdAudioConv serves DSD projects: WAVE and MP3 are decoded to 24-bit PCM and
// modulated into DSF files (with a reference WAVE when asked); DSF and DSDIFF sources
// get their reference WAVE. A stopped conversion keeps its closed partial file; a
// failed one removes what it wrote.

#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/pool/CBwSpAudioDevice.h"

#include "platform/Result.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CBwSpSoundFile;
class CProcessProc;

class CBwSpAudioFileBase {
public:
    virtual ~CBwSpAudioFileBase() = default;
    virtual HRESULT SetDsdProcess(CProcessProc* engine) = 0;
    virtual HRESULT SetDsdDeviceName(const std::string& name) = 0;
    virtual HRESULT PlaybackFile(const std::string& path) = 0;
    virtual HRESULT PlaybackStart() = 0;
    virtual HRESULT PlaybackStop() = 0;
    virtual HRESULT PlaybackSeek(int64_t milliseconds) = 0;
    virtual HRESULT PlaybackPosition(int64_t* milliseconds) = 0;
    virtual HRESULT PlaybackDuration(int64_t* milliseconds) = 0;
    virtual HRESULT PlaybackPlaying(int32_t* playing) = 0;
    virtual HRESULT UpdateSoundFileDataSource(CBwSpSoundFile* entry) = 0;
    virtual HRESULT GetSoundDuration(const std::string& path, int32_t* milliseconds) = 0;
    virtual HRESULT GetAudioQuality(const std::string& path, int32_t* channels, int32_t* bits, int32_t* rate,
                                    int32_t* bitRate) = 0;
};

// What both conversion classes add.
class CBwSpAudioConvBase : public CBwSpAudioFileBase {
public:
    // The pool's done and failed events (not owned).
    void SetEventNames(platform::Event* done, platform::Event* failed) noexcept
    {
        m_done = done;
        m_failed = failed;
    }
    // The clock of the writers' pauses (tests pass a manual one).
    void SetClock(platform::Clock& clock) noexcept { m_clock = &clock; }
    virtual HRESULT ReleaseDsConvCs() = 0;
    virtual HRESULT StartConvert(CBwSpSoundFile* entry) = 0;
    virtual HRESULT StopConvert(int32_t flag) = 0;
    virtual HRESULT PauseConvert(int32_t pause) = 0;

protected:
    void SignalDone() const;
    void SignalFailed() const;
    // The framework converter, made and initialised on first use.
    CDsAudioConverter& Framework();
    // The DSD/PCM converter, made on first use (with its own engine when none was given).
    CDsdAudioConverter& Dsd();
    // Ends the writer thread: opens the gate, sets the stop event and waits for it.
    void StopWriteMemoryToFile();

    platform::Event* m_done = nullptr;
    platform::Event* m_failed = nullptr;
    platform::Clock* m_clock = &platform::SystemClock();
    CProcessProc* m_engine = nullptr;
    std::unique_ptr<CDsAudioConverter> m_framework;
    std::unique_ptr<CDsdAudioConverter> m_dsd;
    CBwSpSoundFile* m_entry = nullptr;
    platform::Thread m_writer;
    std::unique_ptr<platform::Event> m_writerStop;
    platform::Event m_gate{platform::EventReset::Manual, true}; // open while not paused (PCM side)
    std::mutex m_control; // start, stop and pause of a conversion, one at a time
    std::unique_ptr<platform::Event> m_completion; // the DSD route's end (DSD side)
};

// Reads a source record through the framework (WAVE, MP3) or a DSD header.
HRESULT ReadFrameworkSource(CDsAudioConverter& framework, CBwSpSoundFile* entry);
HRESULT ReadDsdSource(CBwSpSoundFile* entry);

class CBwSpDsAudioConv final : public CBwSpAudioConvBase {
public:
    // host: the preview's driver host (null: the program's).
    explicit CBwSpDsAudioConv(std::unique_ptr<IBwSpDriverHost> host = nullptr);
    ~CBwSpDsAudioConv() override;

    HRESULT SetDsdProcess(CProcessProc* engine) override;
    HRESULT SetDsdDeviceName(const std::string&) override { return S_OK; }
    HRESULT PlaybackFile(const std::string& path) override;
    HRESULT PlaybackStart() override;
    HRESULT PlaybackStop() override;
    HRESULT PlaybackSeek(int64_t milliseconds) override;
    HRESULT PlaybackPosition(int64_t* milliseconds) override;
    HRESULT PlaybackDuration(int64_t* milliseconds) override;
    HRESULT PlaybackPlaying(int32_t* playing) override;
    HRESULT UpdateSoundFileDataSource(CBwSpSoundFile* entry) override;
    HRESULT GetSoundDuration(const std::string& path, int32_t* milliseconds) override;
    HRESULT GetAudioQuality(const std::string& path, int32_t* channels, int32_t* bits, int32_t* rate,
                            int32_t* bitRate) override;

    HRESULT ReleaseDsConvCs() override;
    HRESULT StartConvert(CBwSpSoundFile* entry) override;
    HRESULT StopConvert(int32_t flag) override;
    HRESULT PauseConvert(int32_t pause) override;

private:
    // Starts the writer thread that matches the source; false when it cannot start.
    bool StartWriteMemoryToFile();
    void WriteDsConvToFileProc();
    void WriteDsdConvToFileProc();
    CBwSpAudioDevice& Device();

    std::unique_ptr<IBwSpDriverHost> m_host;
    std::unique_ptr<CBwSpAudioDevice> m_device;
    int m_previewMode = 0; // 1 while a DSD file is previewed through the device
    bool m_dsdSource = false;
};

class CBwSpDsdAudioConv final : public CBwSpAudioConvBase {
public:
    CBwSpDsdAudioConv();
    ~CBwSpDsdAudioConv() override;

    HRESULT SetDsdProcess(CProcessProc* engine) override;
    HRESULT SetDsdDeviceName(const std::string& name) override;
    HRESULT PlaybackFile(const std::string& path) override;
    HRESULT PlaybackStart() override;
    HRESULT PlaybackStop() override;
    HRESULT PlaybackSeek(int64_t milliseconds) override;
    HRESULT PlaybackPosition(int64_t* milliseconds) override;
    HRESULT PlaybackDuration(int64_t* milliseconds) override;
    HRESULT PlaybackPlaying(int32_t* playing) override;
    HRESULT UpdateSoundFileDataSource(CBwSpSoundFile* entry) override;
    HRESULT GetSoundDuration(const std::string& path, int32_t* milliseconds) override;
    HRESULT GetAudioQuality(const std::string& path, int32_t* channels, int32_t* bits, int32_t* rate,
                            int32_t* bitRate) override;

    HRESULT ReleaseDsConvCs() override;
    HRESULT StartConvert(CBwSpSoundFile* entry) override;
    HRESULT StopConvert(int32_t flag) override;
    HRESULT PauseConvert(int32_t pause) override;

    // The DSD thread priority setting: 0, 2 or 15; anything else 0.
    [[nodiscard]] static int32_t ReadDsdThreadPriority();

private:
    bool StartWriteMemoryToFile();
    void WriteDsConvToDsdConvProc();
    void WriteDsdConvToFileProc();
    // The thread that feeds a previewed PCM file to the DSD device.
    HRESULT StartTransferToMemory();
    void TransferToMemoryProc();
    HRESULT StopTransferToMemory();

    std::string m_deviceName;
    struct {
        std::string path;
        int32_t channels = 0, bits = 0, rate = 0, samples = 0;
        int64_t duration = 0;
        bool pcm = false;
        bool started = false;
    } m_preview;
    std::unique_ptr<platform::Event> m_previewEnd;
    platform::Thread m_transfer;
    std::unique_ptr<platform::Event> m_transferStop;
    int32_t m_priority = 0;
    bool m_pcmSource = false;
};
