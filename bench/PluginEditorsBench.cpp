// Effect plug-in editors: the panner's meter refresh per channel (editor thread, no
// allocation), the 5.1 panner's processReplacing at 48 kHz with the editor open and
// closed (the audio thread does the same work either way), and a full redraw of the
// panner editor into an offscreen image.
#include "plugins/surroundpan/SurroundPanEditor.h"
#include "plugins/surroundpan/SurroundPanEffect.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Used both as the effect's sample rate and to turn frames into seconds for x_realtime, so the two
// must stay equal.
constexpr double kRate = 48000.0;

// Does nothing once an application object exists, so each Rig may call it. The platform variable
// has to be set before QGuiApplication is constructed, which is when Qt picks its platform
// plug-in.
void EnsureApp()
{
    if (QGuiApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps referring to argc and argv for the application's lifetime, so they are static
    // rather than locals.
    static int argc = 1;
    static char name[] = "bench_plugin_editors";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv); // lives for the whole program
    (void)app;
}

struct Rig {
    Rig() : in(6, std::vector<float>(kFrames)), out(6, std::vector<float>(kFrames))
    {
        EnsureApp();
        effect->setSampleRate(static_cast<float>(kRate));
        VstSpeakerArrangement a{};
        a.type = kSpeakerArr51;
        a.numChannels = 6;
        effect->setSpeakerArrangement(&a, &a);
        for (int c = 0; c < 6; ++c) {
            // Channel c gets a sine of amplitude 0.5 advancing 0.01 * (c + 1) radians per frame:
            // about 76 Hz on channel 0 and 458 Hz on channel 5.
            for (size_t n = 0; n < kFrames; ++n)
                in[size_t(c)][n] = static_cast<float>(0.5 * std::sin(0.01 * double(n + 1) * (c + 1)));
            // These point into in and out, so neither may be resized after construction.
            inPtr.push_back(in[size_t(c)].data());
            outPtr.push_back(out[size_t(c)].data());
        }
        // The cast yields null for any other editor type; the benchmarks rely on it matching.
        editor = dynamic_cast<plugins::SurroundPanEditor*>(effect->editor());
    }
    // Buffer length per channel, and so the largest block that may be passed to processReplacing.
    static constexpr size_t kFrames = 512;
    std::unique_ptr<plugins::SurroundPanEffect> effect = std::make_unique<plugins::SurroundPanEffect>(nullptr);
    plugins::SurroundPanEditor* editor = nullptr;
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
};

void BM_RefreshMetersPerChannel(benchmark::State& state)
{
    Rig rig;
    rig.editor->openModel();
    for (auto _ : state) {
        // This short block is inside the timed loop, so its cost is part of the reported figure.
        rig.effect->processReplacing(rig.inPtr.data(), rig.outPtr.data(), 64); // raises the peaks
        rig.editor->refreshMeters();
    }
    // Rate plus invert gives time per channel: 1,000 passes in 6 ms are 6,000 channels, or 1
    // microsecond each.
    state.counters["channels"] = benchmark::Counter(static_cast<double>(state.iterations()) * 6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefreshMetersPerChannel);

void BM_ProcessReplacing(benchmark::State& state)
{
    Rig rig;
    if (state.range(0) != 0)
        rig.editor->openModel();
    for (auto _ : state) {
        rig.effect->processReplacing(rig.inPtr.data(), rig.outPtr.data(), Rig::kFrames);
        benchmark::DoNotOptimize(rig.out[3][0]);
    }
    // Seconds of audio per second of run time: 1,000 passes are 512,000 frames or 10.67 s, so
    // finishing in 0.05 s reports about 213.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * Rig::kFrames / kRate,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessReplacing)->Arg(0)->Arg(1)->ArgName("editor_open");

void BM_PannerFullRedraw(benchmark::State& state)
{
    Rig rig;
    rig.editor->openModel();
    // Checked before timing starts, because a redraw without its background picture would not be
    // the full redraw this is meant to measure.
    if (!rig.editor->frame()->background()) {
        state.SkipWithError("the editor's pictures are missing");
        return;
    }
    // Allocated once outside the loop, so the timing covers painting and not image creation.
    QImage image(600, 380, QImage::Format_RGB32);
    for (auto _ : state) {
        // Marked again on each pass, so that no pass depends on what the previous draw left clean.
        rig.editor->frame()->setDirty();
        QPainter painter(&image);
        rig.editor->frame()->drawAll(painter);
    }
}
BENCHMARK(BM_PannerFullRedraw)->Unit(benchmark::kMillisecond);

} // namespace
