#pragma once
// One second-order filter section of the equalisers: a peaking curve or a low or
// high shelf, designed into target coefficients that the current coefficients
// follow sample by sample (the glide), with the state of up to two channels.
//
// Convention: numerators are stored scaled by the section's headroom factor and the
// feedback terms as -a1/(2 a0) and -a2/(2 a0); a section maps x to
// v = 2 (b0 x + s1), s1 = b1 x + s2 + a1 v, s2 = b2 x + a2 v.

#include <array>
#include <cstdint>
#include <cstring>

namespace builtin {

class CEqSection final {
public:
    // Design types: 1 low (shelf or peak), 2 high (shelf or peak), 4 low-mid peak,
    // 5 mid peak, 6 high-mid peak.
    CEqSection() noexcept;

    void setSampleRate(double rate, int32_t rampLength) noexcept;
    void setType(int32_t type) noexcept;
    // Designs the targets from the fields and restarts the glide.
    void update() noexcept;
    // Peaking coefficients of the present settings at another rate, numerator
    // scaled by 2.828427125; returns the In flag. For the editor's curve.
    bool getCoefficients(double rate, double* out) const noexcept;
    void resetState() noexcept { m_state = {}; }
    // Current coefficients jump to the targets; the glide ends.
    void snapToTargets() noexcept
    {
        current = target;
        rampCounter = 0;
    }

    [[nodiscard]] double process(double x, int channel) noexcept
    {
        auto& s = m_state[static_cast<std::size_t>(channel)];
        const double v = 2.0 * (current[0] * x + s[0]);
        s[0] = current[1] * x + s[1] + current[3] * v;
        s[1] = current[2] * x + current[4] * v;
        return v;
    }
    // One step of the glide; countDown also counts the ramp counter toward 0.
    void glide(bool countDown) noexcept
    {
        // Coefficients 0-3 move two at a time in vector lanes: each lane does the
        // same operations in the same order as the scalar rule, so the bits match.
        using Pair = double __attribute__((vector_size(16)));
        const double offset = m_denormalOffset;
        const double step = m_rampStep;
        const Pair offsets = {offset, offset};
        const Pair steps = {step, step};
        for (std::size_t i = 0; i < 4; i += 2) {
            Pair c;
            Pair t;
            std::memcpy(&c, &current[i], sizeof c);
            std::memcpy(&t, &target[i], sizeof t);
            c += (t + offsets - c) * steps;
            std::memcpy(&current[i], &c, sizeof c);
        }
        current[4] += (target[4] + offset - current[4]) * step;
        m_denormalOffset = -offset;
        if (countDown && rampCounter > 0)
            --rampCounter;
    }
    [[nodiscard]] bool active() const noexcept { return in || rampCounter > 0; }

    bool in = false;
    bool mode = false; // true: shelf
    int32_t band = 0;
    int32_t type = 0;
    double sampleRate = 48000;
    double frequency = 100;
    double gain = 0;
    double q = 0.5;
    double overshoot = 0;
    std::array<double, 5> target{};
    std::array<double, 5> current{};
    int32_t rampCounter = 0;
    int32_t rampLength = 256;
    double rampLengthD = 256;

private:
    double m_denormalOffset = 1e-20;
    double m_rampStep = 1.0 / 256.0;
    std::array<std::array<double, 2>, 2> m_state{};
};

} // namespace builtin
