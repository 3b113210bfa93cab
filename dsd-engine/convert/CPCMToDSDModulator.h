#pragma once
// PCM-to-DSD64 modulators, one class per source rate. Process takes one PCM sample of
// one channel (the owners feed full scale at 0.5); the interpolation stages lift it to
// 352800 Hz and the delta-sigma core turns each of those samples into 8 DSD bits.
// Finished 32-bit words (earliest bit in bit 0) collect in m_Core.m_OutRing.
// Objects are large (32 KB per stage): create them on the heap. Call Init before use.

#include "dsd-engine/convert/CDSMCore.h"
#include "dsd-engine/convert/ConvertTables.h"

#include <cstdint>

// Whether the stages' sums and the paired loops use the processor's wide vector lanes
// (the default where it has them) or the narrow ones every x86-64 processor has; the
// words are the same to the bit either way. Tests narrow it to compare; returns the
// setting in force. Set it only while no modulator runs.
bool SetModulatorWideLanes(bool wide) noexcept;

// One interpolation stage's input window: the last `taps` inputs kept contiguous in a
// 4096-double array, moved back to its start when the end is reached.
class CModulatorWindow {
public:
    void Reset(int taps, double gain) noexcept;
    // Stores gain * x as the newest sample; returns w[0] (oldest) .. w[taps - 1].
    const double* Push(double x) noexcept;
    // Push for x[0..k-1] at once, k the most (1 to count) that fit before the window
    // moves back to the array's start (it moves first where none fits); returns k and
    // in `first` the window after x[0]: the window after x[i] starts at first + i.
    long PushRun(const double* x, long count, const double*& first) noexcept;

private:
    double m_history[4096] = {};
    int32_t m_pos = -1;
    int m_taps = 1;
    double m_gain = 1.0;
};

class CPCMToDSDModulator {
public:
    CPCMToDSDModulator() = default;
    virtual ~CPCMToDSDModulator() = default;
    CPCMToDSDModulator(const CPCMToDSDModulator&) = delete;
    CPCMToDSDModulator& operator=(const CPCMToDSDModulator&) = delete;

    // Clears the stage histories and the phase and resets the core (its ring is
    // re-created empty with 16384 words).
    virtual void Init() = 0;
    virtual void Process(double x) noexcept = 0;
    // Runs x[0..n-1] through the stages as Process does but writes each 352.8 kHz sample
    // to out, for the core to take later (CDSMCore::ModulateBlock or ModulatePair), and
    // returns their count. out holds at least MaxInterpolated(n) doubles.
    virtual long Interpolate(const double* x, long n, double* out) noexcept = 0;
    [[nodiscard]] static constexpr long MaxInterpolated(long n) noexcept { return 8 * n + 16; }

    CDSMCore m_Core;
};

class CPCM44ToDSD final : public CPCMToDSDModulator {
public:
    void Init() override;
    void Process(double x) noexcept override;
    long Interpolate(const double* x, long n, double* out) noexcept override;

private:
    CModulatorWindow m_hb151, m_hb35, m_hb19;
};

class CPCM88ToDSD final : public CPCMToDSDModulator {
public:
    void Init() override;
    void Process(double x) noexcept override;
    long Interpolate(const double* x, long n, double* out) noexcept override;

private:
    CModulatorWindow m_hb119, m_hb35;
};

class CPCM176ToDSD final : public CPCMToDSDModulator {
public:
    void Init() override;
    void Process(double x) noexcept override;
    long Interpolate(const double* x, long n, double* out) noexcept override;

private:
    CModulatorWindow m_fir62;
};

// 48 kHz family: two-times stage, then the three-times FIR33 stage and the fractional
// 49/D stage (FR260) merged into one polyphase filter over the FIR33 stage's input: each
// 352.8 kHz output is one 13-tap dot product, with the coefficients of its FIR33 phase
// and FR260 row folded together, in the order and at the times the two stages give.
class CFractionalModulator : public CPCMToDSDModulator {
public:
    void Init() override;
    void Process(double x) noexcept override;
    long Interpolate(const double* x, long n, double* out) noexcept override;
    [[nodiscard]] int32_t GetPhase() const noexcept { return m_phase; }

protected:
    CFractionalModulator(bool firstIsHalfBand, int32_t divisor) noexcept
        : m_firstIsHalfBand(firstIsHalfBand), m_divisor(divisor) {}

private:
    int32_t m_phase = 0;
    CModulatorWindow m_first, m_three;
    bool m_firstIsHalfBand;
    int32_t m_divisor;
};

class CPCM48ToDSD final : public CFractionalModulator {
public:
    CPCM48ToDSD() noexcept : CFractionalModulator(true, 40) {}
};
class CPCM96ToDSD final : public CFractionalModulator {
public:
    CPCM96ToDSD() noexcept : CFractionalModulator(true, 80) {}
};
class CPCM192ToDSD final : public CFractionalModulator {
public:
    CPCM192ToDSD() noexcept : CFractionalModulator(false, 160) {}
};
