/*
 * Turns a stretch of a WAVE file into a fingerprint. The header walk finds the sample format and
 * where the data lies, the segment read uses both to load and convert the samples, and the job
 * passes them to the kit's fingerprinter in the order begin, write, end. The first step that fails
 * decides the result code, and samples and fingerprint count only with kFingerprintOk. Positions
 * are in frames throughout; they become seconds only through the sample rate read from the file.
 */
#include "metadata/CBwWaveSegmentReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace qel {
namespace {

constexpr double kFingerprintSeconds = 15.0;
// Applies to the length of the requested stretch, not to the audio read, which stays at 15 seconds
// or less.
constexpr double kMinimumStretchSeconds = 31.0;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The top byte is made unsigned before the shift: as an int, a byte of 0x80 or more moved up by 24
// bits would not fit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The float subformat of an extensible header: its GUID starts with 3 (PCM is 1).
constexpr uint16_t kFormatPcm = 1, kFormatFloat = 3, kFormatExtensible = 0xFFFE;

int16_t FromFloat(float v)
{
    // Only NaN differs from itself. It would pass through clamp unchanged, and lrint has no
    // defined result for it.
    if (!(v == v))
        return 0;
    // The scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767, so louder input is limited
    // instead of wrapping round.
    const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    return static_cast<int16_t>(std::lrint(scaled));
}

} // namespace

bool ReadWaveFormat(const std::string& path, WaveFormat& format)
{
    format = {};
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return false;
    uint8_t head[12];
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    // Counts the bytes passed so far, so that the data offset is known without asking the file.
    // With a 16-byte format chunk first, 12 + 8 + 16 + 8 gives 44.
    uint64_t offset = 12;
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, sizeof chunk, f.get()) != sizeof chunk)
            return false;
        offset += 8;
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // The format chunk has to come before the data, because the walk ends here.
            if (!haveFormat)
                return false;
            format.dataOffset = offset;
            // A header may claim more data than the file holds: only what is there counts.
            if (fseeko(f.get(), 0, SEEK_END) != 0)
                return false;
            const off_t end = ftello(f.get());
            // If the header claims 1000 bytes at offset 44 but the file is 544 bytes long,
            // dataSize becomes 500.
            const uint64_t present = end > 0 && static_cast<uint64_t>(end) > offset ? static_cast<uint64_t>(end) - offset : 0;
            format.dataSize = std::min<uint64_t>(size, present);
            return true;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The longest format chunk is the extensible one of 40 bytes.
            if (size < 16 || size > 1024)
                return false;
            std::vector<uint8_t> body(size);
            if (std::fread(body.data(), 1, size, f.get()) != size)
                return false;
            format.formatTag = Le16(body.data());
            format.channels = static_cast<int16_t>(Le16(body.data() + 2));
            format.sampleRate = static_cast<int32_t>(Le32(body.data() + 4));
            format.bitsPerSample = static_cast<int16_t>(Le16(body.data() + 14));
            // Bytes 24 and 25 begin the subformat GUID, hence the size check before reading them.
            if (format.formatTag == kFormatExtensible && size >= 40)
                format.isFloat = Le16(body.data() + 24) == kFormatFloat;
            else if (format.formatTag == kFormatFloat)
                format.isFloat = true;
            else if (format.formatTag != kFormatPcm && format.formatTag != kFormatExtensible)
                return false;
            haveFormat = true;
            offset += size;
            if (size & 1) {
                if (std::fseek(f.get(), 1, SEEK_CUR) != 0)
                    return false;
                ++offset;
            }
            continue;
        }
        // Any other chunk ("LIST", "fact", ...) is skipped with its pad byte.
        const uint64_t skip = size + (size & 1u);
        // Seeking past the end can succeed; the next chunk header then cannot be read, which ends
        // the walk with false.
        if (std::fseek(f.get(), static_cast<long>(skip), SEEK_CUR) != 0)
            return false;
        offset += skip;
    }
}

