#pragma once
// The peak file of one sound path: a headerless file of 16-bit little-endian minimum
// and maximum frames (channels interleaved), one pair per 160 source frames, so peak
// frame k stands for source frames from 80 x k. It is built once on a worker thread,
// and answers the display's requests for a frame range at a number of points from raw
// samples, from the sound file, or from the peak file, whichever reads least.
//
// Threads: the display thread calls every operation; the worker only builds. Builds of
// all peak files run one at a time under a process-wide lock. GetPeaks reads nothing
// until the built flag is set. The destructor stops a running build (the partial
// file is removed) and joins the worker before anything it uses is freed. The worker
// calls its callback under the callback lock, so that ForgetCallback, once returned,
// leaves no call running into a callback that is about to go.

#include "platform/sync/Clock.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CBWSoundFile;
class CBWPeakFileCallback;

class CBWPeakFile final {
public:
    static constexpr uint32_t kBlockLength = 512;
    static constexpr uint32_t kFramesPerPeakFrame = 80;

    // clock: times the pause polling of a build (tests pass a manual clock).
    explicit CBWPeakFile(platform::Clock& clock = platform::SystemClock());
    ~CBWPeakFile();
    CBWPeakFile(const CBWPeakFile&) = delete;
    CBWPeakFile& operator=(const CBWPeakFile&) = delete;

    // Makes the source sound file for the full path and describes it (Open, Close).
    void SetSource(const std::string& path);
    // Renames the source; false when there is none or a build is running.
    bool RenameSource(const std::string& path);
    // The full path of the peak file in the project folder (the name is worked out and
    // stored on first use).
    [[nodiscard]] std::string GetPath();
    [[nodiscard]] std::string GetName();
    // Stores a name given by the project; only a bare file name is taken (false
    // otherwise). A non-empty file of that name makes the peak file count as built.
    bool SetName(const std::string& name);
    // True at once when a build runs; else starts one (false when it cannot start).
    // callback: not owned, must outlive the build; may be null. A build that failed
    // (the sound file or the peak file could not be read or written, not a cancelled
    // one) is not started again, and false is returned without a report, until the
    // sound file or the peak file's path has changed since.
    bool StartBuild(CBWPeakFileCallback* callback);
    // The last build failed and nothing it depends on has changed since.
    [[nodiscard]] bool HasFailed() const;
    [[nodiscard]] bool IsBuilding() const noexcept { return m_running.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsBuilt() const noexcept { return m_built.load(std::memory_order_acquire); }
    // Removes the peak file from disk; false when that fails.
    bool DeleteFile();
    // Writes the view of source frames [first, end) at `points` points to out, which
    // holds points x channels floats; returns the values written. Fewer frames than
    // points: the raw samples. Fewer than 80 frames per point: minimum and maximum
    // frames from the sound file. Else from the peak file. Raw and sound-file views
    // need 16-bit WAVE sources.
    [[nodiscard]] int GetPeaks(double first, double end, int points, float* out);
    [[nodiscard]] CBWSoundFile* GetSource() const noexcept { return m_source.get(); }
    // Stops a running build (its partial file is removed, End(1) is called) and waits
    // for the worker. Not from a callback.
    void StopBuild();
    // When the build reports to `callback`: it reports to nobody from now on and stops
    // at its next poll (its partial file is removed), as a cancelled build does. Returns
    // once no call into the callback runs. Any thread but the worker's; not from a
    // callback.
    void ForgetCallback(const CBWPeakFileCallback* callback);

private:
    void Build();
    // Waits while the callback pauses; true when the build must stop.
    bool ShouldStop();
    // Calls `tell` with the callback under the callback lock; nothing without one.
    template <typename F>
    void Tell(F&& tell);
    int PeaksFromSound(uint32_t first, uint32_t frames, int points, float* out);
    int PeaksFromPeakFile(uint32_t first, uint32_t frames, int points, float* out);
    int RawSamples(uint32_t first, uint32_t frames, int points, float* out);

    // What a failed build depended on: the sound file's path, size and time of last
    // change, and the peak file's path.
    struct Stamp {
        std::string source;
        std::string peaks;
        int64_t size = -1;
        int64_t changed = 0;
        bool operator==(const Stamp&) const = default;
    };
    [[nodiscard]] Stamp CurrentStamp() const;

    std::unique_ptr<CBWSoundFile> m_source;
    // Set by StartBuild before the worker starts, read by it; the failed flag is the
    // worker's answer.
    Stamp m_buildStamp;
    std::atomic<bool> m_failed{false};
    std::string m_name;
    std::atomic<bool> m_built{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    // Written by the display thread, read by the worker: under m_callbackLock.
    std::mutex m_callbackLock;
    CBWPeakFileCallback* m_callback = nullptr;
    platform::Thread m_worker;
    platform::Clock& m_clock;
};
