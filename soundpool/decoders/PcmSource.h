#pragma once
// Sources of decoded PCM: a WAVE file through the model's reader and an MP3 file
// through libmpg123. Both deliver interleaved float frames in [-1, 1) and know their
// exact length in frames and their texts. One thread at a time.

#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <string>

namespace soundpool {

struct PcmSourceInfo {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;  // PCM sources; 0 for compressed ones
    int64_t frames = 0;
    bool compressed = false;
    int32_t bitRate = 0;    // bits per second, compressed sources (the average for variable rates)
    std::string title;      // UTF-8; empty when the file has none
    std::string artist;
    std::string genre;
};

class CPcmSource {
public:
    virtual ~CPcmSource() = default;
    [[nodiscard]] const PcmSourceInfo& Info() const noexcept { return m_info; }
    // Up to frames frames into out (frames x channels floats); 0 at the end or on a
    // read failure (Failed() then tells).
    [[nodiscard]] virtual int64_t Read(float* out, int64_t frames) = 0;
    // The same frames one plane per channel (planes[c] takes frames floats), for sources
    // that make them so without a copy; ReadsPlanes() tells which do.
    [[nodiscard]] virtual bool ReadsPlanes() const noexcept { return false; }
    [[nodiscard]] virtual int64_t ReadPlanes(float* const* planes, int64_t frames);
    // The same frames where the source itself holds them, without a copy: *data points at
    // up to frames interleaved frames, valid until the next read or seek, for sources
    // that ReadsInPlace(). Mixing it with Read is allowed.
    [[nodiscard]] virtual bool ReadsInPlace() const noexcept { return false; }
    [[nodiscard]] virtual int64_t ReadInPlace(const float** data, int64_t frames);
    // Moves to a frame; false beyond the end.
    [[nodiscard]] virtual bool Seek(int64_t frame) = 0;
    [[nodiscard]] bool Failed() const noexcept { return m_failed; }

protected:
    PcmSourceInfo m_info;
    bool m_failed = false;
};

// What a source is opened for: to describe the file (every field of PcmSourceInfo), or
// only to decode it (no bit rate and no texts, which spares an MP3 a pass over all its
// frames; the length stays exact).
enum class PcmSourceUse { Describe, Decode };

// Opens path by its extension (".wav" or ".mp3", any case). E_FAIL for another
// extension, a file that does not open or decode, or a header with no channels, bits
// or rate (or an MP3 without a frame).
[[nodiscard]] HRESULT OpenPcmSource(const std::string& path, std::unique_ptr<CPcmSource>& out,
                                    PcmSourceUse use = PcmSourceUse::Describe);

// True for the extensions OpenPcmSource takes.
[[nodiscard]] bool IsDecodedExtension(const std::string& path);

} // namespace soundpool