int ReadWaveSegment(const std::string& path, double start, double end, WaveFormat& format,
                    std::vector<int16_t>& samples)
{
    samples.clear();
    if (!ReadWaveFormat(path, format))
        return kFingerprintBadFile;
    if (format.channels != 1 && format.channels != 2)
        return kFingerprintBadChannels;
    if (format.sampleRate <= 0)
        return kFingerprintBadFile;
    const int bytesPerSample = format.bitsPerSample / 8;
    // Whole bytes only: 12 bits would divide down to 1 byte and is caught by the remainder test.
    // Past this check bytesPerFrame is at least 1, so the division below is sound.
    const bool known = (format.isFloat && format.bitsPerSample == 32) ||
                       (!format.isFloat && (bytesPerSample >= 1 && bytesPerSample <= 4) && format.bitsPerSample % 8 == 0);
    if (!known)
        return kFingerprintReadFailed;
    start = std::max(start, 0.0);
    end = std::max(end, 0.0);

    const auto channels = static_cast<uint64_t>(format.channels);
    const auto firstFrame = static_cast<uint64_t>(start);
    const uint64_t bytesPerFrame = channels * static_cast<uint64_t>(bytesPerSample);
    const uint64_t framesInData = format.dataSize / bytesPerFrame;
    if (firstFrame >= framesInData)
        return kFingerprintReadFailed;
    // At 44100 Hz the cap is 661500 frames. An empty or reversed stretch gives 0 frames and still
    // kFingerprintOk; the job's length check turns it away.
    const auto wanted = static_cast<uint64_t>(std::min(format.sampleRate * kFingerprintSeconds, std::max(end - start, 0.0)));
    const uint64_t frames = std::min(wanted, framesInData - firstFrame);

    File f(std::fopen(path.c_str(), "rb"));
    if (!f || fseeko(f.get(), static_cast<off_t>(format.dataOffset + firstFrame * bytesPerFrame), SEEK_SET) != 0)
        return kFingerprintReadFailed;
    std::vector<uint8_t> raw;
    try {
        raw.resize(frames * bytesPerFrame);
        samples.resize(frames * channels);
    } catch (const std::bad_alloc&) {
        return kFingerprintNoMemory;
    }
    if (std::fread(raw.data(), 1, raw.size(), f.get()) != raw.size())
        return kFingerprintReadFailed;

    // Every width becomes 16 bits: wider integers keep their upper two bytes, 8-bit
    // samples (unsigned) are centred and widened, floats are scaled from full scale 1.0.
    const uint8_t* p = raw.data();
    int16_t* out = samples.data();
    const size_t count = samples.size();
    if (format.isFloat) {
        for (size_t i = 0; i < count; ++i, p += 4) {
            float v;
            std::memcpy(&v, p, 4);
            out[i] = FromFloat(v);
        }
    } else if (bytesPerSample == 1) {
        // Maps 0 to -32768, 128 to 0 and 255 to 32512.
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<int16_t>((p[i] - 128) * 256);
    } else {
        // Samples are little-endian, so the upper bytes come last: 24-bit 0x123456 is stored as 56
        // 34 12, one byte is skipped and 0x1234 remains.
        const int skip = bytesPerSample - 2;
        for (size_t i = 0; i < count; ++i, p += bytesPerSample)
            out[i] = static_cast<int16_t>(p[skip] | p[skip + 1] << 8);
    }
    return kFingerprintOk;
}

CBwFingerprintJob::CBwFingerprintJob(std::string file, double start, double end)
    : m_file(std::move(file)), m_start(std::max(start, 0.0)), m_end(std::max(end, 0.0))
{
}

int CBwFingerprintJob::Run(IKitFingerprinter& fingerprinter, std::string& fingerprint)
{
    m_fingerprinter = &fingerprinter;
    // Clears the held pointer on every return path, so the job never keeps a fingerprinter it does
    // not own.
    struct Release {
        IKitFingerprinter*& held;
        ~Release() { held = nullptr; }
    } release{m_fingerprinter};
    const int read = m_reader.Read(m_file, m_start, m_end);
    if (read != kFingerprintOk)
        return read;
    const WaveFormat& format = m_reader.Format();
    // Checked after the read because the sample rate comes from the file. At 44100 Hz the stretch
    // must span at least 1367100 frames.
    if ((m_end - m_start) / format.sampleRate < kMinimumStretchSeconds)
        return kFingerprintTooShort;
    // The depth is 16 whatever the file holds, since the reader has already converted the samples.
    if (m_fingerprinter->BeginAudioStream(format.sampleRate, 16, format.channels) != 0)
        return kFingerprintTooShort;
    const std::vector<int16_t>& samples = m_reader.Samples();
    int32_t ready = 0;
    // Success alone is not enough: the fingerprinter must also report that it has enough audio.
    if (m_fingerprinter->WriteAudioData(samples.data(), samples.size() * sizeof(int16_t), ready) != 0 || ready != 1)
        return kFingerprintTooShort;
    return m_fingerprinter->EndAudioStream(fingerprint) == 0 ? kFingerprintOk : kFingerprintTooShort;
}

int ExtractFingerprint(const std::string& path, double start, double end, IKitFingerprinter& fingerprinter,
                       std::string& fingerprint, WaveFormat& format)
{
    CBwFingerprintJob job(path, start, end);
    const int result = job.Run(fingerprinter, fingerprint);
    // Copied on failure too, so the caller sees as much of the format as was read.
    format = job.Format();
    return result;
}

} // namespace qel
