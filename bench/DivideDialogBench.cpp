// The divide dialog's wave image: rendering 1920 x 400 pixels of six channels from
// the peak values of one screen (2 x width values per channel), and a repaint that
// only copies the cached image. Figures are per frame; one frame at 60 Hz is 16.7 ms.

#include "editing/dialogs/CLDDlgDivideSetting.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

QGuiApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_divide_dialog";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    return app;
}

std::vector<float> Peaks(int channels, int width)
{
    std::vector<float> values(static_cast<size_t>(channels) * static_cast<size_t>(width) * 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01));
    return values;
}

void BM_WaveImageBuild(benchmark::State& state)
{
    (void)App();
    const int channels = 6, width = 1920, height = 400;
    const std::vector<float> values = Peaks(channels, width);
    const std::vector<std::string> names{"L", "R", "C", "LFE", "Ls", "Rs"};
    for (auto _ : state) {
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(Qt::black);
        CLDDlgDivideSetting::DrawWaveform(image, values.data(), static_cast<int>(values.size()), channels, 1.0f, names,
                                          "#4cccff");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_WaveImageBuild)->Unit(benchmark::kMillisecond);

void BM_WaveImageRepaint(benchmark::State& state)
{
    (void)App();
    QImage cached(1920, 400, QImage::Format_RGB888);
    cached.fill(Qt::darkGray);
    QImage target(1920, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&target);
        p.drawImage(QPoint(0, 100), cached);
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_WaveImageRepaint)->Unit(benchmark::kMillisecond);

} // namespace
