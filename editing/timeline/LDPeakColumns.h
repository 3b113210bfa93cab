#pragma once
// A waveform as the editing step draws it: per pixel column the lowest and the highest
// level of every channel, from peak values read for the stretch (pairs of lowest and
// highest frames, or raw frames in close views).
//
// UI thread.

#include <vector>

class QPainter;

struct LDPeakColumn {
    float low = 0.0f;  // -1..1
    float high = 0.0f; // -1..1
};

// The columns of `width` pixels over `count` values of `channels` values per frame, the
// frames spread evenly over the width two by two (a lowest and a highest frame). A
// column without frames shows its left neighbour when there are at least half as many
// pairs as pixels, and stays silent (0, 0) in closer views.
[[nodiscard]] std::vector<LDPeakColumn> ToPeakColumns(const float* values, int count, int channels, int width);

// One vertical line per column from x = left, around y = centre with full scale at
// `half` pixels; silent columns (less than a pixel high) are left out.
void DrawPeakColumns(QPainter& painter, const std::vector<LDPeakColumn>& columns, int left, int centre, double half);
