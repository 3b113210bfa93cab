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
//
// Speed: ProcessWords takes a run of words at once; its first-stage outputs are
// computed together (they do not depend on each other) and handed down the chain as one
// block, and the finished samples go into the ring in one write. The filter sums run
// over contiguous rows in vector lanes with several partial sums; the stage shapes are
// template arguments so that every loop has a fixed length. ProcessWord is the same for
// one word, so a run gives exactly the samples its words give one by one.

#include "dsd-engine/convert/ConvertTables.h"
#include "dsd-engine/io/CRingBuffer.h"

#include <cstdint>

// How many doubles the filter sums put side by side in vector lanes: 2, 4 or 8 (the
// widest the processor has is the default; the sums are the same to the bit at every
// width). Tests narrow it to compare; returns the width in force, never wider than the
// processor allows. Set it only while no decimator runs.
int SetDecimatorLanes(int doubles) noexcept;

// Sliding input history kept contiguous in a window of 4096 doubles; when the window is
// full the newest N - 1 samples move back to its start.
class CDecimatorWindow {
public:
    static constexpr int kSize = 4096;
    void Reset(int taps) noexcept;
    // Where the next n inputs go (n at most kSize - taps + 1); Commit(n) once written.
    [[nodiscard]] double* Reserve(int n) noexcept
    {
        if (m_next + n > kSize)
            Rewind();
        return m_data + m_next;
    }
    void Commit(int n) noexcept { m_next += n; }
    void Push(double x) noexcept
    {
        *Reserve(1) = x;
        Commit(1);
    }
    // x[0] (oldest) .. x[taps - 1] (newest) of the last `taps` inputs.
    [[nodiscard]] const double* Last() const noexcept { return m_data + m_next - m_taps; }

private:
    void Rewind() noexcept;
    double m_data[kSize] = {};
    int m_taps = 1;
    int m_next = 0;
};

// Half-band stage with Pairs pair taps (N = 4 * Pairs - 1): every second input (the 2nd,
// 4th, ... after Reset) yields an output. The zero taps are skipped by keeping the two
// input parities apart: the odd inputs (1st, 3rd, ...) only ever meet the centre tap,
// the even ones only the pair taps, applied as one symmetric row p0 .. pP-1, pP-1 .. p0.
template <int Pairs>
class CHalfBandDecimator {
public:
    // set.pairCount must be Pairs.
    explicit CHalfBandDecimator(const HalfBandSet& set) noexcept;
    void Reset() noexcept;
    // Takes in[0..n-1], writes the outputs they complete to out (which may be `in`: an
    // output never overtakes its input); returns their number, at most (n + 1) / 2.
    int Run(const double* in, int n, double* out) noexcept;
    // An odd input is waiting for its even one (only after an odd count).
    [[nodiscard]] bool Waiting() const noexcept { return m_toggle != 0; }
    // Run for 2k inputs written in place while none waits: Reserve gives where the odd
    // ones (1st, 3rd, ...) and the even ones go, k each; RunReserved(k, out) once they
    // are written puts their k outputs into out and returns k.
    void Reserve(int k, double*& odd, double*& even) noexcept;
    int RunReserved(int k, double* out) noexcept;
    // RunReserved with the k outputs dealt out in turn, the 1st, 3rd, ... to first[0],
    // first[1], ... and the 2nd, 4th, ... to second[0], ... (for the Reserve of a stage
    // behind); with second null, all of them to first as RunReserved.
    void RunReservedInto(int k, double* first, double* second) noexcept;

private:
    double m_c0;
    alignas(16) double m_row[2 * Pairs];
    CDecimatorWindow m_centre;  // the last Pairs odd inputs; the oldest is the centre sample
    CDecimatorWindow m_pairs;   // the last 2 * Pairs even inputs
    int32_t m_toggle = 0;
};

// No stage.
template <>
class CHalfBandDecimator<0> {
public:
    explicit CHalfBandDecimator(const HalfBandSet&) noexcept {}
    void Reset() noexcept {}
};

