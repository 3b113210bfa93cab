#pragma once
// Polyphase windowed-sinc sample-rate conversion. The rate ratio is reduced to L/M by
// the primes 2, 3, 5 and 7; the low-pass filter is a sinc sampled on the L-times finer
// grid, shaped by a Kaiser window whose shape and length follow from the stop-band
// attenuation; each output sample is one dot product of 2N taps over the input
// history. Only half of the symmetric filter is stored per phase.
//
// The state is a plain record used by one thread at a time. ResamplerCreate allocates
// everything; ResamplerConvolve and ResamplerDrain allocate nothing. The phase tables
// depend only on the rates, the cut-off, the length, the gain and the attenuation: they
// are designed once and shared (read only) by every state built for the same filter.
//
// The sums run in vector lanes: each half of the filter is summed in four lanes (tap k
// in lane k mod 4, the last N mod 4 taps added to lane 0 one by one), the lanes are
// added pairwise and the halves' sums together. Four- and eight-lane processors do the
// same operations in the same order, so every processor gives the same bits. Sixteen-lane
// processors sum a channel pair at once: in float from lines that hold the samples of
// both halves of one group of taps for both channels, a few phase cycles of outputs at a
// time; in double (the filters kept in double) from the pair's samples laid side by side,
// taking the outputs that share a phase together over one load of their taps.

#include <cstdint>
#include <memory>
#include <vector>

// The phase tables of one filter, immutable once designed.
struct ResamplerFilter {
    int inputRate = 0;
    int64_t L = 1;
    int cutoff = 0;
    int halfLength = 0;
    float gain = 1.0f;
    float attenuation = 0.0f;
    float zeroPhaseTap = 0.0f;
    // One row of 2N taps per phase p, rows `rowStride` floats apart from `rows` on (a
    // cache line's boundary in `taps`): in groups of eight, four taps of table p (the
    // half before the output's position) and four of table L - p in reverse order (the
    // half after it, read forwards), then the last N mod 4 taps of each of the two.
    std::vector<float> taps;
    const float* rows = nullptr;
    int rowStride = 0;
    // Filters of more than kResamplerPreciseAttenuation keep the same rows in double
    // here instead (taps then stays empty), with the centre tap, and sum in double.
    std::vector<double> preciseTaps;
    const double* preciseRows = nullptr;
    double preciseZeroPhaseTap = 0.0;
};

struct ResamplerState {
    int inputRate = 0;
    int outputRate = 0;
    int cutoff = 0;
    int halfLength = 0; // N, taps per side
    int64_t L = 1;
    int64_t M = 1;
    int64_t accumulator = 0; // in units of 1/L input sample
    int history = 0;         // 2N
    int blockSize = 0;       // B, most input frames per call
    int bufferLength = 0;    // B + 2N
    int channels = 0;
    // The shared filter: the taps of both halves for each phase.
    std::shared_ptr<const ResamplerFilter> filter;
    // Input position and phase of each output of one call (ResamplerMaxOutFrames pairs).
    std::vector<int32_t> plan;
    // Per channel B + 2N floats: 2N history, then the new input.
    std::vector<std::vector<float>> buffers;
    std::vector<float*> writePointers;
    float zeroPhaseTap = 0.0f;
    float gain = 1.0f;
    float attenuation = 0.0f;
    std::vector<float> scratch;
    // A channel pair's lines for the sixteen-lane float sums (one every fourth frame).
    std::vector<float> pairs;
    // The same in double, four times over, for the filters kept in double.
    std::vector<double> precisePairs;
};

// The stop band (dB) beyond which a filter's taps and sums are kept in double: float
// taps and sums reach only about 144 dB.
inline constexpr float kResamplerPreciseAttenuation = 120.0f;

// Most taps the rows of one filter may hold, both halves and the rows' padding together
// (64 MiB of float taps, 128 MiB where they are kept in double).
// The table count is the output rate over the rates' common factor and the taps per table
// grow with the input rate, so a rate pair with a large prime factor would need
// gigabytes; such a pair is refused. Every pair of the usual rates from 8 to 768 kHz fits
// at every quality type.
inline constexpr int64_t kResamplerMaxFilterTaps = int64_t{1} << 24;

// The common factor of the two rates by the primes 2, 3, 5, 7; -1 when a rate is not
// positive.
[[nodiscard]] int ReduceRateRatio(int a, int b) noexcept;
// 1 + sum over i = 1..29 of ((x / 2)^i / i!)^2.
[[nodiscard]] double BesselI0(double x) noexcept;
// One half of a Kaiser window of n values for the attenuation in dB.
void KaiserWindow(float* w, int n, float attenuation) noexcept;
// A new filter state; null when a rate is not positive, channels or blockSize is not
// positive, the filter would pass kResamplerMaxFilterTaps, or memory is short. Attenuation <= 0 means 60 dB; cut-off < 1 means 95% of
// half the lower rate. A cut-off that leaves no transition band is lowered to that
// default too.
[[nodiscard]] std::unique_ptr<ResamplerState> ResamplerCreate(int inputRate, int outputRate, int channels,
                                                              int blockSize, float attenuation,
                                                              int cutoff);
// Takes the phase tables for the filter from the process-wide set of designed filters,
// designing them on first use (thread-safe; a filter already designed costs no
// allocation of tables). -1 when the tables would pass kResamplerMaxFilterTaps or memory
// is short, else 0.
[[nodiscard]] int ResamplerDesignFilter(ResamplerState& state, int cutoff, int taps, float gain,
                                        float attenuation);
// How many filters this process has designed (a filter taken from the kept designs is
// not designed again).
[[nodiscard]] int64_t ResamplerDesignCount() noexcept;
// Filters `frames` new input frames (already written through the input planes, at most
// the block size) into outPlanes (ResamplerMaxOutFrames floats each). Returns the
// output frames; -1 when frames exceeds the block size.
[[nodiscard]] int ResamplerConvolve(ResamplerState& state, float* const* outPlanes, int frames) noexcept;
// Feeds N frames of silence, then resets the history and the phase for a new run.
// Returns the output frames.
[[nodiscard]] int ResamplerDrain(ResamplerState& state, float* const* outPlanes) noexcept;
// Puts the state where a run from the start would be after `frame` input frames: the
// same history and phase, so what follows converts to the same bits as that run.
// planes[c][i] is the run's frame `planesStart` + i of channel c; the 2N frames before
// `frame` are read from them (those before the run's start count as silence, so they
// need not be there). Returns how many outputs that run made up to there.
int64_t ResamplerStartAt(ResamplerState& state, const float* const* planes, int64_t planesStart,
                         int64_t frame) noexcept;
// The outputs a run from the start has made after `frames` input frames.
[[nodiscard]] int64_t ResamplerOutputsBefore(const ResamplerState& state, int64_t frames) noexcept;
// The outputs of a whole run of `frames` input frames, its drain included.
[[nodiscard]] int64_t ResamplerRunOutputs(const ResamplerState& state, int64_t frames) noexcept;
// ceil(max(B, N) x outputRate / inputRate) + 1.
[[nodiscard]] int ResamplerMaxOutFrames(const ResamplerState& state) noexcept;
// The per-channel write pointers (input frames go there before ResamplerConvolve).
[[nodiscard]] float* const* ResamplerInputPlanes(ResamplerState& state) noexcept;
// How many floats the filter sums put side by side: 4, 8 or 16 (the widest the processor
// has is the default; the results are the same to the bit at every width). Tests narrow
// it to compare; returns the width in force, never wider than the processor allows. Set
// it only while no filter runs.
int SetResamplerLanes(int floats) noexcept;
