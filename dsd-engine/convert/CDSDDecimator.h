#pragma once
// DSD-to-PCM decimators: one channel of DSD64 (2822400 bits per second) in, float PCM
// at one fixed rate out.
//
// Input: ProcessWord takes the channel's next 32 bits, bit 0 the earliest; a set bit
// counts +1.0, a clear bit -1.0. Output: every finished sample is clipped to +-1.0
// after a gain of 2 (so 50 % modulation is full scale) and appended to m_OutBuffer,
// which the owner drains. Nothing here allocates after Init; one thread at a time.
//
// 44.1 kHz family: a 72-slot FIR evaluated per byte through nine byte tables (down to
// 352800 Hz), then one to three half-band stages. 48 kHz family: a polyphase stage on
// single bits (ratio L/49, L = 5, 10, 20), a decimate-by-3 FIR33 and a half-band HB119.

#include "dsd-engine/convert/ConvertTables.h"
#include "dsd-engine/io/CRingBuffer.h"

#include <cstdint>

// Sliding input history kept contiguous in a window of 4096 doubles; when the window is
// full the newest N - 1 samples move back to its start.
class CDecimatorWindow {
public:
    static constexpr int kSize = 4096;
    void Reset(int taps) noexcept;
    void Push(double x) noexcept
    {
        if (m_next == kSize)
            Rewind();
        m_data[m_next++] = x;
    }
    // x[0] (oldest) .. x[taps - 1] (newest) of the last `taps` inputs.
    [[nodiscard]] const double* Last() const noexcept { return m_data + m_next - m_taps; }

private:
    void Rewind() noexcept;
    double m_data[kSize] = {};
    int m_taps = 1;
    int m_next = 0;
};

// Half-band stage: every second input (the 2nd, 4th, ... after Reset) yields an output.
class CHalfBandDecimator {
public:
    explicit CHalfBandDecimator(const HalfBandSet& set) noexcept : m_set(&set) {}
    void Reset() noexcept;
    bool Push(double x, double& out) noexcept;

private:
    const HalfBandSet* m_set;
    CDecimatorWindow m_window;
    int32_t m_toggle = 0;
};

// FIR33 stage: every third input (the 3rd, 6th, ...) yields an output.
class CFir33Decimator {
public:
    void Reset() noexcept;
    bool Push(double x, double& out) noexcept;

private:
    CDecimatorWindow m_window;
    int32_t m_counter = 0;
};

class CDSDDecimator {
public:
    CDSDDecimator() = default;
    virtual ~CDSDDecimator() = default;
    CDSDDecimator(const CDSDDecimator&) = delete;
    CDSDDecimator& operator=(const CDSDDecimator&) = delete;

    // Idle filter state; re-creates m_OutBuffer with 32768 samples (empty).
    virtual void Init() = 0;
    virtual void ProcessWord(uint32_t word) noexcept = 0;
    // Output stage: 2 * x clipped to +-1 (NaN becomes +1), one float into m_OutBuffer;
    // dropped when the ring is full or unallocated.
    void PutSample(double x) noexcept;

    // Finished samples, read (and possibly re-created) by the owner.
    CRingBuffer<float> m_OutBuffer;

protected:
    void CreateOutput() { m_OutBuffer.Create(32768, 1, 1, false); }
};

// Byte-table first stage followed by `stages` half-band stages.
class CByteFirDecimator : public CDSDDecimator {
public:
    void Init() override;
    void ProcessWord(uint32_t word) noexcept override;

protected:
    CByteFirDecimator(const HalfBandSet& a, const HalfBandSet* b, const HalfBandSet* c) noexcept;

private:
    const ByteFirTableSet& m_tables;
    uint32_t m_bytes[9] = {};  // newest first
    CHalfBandDecimator m_stage[3];
    int m_stageCount;
};

class CDSDTo44PCM final : public CByteFirDecimator {
public:
    CDSDTo44PCM() noexcept : CByteFirDecimator(kHB19, &kHB35, &kHB151) {}
};
class CDSDTo88PCM final : public CByteFirDecimator {
public:
    CDSDTo88PCM() noexcept : CByteFirDecimator(kHB35, &kHB119, nullptr) {}
};
class CDSDTo176PCM final : public CByteFirDecimator {
public:
    CDSDTo176PCM() noexcept : CByteFirDecimator(kHB119, nullptr, nullptr) {}
};

// Polyphase stage with `phases` = L phases, then FIR33 (/3) and HB119 (/2), gain L.
class CPolyphaseDecimator : public CDSDDecimator {
public:
    void Init() override;
    void ProcessWord(uint32_t word) noexcept override;

protected:
    explicit CPolyphaseDecimator(int phases) noexcept;

private:
    void StageOutput(double y) noexcept;

    CFir33Decimator m_fir33;
    CHalfBandDecimator m_hb119{kHB119};
    uint64_t m_bits = 0;  // bit 0 the newest
    int32_t m_phase = 0;
    int m_phases;
    int m_groups;          // register bytes a phase's taps span
    const double* m_table; // [phase][group][256]
};

class CDSDTo48PCM final : public CPolyphaseDecimator {
public:
    CDSDTo48PCM() noexcept : CPolyphaseDecimator(5) {}
};
class CDSDTo96PCM final : public CPolyphaseDecimator {
public:
    CDSDTo96PCM() noexcept : CPolyphaseDecimator(10) {}
};
class CDSDTo192PCM final : public CPolyphaseDecimator {
public:
    CDSDTo192PCM() noexcept : CPolyphaseDecimator(20) {}
};
