#pragma once
// Turns decoded float frames into the PCM format a destination asks: channels mapped
// (mono to both sides; 5.1 folded to stereo with the centre and surrounds at -3 dB
// and the LFE left out; channels beyond the source silent), the rate converted, and
// 16 or 24 little-endian bits, dithered when the source's word length is longer.
// Set up allocates; Process reuses its buffers. One thread at a time.

#include "model/buffers/CMtSampleDitherer1ch.h"
#include "model/buffers/CSampleRateConverter.h"

#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace soundpool {

struct PcmFormat {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
};

class CPcmFormatter final {
public:
    // sourceBits: the source's word length, 0 for a decoder without one (no dither).
    // E_INVALIDARG for a format it cannot make (bits other than 16 and 24, no
    // channels, no rate), E_FAIL when no rate converter can be built.
    [[nodiscard]] HRESULT Setup(int sourceChannels, int sourceRate, int sourceBits, const PcmFormat& target,
                                int maxFrames);
    // Appends the bytes of frames source frames (interleaved floats) to out.
    void Process(const float* in, int frames, std::vector<uint8_t>& out);
    // Appends the rate converter's tail; call once at the end of the source.
    void Flush(std::vector<uint8_t>& out);
    // Forgets what the rate converter holds (after a seek).
    void Reset();

    // Planar runs, while the rate is converted: a source that makes one channel at a
    // time writes up to maxFrames frames through InputPlanes() (one plane per source
    // channel), and ProcessPlanes appends the same bytes Process would for them.
    [[nodiscard]] bool TakesPlanes() const noexcept { return m_resampler != nullptr; }
    [[nodiscard]] float* const* InputPlanes() noexcept;
    void ProcessPlanes(int frames, std::vector<uint8_t>& out);

private:
    // The frames in the target's channels: in itself when the counts agree.
    [[nodiscard]] const float* Map(const float* in, int frames);
    void Store(const float* frames, int count, std::vector<uint8_t>& out);
    // The source planes in the target's channels, written into the rate converter.
    void MapPlanes(int frames);
    void StorePlanes(const float* const* planes, int count, std::vector<uint8_t>& out);

    int m_sourceChannels = 0;
    int m_sourceRate = 0;
    PcmFormat m_target;
    bool m_dither = false;
    std::unique_ptr<CSampleRateConverter> m_resampler;
    std::vector<float> m_mapped;
    std::vector<float> m_resampled;
    // Source planes when the channels are mapped (else the converter's own are used).
    std::vector<std::vector<float>> m_sourcePlanes;
    std::vector<float*> m_sourcePointers;
    std::vector<CMtSampleDitherer1ch> m_ditherers;
};

} // namespace soundpool
