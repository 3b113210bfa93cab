#pragma once
// CDSMCore: the fifth-order one-bit delta-sigma loop shared by every PCM-to-DSD
// modulator. Modulate takes one 352800 Hz sample (full scale 1.0; the owners feed PCM at
// half scale), interpolates it linearly to 8 sub-samples at 2822400 Hz, and packs the
// bits 32 to a word (earliest bit in bit 0) into m_OutRing. 32-bit fixed point, 2^22 = 1.0.

#include "dsd-engine/io/CRingBuffer.h"

#include <cstdint>

class CDSMCore {
public:
    // Inputs are held to +-kInputLimit before fixed-point conversion so that no integer
    // step of the loop can overflow; the loop saturates long before.
    static constexpr double kInputLimit = 16.0;

    void Modulate(double x) noexcept;
    // Modulate for each of x[0..n-1].
    void ModulateBlock(const double* x, long n) noexcept;
    // Two loops side by side in the lanes of one vector: a takes xa[0..n-1] and b takes
    // xb[0..n-1], and each gets the words that n calls of its Modulate would give.
    static void ModulatePair(CDSMCore& a, CDSMCore& b, const double* xa, const double* xb, long n) noexcept;
    // Whether ModulatePair takes the processor's wider instruction forms (the default
    // where it has them); the words are the same. Returns the setting in force.
    static bool SetWideLanes(bool wide) noexcept;
    // Re-creates the ring for 16384 words (empty) and clears the loop state.
    void Reset();

    CRingBuffer<int32_t> m_OutRing;

private:
    // The input in fixed point, 2^22 = 1.0.
    [[nodiscard]] static int32_t Quantise(double x) noexcept;
    // Modulate for an input already in fixed point.
    void ModulateFixed(int32_t q) noexcept;
    // The loop with every integrator limit applied; Modulate falls back to it when a
    // value comes near a limit.
    void ModulateLimited(int32_t q) noexcept;
    void Emit(uint32_t bits) noexcept;
    // Emit for each of bits[0..n-1] (the 8 bits of one call each).
    void EmitBytes(const uint8_t* bits, long n) noexcept;

    int32_t m_s[5] = {};
    int32_t m_feedback = 0;
    uint32_t m_mask = 1;  // always 1 << (8 k): Modulate adds 8 bits at a time
    uint32_t m_word = 0;
    int32_t m_prev = 0;
};
