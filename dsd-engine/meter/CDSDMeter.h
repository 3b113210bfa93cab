#pragma once
// CDSDMeter: the meter core of one channel. Decimates the channel's DSD64 stream by 64
// to 44100 Hz through a linear-phase lowpass of 2048 taps (32 blocks of 64 bits, delay
// 16 output samples), keeps the peak magnitude of its output and queues the clipped
// output samples for the meter's reference file.
//
// The filter is evaluated per block through byte tables: four lines of block sums (the
// two halves of the main lobe, and a sine and a double-sine shape that approximate the
// side lobes per block), combined with fixed side-lobe weights. Runs on the packet
// thread; nothing allocates after Reset.

#include "dsd-engine/io/CRingBuffer.h"

#include <cstdint>

class CDSDMeter {
public:
    static constexpr int kDelaySamples = 16; // output samples (1024 DSD bits)
    static constexpr long kRingFloats = 32768;

    CDSDMeter() = default;
    virtual ~CDSDMeter() = default;
    CDSDMeter(const CDSDMeter&) = delete;
    CDSDMeter& operator=(const CDSDMeter&) = delete;

    // Zeroes the lines and the phase and recreates the output ring empty. Keeps the peak.
    void Reset();
    // Consumes 32 DSD bits (earliest in bit 0): -1.0 after the first half of a block,
    // the clipped output sample after the second.
    double ProcessWord(uint32_t word) noexcept;
    // Output stage: gain 2, peak before clipping, clip to +-1, queue, return.
    double PutSample(double y) noexcept;

    [[nodiscard]] double GetPeak() const noexcept { return m_peak; }
    void ResetPeak() noexcept { m_peak = 0.0; }
    [[nodiscard]] CRingBuffer<float>& GetOutputRing() noexcept { return m_ring; }

    // The filter's per-bit weights of line 0..3 (A, B, C, D), bit j of a block, and the
    // byte-table entry of a line for byte position 0..7 and byte value v.
    [[nodiscard]] static double Tap(int line, int j) noexcept;
    [[nodiscard]] static double ByteTable(int line, int position, int value) noexcept;

private:
    double m_lineA[17] = {};
    double m_lineB[16] = {};
    double m_lineC[32] = {};
    double m_lineD[32] = {};
    int32_t m_phase = 0;
    double m_peak = 0.0;
    CRingBuffer<float> m_ring;
};
