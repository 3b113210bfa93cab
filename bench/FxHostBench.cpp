// Processing a passthrough test plug-in through the effect interface, block by
// block as the effect chain does. Reports multiples of real time at 48 kHz.

#include "fxhost/FxHost.h"
#include "platform/module/Module.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

static void BM_EffectBlockPassthrough(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    const std::string p = (platform::ProgramFolder() / "../fxhost/tests/modules/fxtest_gain.so").lexically_normal().string();
    const std::u16string path(p.begin(), p.end());
    fxhost::BW_VSTDESC desc{path.c_str(), u"QVLD", u"Quenvar Corporation", 100, 0};
    const fxhost::BW_AUDIOFORMAT format{frames, 48000, nullptr};
    fxhost::BW_EFFECT_effectlib1* e = fxhost::CreateEffectInstance(fxhost::kKindVstEffect, &desc, &format);
    if (!e) {
        state.SkipWithError("test module fxtest_gain.so not found beside the build");
        return;
    }
    e->SetActive(true);
    std::vector<float> in(static_cast<size_t>(frames), 0.25f);
    const fxhost::BW_TIMEINFO time{120.0, 0.0, 0.0, frames};
    for (auto _ : state) {
        e->Lock();
        e->ClearInputs(frames);
        e->ClearEvents();
        for (int c = 0; c < e->GetChannelCount(fxhost::kAudioInputs); ++c)
            e->AddInput(c, in.data(), frames);
        e->Process(&time);
        int32_t n = 0;
        for (int c = 0; c < e->GetChannelCount(fxhost::kAudioOutputs); ++c)
            benchmark::DoNotOptimize(e->GetOutput(c, &n));
        e->Unlock();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
    fxhost::BwDeleteEffect(e);
}
BENCHMARK(BM_EffectBlockPassthrough)->Arg(256);
