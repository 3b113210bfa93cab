#pragma once
// A gain that glides toward its target: each frame value = (1 - c) x target + c x value.
// The song's master smoothers hold one per output channel; CMtSampleData applies them.

struct CMtSmoothedGain {
    double value = 0.0;
    double target = 1.0;
    double coefficient = 0.0;
};
