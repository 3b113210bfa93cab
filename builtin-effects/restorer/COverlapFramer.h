#pragma once
// Short-time Fourier framing shared by the dehisser and the dehummer's band
// splitter: each frame of N new samples forms a pair [previous frame | frame],
// windowed by a Hann window of 2N and transformed; after the spectrum has been
// worked on, the inverse is overlap-added with weights that restore unity, so the
// output is the input delayed by N samples when the spectrum is left alone.

#include "builtin-effects/restorer/CRealFft.h"

#include <cstdint>
#include <vector>

namespace builtin {

class COverlapFramer final {
public:
    bool prepare(int32_t n);
    void reset() noexcept;
    // Forms the pair from the new frame and transforms it into spectrum().
    void analyse(const double* frame) noexcept;
    // Transforms spectrum() back and writes N output samples.
    void synthesise(double* out) noexcept;

    [[nodiscard]] double* spectrum() noexcept { return m_fft.spectrum(); }
    // The frame before the one last analysed (the samples that synthesise returns).
    [[nodiscard]] const double* delayedInput() const noexcept { return m_delayed.data(); }
    [[nodiscard]] int32_t frameLength() const noexcept { return m_n; }
    [[nodiscard]] int32_t bins() const noexcept { return m_n + 1; }

private:
    int32_t m_n = 0;
    CRealFft m_fft;
    std::vector<double> m_window, m_weights, m_previous, m_delayed, m_tail;
};

} // namespace builtin
