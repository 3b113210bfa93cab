#pragma once
// The renderers of an output run. CMdEffectPcm renders a PCM project's song block by
// block, maps its channels, resamples, converts the sample format, optionally reduces
// the word length with noise shaping and writes WAVE files (or feeds the DSD converter
// for DSF output). CMdEffectDsd has the DSD converter play the region of the source
// file that holds each track, with the segment's fades where the track meets the
// segment's edges and the song's master gain, into DSF files or decimated to PCM.
//
// Play runs on the device's worker thread; Stop and Pause come from the host's thread
// and touch only atomics, the pause event and the ticks. Buffers are made once per file.

#include "devrix/CMdConnectors.h"
#include "devrix/CMdNotifier.h"
#include "devrix/CMdSongInfo.h"
#include "devrix/CMdWaveFileWriter.h"
#include "devrix/requantizer/CMdRequantizer.h"
#include "model/buffers/CMtSampleData.h"
#include "model/buffers/CSampleRateConverter.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"
#include "soundpool/converter/CDsdAudioConverter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CEffectUnit;
class CMtSoundSegment;

// Where the renderer finds what the device holds besides the song information.
struct CMdRenderContext {
    CProcessProc* engine = nullptr;   // the host's DSD engine or none
    CEffectUnit* surround = nullptr;  // maps song channels to output channels
    // Called on a DSF track's worker as it takes the track (its index), when set: the
    // tests' way to make a worker throw.
    std::function<void(size_t)> dsfTrackTaken;
};

class CMdEffect {
public:
    static constexpr uint32_t kBlockFrames = 2000;

    CMdEffect(CMdSongInfo& song, CMdNotifier& notifier, CMdRenderContext& context, platform::Clock& clock);
    virtual ~CMdEffect();
    CMdEffect(const CMdEffect&) = delete;
    CMdEffect& operator=(const CMdEffect&) = delete;

    virtual HRESULT InitObject();
    void Reset();
    void SetTqr(bool on) noexcept { m_tqr = on; }
    void SetTqrDirect(bool on) noexcept { m_direct = on; }
    void SetExtensible(bool on) noexcept { m_extensible = on; }
    void SetRegistrar(CMdRegistrar* registrar) noexcept { m_registrar = registrar; }
    void SetRegisterDb(bool on) noexcept { m_register = on; }
    // Renders every file of the run; posts started, progress, and finished, stopped or
    // (exactly once) failed. The result is the run's.
    HRESULT Play();
    void Stop() noexcept;
    void Pause(bool pause);
    void GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* allProgress, int32_t* allTimeLeft) const;
    // The progress after the song reached `position` (project frames).
    void UpdateProgress(double position);
    void Notify(int32_t code);
    [[nodiscard]] bool StopRequested() const noexcept { return m_stop.load(); }
    // True from the start of Play until just before its last record is posted.
    [[nodiscard]] bool IsPlaying() const noexcept { return m_playing.load(); }
    // Samples (of every channel) that the last run's conversion of DSD into PCM had to
    // clip: DSD above 50 % modulation is above PCM full scale. Counted anew by each Play.
    [[nodiscard]] int64_t GetClippedSampleCount() const noexcept { return m_clipped.load(); }

