// Throughput of the built-in mastering effects and the output requantizer, as
// multiples of real time (audio seconds per CPU second) on one core. The "silence"
// cases run a long stretch of digital silence after signal, where denormal
// numbers would show as a collapse of the figure.

#include "builtin-effects/inflator/CInflatorEffect.h"
#include "builtin-effects/multichannel-eq/CMulti5BandEqEffect.h"
#include "builtin-effects/restorer/CRestorerEffect.h"
#include "builtin-effects/stereo-eq/CStereoEqEffect.h"
#include "devrix/requantizer/CMdRequantizer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Runs effects and the requantizer over fixed 512-frame blocks and reports audio time per CPU
// second. RunEffect is the shared path for the effects: it creates one on the stub Host, applies
// the caller's setup, warms it with a sine and then times repeated calls on either the sine or
// zeros. The requantizer has its own loop over packed integer samples but shares Report. The
// channel count given to RunEffect must fit the effect and its setup, since it decides how many
// buffer pointers processReplacing receives.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

constexpr VstInt32 kBlock = 512;

// out is initialised as a copy of in, which gives it the same shape, so in must stay declared
// first. The pointer tables refer to the inner vectors, which must not be resized afterwards.
struct Buffers {
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
    Buffers(int channels, double rate, bool silent) : in(channels, std::vector<float>(kBlock)), out(in)
    {
        for (int c = 0; c < channels; ++c) {
            // The channel number is added as a phase in radians, so channels differ. At 44.1 kHz a
            // block holds about 11.6 cycles, so repeating it puts a jump at each block boundary.
            for (int i = 0; i < kBlock; ++i)
                in[c][i] = silent ? 0.0f : static_cast<float>(0.5 * std::sin(2 * M_PI * 997.0 * i / rate + c));
            inPtr.push_back(in[c].data());
            outPtr.push_back(out[c].data());
        }
    }
};

// rate must be the one the effect ran at: a block is about 11.6 ms of audio at 44.1 kHz but 5.3 ms
// at 96 kHz.
void Report(benchmark::State& state, double rate)
{
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / rate, benchmark::Counter::kIsRate);
}

template <class Effect, class Setup>
void RunEffect(benchmark::State& state, int channels, float rate, bool silenceAfterSignal, Setup setup)
{
    auto fx = std::make_unique<Effect>(&Host);
    fx->setSampleRate(rate);
    // Setup comes after the sample rate and before resume(), so the effect starts processing with
    // its parameters and speaker layout in place.
    setup(*fx);
    fx->resume();
    Buffers signal(channels, rate, false);
    for (int i = 0; i < 200; ++i) // settle glides and fill filter states with signal
        fx->processReplacing(signal.inPtr.data(), signal.outPtr.data(), kBlock);
    // The same effect goes on with these buffers, so in the silence case zeros meet filter states
    // still filled by the 200 signal blocks.
    Buffers run(channels, rate, silenceAfterSignal);
    for (auto _ : state) {
        fx->processReplacing(run.inPtr.data(), run.outPtr.data(), kBlock);
        benchmark::DoNotOptimize(run.out[0][0]);
    }
    Report(state, rate);
}

void AllStereoBandsIn(builtin::CStereoEqEffect& fx)
{
    for (VstInt32 i : {2, 8, 12})
        fx.setParameter(i, 1.0f);
    for (VstInt32 i : {7, 11, 17})
        fx.setParameter(i, 0.7f);
}

void BM_Inflator(benchmark::State& state)
{
    RunEffect<builtin::CInflatorEffect>(state, 2, 44100, state.range(0) != 0, [](auto&) {});
}
BENCHMARK(BM_Inflator)->ArgName("silence")->Arg(0)->Arg(1);

void BM_StereoEq(benchmark::State& state)
{
    RunEffect<builtin::CStereoEqEffect>(state, 2, 44100, state.range(0) != 0, AllStereoBandsIn);
}
BENCHMARK(BM_StereoEq)->ArgName("silence")->Arg(0)->Arg(1);

void AllMultiBandsIn(builtin::CMulti5BandEqEffect& fx)
{
    VstSpeakerArrangement a{};
    a.type = kSpeakerArr51;
    a.numChannels = 6;
    // Types 1 to 6 are the VST speaker numbers for left, right, centre, LFE, left surround and
    // right surround.
    for (int i = 0; i < 6; ++i)
        a.speakers[i].type = i + 1;
    // Input and output get the same layout, matching the six channels that BM_MultiChannelEq
    // passes to RunEffect.
    VstSpeakerArrangement o = a;
    (void)fx.setSpeakerArrangement(&a, &o);
    for (VstInt32 i : {4, 7, 11, 17, 21, 25, 29})
        fx.setParameter(i, 1.0f);
    for (VstInt32 i : {16, 20, 24, 28, 34})
        fx.setParameter(i, 0.7f);
}

void BM_MultiChannelEq(benchmark::State& state)
{
    RunEffect<builtin::CMulti5BandEqEffect>(state, 6, 96000, state.range(0) != 0, AllMultiBandsIn);
}
BENCHMARK(BM_MultiChannelEq)->ArgName("silence")->Arg(0)->Arg(1);

void AllRestorerModulesWorking(builtin::CRestorerEffect& fx)
{
    for (VstInt32 i : {0, 1, 3, 4, 7, 8})
        fx.setParameter(i, 1.0f);
}

void BM_Restorer(benchmark::State& state)
{
    RunEffect<builtin::CRestorerEffect>(state, 2, 44100, state.range(0) != 0, AllRestorerModulesWorking);
}
BENCHMARK(BM_Restorer)->ArgName("silence")->Arg(0)->Arg(1);

// Stereo 44.1 kHz, 24-bit packed input to 16 bits, per kind.
void BM_Requantizer(benchmark::State& state)
{
    devrix::CMdRequantizer rq(2, static_cast<int32_t>(state.range(0)));
    // Two channels of 512 frames: 3072 bytes in at three bytes a sample, 2048 bytes out at two.
    std::vector<uint8_t> in(2 * 3 * kBlock), out(2 * 2 * kBlock);
    for (int i = 0; i < 2 * kBlock; ++i) {
        // The peak of 3000000 fits in signed 24 bits (limit 8388607). Going through int32_t first
        // keeps negative values in two's complement: -2 becomes 0xFFFFFFFE and is stored low byte
        // first as FE FF FF.
        const auto s = static_cast<uint32_t>(static_cast<int32_t>(3000000 * std::sin(0.013 * i)));
        in[3 * i] = static_cast<uint8_t>(s);
        in[3 * i + 1] = static_cast<uint8_t>(s >> 8);
        in[3 * i + 2] = static_cast<uint8_t>(s >> 16);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(rq.Process(in.data(), out.data(), kBlock));
        benchmark::DoNotOptimize(out[0]);
    }
    Report(state, 44100);
}
// DenseRange includes both ends, so kinds 1, 2, 3 and 4 are each measured.
BENCHMARK(BM_Requantizer)->ArgName("kind")->DenseRange(1, 4);

} // namespace