// FIR33 stage: every third input (the 3rd, 6th, ...) yields an output.
class CFir33Decimator {
public:
    static constexpr int kMaxBlock = 512;
    void Reset() noexcept;
    // Where the next n (at most kMaxBlock) inputs go; Run(n, out) once they are written
    // puts the outputs they complete into out and returns their number.
    [[nodiscard]] double* Input(int n) noexcept { return m_window.Reserve(n); }
    int Run(int n, double* out) noexcept;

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
    void ProcessWord(uint32_t word) noexcept;
    // The next n words of the channel, words[0] first: as n calls of ProcessWord.
    void ProcessWords(const uint32_t* words, long n) noexcept;
    // ProcessWords for n words given as their 4n bytes, each word's lowest byte first
    // (as a little-endian word): a plane held in storage of another type, read in place.
    virtual void ProcessWordBytes(const unsigned char* bytes, long n) noexcept = 0;
    // Output stage: 2 * x clipped to +-1 (NaN becomes +1), one float into m_OutBuffer;
    // dropped when the ring is full or unallocated.
    void PutSample(double x) noexcept;

    // Finished samples, read (and possibly re-created) by the owner.
    CRingBuffer<float> m_OutBuffer;

protected:
    void CreateOutput() { m_OutBuffer.Create(32768, 1, 1, false); }
    // PutSample for gain * x[0..n-1] (n at most kMaxPut), written to the ring in one go:
    // as many as the ring takes, the rest dropped, as one by one.
    static constexpr int kMaxPut = 256;
    // Words a block of ProcessWords takes at most: its outputs at every stage fit the
    // stage buffers (4 bytes a word; at most 14 polyphase outputs a word).
    static constexpr int kBlockWords = 32;
    void PutSamples(const double* x, int n, double gain) noexcept;
};

// Byte-table first stage followed by half-band stages of A, B and C pairs (0: none).
template <int A, int B, int C>
class CByteFirDecimator : public CDSDDecimator {
public:
    void Init() override;
    void ProcessWordBytes(const unsigned char* bytes, long n) noexcept override;

protected:
    CByteFirDecimator(const HalfBandSet& a, const HalfBandSet& b, const HalfBandSet& c) noexcept;

private:
    // k words (at most kBlockWords, as ProcessWordBytes takes them) through every stage
    // into the ring.
    void RunBlock(const unsigned char* bytes, int k) noexcept;

    const ByteFirTableSet& m_tables;
    uint64_t m_history = 0;  // the last eight input bytes, the oldest in bits 0..7
    CHalfBandDecimator<A> m_stage1;
    CHalfBandDecimator<B> m_stage2;
    CHalfBandDecimator<C> m_stage3;
};

class CDSDTo44PCM final : public CByteFirDecimator<5, 9, 38> {
public:
    CDSDTo44PCM() noexcept : CByteFirDecimator(kHB19, kHB35, kHB151) {}
};
class CDSDTo88PCM final : public CByteFirDecimator<9, 30, 0> {
public:
    CDSDTo88PCM() noexcept : CByteFirDecimator(kHB35, kHB119, kHB119) {}
};
class CDSDTo176PCM final : public CByteFirDecimator<30, 0, 0> {
public:
    CDSDTo176PCM() noexcept : CByteFirDecimator(kHB119, kHB119, kHB119) {}
};

// Where the first-stage outputs of a polyphase decimator fall within one input word,
// for a given phase at the word's start (the phase always lies in 0..48).
struct PolyphaseWordPlan {
    static constexpr int kMaxOutputs = 14;  // 32 bits hold at most 14 outputs at L = 20
    uint8_t count;
    uint8_t endPhase;
    uint8_t bit[kMaxOutputs];    // the word's bit (0 = earliest) that completes the output
    uint8_t phase[kMaxOutputs];  // the polyphase branch evaluated for it
};

// Polyphase stage with L phases, then FIR33 (/3) and HB119 (/2), gain L.
template <int L>
class CPolyphaseDecimator : public CDSDDecimator {
public:
    void Init() override;
    void ProcessWordBytes(const unsigned char* bytes, long n) noexcept override;

protected:
    CPolyphaseDecimator() noexcept;

private:
    static constexpr int kGroups = (kPrototypeTaps / L + 7) / 8;  // register bytes a phase spans
    void RunBlock(const unsigned char* bytes, int k) noexcept;

    CFir33Decimator m_fir33;
    CHalfBandDecimator<30> m_hb119{kHB119};
    uint64_t m_bits = 0;  // bit 0 the newest
    int32_t m_phase = 0;
    const double* m_table;             // [phase][group][256]
    const PolyphaseWordPlan* m_plans;  // [phase at the word's start]
};

class CDSDTo48PCM final : public CPolyphaseDecimator<5> {};
class CDSDTo96PCM final : public CPolyphaseDecimator<10> {};
class CDSDTo192PCM final : public CPolyphaseDecimator<20> {};
