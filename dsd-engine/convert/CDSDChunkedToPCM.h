#pragma once
// CDSDChunkedToPCM: converts a stretch of a stereo DSD64 file (DSF or DSDIFF) to float
// PCM at one of CDSDToPCM's rates, in time chunks on several workers at once, each
// with its own file reader and CDSDToPCM. Every thread count gives the same samples as
// one CDSDToPCM fed the stretch from its first word: the decimators are FIR filters, so
// a chunk's converter started a pre-roll of input earlier holds exactly the state a
// single pass has at the chunk's start. Chunk starts and pre-rolls are whole multiples
// of kAlignWords, after which every stage counter of every decimator (the polyphase
// cycle, the /2 toggles, the /3 counter) is back at its starting value, so each chunk's
// outputs fall at the same phases; the pre-roll's outputs are dropped.
//
// The output holds `frames` frames: the words past the stretch (or past the end of the
// sound data the file holds at Start) are idle DSD, so the decimators' delay and the
// last partial packet come out as a single pass that ends in silence gives them. Data
// that was there at Start and cannot be read later fails the run.
//
// Threads: Start spawns the workers and returns; the sink runs on them (in frame order
// and one call at a time when the job asks for order). Stop and Wait are called by the
// starter only. In order, a worker whose frames are not due yet parks them and goes on
// with its next chunk (at most one chunk parked per worker); whoever delivers the frames
// before them delivers them too, so no worker waits for another's hand-over.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDSDChunkedToPCM final {
public:
    static constexpr int kChannels = 2;
    static constexpr uint32_t kDsdRate = 2822400;
    // 294 words (1/300 s) per channel: every decimator's stage counters return to their
    // start, and every rate gives rate / 300 whole frames.
    static constexpr int64_t kAlignWords = 294;
    static constexpr int kMaxThreads = 256;

    // Takes frames [first, first + count) of the output (planes: left, right), valid only
    // during the call. False ends the run as failed.
    using Sink = std::function<bool(int64_t first, const float* const* planes, int64_t count)>;
    // Told once, on the worker concerned, when the run fails for a cause of its own: the
    // file cannot be opened or read as it stood at Start (a file cut short or replaced
    // meanwhile, a read error), or a converter fails. A sink's refusal and Stop are not
    // told: their owner knows of them. `what` names the cause.
    using Fault = std::function<void(const char* what)>;

    struct SJob {
        std::string path;
        long rate = 44100;
        int64_t startWord = 0; // first word (32 DSD bits) of each channel
        int64_t words = -1;    // words per channel from startWord; -1: to the end of the data
        int64_t frames = -1;   // output frames; -1: as many as the words give at the rate
        int threads = 0;       // workers; 0: one per core
        bool ordered = false;  // the sink is called in frame order, one call at a time
        Fault fault;           // may be empty
    };

    CDSDChunkedToPCM() = default;
    ~CDSDChunkedToPCM();
    CDSDChunkedToPCM(const CDSDChunkedToPCM&) = delete;
    CDSDChunkedToPCM& operator=(const CDSDChunkedToPCM&) = delete;

    // The words per channel of a stereo DSD64 file's sound data; -1 when the file cannot
    // be read or is anything else.
    [[nodiscard]] static int64_t StereoDsd64Words(const std::string& path);
    [[nodiscard]] static bool IsSupportedRate(long rate) noexcept;
    // The output frames `words` words per channel give at `rate`.
    [[nodiscard]] static int64_t FramesOf(int64_t words, long rate) noexcept
    {
        return words * 32 * rate / static_cast<int64_t>(kDsdRate);
    }
    // Every processor the process may run on, at least one, at most kMaxThreads.
    [[nodiscard]] static int DefaultThreads() noexcept;

    // Checks the job and the file and starts the workers; false (nothing started) on a
    // rate CDSDToPCM lacks, a file that is not stereo DSD64 or a stretch past its data.
    [[nodiscard]] bool Start(const SJob& job, Sink sink);
    // Waits for the workers; true when every frame reached the sink.
    [[nodiscard]] bool Wait();
    // Ends the run as soon as each worker finishes its current step (a sink blocked in a
    // wait of its own must be released by its owner), then waits for the workers.
    void Stop();
    // Start and Wait.
    [[nodiscard]] bool Run(const SJob& job, Sink sink) { return Start(job, std::move(sink)) && Wait(); }

    // Stop was called: a sink that waits on its own may poll this.
    [[nodiscard]] bool IsStopping() const noexcept { return m_stop.load(); }
    // Waits on a worker until Stop is called or `ms` milliseconds pass; true once
    // stopping. A sink that waits for its owner's stop returns at the stop, not at its
    // next poll.
    [[nodiscard]] bool WaitForStop(int ms);
    [[nodiscard]] int64_t GetFrames() const noexcept { return m_frames; }
    [[nodiscard]] int GetWorkers() const noexcept { return static_cast<int>(m_threads.size()); }

    struct SPlan {
        int64_t unitFrames = 0; // frames per kAlignWords
        int64_t chunkUnits = 0;
        int64_t chunks = 0;
        [[nodiscard]] int64_t FirstFrame(int64_t chunk) const noexcept { return chunk * chunkUnits * unitFrames; }
    };

private:
    struct SWorker;
    using Planes = std::unique_ptr<float[]>[kChannels];
    // Frames of an ordered job that came before their turn.
    struct SParked {
        int64_t first = 0;
        int64_t count = 0;
        Planes planes;
    };
    void Work() noexcept;
    bool RenderChunk(SWorker& w, int64_t chunk);
    void Fail(const char* what) noexcept;
    // Hands a worker's frames to the sink; an ordered job's frames that are not due yet
    // are parked, and the worker's planes (of `capacity` frames) are replaced.
    bool Deliver(Planes& planes, int64_t capacity, int64_t first, int64_t count);
    // Hands frames to the sink at once: an unordered job's, or the one worker's of one pass.
    bool DeliverNow(const float* const* planes, int64_t first, int64_t count);

    SJob m_job;
    Sink m_sink;
    SPlan m_plan;
    int64_t m_frames = 0;
    int64_t m_endWord = 0; // first idle word of each channel
    bool m_onePass = false;
    std::vector<std::thread> m_threads;
    std::atomic<int64_t> m_next{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_faultTold{false};
    std::atomic<int64_t> m_delivered{0};
    // Frame order of an ordered job: the first frame the sink takes next.
    std::mutex m_orderLock;
    std::condition_variable m_turn;
    int64_t m_nextFrame = 0;
    bool m_sinkBusy = false;
    size_t m_parkLimit = 0;
    std::vector<SParked> m_parked;
    std::vector<SParked> m_spare; // planes of delivered parked frames, for reuse
};
