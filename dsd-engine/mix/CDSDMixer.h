#pragma once
// CDSDMixer: re-modulates the weighted sum of two 1-bit DSD streams into one 1-bit
// stream. Each bit becomes +-weight, the sum passes three averaging stages and a
// fifth-order delta-sigma loop with saturating integrators; the quantiser's sign is
// the output bit. Integer arithmetic only; bit 0 of a word is the earliest sample.
// The state is nine words and is copied word by word; one instance per output channel.

#include <cstddef>
#include <cstdint>

class CDSDMixer final {
public:
    // Quantiser output magnitude; a weight of this size drives the loop at full scale.
    static constexpr int32_t kFullScale = 0x400000;
    // Largest weight magnitude the loop's 32-bit sums can take (factor just below 128).
    static constexpr int32_t kMaxWeight = 128 * kFullScale - 1;

    // All nine words 0.
    void Init() noexcept;
    // Mixes 32 bits of each source with the weights (clamped to +-kMaxWeight) and
    // returns the 32 output bits; advances the state.
    [[nodiscard]] int32_t MixDSM32(int32_t wordA, int32_t wordB, int32_t gainA, int32_t gainB) noexcept;
    [[nodiscard]] static int32_t DSDOut(int32_t word) noexcept { return word; }
    // One word of each of two mixers at once (the two output channels of a stereo mix):
    // the same words and states as left.MixDSM32(wordA[0], wordB[0], gainA[0], gainB[0])
    // and right.MixDSM32(wordA[1], ...).
    static void MixDSM32Pair(CDSDMixer& left, CDSDMixer& right, const int32_t wordA[2], const int32_t wordB[2],
                             const int32_t gainA[2], const int32_t gainB[2], int32_t out[2]) noexcept;
    // A run of words of the two mixers of a stereo output, in the chain's planes (each
    // float slot carries one 32-bit word): source planes 1L, 1R, 2L, 2R; word w of each
    // is weighted by weight[plane][w / 2] (one weight per two words, a 44.1 kHz position
    // of DSD64). The same words and states as MixDSM32Pair called word after word; where
    // the processor has the vector units, the averaging stages run many bits at once and
    // only the loop's integrators step bit after bit.
    static void MixPairRun(CDSDMixer& left, CDSDMixer& right, const float* const in[4], const int32_t* const weight[4],
                           size_t words, float* const out[2]) noexcept;

    // For tests: the widest lanes the runs may use (16, 8, or 0 for the plain loop),
    // held to what the processor has; returns the lanes used from now on.
    static int SetLanes(int lanes) noexcept;

    // The weight of a gain factor: factor x 2^22 truncated toward zero, clamped to
    // the range the loop takes (not-a-number gives 0).
    [[nodiscard]] static int32_t Weight(double factor) noexcept;

    // For tests and diagnostics: integrator 1 (the first saturating stage).
    [[nodiscard]] int32_t Integrator1() const noexcept { return m_i[0]; }

private:
    int32_t m_i[5] = {}; // integrators 1..5
    int32_t m_q = 0;     // last quantiser output
    int32_t m_x = 0;     // last input sum
    int32_t m_d1 = 0;    // first averaging stage's last output
    int32_t m_d2 = 0;    // second averaging stage's last output
};
