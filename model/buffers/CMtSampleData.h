#pragma once
// The block of audio that the model, the engines and the file layer pass around: one
// float buffer per channel (nominal range [-1, 1]), a valid frame count and the
// capacity allocated per channel. It converts between its floats and the sample
// formats of sound files (SampleConversions.h), with triangular dither for the codes
// 116 and 117, and carries the small mixing operations of the model.
//
// A block is used by one thread at a time. Allocate may allocate; the conversions and
// mixing operations allocate nothing except a ditherer on first use. Every range is
// checked against the buffers: nothing reads or writes past them.

#include "model/buffers/CMtSampleDitherer1ch.h"
#include "model/buffers/CMtSampleDitherer2ch.h"
#include "model/buffers/CMtSmoothedGain.h"
#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class CMtSampleData {
public:
    CMtSampleData() = default;
    // As Allocate(channels, frames); an allocation failure leaves an empty block.
    CMtSampleData(int channels, uint32_t frames);
    virtual ~CMtSampleData();
    CMtSampleData(const CMtSampleData&) = delete;
    CMtSampleData& operator=(const CMtSampleData&) = delete;

    // Replaces the buffers by `channels` zeroed buffers of `frames` floats; frame count
    // = capacity = frames (buffers of that shape already are zeroed in place). E_INVALIDARG
    // for a negative channel count, E_UNEXPECTED when the allocation fails (the block is
    // then empty).
    [[nodiscard]] HRESULT Allocate(int channels, uint32_t frames);
    // Allocate(source's channels, frames), then copies `frames` floats of each channel
    // (E_INVALIDARG when the source holds fewer).
    [[nodiscard]] HRESULT Assign(const CMtSampleData& source, uint32_t frames);

    // The sample at `frame` of `channel`; null for a channel outside the block or a
    // frame beyond the capacity.
    [[nodiscard]] float* GetChannel(int channel, uint32_t frame = 0) noexcept;
    [[nodiscard]] const float* GetChannel(int channel, uint32_t frame = 0) const noexcept;

    [[nodiscard]] int GetChannelCount() const noexcept { return m_channels; }
    [[nodiscard]] uint32_t GetFrameCount() const noexcept { return m_frames; }
    [[nodiscard]] uint32_t GetCapacity() const noexcept { return m_capacity; }
    // E_INVALIDARG (count unchanged) when frames exceeds the capacity.
    [[nodiscard]] HRESULT SetFrameCount(uint32_t frames) noexcept;

    // Zeroes every channel over the whole capacity.
    void Clear() noexcept;
    // Copies frames from srcFrame of the source to dstFrame; channels the source lacks
    // are zeroed over the whole capacity. E_INVALIDARG when either range leaves its block.
    [[nodiscard]] HRESULT CopyFrom(uint32_t dstFrame, const CMtSampleData& source, uint32_t srcFrame,
                                   uint32_t frames) noexcept;
    // sample += gain x source / divisor over the common channels and the frames valid in
    // both blocks. E_INVALIDARG for divisor 0.
    [[nodiscard]] HRESULT MixAdd(const CMtSampleData& source, float gain, float divisor) noexcept;
    // The same over a range; E_INVALIDARG when a range leaves its block or divisor is 0.
    [[nodiscard]] HRESULT MixAddAt(uint32_t dstFrame, const CMtSampleData& source, uint32_t srcFrame,
                                   uint32_t frames, float gain, float divisor) noexcept;
    // Every valid sample times gain, clipped to [-1, 1].
    void ApplyGain(float gain) noexcept;
    // The sample at `frame` of every channel times gain (ignored beyond the capacity).
    void ScaleFrame(uint32_t frame, float gain) noexcept;
    // Multiplies frame i (i < n and below the frame count) by from + (to - from) x i / n.
    // last = to when the ramp ends inside the block, else the gain of the first frame
    // beyond it. n = 0 changes nothing.
    void ApplyRamp(uint32_t n, float from, float to, float& last) noexcept;
    // Adds the ramp value to frame i of one channel, clipped to [-1, 1]; last as above
    // (0 when n = 0). E_INVALIDARG for a channel outside the block.
    [[nodiscard]] HRESULT AddRamp(int channel, uint32_t n, float from, float to, float& last) noexcept;
    // For each channel with a smoother (entry c for channel c; null or missing entries
    // are skipped) and each valid frame: the smoother glides one step (a value below
    // 2e-13 becomes 0) and the sample is multiplied by it.
    void ApplySmoothedGains(std::span<CMtSmoothedGain* const> smoothers) noexcept;
    // Every valid sample clipped to [-1, 1].
    void Clip() noexcept;

    // One channel to a sample format, samples packed one after another into out (which
    // holds frames x bytes of the format). E_INVALIDARG for a bad channel, range or code.
    [[nodiscard]] HRESULT ToInteger(uint32_t format, int channel, uint32_t startFrame, uint32_t frames,
                                    void* out) noexcept;
    // All channels interleaved. Codes 116 and 117 need exactly two channels (E_NOTIMPL,
    // nothing written, otherwise).
    [[nodiscard]] HRESULT ToIntegerInterleaved(uint32_t format, uint32_t startFrame, uint32_t frames,
                                               void* out) noexcept;
    // One channel from a sample format; the frame count grows to startFrame + frames.
    // E_INVALIDARG for a bad channel, a range beyond the capacity or a code without a
    // reading rule (3, 116, 117).
    [[nodiscard]] HRESULT FromInteger(uint32_t format, int channel, uint32_t startFrame, uint32_t frames,
                                      const void* in) noexcept;
    [[nodiscard]] HRESULT FromIntegerInterleaved(uint32_t format, uint32_t startFrame, uint32_t frames,
                                                 const void* in) noexcept;

private:
    [[nodiscard]] bool RangeInFrames(uint32_t start, uint32_t frames) const noexcept;
    // The ditherer for the width, made (or remade for another width) on first use.
    CMtSampleDitherer1ch& Ditherer1(int bits);
    CMtSampleDitherer2ch& Ditherer2(int bits);

    // Zeroed by the allocator: fresh pages come zeroed from the system and are neither
    // written nor faulted in until the block is first used.
    struct FreeFloats {
        void operator()(float* p) const noexcept;
    };
    using Floats = std::unique_ptr<float[], FreeFloats>;
    std::vector<Floats> m_buffers;
    uint32_t m_frames = 0;
    uint32_t m_capacity = 0;
    int m_channels = 0;
    std::unique_ptr<CMtSampleDitherer1ch> m_ditherer1;
    std::unique_ptr<CMtSampleDitherer2ch> m_ditherer2;
};
