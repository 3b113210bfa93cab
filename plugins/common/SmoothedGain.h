#pragma once
// One-pole gain smoothing shared by the effect plug-ins. The target is written once
// per processing call; the value glides towards it with a 0.1 s time constant, one
// step per sample. Values below 2e-13 snap to zero so the recursion never runs in
// the denormal range after a fade to silence.

#include <cmath>

namespace plugins {

struct SmoothedGain {
    double value = 0.0;
    double timeConstant = 0.1;
    double target = 1.0;
    double sampleRate = 44100.0;
    double coefficient = std::exp(-1.0 / (0.1 * 44100.0));

    // Advances one sample and returns the gain for it. Audio thread.
    double step() noexcept
    {
        value = (1.0 - coefficient) * target + coefficient * value;
        if (!(value >= 2e-13))
            value = 0.0;
        return value;
    }

    void setSampleRate(double rate) noexcept
    {
        sampleRate = rate;
        coefficient = std::exp(-(1.0 / rate) / timeConstant);
    }
};

} // namespace plugins
