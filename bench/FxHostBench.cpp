// Processing a passthrough test plug-in through the effect interface, block by
// block as the effect chain does. Reports multiples of real time at 48 kHz.

#include "fxhost/FxHost.h"
#include "fxhost/tests/DxTestFilters.h"
#include "platform/module/Module.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// A DirectX plug-in's private graph (source filter, the passthrough test filter,
// render filter) through the effect interface, 256-frame stereo blocks at 44.1 kHz,
// beside a plain copy of the same buffers: the ratio of the two is the graph's overhead.
static void RunDxBlocks(benchmark::State& state, bool throughGraph)
{
    constexpr int32_t frames = 256;
    fxtest::RegisterDxTestFilters();
    fxhost::BW_DXDESC desc{fxtest::DxClass(fxtest::DxKind::Passthrough), u"Passthrough"};
    const fxhost::BW_AUDIOFORMAT format{frames, 44100, nullptr};
    fxhost::BW_EFFECT_effectlib1* e = fxhost::CreateEffectInstance(fxhost::kKindDxEffect, &desc, &format);
    if (!e) {
        state.SkipWithError("the passthrough filter did not load");
        return;
    }
    fxtest::g_lastFilter->logging = false;
    e->SetActive(true);
    std::vector<float> in(static_cast<size_t>(frames), 0.25f);
    std::vector<std::vector<float>> copies(2, std::vector<float>(static_cast<size_t>(frames)));
    const fxhost::BW_TIMEINFO time{120.0, 0.0, 0.0, frames};
    for (auto _ : state) {
        if (throughGraph) {
            e->Lock();
            e->ClearInputs(frames);
            e->ClearEvents();
            for (int c = 0; c < 2; ++c)
                e->AddInput(c, in.data(), frames);
            e->Process(&time);
            int32_t n = 0;
            for (int c = 0; c < 2; ++c)
                benchmark::DoNotOptimize(e->GetOutput(c, &n));
            e->Unlock();
        } else {
            // The same buffers moved as the graph moves them: in, interleaved, out.
            for (auto& c : copies)
                std::copy(in.begin(), in.end(), c.begin());
            benchmark::DoNotOptimize(copies[0].data());
            benchmark::DoNotOptimize(copies[1].data());
            benchmark::ClobberMemory();
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    fxhost::BwDeleteEffect(e);
    fxtest::UnregisterDxTestFilters();
}

static void BM_DxGraphPassthrough(benchmark::State& state) { RunDxBlocks(state, true); }
static void BM_DxPlainCopy(benchmark::State& state) { RunDxBlocks(state, false); }
BENCHMARK(BM_DxGraphPassthrough);
BENCHMARK(BM_DxPlainCopy);