protected:
    // One file of the run; a failure sets the last error and returns its HRESULT.
    virtual HRESULT SetObjectSoundQuality() = 0;
    virtual HRESULT RenderFiles() = 0;
    virtual void Finish() {}
    virtual void AbortRoute() {}
    // Fails with `hr` after setting the last error.
    HRESULT Fail(int32_t code, HRESULT hr);
    HRESULT DoDdRegister();
    // Maps the song block's channels into the output block (frames of it).
    HRESULT MapChannels(CMtSampleData& in, CMtSampleData& out, uint32_t frames);
    // Converts the output block to the file's integer bytes (with word-length reduction
    // where chosen) and writes them.
    HRESULT ConvertAndWrite(CMtSampleData& block, uint32_t frames);
    // Sets up the file writer (and requantizer) for a PCM file of the run.
    void SetupPcmFile(int32_t channels, int32_t bits, int32_t rate);
    void WaitWhilePaused();
    // Waits until the route tells its end through done, or the run is stopped.
    void WaitForRouteEnd(platform::Event& done);
    void AfterBlock(double position);
    [[nodiscard]] bool IsCdr() const noexcept { return (m_song.GetFlags() & MD_TARGET_CDR) != 0; }
    [[nodiscard]] bool IsDsfOutput() const noexcept;
    [[nodiscard]] int32_t FileBits() const noexcept { return m_fileBits; }
    HRESULT OpenFile(const std::string& path);
    // Flushes the bytes still gathered, then completes the file.
    HRESULT CloseFile();
    // Converted bytes are gathered and handed to the writer in large pieces (a write
    // call per 2000-frame block costs more in the kernel than the copy itself).
    // ReserveBytes gives room for count more bytes at the end of the gathered ones
    // (handing those to the writer first when it is short), so that conversions write
    // there directly; null when a write failed. CommitBytes then counts them in.
    uint8_t* ReserveBytes(size_t count, HRESULT* hr);
    HRESULT CommitBytes(size_t count);
    HRESULT FlushPending();
    // A DSF file of the run is written under a temporary name beside the track's file
    // and takes the track's name only once the converter closed it complete, so a
    // stopped, failed or killed run leaves no cut-short file under a track's name.
    // BeginDsfFile reserves the temporary name (*temp receives it); EndDsfFile takes the
    // converter's Stop result and names the file, or removes it and fails with the
    // write error; DropDsfFile removes a temporary file still open. The temporary file
    // stays locked while it is written, as a WAVE file does, and the leftovers of a
    // killed run in the folder are removed when the next file begins.
    HRESULT BeginDsfFile(const std::string& path, std::string* temp);
    HRESULT EndDsfFile(const std::string& path, HRESULT stopped);
    void DropDsfFile() noexcept;
    // A DSF file being written under its temporary name, held locked.
    struct SDsfPart {
        std::string temp; // "" when none
        int lock = -1;
    };
    // The same for one of several files written at once: any thread may begin and drop
    // its own part; EndDsfFile names the files on the run's thread, in track order.
    HRESULT BeginDsfFile(const std::string& path, SDsfPart& part);
    HRESULT EndDsfFile(const std::string& path, HRESULT stopped, SDsfPart& part);
    static void DropDsfFile(SDsfPart& part) noexcept;

    CMdSongInfo& m_song;
    CMdNotifier& m_notifier;
    CMdRenderContext& m_context;
    platform::Clock& m_clock;
    std::unique_ptr<devrix::CMdRequantizer> m_requantizer;
    std::unique_ptr<CMdWaveFileWriter> m_file;
    std::unique_ptr<CDsdAudioConverter> m_converter;
    CMdRegistrar* m_registrar = nullptr;
    bool m_tqr = false, m_direct = false, m_extensible = false, m_register = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_failedReported{false};
    std::atomic<int64_t> m_clipped{0};
    std::atomic<uint64_t> m_startTick{0};
    std::atomic<int32_t> m_progress{0}, m_timeLeft{0}, m_allProgress{0}, m_allTimeLeft{0};
    std::unique_ptr<platform::Event> m_pauseEvent;
    // Set by Stop (manual): wakes every wait of the run's workers at once.
    platform::Event m_stopEvent{platform::EventReset::Manual};
    std::atomic<uint64_t> m_pauseTick{0};
    int32_t m_outChannels = 2, m_fileBits = 16, m_outRate = 44100;
    int32_t m_projectRate = 44100;
    std::vector<uint8_t> m_wide; // 24-bit bytes before the requantizer
    // Converted bytes not yet handed to the writer: m_pendingSize of m_pendingRoom.
    std::unique_ptr<uint8_t[]> m_pending;
    size_t m_pendingSize = 0, m_pendingRoom = 0;
    SDsfPart m_dsf; // the DSF file being written, held locked: no leftover
};

class CMdEffectPcm final : public CMdEffect {
public:
    using CMdEffect::CMdEffect;
    HRESULT InitObject() override;

private:
    HRESULT SetObjectSoundQuality() override;
    HRESULT RenderFiles() override;
    void Finish() override;
    void AbortRoute() override;
    // Makes the song deliver from the song frame start next (a track after a gap).
    HRESULT PlaySongFrom(double start);
    // joinsNext: the next file's track starts where this one ends.
    HRESULT WriteSoundFile(double start, double end, bool joinsNext);
    HRESULT WriteSoundFileDsd(double start, double end);
    // Keeps frames [from, from + frames) of a converted block for the next file.
    void KeepCarry(CMtSampleData& block, uint32_t from, uint32_t frames);
    // Writes the frames kept for this file (at most due) through the room block.
    HRESULT WriteCarry(CMtSampleData& room, int64_t due, int64_t* written);
    HRESULT Resample(CMtSampleData& block, uint32_t frames, bool last, CMtSampleData& out, uint32_t* outFrames);

    std::unique_ptr<CSampleRateConverter> m_src;
    bool m_resample = false;
    std::unique_ptr<platform::Event> m_done;
    std::vector<float> m_interleavedIn, m_interleavedOut;
    // Converted frames (interleaved) that belong to the next file, and the song frames
    // already rendered for it.
    std::vector<float> m_carry;
    int64_t m_carryInput = 0;
    bool m_songStarted = false;
};

class CMdEffectDsd final : public CMdEffect {
public:
    using CMdEffect::CMdEffect;
    HRESULT InitObject() override;

    // The segment whose span holds both ends of [start, end] (the last examined when
    // none does), and the route's parameters for the track; E_FAIL when the track leaves
    // the segment or the segment has no sound file.
    static HRESULT GetParams(CLDProject& project, double start, double end, CProcessProc* engine,
                             TDsdConvDsdt2Pcms* route);
    // The same track's route into a DSF file, on an engine of its own; the tags and the
    // output path are the caller's.
    static HRESULT GetDsfParams(CLDProject& project, double start, double end, TDsdConvDsdt2Dsdf* route);

private:
    HRESULT SetObjectSoundQuality() override;
    HRESULT RenderFiles() override;
    void AbortRoute() override;
    HRESULT WriteSoundFile(const TDsdConvDsdt2Pcms& route, double start, double end);
    // Before each track's route to PCM: the engine it runs on starts from rest, so that
    // a track holds the same samples whatever was rendered or played before it.
    HRESULT BringRouteEngineToRest();
    // The DSF files of the run. Each track is a route of its own on an engine of its own,
    // its mixer starting from rest, so the tracks render side by side on as many workers
    // as there are processors (the bits are those of one track after another); the files
    // take their names in track order, and a failed track leaves none after it.
    HRESULT RenderDsfFiles();

    std::unique_ptr<platform::Event> m_donePcm;
};
