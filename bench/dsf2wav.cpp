// dsf2wav: converts a stereo DSD64 file (DSF or DSDIFF) to a PCM WAVE file through the
// engine's float conversion route: the file reader, CDSDToPCM at the chosen rate and
// the sound layer's stereo integer packing (no dither).
//
//   dsf2wav [--threads N] <input.dsf> <output.wav> <rate> <bits>
//
// rate: 44100, 48000, 88200, 96000, 176400 or 192000; bits: 16 or 24. The output holds
// as many frames as the input's duration gives at the output rate: the last packet and
// the decimators' delay are filled with idle DSD and the result cut to that length. It
// is written beside the target and renamed into place only when complete.
//
// --threads N (default: every core, at least 2) converts time chunks side by side, one
// converter per worker; 1 converts the whole file in one pass. Both give the same bytes:
// the decimators are FIR filters, so a chunk's converter started a pre-roll of input
// earlier holds exactly the state a single pass has at the chunk's start. Chunk starts
// and pre-rolls are whole multiples of kAlignWords, after which every stage counter (the
// 49-bit polyphase cycle, the /2 toggles, the /3 counter) is back at its starting value,
// so each chunk's outputs fall at the same phases; the pre-roll's outputs are dropped.
// Each worker writes its finished chunk at the chunk's place in the file itself (chunks
// are small enough to stay in the core's cache), so writing runs side by side as well.

#include "bench/dsf2wav_wave.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/io/CDSDFileRead.h"
#include "model/buffers/SampleConversions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kChannels = 2;
constexpr int32_t kPacketSamples = 256;              // engine packet: 8 DSD bytes a sample
constexpr long kPacketWords = 2 * kPacketSamples;    // 32-bit words per channel
constexpr long kPcmPacket = 4096;                    // frames per callback
constexpr uint32_t kDsdRate = 2822400;
constexpr int kTailPackets = 64;                     // far beyond any decimator's delay
constexpr int kIdleByte = 0x69;

// 294 words (1/300 s) per channel: every stage counter of every decimator is back at its
// start after it, and every rate gives rate / 300 whole frames.
constexpr int64_t kAlignWords = 294;
// Input converted before a chunk and dropped: 588 words, three times the memory of the
// longest decimator chain (under 200 words).
constexpr int64_t kPreRollUnits = 2;
constexpr int64_t kMinChunkUnits = 8 * kPreRollUnits;
// A chunk's PCM stays within a core's own cache while it is converted and written.
constexpr int64_t kMaxChunkBytes = 512 * 1024;
constexpr int kChunksPlannedPerWorker = 8;
constexpr int kMaxThreads = 256;
// Blocks per channel of the reader's own buffer (DSDIFF reads pass through it).
constexpr int32_t kReadBlocks = 16;

struct Settings {
    std::string input;
    long rate = 0;
    long bits = 0;
    int64_t framesWanted = 0;
    int64_t dataWords = 0;  // words per channel the reader can deliver
    bool writeBackEarly = false;  // the result replaces a file: see StartWriteBack
};

[[nodiscard]] size_t FrameBytes(const Settings& s)
{
    return static_cast<size_t>(kChannels) * static_cast<size_t>(s.bits / 8);
}

[[nodiscard]] bool SetUp(CDSDToPCM& unit, const Settings& s, CDSDToPCM::PushCallback callback, void* context)
{
    // The rate first: Initialize then keeps the decimators made for it.
    return unit.SetPCMFs(static_cast<float>(s.rate), 0) && unit.Initialize(kPacketSamples, 44100.0f, true) &&
           unit.SetPCMPacketSize(kPcmPacket) && unit.SetCallback(callback, context);
}

// Packets of both channels straight from the file: a window of words per channel is
// read from the file with one scatter read and each packet is a view into it, so no
// copy stands between the file and the converter. Words past the data (or past the
// end of a short file) are idle DSD.
class PacketSource {
public:
    PacketSource(CDSDFileRead& in, int64_t dataWords) : m_in(in), m_dataWords(dataWords) {}

