#pragma once
// Sample-rate conversion of interleaved multi-channel float blocks over the polyphase
// filter of Resampler.h. The quality type chooses the stop-band attenuation and the
// pass band for 16- and 24-bit material; type 0 takes the filter's defaults (60 dB,
// 95% of half the lower rate).
//
// Setup allocates everything; Process and Flush allocate nothing. One thread at a time.
// ConvertAll and ConvertRange, for whole files, allocate and start their own threads,
// each with a converter of its own over the shared filter, and join them before they
// return; they read this converter's settings only.

#include "model/buffers/Resampler.h"

#include <cstdint>
#include <memory>
#include <vector>

class CSampleRateConverter {
public:
    CSampleRateConverter() = default;
    virtual ~CSampleRateConverter();
    CSampleRateConverter(const CSampleRateConverter&) = delete;
    CSampleRateConverter& operator=(const CSampleRateConverter&) = delete;

    // Builds the filter for the rate pair; blockSize 0 means 4096 input frames per call.
    // Returns 4096 on success, -1 when the rates, channels or memory do not allow a
    // filter (the converter must then not be used).
    [[nodiscard]] int Setup(int inputRate, int outputRate, int bits, int channels, int type, int blockSize);
    // `in` holds frames x channels interleaved floats (frames at most the block size);
    // writes the converted frames interleaved to `out` (GetMaxOutFrames x channels
    // floats). Returns the output frames; -1 when not set up or frames is too large.
    [[nodiscard]] int Process(int frames, const float* in, float* out) noexcept;
    // Drains the filter's tail into out and resets it for a new run. Returns the frames.
    [[nodiscard]] int Flush(float* out) noexcept;
    // The same conversion on planes, for callers that make their samples one channel at
    // a time: write up to the block size of frames through InputPlanes(), convert them
    // with ProcessPlanes and read the returned frames from OutputPlanes(). The results
    // are those of Process. Null planes and -1 when not set up.
    [[nodiscard]] float* const* InputPlanes() noexcept { return m_ready ? m_inputPlanes : nullptr; }
    [[nodiscard]] const float* const* OutputPlanes() const noexcept
    {
        return m_ready ? m_outputPointers.data() : nullptr;
    }
    [[nodiscard]] int ProcessPlanes(int frames) noexcept;
    // Converts a whole input at once: `in` holds one plane of `frames` frames per channel,
    // and `out` gets one plane per channel of what Process over all of it followed by
    // Flush would give, to the bit, whatever the number of threads. The input is cut into
    // `threads` parts (0: one per processor, fewer for a short input) converted side by
    // side, each started from the history and phase a whole run has at its first frame.
    // Leaves this converter's own state alone. Returns the output frames; -1 when not set
    // up or memory or a thread is short.
    [[nodiscard]] int64_t ConvertAll(const float* const* in, int64_t frames, std::vector<std::vector<float>>& out,
                                     int threads);
    // The same for a stretch [first, end) of a longer run, so that a long file converts
    // stretch by stretch in bounded memory: in[c][i] is the run's frame inStart + i and
    // holds the 2N frames before `first` too (those before the run's start excepted);
    // `last` drains the filter after `end`. Writes RangeOutputs(first, end, last) frames
    // per channel to out (that many floats per plane). Returns them, or -1.
    [[nodiscard]] int64_t ConvertRange(const float* const* in, int64_t inStart, int64_t first, int64_t end, bool last,
                                       float* const* out, int threads);
    [[nodiscard]] int64_t RangeOutputs(int64_t first, int64_t end, bool last) const noexcept;
    // The frames of history (2N) a stretch needs before its first frame.
    [[nodiscard]] int GetHistoryFrames() const noexcept { return m_state ? m_state->history : 0; }
    [[nodiscard]] int GetMaxOutFrames() const noexcept { return m_maxOutFrames; }
    [[nodiscard]] int GetBlockSize() const noexcept { return m_blockSize; }
    [[nodiscard]] int GetCutoff() const noexcept { return m_cutoff; }
    [[nodiscard]] float GetAttenuation() const noexcept { return m_attenuation; }
    // The filter record, for inspection; null before a successful Setup.
    [[nodiscard]] const ResamplerState* GetState() const noexcept { return m_state.get(); }

private:
    int Interleave(int frames, float* out) noexcept;

    int m_inputRate = 48000;
    int m_outputRate = 44100;
    int m_bits = 16;
    int m_channels = 2;
    int m_type = 0;
    int m_bytesPerSample = 2;
    int m_cutoff = 21000;
    float m_attenuation = 0.0f;
    std::unique_ptr<ResamplerState> m_state;
    float* const* m_inputPlanes = nullptr;
    int m_maxOutFrames = 0;
    int m_blockSize = 0;
    std::vector<std::vector<float>> m_outputPlanes;
    std::vector<float*> m_outputPointers;
    bool m_ready = false;
};
