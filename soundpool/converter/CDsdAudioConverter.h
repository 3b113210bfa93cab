#pragma once
// CDsdAudioConverter: runs one route of the DSD engine at a time (PCM into a DSF file,
// a DSF file into PCM, plain or through the gain mixer, a DSF file through the mixer
// into another DSF file, a DSF file or PCM to an ASIO device). It wires the engine's
// units for the route under the engine's process lock, starts the engine's worker and
// exchanges PCM with its client through two blocking rings per sample form (float, or
// packed 16/24-bit integers), woken by a data, a space and a stop event.
//
// Positions, durations and fade lengths count engine samples (44100 per second, 64 DSD
// bits of one channel each). Every operation returns an HRESULT; failures are traced.
//
// A DSF or DSDIFF file into float PCM (route 2) takes the engine's chunked route instead,
// whose workers decimate the stereo DSD64 file on every core and fill the rings in time
// order; it gives the samples the engine's route 2 gives. Route 3 always runs through the
// engine's mixer, which re-modulates every bit at any gain (at unity with no fade too:
// the mixer has no bypass). The chunked route leaves the engine alone:
// its Stop neither stops the engine's worker nor closes the engine's files, which
// another converter's route may be using.
//
// Threads: the client calls the operations and one side of the rings; the engine's
// worker (or the chunked route's workers) calls OnProcessNotify and the other side. On
// the route through the mixer to PCM the engine decimates behind its worker, so the PCM
// push comes from the engine's decimation thread while the worker reports progress.
// Route fields that the workers write are atomics.

#include "soundpool/converter/SpscRing.h"

#include "platform/Result.h"
#include "platform/sync/Event.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

class CProcessProc;
class CDSDFileIn;
class CDSDChunkedToPCM;

// The parameter records of the six routes. The caller fills one and hands it to Start,
// which keeps a copy. Positions and durations count engine samples, rates are in Hz; the
// engine is the one the route uses, null for the converter's own.

// Route 1: client PCM (float) into a DSF file.
struct TDsdConvPcms2Dsdf {
    CProcessProc* engine = nullptr;
    std::string path; // the DSF file written
    std::string title, artist, genre;
    int32_t pcmRate = 44100;
    int32_t duration = 0;
};

// Route 2: a DSF file into client PCM.
struct TDsdConvDsdf2Pcms {
    CProcessProc* engine = nullptr;
    std::string path; // the DSF file read
    int32_t pcmRate = 44100;
    int32_t start = 0; // first engine sample of the source
    int32_t duration = 0;
    int32_t pcmWidth = 0; // 16 or 24: packed integers; otherwise float
};

// Route 3: a DSF file through the gain mixer (fades, master fader) into client PCM.
struct TDsdConvDsdt2Pcms {
    CProcessProc* engine = nullptr;
    std::string path;
    int32_t pcmRate = 44100;
    int32_t startReference = -1; // the reader's file position of the run's start
    int32_t start = 0;
    int32_t duration = 0;
    int32_t pcmWidth = 0;
    int32_t fadeInCurve = 0, fadeInLength = 0;
    int32_t fadeOutCurve = 0, fadeOutLength = 0;
    float masterGain = 1.0f;
};

// Route 4: a DSF file through the gain mixer into another DSF file.
struct TDsdConvDsdt2Dsdf {
    CProcessProc* engine = nullptr;
    std::string path;       // the DSF file read
    std::string outputPath; // the DSF file written
    std::string title, artist, genre;
    int32_t startReference = -1;
    int32_t start = 0;
    int32_t duration = 0;
    int32_t fadeInCurve = 0, fadeInLength = 0;
    int32_t fadeOutCurve = 0, fadeOutLength = 0;
    float masterGain = 1.0f;
};

// Route 5: a DSF file to the ASIO device.
struct TDsdConvDsdf2Asioo {
    CProcessProc* engine = nullptr;
    std::string deviceName; // the ASIO driver; empty: the first DSD-capable one
    std::string path;
    int32_t start = 0;
    int32_t duration = 0;
    int32_t priority = 0; // the engine worker's priority
};

// Route 6: client PCM (float) to the ASIO device.
struct TDsdConvPcms2Asioo {
    CProcessProc* engine = nullptr;
    std::string deviceName;
    int32_t pcmRate = 44100;
    int32_t duration = 0;
    int32_t priority = 0;
};

