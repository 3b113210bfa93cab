// Effect plug-ins: the 5.1 surround panner's processReplacing at 48 kHz in small,
// medium and large blocks, on signal and on silence after signal (where a recursion
// left in the denormal range would show as a slowdown). Reports multiples of real
// time; the target is at least 200x on one core.
#include "plugins/surroundpan/SurroundPanEffect.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

struct PanRig {
    explicit PanRig(int frames) : in(6, std::vector<float>(size_t(frames))), out(6, std::vector<float>(size_t(frames)))
    {
        effect->setSampleRate(static_cast<float>(kRate));
        VstSpeakerArrangement input{};
        VstSpeakerArrangement output{};
        input.type = output.type = kSpeakerArr51;
        input.numChannels = output.numChannels = 6;
        effect->setSpeakerArrangement(&input, &output);
        effect->setParameter(plugins::SurroundPanProcessor::kLfeLevel, 0.8f);
        effect->setParameter(plugins::SurroundPanProcessor::kLx, 0.3f);
        for (int c = 0; c < 6; ++c) {
            inPtr.push_back(in[size_t(c)].data());
            outPtr.push_back(out[size_t(c)].data());
        }
    }
    void fill(bool signal, int frames)
    {
        for (int c = 0; c < 6; ++c)
            for (int n = 0; n < frames; ++n)
                in[size_t(c)][size_t(n)] = signal ? static_cast<float>(0.5 * std::sin(0.01 * (n + 1) * (c + 1))) : 0.0f;
    }
    void run(int frames) { effect->processReplacing(inPtr.data(), outPtr.data(), frames); }

    std::unique_ptr<plugins::SurroundPanEffect> effect = std::make_unique<plugins::SurroundPanEffect>(nullptr);
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
};

void Report(benchmark::State& state, int frames)
{
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames / kRate, benchmark::Counter::kIsRate);
}

void BM_SurroundPan51(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    PanRig rig(frames);
    rig.fill(true, frames);
    for (auto _ : state) {
        rig.run(frames);
        benchmark::DoNotOptimize(rig.out[3][0]);
    }
    Report(state, frames);
}
BENCHMARK(BM_SurroundPan51)->Arg(32)->Arg(512)->Arg(4096);

// Ten seconds of signal, then silence: the smoothing and the LFE low-pass decay
// towards zero while the benchmark runs.
void BM_SurroundPan51SilenceAfterSignal(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    PanRig rig(frames);
    rig.fill(true, frames);
    for (int done = 0; done < 10 * static_cast<int>(kRate); done += frames)
        rig.run(frames);
    rig.fill(false, frames);
    for (auto _ : state) {
        rig.run(frames);
        benchmark::DoNotOptimize(rig.out[3][0]);
    }
    Report(state, frames);
}
BENCHMARK(BM_SurroundPan51SilenceAfterSignal)->Arg(32)->Arg(512)->Arg(4096);

} // namespace
