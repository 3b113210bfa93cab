#pragma once
// Low-cut (high-pass) or high-cut (low-pass) filter of the 5.1 equaliser and its
// LFE low-pass: a second-order Butterworth design behind three cascaded stages,
// with target and current coefficients joined by a straight-line ramp, so a change
// of frequency or a switch never jumps. Stages 2 and 3 pass their input.

#include <array>
#include <cstdint>

namespace builtin {

class CEqCutFilter final {
public:
    CEqCutFilter() noexcept { setKind(0); }

    // 0 low-cut (high-pass), 1 high-cut (low-pass); resets the coefficients to flat.
    void setKind(int32_t kind) noexcept;
    void setSampleRate(double rate) noexcept;
    // Designs the targets and starts the ramp.
    void update() noexcept;
    // One ramp step; the last one lands exactly on the targets.
    void glide() noexcept;
    void snapToTargets() noexcept
    {
        current = target;
        rampCounter = 0;
    }
    [[nodiscard]] bool active() const noexcept { return on || rampCounter > 0; }

    // One stage of the cascade on u.
    [[nodiscard]] double stage(int index, double u) noexcept
    {
        const auto& c = current[static_cast<std::size_t>(index)];
        auto& s = m_state[static_cast<std::size_t>(index)];
        const double v = 2.0 * (c[0] * u + s[0]);
        s[0] = c[1] * u + c[3] * v + s[1];
        s[1] = c[2] * u + c[4] * v;
        return v;
    }
    // The whole cascade with its glide (low-pass use), or x unchanged while idle.
    [[nodiscard]] double processSample(double x) noexcept
    {
        if (!active())
            return x;
        const double y = cascade(x, 1.0);
        glide();
        return y;
    }
    // Stage 1, then stages 2 and 3 with stage 1's output times `link`. Stages 2 and
    // 3 always hold the pass-through values (c0 0.5, the rest 0), with which they
    // return their input exactly, so they are not computed.
    [[nodiscard]] double cascade(double x, double link) noexcept { return link * stage(0, x); }
    void resetState() noexcept { m_state = {}; }

    bool on = false;
    int32_t kind = 0;
    double sampleRate = 48000;
    double frequency = 100;
    double slope = 0;
    int32_t rampCounter = 0;
    double rampLength = 256;
    std::array<std::array<double, 5>, 3> target{};
    std::array<std::array<double, 5>, 3> current{};

private:
    void flat(std::array<std::array<double, 5>, 3>& c) const noexcept;
    std::array<std::array<double, 2>, 3> m_state{};
    // The ramp moves only stage 1: the design never changes stages 2 and 3.
};

} // namespace builtin
