// Throughput of the effect chain and its bus units, as multiples of real time (audio
// seconds per CPU second) on one core: a chain of pass-through units at several block
// sizes, the level, balance and mixdown units, and what a built-in unit adds to its
// effect's own processing. The mixdown also reports its ratio to sox's remix of the
// same file, measured in the same run.

#include "builtin-effects/inflator/CInflatorEffect.h"
#include "effects/chain/CEffectChain.h"
#include "effects/tests/TestUnits.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "effects/units/CBusEffectUnits.h"
#include "model/buffers/CMtSampleData.h"
#include "platform/spawn/Spawn.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Pushes one unchanging block of samples through a chain or a unit again and again, and turns the
// block count into seconds of audio per second. Report is the shared last step: 1,000 iterations
// of 4,096 frames at 48,000 Hz are 85.3 seconds of audio, which the rate counter divides by the
// measured time. Units that take raw channel pointers get their buffers from Channels, most of
// them through RunUnit, while the chain works on CMtSampleData. Setup stays outside the timed
// loops. Mixdown also keeps its own wall clock, because sox runs as a separate process.
void Report(benchmark::State& state, int64_t frames, double rate)
{
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(frames) / rate,
                           benchmark::Counter::kIsRate);
}

// Owns the sample buffers and the pointer table handed to a unit. The pointers refer to this
// object's own vectors, so a copy would still point into the original; the buffers must not be
// resized either.
struct Channels {
    Channels(int count, int frames) : data(static_cast<size_t>(count), std::vector<float>(static_cast<size_t>(frames)))
    {
        for (size_t c = 0; c < data.size(); ++c) {
            // The channel number shifts the phase by one radian per channel, so no two channels
            // carry the same samples.
            for (int i = 0; i < frames; ++i)
                data[c][static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(0.01 * i + static_cast<double>(c)));
            pointers.push_back(data[c].data());
        }
        // Pads the table to six entries by repeating the last channel: a count of 2 gives channels
        // 0, 1, 1, 1, 1, 1. The count must be at least 1, since back() needs an element, and at
        // most 6, or pointers are cut off.
        pointers.resize(6, pointers.back());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// args: units, block frames.
void ChainOfPassThroughUnits(benchmark::State& state)
{
    const int units = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    CEffectChain chain("Vendor", "Host", 1);
    for (int i = 0; i < units; ++i)
        (void)chain.AddUnit(std::make_unique<TestUnit>(0.0f), nullptr);
    (void)chain.ResetPins();
    CMtSampleData in(6, static_cast<uint32_t>(frames)), out(6, static_cast<uint32_t>(frames));
    uint32_t done = 0;
    (void)chain.Process(in, out, static_cast<uint32_t>(frames), &done); // warm: buffers grown
    for (auto _ : state) {
        (void)chain.Process(in, out, static_cast<uint32_t>(frames), &done);
        // Keeps the compiler from treating the processed output as unused.
        benchmark::DoNotOptimize(out.GetChannel(5)[0]);
    }
    Report(state, frames, 48000.0);
}
// The product gives four runs at 256 frames. The one with no units shows the cost of the chain
// itself, to subtract from the others; the two added runs keep 8 units and vary only the block
// size.
BENCHMARK(ChainOfPassThroughUnits)
    ->ArgsProduct({{0, 1, 4, 8}, {256}})
    ->Args({8, 4096})
    ->Args({8, 8192});

// Works for any type whose Process takes channel pointers, a frame count and a result count.
// Whatever opening or parameter setting the unit needs is done by the caller, so it is not timed.
template <class Unit>
void RunUnit(benchmark::State& state, Unit& unit, int channels, double rate)
{
    constexpr int kFrames = 4096;
    Channels in(channels, kFrames), out(channels, kFrames);
    int done = 0;
    for (auto _ : state) {
        (void)unit.Process(in.pointers.data(), out.pointers.data(), kFrames, &done);
        benchmark::DoNotOptimize(out.data[0][0]);
    }
    Report(state, kFrames, rate);
}

void LevelSixChannels96k(benchmark::State& state)
{
    CLevelEffectUnit level(6, "Vendor", "Host", 1);
    (void)level.Open(nullptr, 0, 0, nullptr, 4096, 96000.0);
    (void)level.SetParameter(0, 0.7f);
    RunUnit(state, level, 6, 96000.0);
}
BENCHMARK(LevelSixChannels96k);

void Balance(benchmark::State& state)
{
    CBalanceEffectUnit balance("Vendor", "Host", 1);
    (void)balance.Open(nullptr, 0, 0, nullptr, 4096, 48000.0);
    (void)balance.SetParameter(0, 0.3f);
    RunUnit(state, balance, 2, 48000.0);
}
BENCHMARK(Balance);

// sox's remix of a 6-channel float file of the given length, in multiples of real time
// (wall clock of the whole command); 0 when sox is not there.
double SoxRemixRealtime(double seconds)
{
    // An empty variable counts as unset, so the folder does not end up relative to the working
    // directory.
    const char* base = std::getenv("QVLD_TEST_TMP");
    const std::filesystem::path folder = std::filesystem::path(base != nullptr && *base ? base : "/tmp") / "effects-bench";
    std::filesystem::create_directories(folder);
    const std::string in = (folder / "in.wav").string();
    const std::string out = (folder / "out.wav").string();
    platform::SpawnOptions wait;
    // Without waiting, the exit code would not be known on return and the clock below would not
    // cover the command.
    wait.wait = true;
    int code = -1;
    // Makes the input from six sine tones, one per channel. This happens before the clock starts,
    // so only the remix is measured.
    if (FAILED(platform::Spawn("sox", {"-n", "-r", "48000", "-c", "6", "-e", "floating-point", "-b", "32", in, "synth",
                                       std::to_string(seconds), "sine", "110", "sine", "220", "sine", "330", "sine", "55",
                                       "sine", "440", "sine", "550", "vol", "0.3"},
                               wait, &code)) ||
        code != 0)
        return 0.0;
    const auto start = std::chrono::steady_clock::now();
    // Each argument after -m describes one output channel. Inputs 3 and 4 go to both outputs, 5
    // only to the first and 6 only to the second; -m keeps sox from scaling the sums itself.
    if (FAILED(platform::Spawn("sox", {in, out, "remix", "-m", "1,3v0.70794576,4v0.70794576,5v0.70794576",
                                       "2,3v0.70794576,4v0.70794576,6v0.70794576"},
                               wait, &code)) ||
        code != 0)
        return 0.0;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return elapsed > 0.0 ? seconds / elapsed : 0.0;
}

void Mixdown(benchmark::State& state)
{
    CMixdownEffectUnit mixdown("Vendor", "Host", 1);
    // Wall clock rather than CPU time, to match how the sox command is measured. It also covers
    // the buffer setup in RunUnit.
    const auto start = std::chrono::steady_clock::now();
    RunUnit(state, mixdown, 6, 48000.0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // For example, 10,000 iterations in 0.5 s are 853.3 seconds of audio, or about 1,707 times
    // real time.
    const double ours = elapsed > 0.0 ? static_cast<double>(state.iterations()) * 4096.0 / 48000.0 / elapsed : 0.0;
    const double sox = SoxRemixRealtime(20.0);
    // A zero means sox was missing or failed; the counter is then left out instead of showing a
    // meaningless ratio.
    if (sox > 0.0)
        state.counters["vs_sox_remix"] = ours / sox;
}
BENCHMARK(Mixdown);

// Minimal host callback for the directly driven effect: it reports a version and answers 0 to
// every other opcode.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 7 : 0;
}

// The inflator's own processReplacing, and the same through its unit: the difference is
// what the unit adds per block.
void InflatorDirect(benchmark::State& state)
{
    AEffect* effect = builtin::InflatorMain(&Host);
    // The order matters: open first, set the sample rate while the effect is still switched off,
    // then switch it on before any audio is processed.
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    Channels in(2, 512), out(2, 512);
    for (auto _ : state) {
        effect->processReplacing(effect, in.pointers.data(), out.pointers.data(), 512);
        benchmark::DoNotOptimize(out.data[0][0]);
    }
    // Closing ends the effect's life under the VST 2 convention, so the pointer must not be used
    // after this call.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    Report(state, 512, 48000.0);
}
BENCHMARK(InflatorDirect);

void InflatorThroughItsUnit(benchmark::State& state)
{
    // Block size, channel count and sample rate match InflatorDirect; change them in both places
    // or the two results can no longer be subtracted.
    CInflatorEffectUnit unit("Vendor", "Host", 1);
    (void)unit.Open(nullptr, 3, 0, nullptr, 512, 48000.0);
    Channels in(2, 512), out(2, 512);
    int done = 0;
    for (auto _ : state) {
        (void)unit.Process(in.pointers.data(), out.pointers.data(), 512, &done);
        benchmark::DoNotOptimize(out.data[0][0]);
    }
    Report(state, 512, 48000.0);
}
BENCHMARK(InflatorThroughItsUnit);

} // namespace
