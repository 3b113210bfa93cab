#pragma once
// Reads up to 15 seconds from the start of a stretch of a WAVE file as 16-bit samples and
// turns them into a fingerprint with the kit's fingerprinter.

#include "metadata/QelKit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// Results of one extraction.
enum FingerprintResult : int {
    kFingerprintOk = 0,
    kFingerprintBadFile = 103,     // cannot be opened or parsed, or a sample rate of 0
    kFingerprintBadChannels = 105, // neither mono nor stereo
    kFingerprintReadFailed = 107,  // the samples cannot be read or converted
    kFingerprintTooShort = 109,    // under 31 seconds, or the fingerprinter did not complete
    kFingerprintNoMemory = 221,
};

struct WaveFormat {
    int32_t formatTag = 0;    // 1 PCM, 3 float, 0xFFFE extensible
    bool isFloat = false;     // float samples (format 3, or extensible with the float subformat)
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    uint64_t dataOffset = 0;  // the first sample's byte offset
    uint64_t dataSize = 0;    // bytes of the "data" chunk
};

// Walks the chunks up to "data" by their sizes and pad bytes.
[[nodiscard]] bool ReadWaveFormat(const std::string& path, WaveFormat& format);

// The samples of [start, start + 15 s) of the stretch [start, end) (frames), bounded by
// the data chunk, as interleaved 16-bit samples.
[[nodiscard]] int ReadWaveSegment(const std::string& path, double start, double end, WaveFormat& format,
                                  std::vector<int16_t>& samples);

// Reads one stretch of a WAVE file (see ReadWaveSegment); the samples stay with the
// reader until the next read.
class CBwWaveSegmentReader {
public:
    [[nodiscard]] int Read(const std::string& path, double start, double end)
    {
        return ReadWaveSegment(path, start, end, m_format, m_buffer);
    }
    [[nodiscard]] const WaveFormat& Format() const noexcept { return m_format; }
    [[nodiscard]] const std::vector<int16_t>& Samples() const noexcept { return m_buffer; }

private:
    WaveFormat m_format;
    std::vector<int16_t> m_buffer;
};

// One fingerprint extraction: up to 15 seconds of the stretch [start, end) (frames;
// negative values count as 0) of a WAVE file, through the worker's fingerprinter,
// which the job holds only while it runs.
class CBwFingerprintJob {
public:
    CBwFingerprintJob(std::string file, double start, double end);
    // kFingerprintOk with the kit's fingerprint, or the reason there is none.
    [[nodiscard]] int Run(IKitFingerprinter& fingerprinter, std::string& fingerprint);
    [[nodiscard]] const WaveFormat& Format() const noexcept { return m_reader.Format(); }

private:
    std::string m_file;
    double m_start = 0.0;
    double m_end = 0.0;
    IKitFingerprinter* m_fingerprinter = nullptr;
    CBwWaveSegmentReader m_reader;
};

// The whole extraction as one call; fingerprint holds the kit's fingerprint on
// kFingerprintOk, and format the file's format once it was read.
[[nodiscard]] int ExtractFingerprint(const std::string& path, double start, double end,
                                     IKitFingerprinter& fingerprinter, std::string& fingerprint, WaveFormat& format);

} // namespace qel
