#pragma once
// Second-order low-pass of the panner's LFE feed: the bilinear-transform design of
// the audio-EQ cookbook with unity gain at DC. Redesigning keeps the state, so a
// cut-off change does not click; the state is cleared only at creation. State values
// that decay below 1e-30 are flushed to zero so a long silence never leaves the
// recursion in the denormal range.

namespace plugins {

class LfeLowPass final {
public:
    LfeLowPass() noexcept { design(50.0, 0.7071); }

    void setSampleRate(double rate) noexcept { m_sampleRate = rate; }
    [[nodiscard]] double sampleRate() const noexcept { return m_sampleRate; }
    // Computes the coefficients for cut-off (Hz) and Q at the current rate.
    void design(double cutoff, double q) noexcept;
    // One sample through the filter. Audio thread.
    double process(double x) noexcept
    {
        const double y = (1.0 + m_beta) * (1.0 - m_cosW) / 4.0 * (x + 2.0 * m_x1 + m_x2) +
                         (1.0 + m_beta) * m_cosW * m_y1 - m_beta * m_y2;
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = (y < 1e-30 && y > -1e-30) ? 0.0 : y;
        return y * m_gain;
    }

private:
    double m_sampleRate = 44100.0;
    double m_gain = 1.0;
    double m_beta = 0.0;
    double m_cosW = 0.0;
    double m_x1 = 0.0, m_x2 = 0.0, m_y1 = 0.0, m_y2 = 0.0;
};

} // namespace plugins