    // The next packet starts at `word`.
    void Start(int64_t word) noexcept { m_base = m_end = m_next = word; }
    [[nodiscard]] int64_t Next() const noexcept { return m_next; }
    [[nodiscard]] bool HasData() const noexcept { return m_next < m_dataWords; }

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
    static constexpr int64_t kWindowWords = 16 * 1024;  // 64 KB per channel

    bool Refill()
    {
        // The packet's words already held move to the front; the rest is read after them.
        const int64_t keep = m_end - m_next;
        for (auto& w : m_words)
            std::memmove(w.get(), w.get() + (m_next - m_base), 4 * static_cast<size_t>(keep));
        m_base = m_next;
        int64_t have = keep;
        if (m_end < m_dataWords) {
            unsigned char* at[kChannels];
            for (int c = 0; c < kChannels; ++c)
                at[c] = reinterpret_cast<unsigned char*>(m_words[c].get() + have);
            const long want = static_cast<long>(std::min(kWindowWords - have, m_dataWords - m_end));
            const long got = m_in.ReadWordsAt(m_end, want, at);
            if (got < 0)
                return false;
            if (got < want)
                m_dataWords = m_end + got;  // a short file: idle from here on
            have += got;
        }
        for (auto& w : m_words)
            std::memset(w.get() + have, kIdleByte, 4 * static_cast<size_t>(kWindowWords - have));
        m_end = m_base + kWindowWords;
        return true;
    }

    CDSDFileRead& m_in;
    int64_t m_dataWords;
    // Left uninitialised: every word is read from the file or set idle before use.
    std::unique_ptr<uint32_t[]> m_words[kChannels] = {std::make_unique_for_overwrite<uint32_t[]>(kWindowWords),
                                                      std::make_unique_for_overwrite<uint32_t[]>(kWindowWords)};
    int64_t m_base = 0;  // file word at m_words[c][0]
    int64_t m_end = 0;   // words held: [m_base, m_end)
    int64_t m_next = 0;  // first word of the next packet
};

