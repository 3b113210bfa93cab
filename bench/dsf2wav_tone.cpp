// dsf2wav_tone: writes the test file of the dsf2wav comparison, a stereo DSD64 DSF of
// two tones (1 kHz and 20 kHz, each at -12 dBFS, the right channel inverted) made by the
// engine's own PCM-to-DSD unit from 88200 Hz PCM and written by its DSF writer.
//
//   dsf2wav_tone <output.dsf> <seconds> [noise]
//
// With "noise" each channel also carries its own white noise at -30 dBFS (from a fixed
// seed), so that a converter meets content a silent or pure-tone file would spare it.

#include "dsd-engine/convert/CPCMToDSD.h"
#include "dsd-engine/io/CDSDFileWrite.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 88200.0;
constexpr int32_t kPacketSamples = 256;
constexpr long kPacketWords = 2 * kPacketSamples;

struct Tone {
    int64_t next = 0;  // index of the next PCM sample
    int64_t total = 0;
    bool noise = false;
    uint32_t seed = 0x2545F491u;
    // Uniform in [-1, 1).
    double Random()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / static_cast<double>(1u << 23) - 1.0;
    }
};

long Fill(float** planes, void* context, long count)
{
    auto& t = *static_cast<Tone*>(context);
    long n = 0;
    for (; n < count && t.next < t.total; ++n, ++t.next) {
        const double i = static_cast<double>(t.next);
        // With noise the tones come down by 2 dB, so that the sum keeps its headroom.
        const double x = (t.noise ? 0.8 : 1.0) * (0.25 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate) +
                                                  0.25 * std::sin(2 * std::numbers::pi * 20000.0 * i / kRate));
        // Uniform noise of peak a has RMS a / sqrt(3): a = 0.0548 for -30 dBFS RMS.
        const double left = t.noise ? 0.0548 * t.Random() : 0.0;
        const double right = t.noise ? 0.0548 * t.Random() : 0.0;
        planes[0][n] = static_cast<float>(x + left);
        planes[1][n] = static_cast<float>(-x + right);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool noise = argc == 4 && std::string(argv[3]) == "noise";
    const double seconds = argc == 3 || noise ? std::atof(argv[2]) : 0.0;
    if (!(seconds > 0.0 && seconds <= 3600.0)) {
        std::fprintf(stderr, "usage: dsf2wav_tone <output.dsf> <seconds> [noise]\n");
        return 1;
    }
    Tone tone;
    tone.noise = noise;
    tone.total = static_cast<int64_t>(seconds * kRate);
    CPCMToDSD unit;
    if (!unit.Initialize(kPacketSamples, 44100.0f, true) || !unit.SetPCMFs(static_cast<float>(kRate)) ||
        !unit.SetPCMPacketSize(4096) || !unit.SetCallback(&Fill, &tone)) {
        std::fprintf(stderr, "dsf2wav_tone: the converter refused the settings\n");
        return 1;
    }
    CDSDFileWrite file;
    if (!file.Open(argv[1], 2, false)) {
        std::fprintf(stderr, "dsf2wav_tone: cannot create %s\n", argv[1]);
        return 1;
    }
    std::vector<float> storage(2 * kPacketWords);
    float* planes[kPlaneCount] = {storage.data(), storage.data() + kPacketWords};
    const unsigned char* bytes[2] = {reinterpret_cast<const unsigned char*>(planes[0]),
                                     reinterpret_cast<const unsigned char*>(planes[1])};
    // At 88.2 kHz each PCM sample becomes one 32-bit DSD word per channel.
    const int64_t words = tone.total;
    for (int64_t done = 0; done < words; done += kPacketWords) {
        (void)unit.Process(done / 2, planes, planes);
        const long n = words - done < kPacketWords ? static_cast<long>(words - done) : kPacketWords;
        file.Take(bytes, 0, n);
        file.Drain();
    }
    (void)unit.Uninitialize();
    if (!file.Finish()) {
        std::fprintf(stderr, "dsf2wav_tone: writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
