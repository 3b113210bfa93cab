// Built-in effect editors (UI thread, one core, time per call): the 5.1 graph's
// recompute of all seven curves, the stereo equaliser's three band curves, a full
// repaint of each editor into an off-screen image, and the allocations of one meter
// draw once its buffers exist (the "allocations" counter, per call).
#include "bench/CountingAllocator.h"
#include "builtin-effects/editors/CInflatorEditor.h"
#include "builtin-effects/editors/CMulti5BandEqEditor.h"
#include "builtin-effects/editors/CRestorerEditor.h"
#include "builtin-effects/editors/CStereoEqEditor.h"
#include "builtin-effects/inflator/CInflatorEffect.h"
#include "builtin-effects/multichannel-eq/CMulti5BandEqEffect.h"
#include "builtin-effects/restorer/CRestorerEffect.h"
#include "builtin-effects/stereo-eq/CStereoEqEffect.h"
#include "platform/sync/ManualClock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace builtin;
using namespace builtin::editors;

// Measures curve computation, full repaints and meter draws of the effect editors without a
// visible window. A Rig builds an effect on the stub Host, attaches an editor driven by the shared
// Clock and opens it; the benchmarks then call the graph, frame or meter inside that editor
// directly. EnsureApp makes the one QApplication on first use, and later rigs find it through
// instance(). Painting goes into a QImage of the frame's size, and CountedDraws is the common loop
// for both meter benchmarks.
void EnsureApp()
{
    if (QApplication::instance() != nullptr)
        return;
    // Qt reads the platform name while QApplication is constructed, so this has to be set first.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps a reference to argc and uses argv for its whole life, so these must be
    // static and not locals.
    static int argc = 1;
    static char name[] = "bench_builtin_editors";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv); // lives for the whole program
    (void)app;
}

// Answers the version query with 2400 and every other opcode with 0, so an effect gets no further
// host services here.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// One clock for all rigs, starting at 1000; the benchmarks themselves do not advance it.
platform::ManualClock& Clock()
{
    static platform::ManualClock clock{1000};
    return clock;
}

// An effect with its editor open headless, every band and filter on.
template <class Effect, class Editor>
struct Rig {
    // The member initialisers have already built the effect and editor when this body starts, so
    // on the first rig the application exists from here on, ahead of openModel().
    Rig()
    {
        EnsureApp();
        effect->setSampleRate(96000.0f);
        effect->resume();
        effect->attachEditor(&editor);
        (void)editor.openModel();
    }
    // Members are destroyed in reverse order, the editor first; detaching here keeps the effect
    // from holding a pointer to a dead editor.
    ~Rig() { effect->attachEditor(nullptr); }
    // Must stay declared before editor, whose initialiser dereferences this pointer.
    std::unique_ptr<Effect> effect = std::make_unique<Effect>(&Host);
    Editor editor{*effect, Clock()};
};

void BM_Eq51UpdateCurves(benchmark::State& state)
{
    Rig<CMulti5BandEqEffect, CMulti5BandEqEditor> rig;
    for (int in : {4, 7, 11, 17, 21, 25, 29})
        rig.effect->setParameter(in, 1.0f);
    rig.editor.idle();
    CEqResponseGraph& graph = *rig.editor.graph();
    for (auto _ : state) {
        // 0x7f sets the seven low bits, one per curve; marking them inside the loop gives every
        // iteration the full recompute and not just the first.
        graph.MarkCurvesDirty(0x7f);
        graph.UpdateCurves();
        benchmark::DoNotOptimize(graph.curveValue(3, 170));
    }
}
BENCHMARK(BM_Eq51UpdateCurves)->Unit(benchmark::kMicrosecond);

