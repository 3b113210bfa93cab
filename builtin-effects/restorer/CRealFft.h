#pragma once
// Real transform of a power-of-two length M over FFTW: forward from M samples to a
// packed spectrum of M + 2 doubles (re0, im0, re1, im1, ... re(M/2), im(M/2)), and
// inverse from such a spectrum back to M samples divided by M. Buffers are FFTW's
// aligned ones; plans are made in prepare (never on the audio thread).

#include <cstdint>

namespace builtin {

class CRealFft final {
public:
    CRealFft() = default;
    ~CRealFft();
    CRealFft(const CRealFft&) = delete;
    CRealFft& operator=(const CRealFft&) = delete;

    // Allocates the buffers and plans for length m; false when that fails.
    bool prepare(int32_t m);
    // time() -> spectrum().
    void forward() noexcept;
    // spectrum() -> time(), scaled by 1/M; the spectrum is kept.
    void inverse() noexcept;

    [[nodiscard]] double* time() noexcept { return m_time; }
    [[nodiscard]] double* spectrum() noexcept { return m_spectrum; }
    [[nodiscard]] int32_t length() const noexcept { return m_length; }

private:
    void release() noexcept;
    int32_t m_length = 0;
    double* m_time = nullptr;
    double* m_spectrum = nullptr;
    double* m_scratch = nullptr;
    void* m_forward = nullptr;
    void* m_inverse = nullptr;
};

} // namespace builtin
