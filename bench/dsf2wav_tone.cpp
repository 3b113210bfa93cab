// dsf2wav_tone: writes the test file of the dsf2wav comparison, a stereo DSD64 DSF of
// two tones (1 kHz and 20 kHz, each at -12 dBFS, the right channel inverted) made by the
// engine's own PCM-to-DSD unit from 88200 Hz PCM and written by its DSF writer.
//
//   dsf2wav_tone <output.dsf> <seconds>

#include "dsd-engine/convert/CPCMToDSD.h"
#include "dsd-engine/io/CDSDFileWrite.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr double kRate = 88200.0;
constexpr int32_t kPacketSamples = 256;
constexpr long kPacketWords = 2 * kPacketSamples;

struct Tone {
    int64_t next = 0;  // index of the next PCM sample
    int64_t total = 0;
};

long Fill(float** planes, void* context, long count)
{
    auto& t = *static_cast<Tone*>(context);
    long n = 0;
    for (; n < count && t.next < t.total; ++n, ++t.next) {
        const double i = static_cast<double>(t.next);
        const double x = 0.25 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate) +
                         0.25 * std::sin(2 * std::numbers::pi * 20000.0 * i / kRate);
        planes[0][n] = static_cast<float>(x);
        planes[1][n] = static_cast<float>(-x);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc == 3 ? std::atof(argv[2]) : 0.0;
    if (argc != 3 || !(seconds > 0.0 && seconds <= 3600.0)) {
        std::fprintf(stderr, "usage: dsf2wav_tone <output.dsf> <seconds>\n");
        return 1;
    }
    Tone tone;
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
