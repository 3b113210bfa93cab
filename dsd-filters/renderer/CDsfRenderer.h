#pragma once
// CDsfRenderer: the DSF renderer's playing logic, apart from the element that hosts it.
// It plays the file that the upstream source names through the process's one DSD
// engine (file reader -> device unit), turns the engine's packet position into stream
// time, position and duration, scales the speaker volume of the configured mixer and
// follows suspend and resume. Positions are counted in 44.1 kHz packet frames (64 DSD
// samples per channel each); times are in 100-ns units unless a name says otherwise.
//
// Design: every renderer of a process shares one engine, one volume controller and one
// power watcher, made by the first and destroyed by the last (under the engine lock).
// One renderer at a time may play: the one that starts from Stopped takes the engine,
// a second one is refused as busy and changes nothing. The engine's notify callback
// (on its worker thread) does constant work without allocating or locking: it advances
// the stream time and, once per run, wakes the renderer's own notifier thread, which
// reports the end of the stream. The renderer lock serialises the state steps, seeks
// that restart, volume and power handling. Lock order: the power call lock, then a
// renderer lock, then the volume controller's lock; the engine lock is taken only with
// none of them held (a renderer keeps the engine and controller it got at construction,
// which live while it does, so it never looks them up under its own lock).

#include "dsd-filters/renderer/RendererNotices.h"
#include "platform/Result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CProcessProc;

namespace dsdfilters {

class CRendererVolumeMixer;

inline constexpr HRESULT kNoAudioHardware = static_cast<HRESULT>(0x80040256u);
// Another renderer of this process, or another player of the driver, has the device.
inline constexpr HRESULT kRendererBusy = static_cast<HRESULT>(0x800700AAu);

// What the hosting element does for the renderer.
class IDsfRendererHost {
public:
    virtual ~IDsfRendererHost() = default;
    // The file name the upstream source has loaded (any thread holding no renderer lock
    // of another element); none while unknown.
    virtual std::optional<std::string> UpstreamFileName() = 0;
    // The file's end has been played (the renderer's notifier thread; once per run).
    virtual void EndOfStream() = 0;
    virtual void ShowNotice(const SNotice& notice) = 0;
    // Asks the application for a state change (power watcher thread).
    virtual void RequestState(bool playing) = 0;
};

enum class ERunState : int32_t { Stopped = 0, Paused = 1, Running = 2 };

class CDsfRenderer final {
public:
    explicit CDsfRenderer(IDsfRendererHost& host);
    ~CDsfRenderer();
    CDsfRenderer(const CDsfRenderer&) = delete;
    CDsfRenderer& operator=(const CDsfRenderer&) = delete;

    // The state steps: Run (with its notices) going to playing, Pause going to paused
    // from ready or playing, Stop going back to ready.
    [[nodiscard]] HRESULT Run();
    [[nodiscard]] HRESULT Pause();
    [[nodiscard]] HRESULT Stop();
    [[nodiscard]] ERunState RunState() const noexcept { return m_state.load(); }

    // The file's length; E_FAIL (nothing cached) when the name is unknown or the file
    // cannot be read.
    [[nodiscard]] HRESULT GetDuration(int64_t& duration);
    [[nodiscard]] HRESULT GetCurrentPosition(int64_t& position) const;
    // Where the next run starts; while playing, playing goes on from there at once.
    [[nodiscard]] HRESULT SetPositions(int64_t current);
    // Packet frames from the file's start at which the next run begins.
    [[nodiscard]] int64_t StartOffset() const noexcept { return m_offset.load(); }
    // The time of the renderer's clock: played time, which never goes back.
    [[nodiscard]] int64_t StreamTime() const noexcept { return m_streamTime.load(std::memory_order_acquire); }

    // Volume in hundredths of a decibel (-10000..0, clamped). While playing it takes
    // effect at once and is stored only when the mixer changed; otherwise stored for
    // every later run.
    [[nodiscard]] HRESULT put_Volume(int32_t volume);
    [[nodiscard]] int32_t get_Volume() const;
    // Silences the mixer without forgetting the volume.
    void SetMute(bool mute);
    [[nodiscard]] bool IsMuted() const;

    // Power handling: before the machine sleeps, and after it resumed.
    void OnSuspend();
    void OnResume();

    // The process's volume controller while renderers exist (for tests).
    [[nodiscard]] static CRendererVolumeMixer* SharedVolumeMixer();

    // The engine's notify callback (worker thread).
    static void EngineNotify(void* context) noexcept;

private:
    HRESULT RunStep();
    HRESULT PauseStep();
    HRESULT StopStep();
    bool FetchFileName();
    bool SelectDriver();
    void ApplyVolume();
    void NotifierLoop();

    IDsfRendererHost& m_host;
    mutable std::recursive_mutex m_lock; // the renderer lock
    CProcessProc* m_engine = nullptr;    // the shared engine, null without one
    CRendererVolumeMixer* m_mixer = nullptr; // the shared volume controller
    std::atomic<ERunState> m_state{ERunState::Stopped};
    std::atomic<int64_t> m_offset{0};
    int64_t m_duration = 0;
    int64_t m_saved = 0;
    ERunState m_remembered = ERunState::Stopped;
    std::atomic<int64_t> m_lastEngine{0};
    std::atomic<int64_t> m_streamTime{0};
    std::atomic<int64_t> m_sampleCount{0}; // samples per channel of the playing file
    std::atomic<bool> m_endPosted{true};
    std::string m_fileName;
    bool m_nameFetched = false;
    bool m_fileOpen = false;
    int32_t m_volume = -10000;
    bool m_volumePending = false;
    bool m_muted = false;

    // Notifier: bit 0 end of stream, bit 1 quit.
    std::atomic<uint32_t> m_wake{0};
    std::thread m_notifier;
};

} // namespace dsdfilters
