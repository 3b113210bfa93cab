// DSD file reader (with read-ahead) and writer throughput, DSF and DSDIFF, stereo
// DSD64 from a warm cache. Counters: "x_realtime" is seconds of audio per second of
// wall time (the read-ahead thread does part of the reading); bytes/s is file data.
// "reader_bytes" is the memory one open reader holds with the usual block counts.

#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The benchmarks push packets of DSD through the engine's file writer and reader, one whole take
// per iteration, opening and closing included. WriteTake makes the take for both: it is the timed
// work of BM_Write and the untimed preparation of BM_Read. The engine objects go through
// Initialize, OpenFile, Start, Process per packet, CloseFile and Uninitialize, in that order.
// Packet positions count 44.1 kHz frames, each holding 64 DSD bits per channel.
constexpr int32_t kPacket = 256;
constexpr int kSeconds = 10;
// Rounds down to whole packets: 441000 / 256 = 1722, so a take lasts 440832 frames, or 9.996 s.
// The figures below use that length and not kSeconds.
constexpr int64_t kPackets = int64_t{kSeconds} * 44100 / kPacket;
constexpr double kAudioSeconds = static_cast<double>(kPackets * kPacket) / 44100.0;
// 8 bytes per frame and channel, two channels: 7053312 bytes of audio, without the file's headers.
constexpr double kFileBytes = static_cast<double>(kPackets * kPacket * 8 * 2);

// Creates the folder when needed. The files stay there after the run, and the next run writes them
// again.
std::string BenchFile(const char* name)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    std::filesystem::path dir = std::filesystem::path(root ? root : "/tmp") / "dsd-bench";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Eight input and eight output planes in one block of storage. A plane is 512 floats, or 2048
// bytes, which is 256 frames of 8 bytes. The pointers lead into storage, so a copy of this struct
// would still point into the original.
struct PacketPlanes {
    PacketPlanes() : storage(16 * kPacket * 2)
    {
        for (size_t i = 0; i < storage.size(); ++i)
            reinterpret_cast<unsigned char*>(storage.data())[i] = static_cast<unsigned char>(i * 29);
        for (int i = 0; i < 8; ++i) {
            in[i] = storage.data() + i * kPacket * 2;
            out[i] = storage.data() + (8 + i) * kPacket * 2;
        }
    }
    std::vector<float> storage;
    float* in[8];
    float* out[8];
};

bool WriteTake(const std::string& path, bool dsdiff)
{
    CDSDFileOut out;
    (void)out.Initialize(kPacket, 44100.0f, true);
    (void)out.SetDSDIFFMode(dsdiff, false);
    if (!out.OpenFile(path.c_str()) || !out.Start(-1, 0, -1))
        return false;
    PacketPlanes planes;
    for (int64_t i = 0; i < kPackets; ++i)
        (void)out.Process(i * kPacket, planes.in, planes.out);
    // Closing belongs to the write, and its result decides whether the take counts as written.
    const bool ok = out.CloseFile();
    (void)out.Uninitialize();
    return ok;
}

void BM_Write(benchmark::State& state)
{
    const bool dsdiff = state.range(0) != 0;
    const std::string path = BenchFile(dsdiff ? "write.dff" : "write.dsf");
    for (auto _ : state)
        if (!WriteTake(path, dsdiff))
            state.SkipWithError("write failed");
    state.counters["x_realtime"] = benchmark::Counter(kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_Read(benchmark::State& state)
{
    const bool dsdiff = state.range(0) != 0;
    const std::string path = BenchFile(dsdiff ? "read.dff" : "read.dsf");
    // Writing the file just before the loop also leaves it in the system's cache for the reads.
    if (!WriteTake(path, dsdiff)) {
        state.SkipWithError("could not make the file");
        return;
    }
    CDSDFileIn in;
    (void)in.Initialize(kPacket, 44100.0f, true);
    PacketPlanes planes;
    size_t readerBytes = 0;
    for (auto _ : state) {
        if (!in.OpenFile(path.c_str(), 512, 32) || !in.Start(-1, 0, -1)) {
            state.SkipWithError("open failed");
            break;
        }
        // Taken while the file is open, since it is the memory of an open reader that is reported.
        readerBytes = in.GetDSDFileRead()->GetAllocatedBytes();
        // The reader's status ends the loop, not a packet count, so the take is played until the
        // reader itself reports that it has finished.
        for (int64_t pos = 0; in.GetStatusFileAccess() != eStatusOpened; pos += kPacket)
            (void)in.Process(pos, planes.in, planes.out);
        benchmark::DoNotOptimize(planes.out[1][0]);
        (void)in.CloseFile();
    }
    (void)in.Uninitialize();
    state.counters["x_realtime"] = benchmark::Counter(kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["reader_bytes"] = static_cast<double>(readerBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

} // namespace

// Argument 0 is DSF and 1 is DSDIFF. Wall time is needed because the read-ahead thread's work is
// missing from this thread's CPU time.
BENCHMARK(BM_Read)->Arg(0)->Arg(1)->ArgName("dsdiff")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->ArgName("dsdiff")->UseRealTime()->Unit(benchmark::kMillisecond);
