#pragma once
// Turns the host's variable blocks of float samples into fixed frames of doubles
// and back: an input ring, an output ring pre-filled with 4096 samples of silence,
// two frame work buffers, and the output dither. Never blocks: input that does not
// fit is dropped (the effect feeds it in stretches that always fit).

#include "builtin-effects/restorer/CRestorerDither.h"

#include <cstdint>
#include <vector>

namespace builtin {

class CRestorerFrameBuffer final {
public:
    static constexpr int32_t kPreFill = 4096;

    void initialise(int32_t capacity, int32_t channels);
    void reset() noexcept;
    // Copies min(n, free room) samples per channel; returns how many.
    int32_t push(const float* const* inputs, int32_t n) noexcept;
    int32_t takeFrame(int32_t length) noexcept;
    int32_t putFrame(int32_t length) noexcept;
    // Moves min(n, waiting) samples per channel to the outputs, added or stored.
    int32_t pop(float* const* outputs, int32_t n, bool accumulate) noexcept;
    void setDitherBits(int32_t bits) noexcept { m_dither.setBits(bits); }

    [[nodiscard]] double* frameIn(int c) noexcept { return m_frameIn[static_cast<std::size_t>(c)].data(); }
    [[nodiscard]] double* frameOut(int c) noexcept { return m_frameOut[static_cast<std::size_t>(c)].data(); }
    [[nodiscard]] int32_t inputFill() const noexcept { return m_inputFill; }
    [[nodiscard]] int32_t outputFill() const noexcept { return m_outputFill; }
    [[nodiscard]] int32_t capacity() const noexcept { return m_capacity; }
    [[nodiscard]] const CRestorerDither& dither() const noexcept { return m_dither; }

private:
    int32_t m_capacity = 0;
    int32_t m_channels = 0;
    int32_t m_inputFill = 0, m_outputFill = 0;
    int32_t m_inputRead = 0, m_outputRead = 0;
    int32_t m_inputWrite = 0, m_outputWrite = 0;
    std::vector<std::vector<float>> m_inputRing, m_outputRing;
    std::vector<std::vector<double>> m_frameIn, m_frameOut;
    CRestorerDither m_dither;
};

} // namespace builtin
