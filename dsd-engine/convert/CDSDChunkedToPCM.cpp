#include "dsd-engine/convert/CDSDChunkedToPCM.h"

#include "dsd-engine/chain/CProcessUnit.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/io/CDSDFileRead.h"
#include "platform/sync/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

constexpr int kChannels = CDSDChunkedToPCM::kChannels;
constexpr int32_t kPacketSamples = 256;           // engine packet: 8 DSD bytes a sample
constexpr int64_t kPacketWords = 2 * kPacketSamples; // 32-bit words per channel
constexpr long kPcmPacket = 4096;                 // frames per converter callback
// One pass hands the converter's packets to the sink as they come, in the sink's own
// block size: no gathering copy, and no more hand-overs than with gathering.
constexpr long kOnePassPacket = 16 * 1024;
constexpr int kTailPackets = 64;                  // far beyond any decimator's delay
constexpr int kIdleByte = kDsdIdleByte;
// Input converted before a chunk and dropped: 588 words, three times the memory of the
// longest decimator chain (under 200 words).
constexpr int64_t kPreRollUnits = 2;
constexpr int64_t kMinChunkUnits = 8 * kPreRollUnits;
// A chunk's samples stay within a core's own cache while they are made and handed on.
constexpr int64_t kMaxChunkFrames = 64 * 1024;
constexpr int kChunksPlannedPerWorker = 8;
// Blocks per channel of the reader's own buffer (DSDIFF reads pass through it).
constexpr int32_t kReadBlocks = 16;

// Packets of both channels straight from the file: a window of words per channel is
// read with one scatter read and each packet is a view into it, so no copy stands
// between the file and the converter. Words at or past `endWord` are idle DSD.
class PacketSource {
public:
    PacketSource(CDSDFileRead& in, int64_t endWord) : m_in(in), m_endWord(endWord) {}

    void Start(int64_t word) noexcept { m_base = m_end = m_next = word; }
    [[nodiscard]] bool HasData() const noexcept { return m_next < m_endWord; }

    // Points planes at the next packet's words; false when the file cannot be read.
    bool Take(float** planes)
    {
        if (m_next + kPacketWords > m_end && !Refill())
            return false;
        for (int c = 0; c < kChannels; ++c)
            planes[c] = reinterpret_cast<float*>(m_words[c].get() + (m_next - m_base));
        m_next += kPacketWords;
        return true;
    }

private:
    static constexpr int64_t kWindowWords = 16 * 1024; // 64 KB per channel

    bool Refill()
    {
        // The packet's words already held move to the front; the rest is read after them.
        const int64_t keep = m_end - m_next;
        for (auto& w : m_words)
            std::memmove(w.get(), w.get() + (m_next - m_base), 4 * static_cast<size_t>(keep));
        m_base = m_next;
        int64_t have = keep;
        if (m_end < m_endWord) {
            unsigned char* at[kChannels];
            for (int c = 0; c < kChannels; ++c)
                at[c] = reinterpret_cast<unsigned char*>(m_words[c].get() + have);
            const long want = static_cast<long>(std::min(kWindowWords - have, m_endWord - m_end));
            // The words asked for lie within the sound data the file held at the start:
            // fewer of them now is a file cut short or unreadable, not its end.
            const long got = m_in.ReadWordsAt(m_end, want, at);
            if (got != want)
                return false;
            have += got;
        }
        for (auto& w : m_words)
            std::memset(w.get() + have, kIdleByte, 4 * static_cast<size_t>(kWindowWords - have));
        m_end = m_base + kWindowWords;
        return true;
    }

    CDSDFileRead& m_in;
    const int64_t m_endWord;
    // Left uninitialised: every word is read from the file or set idle before use.
    std::unique_ptr<uint32_t[]> m_words[kChannels] = {std::make_unique_for_overwrite<uint32_t[]>(kWindowWords),
                                                      std::make_unique_for_overwrite<uint32_t[]>(kWindowWords)};
    int64_t m_base = 0; // file word at m_words[c][0]
    int64_t m_end = 0;  // words held: [m_base, m_end)
    int64_t m_next = 0; // first word of the next packet
};

