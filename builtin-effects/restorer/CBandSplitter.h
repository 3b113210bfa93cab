#pragma once
// The dehummer's band splitter: each frame's spectrum keeps the bins below the
// cut-off at 325 Hz and lets those above it fall away geometrically (0.9 per bin);
// the low band is the overlap-added inverse, the high band the delayed input less
// the low band, so that the two bands add back to the input delayed by N.

#include "builtin-effects/restorer/COverlapFramer.h"

#include <cstdint>
#include <vector>

namespace builtin {

class CBandSplitter final {
public:
    static constexpr double kSplitFrequency = 325.0;

    void prepare(double rate, int32_t frameLength);
    void reset() noexcept;
    // Splits the next frame of N samples into low() and high() (N values each).
    void split(const double* frame) noexcept;

    [[nodiscard]] const double* low() const noexcept { return m_low.data(); }
    [[nodiscard]] const double* high() const noexcept { return m_high.data(); }
    // First bin that is attenuated: floor((N + 1) * 325 / (rate / 2)).
    [[nodiscard]] int32_t cutBin() const noexcept { return m_cutBin; }

private:
    COverlapFramer m_framer;
    int32_t m_cutBin = 0;
    std::vector<double> m_low, m_high;
};

} // namespace builtin
