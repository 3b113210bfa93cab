// DSD-to-PCM decimators, the direct 44.1 kHz integer path and the PCM-to-DSD modulators,
// stereo on one core. "x_realtime" is seconds of audio per second of CPU time.

#include "dsd-engine/convert/CDSDDecimator.h"
#include "dsd-engine/convert/CDSDTo44TQRDirect.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/convert/CPCMToDSD.h"
#include "dsd-engine/convert/CPCMToDSDModulator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// 88200 words of 32 bits are 2,822,400 bits, which is 64 × 44100.
constexpr int kWords = 88200;  // one second of DSD64 per channel, 32 bits a word

// A xorshift generator with a fixed seed, so each run feeds the same bits and timings can be
// compared. The seed must not be zero: a zero state stays zero and the words would all be silent
// zeros.
std::vector<uint32_t> NoiseWords(int n)
{
    std::vector<uint32_t> w(static_cast<size_t>(n));
    uint32_t x = 0x12345678u;
    for (auto& v : w) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = x;
    }
    return w;
}

// One decimator per channel fed as the converter unit feeds them: runs of one engine
// packet (256 samples, 512 words a channel), the ring drained after each.
template <class D>
void BM_Decimator(benchmark::State& state)
{
    const auto words = NoiseWords(kWords);
    std::vector<uint32_t> inverted(words.size());
    // The second channel gets the complement of the first, so the two decimators work on different
    // data of equal length.
    for (size_t i = 0; i < words.size(); ++i)
        inverted[i] = ~words[i];
    auto l = std::make_unique<D>();
    auto r = std::make_unique<D>();
    l->Init();
    r->Init();
    constexpr long kRun = 512;
    // The reads below ask for whatever the ring holds, with no clamp to this size, so it must take
    // the output of a whole run: 512 words are 16384 bits, about 1115 samples at a 192 kHz output
    // rate.
    std::vector<float> sink(4096);
    for (auto _ : state) {
        for (long at = 0; at < kWords; at += kRun) {
            // 88200 is not a multiple of 512: after 172 full runs (88064 words) the last one is
            // cut to 136, which keeps the reads inside the vectors.
            const long n = std::min<long>(kRun, kWords - at);
            l->ProcessWords(words.data() + at, n);
            r->ProcessWords(inverted.data() + at, n);
            (void)l->m_OutBuffer.Read(sink.data(), l->m_OutBuffer.GetDataSize());
            (void)r->m_OutBuffer.Read(sink.data(), r->m_OutBuffer.GetDataSize());
        }
        benchmark::DoNotOptimize(sink.data());
    }
    // One iteration is one second of audio, so the value is 1.0; the flag multiplies it by the
    // iterations and divides by the time. 100 iterations in 0.5 s give 200.
    state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DirectTables(benchmark::State& state)
{
    for (auto _ : state) {
        // The handle is released at the end of each pass, so this loop does not itself keep the
        // tables alive into the next one.
        auto t = CTQRKernel::TablesFor(static_cast<int32_t>(state.range(0)));
        benchmark::DoNotOptimize(t.get());
    }
}

void BM_Direct(benchmark::State& state)
{
    CDSDTo44TQRDirect c;
    if (!c.Init(static_cast<int32_t>(state.range(0)), 0)) {
        state.SkipWithError("no memory for the tables");
        return;
    }
    const auto words = NoiseWords(512 * 2);
    std::vector<float> plane(words.size());
    // Copies the bit patterns unchanged; assigning the words to floats would convert their numeric
    // values and destroy the bit stream.
    std::memcpy(plane.data(), words.data(), words.size() * 4);
    const float* planes[2] = {plane.data(), plane.data()};
    // Matches the largest request of the drain loop: 24 × 64 = 1536, against 1024 for 16 bits.
    std::vector<unsigned char> sink(64 * 24);
    // Integer division gives 172 packets, or 44032 samples, slightly under a second; the counter
    // therefore uses packets * 256 / 44100.0, about 0.998, and not 1.0.
    const int packets = 44100 / 256;
    for (auto _ : state) {
        for (int i = 0; i < packets; ++i) {
            (void)c.Process(planes, 256);
            for (auto& ring : c.m_OutRing)
                while (ring.Read(sink.data(), c.GetBits() * 64)) {
                }
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(packets * 256 / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The registered argument must be the input rate of M: an iteration pushes that many samples and
// the counter takes them for one second.
template <class M>
void BM_Modulator(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    auto l = std::make_unique<M>();
    auto r = std::make_unique<M>();
    l->Init();
    r->Init();
    // The sine is computed before the timed loop, so its cost stays out of the figure.
    std::vector<double> in(static_cast<size_t>(rate));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5 * std::sin(0.0627 * static_cast<double>(i));
    int32_t w = 0;
    for (auto _ : state) {
        for (double x : in) {
            l->Process(x);
            r->Process(-x);
            // Emptied after each input sample, one word at a time, so output does not pile up
            // however many words a sample yields.
            while (l->m_Core.m_OutRing.Read(&w, 1)) {
            }
            while (r->m_Core.m_OutRing.Read(&w, 1)) {
            }
        }
        benchmark::DoNotOptimize(w);
    }
    state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The converter units as the chain drives them: packets of 256, the owners' 3072.
void DropPCM(void**, void*, long) {}
// Fills both planes and reports the full count, so the unit is not left short of input. No phase
// is kept: each call starts again at sample 0.
long ToneIn(float** planes, void*, long count)
{
    for (long i = 0; i < count; ++i)
        planes[0][i] = planes[1][i] = 0.5f * std::sin(0.0627f * static_cast<float>(i));
    return count;
}

void BM_DSDToPCMUnit(benchmark::State& state)
{
    CDSDToPCM unit;
    (void)unit.Initialize(256, 44100.0f, true);
    // A refused rate must end the benchmark here, before the timed loop is entered.
    if (!unit.SetPCMFs(static_cast<float>(state.range(0)), static_cast<long>(state.range(1)))) {
        state.SkipWithError("rate refused");
        return;
    }
    (void)unit.SetPCMPacketSize(3072);
    (void)unit.SetCallback(&DropPCM, nullptr);
    const auto words = NoiseWords(512);
    std::vector<float> plane(words.size());
    std::memcpy(plane.data(), words.data(), words.size() * 4);
    // Both channels share one buffer, and entries beyond these two, if there are any, are null.
    float* in[kPlaneCount] = {plane.data(), plane.data()};
    const int packets = 44100 / 256;
    // The position restarts with each iteration, running from 0 to 171 × 256 = 43776.
    for (auto _ : state)
        for (int i = 0; i < packets; ++i)
            (void)unit.Process(int64_t{i} * 256, in, in);
    state.counters["x_realtime"] =
        benchmark::Counter(packets * 256 / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    (void)unit.Uninitialize();
}

void BM_PCMToDSDUnit(benchmark::State& state)
{
    CPCMToDSD unit;
    (void)unit.Initialize(256, 44100.0f, true);
    (void)unit.SetPCMFs(static_cast<float>(state.range(0)));
    (void)unit.SetPCMPacketSize(3072);
    (void)unit.SetCallback(&ToneIn, nullptr);
    // One packet of 256 samples is 512 words a channel, carried in float slots of the same width.
    std::vector<float> a(512), b(512);
    float* out[kPlaneCount] = {a.data(), b.data()};
    const int packets = 44100 / 256;
    for (auto _ : state)
        for (int i = 0; i < packets; ++i)
            (void)unit.Process(int64_t{i} * 256, out, out);
    state.counters["x_realtime"] =
        benchmark::Counter(packets * 256 / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    (void)unit.Uninitialize();
}

}  // namespace

BENCHMARK(BM_Decimator<CDSDTo44PCM>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimator<CDSDTo88PCM>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimator<CDSDTo176PCM>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimator<CDSDTo48PCM>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimator<CDSDTo96PCM>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimator<CDSDTo192PCM>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectTables)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Modulator<CPCM44ToDSD>)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Modulator<CPCM88ToDSD>)->Arg(88200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Modulator<CPCM176ToDSD>)->Arg(176400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Modulator<CPCM48ToDSD>)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Modulator<CPCM96ToDSD>)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Modulator<CPCM192ToDSD>)->Arg(192000)->Unit(benchmark::kMillisecond);
// Each pair is the output rate and the second argument of SetPCMFs.
BENCHMARK(BM_DSDToPCMUnit)->Args({88200, 0})->Args({176400, 0})->Args({192000, 0})->Args({44100, 24})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PCMToDSDUnit)->Arg(44100)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);