CDSDChunkedToPCM::SPlan PlanChunks(long rate, int64_t frames, int threads)
{
    CDSDChunkedToPCM::SPlan plan;
    plan.unitFrames = rate / 300;
    const int64_t maxUnits = std::max<int64_t>(kMinChunkUnits, kMaxChunkFrames / plan.unitFrames);
    const int64_t units = (frames + plan.unitFrames - 1) / plan.unitFrames;
    const int64_t parts = static_cast<int64_t>(kChunksPlannedPerWorker) * threads;
    const int64_t share = (units + parts - 1) / parts;
    plan.chunkUnits = std::clamp(share, kMinChunkUnits, maxUnits);
    plan.chunks = (units + plan.chunkUnits - 1) / plan.chunkUnits;
    return plan;
}

} // namespace

// One worker's reader, converter, packet source and sample buffer, kept from chunk to
// chunk. The converter's callback drops the pre-roll's frames and gathers the rest in
// the buffer, which goes to the sink when full and at the chunk's end. Without a buffer
// (capacity 0: one pass, whose frames are always due) the frames go to the sink straight
// from the converter's packet.
struct CDSDChunkedToPCM::SWorker {
    SWorker(CDSDChunkedToPCM& owner, int64_t endWord, int64_t capacity)
        : owner(owner), source(in, endWord), capacity(capacity)
    {
        if (capacity > 0)
            for (auto& p : planes)
                p = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(capacity));
    }

    static void Take(void** from, void* context, long count)
    {
        auto& w = *static_cast<SWorker*>(context);
        const int64_t skip = std::min<int64_t>(w.drop, count);
        w.drop -= skip;
        int64_t n = std::min<int64_t>(count - skip, w.want - w.got);
        int64_t at = skip;
        if (w.capacity == 0) {
            if (n > 0 && !w.failed) {
                const float* p[kChannels] = {static_cast<const float*>(from[0]) + at,
                                             static_cast<const float*>(from[1]) + at};
                w.failed = !w.owner.DeliverNow(p, w.base, n);
                w.base += n;
                w.got += n;
            }
            return;
        }
        while (n > 0 && !w.failed) {
            const int64_t k = std::min(n, w.capacity - w.used);
            for (int c = 0; c < kChannels; ++c)
                std::memcpy(w.planes[c].get() + w.used, static_cast<const float*>(from[c]) + at,
                            sizeof(float) * static_cast<size_t>(k));
            w.used += k;
            w.got += k;
            at += k;
            n -= k;
            if (w.used == w.capacity)
                w.Flush();
        }
    }

    void Flush()
    {
        if (used > 0 && !failed)
            failed = !owner.Deliver(planes, capacity, base, used);
        base += used;
        used = 0;
    }

    CDSDChunkedToPCM& owner;
    CDSDFileRead in;
    CDSDToPCM unit;
    PacketSource source;
    std::unique_ptr<float[]> planes[kChannels];
    int64_t capacity;
    int64_t used = 0;
    int64_t base = 0; // output frame of planes[c][0]
    int64_t drop = 0; // pre-roll frames still to come
    int64_t want = 0; // frames of the current chunk
    int64_t got = 0;
    bool failed = false;        // the sink took no more
    const char* why = nullptr; // the chunk's own failure
};

CDSDChunkedToPCM::~CDSDChunkedToPCM()
{
    Stop();
}

bool CDSDChunkedToPCM::IsSupportedRate(long rate) noexcept
{
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000 || rate == 176400 || rate == 192000;
}

int CDSDChunkedToPCM::DefaultThreads() noexcept
{
    return std::clamp(platform::UsableProcessors(), 1, kMaxThreads);
}

int64_t CDSDChunkedToPCM::StereoDsd64Words(const std::string& path)
{
    CDSDFileRead in;
    if (in.Open(path.c_str(), 1, 1) != eDsdOpenOk)
        return -1;
    if (in.GetChannels() != kChannels || in.GetHeader().lSamplingFrequency != kDsdRate)
        return -1;
    return in.GetDataSize() / kChannels / 4;
}