// Writes all of `bytes` at `offset` of the file; false on an error.
bool WriteAt(int fd, const uint8_t* bytes, size_t size, int64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// ---- one pass -------------------------------------------------------------------------

// Starts writing bytes just written out to the disk, without waiting. Replacing an
// existing target at the end would otherwise flush the whole file then, in one thread.
// Done only when the result replaces a file: a new file is written to the disk later by
// the system, as any other program's output is, and costs this program nothing.
void StartWriteBack(int fd, int64_t offset, size_t size) noexcept
{
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

// Integer frames are packed straight into a buffer that goes to the file when full.
struct Output {
    static constexpr size_t kBufferBytes = 512 * 1024;
    int fd = -1;
    int64_t offset = 0;  // where the buffer's first byte goes
    std::unique_ptr<uint8_t[]> bytes = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
    size_t used = 0;
    long bits = 0;
    int64_t framesWanted = 0;
    int64_t framesWritten = 0;
    bool writeBackEarly = false;
    bool failed = false;

    void Flush()
    {
        if (used > 0 && !failed) {
            if (!WriteAt(fd, bytes.get(), used, offset))
                failed = true;
            else if (writeBackEarly)
                StartWriteBack(fd, offset, used);
        }
        offset += static_cast<int64_t>(used);
        used = 0;
    }
};

void Deliver(void** planes, void* context, long count)
{
    auto& out = *static_cast<Output*>(context);
    const int64_t room = out.framesWanted - out.framesWritten;
    const auto n = static_cast<uint32_t>(count < room ? count : room);
    if (n == 0 || out.failed)
        return;
    const size_t size = static_cast<size_t>(n) * kChannels * static_cast<size_t>(out.bits / 8);
    if (out.used + size > Output::kBufferBytes)
        out.Flush();
    InterleaveStereoLE(static_cast<const float*>(planes[0]), static_cast<const float*>(planes[1]), n,
                       static_cast<int>(out.bits), out.bytes.get() + out.used);
    out.used += size;
    out.framesWritten += n;
}

bool ConvertInOnePass(CDSDFileRead& in, const Settings& s, std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
    Output out;
    out.fd = fileno(file);
    out.offset = std::ftell(file);
    out.bits = s.bits;
    out.framesWanted = s.framesWanted;
    out.writeBackEarly = s.writeBackEarly;
    if (out.offset < 0 || static_cast<size_t>(kPcmPacket) * FrameBytes(s) > Output::kBufferBytes)
        return false;
    CDSDToPCM unit;
    if (!SetUp(unit, s, &Deliver, &out))
        return false;

    PacketSource source(in, s.dataWords);
    source.Start(0);
    float* planes[kPlaneCount] = {};
    int64_t position = 0;
    bool ok = true;
    while (ok && source.HasData() && !out.failed) {
        ok = source.Take(planes) && unit.Process(position, planes, planes);
        position += kPacketSamples;
    }
    // Idle packets push the decimators' last samples out; then the partial packet.
    for (int i = 0; ok && !out.failed && out.framesWritten < out.framesWanted && i < kTailPackets; ++i) {
        ok = source.Take(planes) && unit.Process(position, planes, planes);
        position += kPacketSamples;
    }
    ok = ok && unit.FlushBuffer();
    (void)unit.Uninitialize();
    out.Flush();
    ok = ok && !out.failed;
    if (ok && out.framesWritten != out.framesWanted)
        ok = WriteWaveHeader(file, static_cast<uint32_t>(s.rate), static_cast<uint16_t>(s.bits), kChannels,
                             static_cast<uint64_t>(out.framesWritten) * FrameBytes(s));
    return ok;
}

// ---- chunks side by side --------------------------------------------------------------

// Takes a chunk's frames from the converter: drops the pre-roll's, converts the rest to
// integers straight into the chunk's buffer.
struct ChunkSink {
    long bits = 0;
    size_t frameBytes = 0;
    int64_t drop = 0;  // pre-roll frames still to come
    int64_t want = 0;
    int64_t got = 0;
    uint8_t* out = nullptr;
    bool failed = false;
};

void DeliverChunk(void** planes, void* context, long count)
{
    auto& s = *static_cast<ChunkSink*>(context);
    const int64_t skip = std::min<int64_t>(s.drop, count);
    s.drop -= skip;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(count - skip, s.want - s.got));
    if (n == 0 || s.failed)
        return;
    InterleaveStereoLE(static_cast<const float*>(planes[0]) + skip, static_cast<const float*>(planes[1]) + skip, n,
                       static_cast<int>(s.bits), s.out + static_cast<size_t>(s.got) * s.frameBytes);
    s.got += n;
}

struct ChunkPlan {
    int64_t unitFrames = 0;  // frames per kAlignWords
    int64_t chunkUnits = 0;
    int64_t chunks = 0;
    [[nodiscard]] int64_t FirstFrame(int64_t chunk) const noexcept { return chunk * chunkUnits * unitFrames; }
};

ChunkPlan PlanChunks(const Settings& s, int threads)
{
    ChunkPlan plan;
    plan.unitFrames = s.rate / 300;
    const int64_t maxUnits = std::max<int64_t>(kMinChunkUnits, kMaxChunkBytes / (plan.unitFrames * static_cast<int64_t>(FrameBytes(s))));
    const int64_t units = (s.framesWanted + plan.unitFrames - 1) / plan.unitFrames;
    const int64_t parts = static_cast<int64_t>(kChunksPlannedPerWorker) * threads;
    const int64_t share = (units + parts - 1) / parts;
    plan.chunkUnits = std::clamp(share, kMinChunkUnits, maxUnits);
    plan.chunks = (units + plan.chunkUnits - 1) / plan.chunkUnits;
    return plan;
}

// One worker's reader, converter and packet planes, kept from chunk to chunk.
struct ChunkWorker {
    explicit ChunkWorker(int64_t dataWords) : source(in, dataWords) {}
    CDSDFileRead in;
    CDSDToPCM unit;
    ChunkSink sink;
    PacketSource source;
};

// Converts frames [first, first + sink.want) of the whole output into sink.out, feeding
// the converter (idle from a fresh start) from a pre-roll before the chunk's first word.
bool RenderChunk(ChunkWorker& w, const ChunkPlan& plan, int64_t first)
{
    ChunkSink& sink = w.sink;
    const int64_t startUnit = first / plan.unitFrames;
    const int64_t fromUnit = std::max<int64_t>(0, startUnit - kPreRollUnits);
    const int64_t fromWord = fromUnit * kAlignWords;
    sink.drop = (startUnit - fromUnit) * plan.unitFrames;
    sink.got = 0;
    sink.failed = false;
    if (!w.unit.ResetBuffer())
        return false;
    w.source.Start(fromWord);
    float* planes[kPlaneCount] = {};
    int64_t position = fromWord / 2;
    int idle = 0;
    bool ok = true;
    while (ok && !sink.failed && sink.got + w.unit.GetPendingSamples() - sink.drop < sink.want) {
        if (!w.source.HasData() && ++idle > kTailPackets)
            return false;
        ok = w.source.Take(planes) && w.unit.Process(position, planes, planes);
        position += kPacketSamples;
    }
    ok = ok && w.unit.FlushBuffer();
    return ok && !sink.failed && sink.got == sink.want;
}

// What the workers share: the next chunk to take and whether the run has failed.
struct ChunkRun {
    const Settings& settings;
    const ChunkPlan& plan;
    int fd;
    int64_t dataOffset;  // where the sound data starts in the output file
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
};

// Takes chunks in turn, converts each into the worker's own buffer and writes it at its
// place in the file, so that conversion and writing both run side by side.
void Work(ChunkRun& run) noexcept
{
    try {
        const Settings& s = run.settings;
        const ChunkPlan& plan = run.plan;
        auto w = std::make_unique<ChunkWorker>(s.dataWords);
        w->sink.bits = s.bits;
        w->sink.frameBytes = FrameBytes(s);
        const auto bytes =
            std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(plan.chunkUnits * plan.unitFrames) * FrameBytes(s));
        if (w->in.Open(s.input.c_str(), kReadBlocks, kReadBlocks) != eDsdOpenOk ||
            !SetUp(w->unit, s, &DeliverChunk, &w->sink)) {
            run.failed = true;
            return;
        }
        for (int64_t chunk; !run.failed && (chunk = run.next.fetch_add(1)) < plan.chunks;) {
            const int64_t first = plan.FirstFrame(chunk);
            w->sink.want = std::min(s.framesWanted, plan.FirstFrame(chunk + 1)) - first;
            w->sink.out = bytes.get();
            const size_t size = static_cast<size_t>(w->sink.want) * FrameBytes(s);
            const int64_t at = run.dataOffset + first * static_cast<int64_t>(FrameBytes(s));
            if (!RenderChunk(*w, plan, first) || !WriteAt(run.fd, bytes.get(), size, at))
                run.failed = true;
            else if (s.writeBackEarly)
                StartWriteBack(run.fd, at, size);
        }
    } catch (...) {
        run.failed = true;
    }
}