void BM_StereoEqBandCurves(benchmark::State& state)
{
    Rig<CStereoEqEffect, CStereoEqEditor> rig;
    for (int in : {2, 8, 12})
        rig.effect->setParameter(in, 1.0f);
    CEqCurveView& view = *rig.editor.curveView();
    for (auto _ : state) {
        view.computeBandCurve(rig.effect->getLowSection());
        view.computeBandCurve(rig.effect->getMidSection());
        view.computeBandCurve(rig.effect->getHighSection());
        benchmark::DoNotOptimize(view.curve(3)[200]);
    }
}
BENCHMARK(BM_StereoEqBandCurves)->Unit(benchmark::kMicrosecond);

template <class Effect, class Editor>
void FullRepaint(benchmark::State& state)
{
    Rig<Effect, Editor> rig;
    gui::CFrame& frame = *rig.editor.frame();
    QImage image(frame.width(), frame.height(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // Marked again on each pass so that drawAll() has the whole frame to draw; creating and
        // ending the painter is part of the measured time.
        frame.setDirty();
        QPainter p(&image);
        frame.drawAll(p);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(FullRepaint<CInflatorEffect, CInflatorEditor>)->Name("BM_FullRepaint/inflator")->Unit(benchmark::kMillisecond);
BENCHMARK(FullRepaint<CStereoEqEffect, CStereoEqEditor>)->Name("BM_FullRepaint/stereo_eq")->Unit(benchmark::kMillisecond);
BENCHMARK(FullRepaint<CMulti5BandEqEffect, CMulti5BandEqEditor>)
    ->Name("BM_FullRepaint/multi_eq")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FullRepaint<CRestorerEffect, CRestorerEditor>)->Name("BM_FullRepaint/restorer")->Unit(benchmark::kMillisecond);

// One meter draw into the frame's image once its buffers exist; allocations counted
// on this thread.
void CountedDraws(benchmark::State& state, gui::CControl& meter, gui::CFrame& frame, const std::function<void()>& feed)
{
    QImage image(frame.width(), frame.height(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    gui::CDrawContext context(p);
    // This first feed and paint happen before counting starts, so buffers made on the first draw
    // are not charged to the loop.
    feed();
    meter.paint(context);
    counting_allocator::ThreadCount count;
    int64_t draws = 0;
    {
        counting_allocator::ThreadCount::Scope scope;
        for (auto _ : state) {
            // Feeding is inside the counting scope too, so an allocation made while setting levels
            // shows up in the result.
            feed();
            meter.paint(context);
            ++draws;
        }
    }
    // An average per draw: 500 allocations over 1000 draws would report 0.5. The check avoids
    // dividing by zero when the loop did not run.
    state.counters["allocations"] =
        benchmark::Counter(draws > 0 ? static_cast<double>(count.Count()) / static_cast<double>(draws) : 0.0);
}

void BM_LevelMeterDraw(benchmark::State& state)
{
    Rig<CMulti5BandEqEffect, CMulti5BandEqEditor> rig;
    rig.editor.setMeterChannelCount(6);
    CEq51LevelMeter& meter = *rig.editor.outputMeter();
    const float levels[6] = {0.9f, 0.5f, 0.25f, 0.1f, 0.7f, 0.3f};
    CountedDraws(state, meter, *rig.editor.frame(), [&] { meter.SetLevels(levels); });
}
BENCHMARK(BM_LevelMeterDraw)->Unit(benchmark::kMicrosecond);

void BM_SegmentMeterDraw(benchmark::State& state)
{
    Rig<CInflatorEffect, CInflatorEditor> rig;
    rig.editor.setMeterChannelCount(6);
    CSegmentMeter& meter = *rig.editor.effectMeter();
    float level = 0.0f;
    CountedDraws(state, meter, *rig.editor.frame(), [&] {
        // Climbs in steps of 0.05 until it passes 0.9, then restarts at 0, so consecutive draws
        // get different levels; the uncounted first feed already takes one step.
        level = level > 0.9f ? 0.0f : level + 0.05f;
        for (int c = 0; c < 6; ++c)
            meter.setLevel(c, level);
    });
}
BENCHMARK(BM_SegmentMeterDraw)->Unit(benchmark::kMicrosecond);

} // namespace