bool CDSDChunkedToPCM::Start(const SJob& job, Sink sink)
{
    Stop();
    m_job = job;
    m_sink = std::move(sink);
    const int64_t dataWords = StereoDsd64Words(job.path);
    if (!IsSupportedRate(job.rate) || !m_sink || dataWords < 0 || job.startWord < 0 || job.startWord > dataWords)
        return false;
    const int64_t words = job.words < 0 ? dataWords - job.startWord : job.words;
    m_endWord = std::min(dataWords, job.startWord + words);
    m_frames = job.frames < 0 ? FramesOf(words, job.rate) : job.frames;
    const int threads = std::clamp(job.threads > 0 ? job.threads : DefaultThreads(), 1, kMaxThreads);
    m_onePass = threads == 1;
    m_plan = PlanChunks(job.rate, m_frames, threads);
    if (m_onePass)
        m_plan.chunks = m_frames > 0 ? 1 : 0;
    m_next = 0;
    m_failed = false;
    m_stop = false;
    m_faultTold = false;
    m_delivered = 0;
    m_nextFrame = 0;
    m_sinkBusy = false;
    m_parked.clear();
    m_spare.clear();
    const auto workers = static_cast<int>(std::clamp<int64_t>(m_plan.chunks, 1, threads));
    m_parkLimit = static_cast<size_t>(workers);
    try {
        m_threads.reserve(static_cast<size_t>(workers));
        for (int i = 0; i < workers; ++i)
            m_threads.emplace_back(&CDSDChunkedToPCM::Work, this);
    } catch (...) {
        m_failed = true;
        Stop();
        return false;
    }
    return true;
}

bool CDSDChunkedToPCM::Wait()
{
    for (auto& t : m_threads)
        t.join();
    m_threads.clear();
    m_parked.clear();
    m_spare.clear();
    return !m_failed && !m_stop && m_delivered == m_frames;
}

void CDSDChunkedToPCM::Stop()
{
    if (m_threads.empty())
        return;
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_orderLock);
    }
    m_turn.notify_all();
    (void)Wait();
}

bool CDSDChunkedToPCM::WaitForStop(int ms)
{
    std::unique_lock<std::mutex> lock(m_orderLock);
    return m_turn.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [&] { return m_stop.load(); });
}

bool CDSDChunkedToPCM::DeliverNow(const float* const* planes, int64_t first, int64_t count)
{
    if (m_stop || !m_sink(first, planes, count))
        return false;
    m_delivered += count;
    return true;
}

bool CDSDChunkedToPCM::Deliver(Planes& planes, int64_t capacity, int64_t first, int64_t count)
{
    if (!m_job.ordered) {
        const float* p[kChannels] = {planes[0].get(), planes[1].get()};
        return DeliverNow(p, first, count);
    }
    std::unique_lock<std::mutex> lock(m_orderLock);
    const auto due = [&] { return m_nextFrame == first && !m_sinkBusy; };
    m_turn.wait(lock, [&] { return m_stop || m_failed || due() || m_parked.size() < m_parkLimit; });
    if (m_stop || m_failed)
        return false;
    if (!due()) {
        // Parked under the lock: the deliverer of the frames before them, which moves
        // the next frame on and looks for parked frames under the same lock, finds them.
        SParked parked;
        parked.first = first;
        parked.count = count;
        for (int c = 0; c < kChannels; ++c)
            parked.planes[c] = std::move(planes[c]);
        m_parked.push_back(std::move(parked));
        bool reused = false;
        if (!m_spare.empty()) {
            for (int c = 0; c < kChannels; ++c)
                planes[c] = std::move(m_spare.back().planes[c]);
            m_spare.pop_back();
            reused = true;
        }
        lock.unlock();
        if (!reused)
            for (auto& p : planes)
                p = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(capacity));
        return true;
    }
    // The sink runs alone: only the holder of m_sinkBusy calls it.
    m_sinkBusy = true;
    SParked next;
    const float* p[kChannels] = {planes[0].get(), planes[1].get()};
    bool ok = true;
    for (;;) {
        lock.unlock();
        ok = !m_stop && m_sink(first, p, count);
        lock.lock();
        if (next.planes[0]) {
            m_spare.push_back(std::move(next));
            next = SParked();
        }
        if (!ok)
            break;
        m_nextFrame = first + count;
        m_delivered += count;
        const auto it = std::find_if(m_parked.begin(), m_parked.end(),
                                     [&](const SParked& q) { return q.first == m_nextFrame; });
        if (it == m_parked.end())
            break;
        next = std::move(*it);
        m_parked.erase(it);
        first = next.first;
        count = next.count;
        for (int c = 0; c < kChannels; ++c)
            p[c] = next.planes[c].get();
    }
    if (!ok && !m_stop)
        m_failed = true;
    m_sinkBusy = false;
    lock.unlock();
    m_turn.notify_all();
    return ok;
}