bool ConvertInChunks(const Settings& s, std::FILE* file, int threads)
{
    if (std::fflush(file) != 0)
        return false;
    const long dataOffset = std::ftell(file);
    if (dataOffset < 0)
        return false;
    const ChunkPlan plan = PlanChunks(s, threads);
    ChunkRun run{s, plan, fileno(file), dataOffset};
    const auto workers = static_cast<int>(std::clamp<int64_t>(plan.chunks, 1, threads));
    std::vector<std::thread> pool;
    try {
        pool.reserve(static_cast<size_t>(workers));
        for (int i = 0; i < workers; ++i)
            pool.emplace_back(&Work, std::ref(run));
    } catch (...) {
        run.failed = true;
    }
    for (auto& t : pool)
        t.join();
    return !run.failed;
}

// ---- command line ---------------------------------------------------------------------

int Fail(const std::string& message)
{
    std::fprintf(stderr, "dsf2wav: %s\n", message.c_str());
    return 1;
}

bool IsRate(long r)
{
    return r == 44100 || r == 48000 || r == 88200 || r == 96000 || r == 176400 || r == 192000;
}

bool ParseLong(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

int DefaultThreads()
{
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, kMaxThreads);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: dsf2wav [--threads N] <input.dsf> <output.wav> <rate> <bits>";
    std::vector<const char*> args;
    int threads = DefaultThreads();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") != 0) {
            args.push_back(argv[i]);
            continue;
        }
        long n = 0;
        if (++i == argc || !ParseLong(argv[i], n) || n < 1 || n > kMaxThreads)
            return Fail("--threads takes a count from 1 to " + std::to_string(kMaxThreads));
        threads = static_cast<int>(n);
    }
    if (args.size() != 4)
        return Fail(usage);
    Settings s;
    s.input = args[0];
    if (!ParseLong(args[2], s.rate) || !IsRate(s.rate))
        return Fail("rate must be 44100, 48000, 88200, 96000, 176400 or 192000");
    if (!ParseLong(args[3], s.bits) || (s.bits != 16 && s.bits != 24))
        return Fail("bits must be 16 or 24");

    // Chunked runs read with the workers' own readers: this one only checks the file.
    CDSDFileRead in;
    const bool chunked = threads > 1;
    if (in.Open(args[0], kReadBlocks, kReadBlocks) != eDsdOpenOk)
        return Fail(std::string("cannot read ") + args[0] + " as stereo DSD64");
    const SDSDHeader& fmt = in.GetHeader();
    if (in.GetChannels() != kChannels || fmt.lSamplingFrequency != kDsdRate)
        return Fail("input is not stereo DSD64");
    const int64_t dsdSamples = in.GetDataSize() / kChannels * 8;
    s.dataWords = in.GetDataSize() / kChannels / 4;
    s.framesWanted = dsdSamples * s.rate / kDsdRate;
    const uint64_t dataBytes = static_cast<uint64_t>(s.framesWanted) * FrameBytes(s);
    if (dataBytes > MaxWaveDataBytes())
        return Fail("output would exceed the 4 GB of a WAVE file");
    if (chunked)
        in.Close();

    const std::string target = args[1];
    // The finished file is renamed over the target: a device or any other file that is not
    // a plain one would be replaced, so it is refused.
    struct stat existing {};
    s.writeBackEarly = ::lstat(target.c_str(), &existing) == 0;
    if (s.writeBackEarly && !S_ISREG(existing.st_mode))
        return Fail(target + " exists and is not a regular file");
    const std::string partial = target + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return Fail("cannot create " + partial + ": " + std::strerror(errno));
    bool ok = WriteWaveHeader(file, static_cast<uint32_t>(s.rate), static_cast<uint16_t>(s.bits), kChannels, dataBytes);
    ok = ok && (chunked ? ConvertInChunks(s, file, threads) : ConvertInOnePass(in, s, file));
    in.Close();
    ok = (std::fclose(file) == 0) && ok;
    if (!ok || std::rename(partial.c_str(), target.c_str()) != 0) {
        std::remove(partial.c_str());
        return Fail("writing " + target + " failed");
    }
    return 0;
}