class CDsdAudioConverter final {
public:
    enum ERoute : int32_t {
        eRouteNone = 0,
        eRoutePcms2Dsdf = 1,
        eRouteDsdf2Pcms = 2,
        eRouteDsdt2Pcms = 3,
        eRouteDsdt2Dsdf = 4,
        eRouteDsdf2Asioo = 5,
        eRoutePcms2Asioo = 6,
    };

    // One route's record; its index is the route's kind (0: no route).
    using TRoute = std::variant<std::monostate, TDsdConvPcms2Dsdf, TDsdConvDsdf2Pcms, TDsdConvDsdt2Pcms,
                                TDsdConvDsdt2Dsdf, TDsdConvDsdf2Asioo, TDsdConvPcms2Asioo>;

    CDsdAudioConverter();
    ~CDsdAudioConverter();
    CDsdAudioConverter(const CDsdAudioConverter&) = delete;
    CDsdAudioConverter& operator=(const CDsdAudioConverter&) = delete;

    // Creates (createEngine) the converter's own initialised engine.
    HRESULT Initialize(bool createEngine);
    // Stops a running route and frees the own engine.
    HRESULT Uninitialize();

    // Starts the route of the kind with a copy of its record; E_FAIL when the record is
    // not of that kind.
    HRESULT Start(int32_t kind, const TRoute& record);
    // Ends the route; E_FAIL (the route still ended) when its output file could not be
    // completed, e.g. on a full disk.
    HRESULT Stop(int32_t flag);
    HRESULT Pause(bool pause);
    HRESULT Seek(int32_t position);
    // The route's position in engine samples.
    HRESULT GetPosition(int32_t* position) const;
    // The event set when the route reaches its end (not owned; null: none).
    void SetEvent(platform::Event* notification) noexcept { m_notification.store(notification); }
    // Ends the PCM exchange: every wait on the rings returns.
    void SetStopEvent() noexcept;
    [[nodiscard]] int32_t GetRouteKind() const noexcept { return m_kind; }
    // The running route goes through the chunked route. Its rings hold kChunkedRingFrames
    // frames, so a reader may take up to kChunkedReadFrames at a time (the engine's
    // routes hold far fewer).
    [[nodiscard]] bool IsChunkedRoute() const noexcept { return m_chunked != nullptr; }
    static constexpr int32_t kChunkedRingFrames = 64 * 1024;
    static constexpr int32_t kChunkedReadFrames = 48 * 1024;

    // The ring exchange (channels 1 or 2). Writes: 0 written, 1 stopped (nothing written).
    // Reads: 0 all read, 1 stopped (*frames or *bytes then holds what was read). A float
    // read on a chunked route whose file could not be read to the end (cut short or
    // unreadable meanwhile) returns E_FAIL once the frames before the failure are read.
    HRESULT WritePcmFloat(float* const* planes, int32_t channels, int32_t frames);
    HRESULT WritePcmInt(unsigned char* const* planes, int32_t channels, int32_t frames);
    HRESULT ReadPcmFloat(float* const* planes, int32_t channels, int32_t* frames);
    HRESULT ReadPcmInt(unsigned char* const* planes, int32_t channels, int32_t* bytes);
    // What the float rings hold now, at most *frames; never waits (audio threads).
    HRESULT TakePcmFloat(float* const* planes, int32_t channels, int32_t* frames) noexcept;

    // The header of a DSF or DSDIFF file: channels, 64 bits, 44100 and engine samples.
    static HRESULT GetProperty(const std::string& path, int32_t* channels, int32_t* bits, int32_t* frequency,
                               int32_t* samples);
    // Title, artist and genre tags (outputs untouched where absent); an empty title
    // becomes the file's base name.
    static HRESULT GetProperty(const std::string& path, std::string* title, std::string* artist,
                               std::string* genre);

