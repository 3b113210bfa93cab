#include "editing/timeline/LDPeakColumns.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

std::vector<LDPeakColumn> ToPeakColumns(const float* values, int count, int channels, int width)
{
    if (values == nullptr || channels <= 0 || width <= 0)
        return {};
    const int frames = count / channels;
    if (frames <= 0)
        return {};
    // A lowest frame and the highest frame after it always share a column, so that no
    // column holds half a pair.
    const int pairs = (frames + 1) / 2;
    std::vector<LDPeakColumn> columns(static_cast<size_t>(width), LDPeakColumn{1.0f, -1.0f});
    for (int f = 0; f < frames; ++f) {
        LDPeakColumn& column = columns[static_cast<size_t>(static_cast<int64_t>(f / 2) * width / pairs)];
        for (int c = 0; c < channels; ++c) {
            const float v = std::clamp(values[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)],
                                       -1.0f, 1.0f);
            column.low = std::min(column.low, v);
            column.high = std::max(column.high, v);
        }
    }
    // The reader may give a pair or two fewer than asked (its running ratio): in a wide
    // view a column left without a pair shows its left neighbour, so that the waveform
    // has no gap. A close view (fewer than half as many pairs as pixels) keeps its gaps.
    const bool wide = 2 * pairs >= width;
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].low > columns[i].high)
            columns[i] = wide && i > 0 ? columns[i - 1] : LDPeakColumn{};
    return columns;
}

void DrawPeakColumns(QPainter& painter, const std::vector<LDPeakColumn>& columns, int left, int centre, double half)
{
    for (size_t i = 0; i < columns.size(); ++i) {
        const LDPeakColumn& column = columns[i];
        if ((column.high - column.low) * half < 0.5)
            continue;
        const int x = left + static_cast<int>(i);
        painter.drawLine(x, centre - static_cast<int>(std::lround(column.high * half)), x,
                         centre - static_cast<int>(std::lround(column.low * half)));
    }
}