void CDSDChunkedToPCM::Fail(const char* what) noexcept
{
    {
        std::lock_guard<std::mutex> lock(m_orderLock);
        m_failed = true;
    }
    m_turn.notify_all();
    if (what != nullptr && m_job.fault && !m_faultTold.exchange(true)) {
        try {
            m_job.fault(what);
        } catch (...) {
        }
    }
}

void CDSDChunkedToPCM::Work() noexcept
{
    try {
        // One pass: a single worker, whose frames are always due; they need no buffer.
        const int64_t capacity = m_onePass ? 0 : m_plan.chunkUnits * m_plan.unitFrames;
        auto w = std::make_unique<SWorker>(*this, m_endWord, capacity);
        if (w->in.Open(m_job.path.c_str(), kReadBlocks, kReadBlocks) != eDsdOpenOk) {
            Fail("the file cannot be opened");
            return;
        }
        if (!w->unit.SetPCMFs(static_cast<float>(m_job.rate), 0) ||
            !w->unit.Initialize(kPacketSamples, 44100.0f, true) ||
            !w->unit.SetPCMPacketSize(m_onePass ? kOnePassPacket : kPcmPacket) ||
            !w->unit.SetCallback(&SWorker::Take, w.get())) {
            Fail("the converter cannot be set up");
            return;
        }
        for (int64_t chunk; !m_failed && !m_stop && (chunk = m_next.fetch_add(1)) < m_plan.chunks;)
            if (!RenderChunk(*w, chunk)) {
                // A refusing sink is its owner's to tell.
                if (!m_stop)
                    Fail(w->failed ? nullptr : w->why);
                break;
            }
        (void)w->unit.Uninitialize();
    } catch (...) {
        Fail("the conversion failed");
    }
}

bool CDSDChunkedToPCM::RenderChunk(SWorker& w, int64_t chunk)
{
    int64_t first = 0;
    int64_t fromWord = m_job.startWord;
    w.drop = 0;
    if (m_onePass) {
        w.want = m_frames;
    } else {
        first = m_plan.FirstFrame(chunk);
        w.want = std::min(m_frames, m_plan.FirstFrame(chunk + 1)) - first;
        const int64_t startUnit = first / m_plan.unitFrames;
        const int64_t fromUnit = std::max<int64_t>(0, startUnit - kPreRollUnits);
        fromWord += fromUnit * kAlignWords;
        w.drop = (startUnit - fromUnit) * m_plan.unitFrames;
    }
    w.got = 0;
    w.used = 0;
    w.base = first;
    w.failed = false;
    w.why = "the converter failed";
    if (!w.unit.ResetBuffer())
        return false;
    w.source.Start(fromWord);
    float* planes[kPlaneCount] = {};
    int64_t position = (fromWord - m_job.startWord) / 2;
    // Every packet gives its share of frames: a converter that keeps them back past its
    // delay is a fault, not a reason to go on.
    const int64_t packets = (w.want + w.drop) * (kDsdRate / 32) / m_job.rate / kPacketWords + kTailPackets;
    bool ok = true;
    for (int64_t k = 0; ok && !w.failed && !m_stop && w.got + w.unit.GetPendingSamples() - w.drop < w.want; ++k) {
        if (k > packets)
            return false;
        if (!w.source.Take(planes)) {
            w.why = "the file cannot be read to the end of its sound data";
            return false;
        }
        ok = w.unit.Process(position, planes, planes);
        position += kPacketSamples;
    }
    ok = ok && !m_stop && w.unit.FlushBuffer();
    w.Flush();
    return ok && !w.failed && w.got == w.want;
}