    // The mixer settings of routes 3 and 4; the engine lock must be held.
    HRESULT SetFade(CProcessProc* engine, int32_t start, int32_t duration, int32_t fadeInCurve,
                    int32_t fadeInLength, int32_t fadeOutCurve, int32_t fadeOutLength, bool reset);
    HRESULT SetMasterFader(CProcessProc* engine, float gain, bool reset);
    HRESULT SetMute(CProcessProc* engine, bool mute, bool reset);
    HRESULT LoadAsioDriver(CProcessProc* engine, const std::string& name);

private:
    static void OnProcessNotify(void* context);
    static long PullPcmCallback(float** planes, void* context, long count);
    static void PushPcmCallback(void** planes, void* context, long count);

    CProcessProc* Engine(CProcessProc* given) const;
    void CreateBufferObjects(size_t floatFrames);
    void DeleteBufferObjects();
    // The routes' set-ups, each under the engine's lock.
    void StartPcms2Dsdf(const TDsdConvPcms2Dsdf& r);
    void StartDsdf2Pcms(const TDsdConvDsdf2Pcms& r);
    void StartDsdt2Pcms(const TDsdConvDsdt2Pcms& r);
    void StartDsdt2Dsdf(const TDsdConvDsdt2Dsdf& r);
    void StartDsdf2Asioo(const TDsdConvDsdf2Asioo& r);
    void StartPcms2Asioo(const TDsdConvPcms2Asioo& r);
    // The routes' ends: each stops the worker and closes the route's files; false when a
    // written file could not be completed.
    bool StopPcms2Dsdf(CProcessProc* engine);
    bool StopDsdf2Pcms(CProcessProc* engine);
    bool StopDsdt2Pcms(CProcessProc* engine);
    bool StopDsdt2Dsdf(CProcessProc* engine);
    bool StopDsdf2Asioo(CProcessProc* engine);
    bool StopPcms2Asioo(CProcessProc* engine);
    // The steps the routes share.
    void OpenSource(CProcessProc* engine, const std::string& path, int32_t startReference, int32_t start,
                    int32_t duration);
    void OpenOutput(CProcessProc* engine, const std::string& path, const std::string& title,
                    const std::string& artist, const std::string& genre, int32_t duration);
    void SetUpPcmInput(CProcessProc* engine, int32_t rate, bool channelWorkers);
    void SetUpPcmOutput(CProcessProc* engine, int32_t rate);
    void SetUpMixer(CProcessProc* engine, int32_t start, int32_t duration, int32_t fadeInCurve, int32_t fadeInLength,
                    int32_t fadeOutCurve, int32_t fadeOutLength, float masterGain);
    void PrepareDevice(CProcessProc* engine, const std::string& deviceName);
    // Stops the worker, then closes what close closes under the lock and idles the engine.
    template <typename Close>
    void EndRoute(CProcessProc* engine, bool device, Close close);
    [[nodiscard]] bool TakesChunkedRoute(const TRoute& record) const;
    void StartChunkedRoute(const std::string& path);
    void StopChunkedRoute() noexcept;
    bool TakeChunk(const float* const* planes, int64_t count);
    [[nodiscard]] bool UsesIntegers() const noexcept { return m_width == 16 || m_width == 24; }
    [[nodiscard]] int64_t DueFrames() const noexcept;

    std::unique_ptr<CProcessProc> m_ownEngine;
    int32_t m_kind = eRouteNone;
    TRoute m_route; // the running route's copy of its record
    // What the workers read of the running route (records without the value: 0).
    CProcessProc* m_engine = nullptr;
    int32_t m_start = 0, m_duration = 0, m_pcmRate = 44100;
    std::atomic<int32_t> m_position{0};  // engine samples
    std::atomic<int64_t> m_delivered{0}; // PCM frames pushed to the client (2, 3)
    std::array<SpscRing<float>, 2> m_float;
    std::array<SpscRing<unsigned char>, 2> m_bytes;
    std::unique_ptr<platform::Event> m_dataEvent;
    std::unique_ptr<platform::Event> m_spaceEvent;
    std::unique_ptr<platform::Event> m_stopEvent;
    std::atomic<platform::Event*> m_notification{nullptr};
    int32_t m_width = 0;
    bool m_running = false; // the engine's worker runs for the route
    std::unique_ptr<CDSDChunkedToPCM> m_chunked;
    std::atomic<bool> m_paused{false}; // the chunked route holds its frames back
    std::atomic<bool> m_chunkFault{false}; // the chunked route's file failed
};
