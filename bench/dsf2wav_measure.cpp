// dsf2wav_measure: measures a stereo WAVE file made from the dsf2wav_tone test file:
// the level of the 1 kHz tone against its -12 dBFS input, the 20 kHz tone against the
// 1 kHz one (passband flatness), and the in-band signal-to-noise ratio (everything
// between 20 Hz and 20 kHz that is not the two tones, noise and distortion alike).
// Each channel is measured over 2^k samples from the file's middle: the tones by a
// least-squares fit, the noise in the Blackman-Harris windowed spectrum of what the fit
// leaves; the worse channel is printed.
//
//   dsf2wav_measure <file.wav>

#include "model/soundfiles/CFileWrapper.h"
#include "model/soundfiles/CWavePcmHandler.h"
#include "model/buffers/SampleConversions.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <utility>
#include <vector>

namespace {

constexpr double kTones[2] = {1000.0, 20000.0};
constexpr double kToneLevel = 0.25;
constexpr int kToneBins = 4;  // bins each side of a tone left out of the noise

void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

struct Result {
    double levelDb, flatnessDb, snrDb;
};

// Least-squares amplitudes of the two tones (with a DC term), which are then removed.
void FitTones(std::vector<double>& x, double rate, double amplitude[2])
{
    constexpr int kBasis = 5;
    auto basis = [&](size_t i, double* b) {
        b[0] = 1.0;
        for (int t = 0; t < 2; ++t) {
            const double phase = 2 * std::numbers::pi * kTones[t] * static_cast<double>(i) / rate;
            b[1 + 2 * t] = std::sin(phase);
            b[2 + 2 * t] = std::cos(phase);
        }
    };
    double g[kBasis][kBasis + 1] = {};
    double b[kBasis];
    for (size_t i = 0; i < x.size(); ++i) {
        basis(i, b);
        for (int r = 0; r < kBasis; ++r) {
            for (int c = 0; c < kBasis; ++c)
                g[r][c] += b[r] * b[c];
            g[r][kBasis] += b[r] * x[i];
        }
    }
    for (int p = 0; p < kBasis; ++p)  // the normal matrix is well conditioned
        for (int r = 0; r < kBasis; ++r)
            if (r != p) {
                const double f = g[r][p] / g[p][p];
                for (int c = p; c <= kBasis; ++c)
                    g[r][c] -= f * g[p][c];
            }
    double coef[kBasis];
    for (int r = 0; r < kBasis; ++r)
        coef[r] = g[r][kBasis] / g[r][r];
    for (size_t i = 0; i < x.size(); ++i) {
        basis(i, b);
        for (int r = 0; r < kBasis; ++r)
            x[i] -= coef[r] * b[r];
    }
    for (int t = 0; t < 2; ++t)
        amplitude[t] = std::hypot(coef[1 + 2 * t], coef[2 + 2 * t]);
}

Result Measure(std::vector<double> x, double rate)
{
    double amplitude[2];
    FitTones(x, rate, amplitude);
    const size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    double windowPower = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = x[i] * w;
        windowPower += w * w;
    }
    Fft(a);
    // Mean-square contribution of each one-sided bin of the residual, 20 Hz to 20 kHz,
    // without the bins next to the tones (what is left of them is the fit's, not noise).
    const double binHz = rate / static_cast<double>(n);
    double noise = 0.0;
    size_t noiseBins = 0, bandBins = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double f = static_cast<double>(k) * binHz;
        if (f < 20.0 || f > 20000.0)
            continue;
        ++bandBins;
        if (std::abs(f - kTones[0]) <= kToneBins * binHz || std::abs(f - kTones[1]) <= kToneBins * binHz)
            continue;
        noise += 2.0 * std::norm(a[k]) / (static_cast<double>(n) * windowPower);
        ++noiseBins;
    }
    // The skipped bins hold noise too: count them at the average density.
    noise *= static_cast<double>(bandBins) / static_cast<double>(std::max<size_t>(noiseBins, 1));
    const double signal = (amplitude[0] * amplitude[0] + amplitude[1] * amplitude[1]) / 2;
    return {20 * std::log10(amplitude[0] / kToneLevel), 20 * std::log10(amplitude[1] / amplitude[0]),
            10 * std::log10(signal / noise)};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dsf2wav_measure <file.wav>\n");
        return 1;
    }
    CFileWrapper file;
    WaveHeader h;
    int64_t offset = 0;
    if (!file.Open(argv[1], CFileWrapper::kAccessRead) || !CWavePcmHandler().Parse(file, h, offset) ||
        h.channels != 2 || (h.bitsPerSample != 16 && h.bitsPerSample != 24)) {
        std::fprintf(stderr, "dsf2wav_measure: %s is not a 16- or 24-bit stereo WAVE file\n", argv[1]);
        return 1;
    }
    const int bytes = h.bitsPerSample / 8;
    const int64_t frames = h.dataSize / (2 * bytes);
    size_t n = 1;
    while (static_cast<int64_t>(2 * n) <= frames / 2)
        n *= 2;
    if (n < 4096 || frames < 8192) {
        std::fprintf(stderr, "dsf2wav_measure: %s is too short\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> raw(n * 2 * static_cast<size_t>(bytes));
    const int64_t start = (frames - static_cast<int64_t>(n)) / 2;
    if (file.Seek(offset + start * 2 * bytes, CFileWrapper::kBegin) < 0 ||
        file.Read(raw.data(), static_cast<uint32_t>(raw.size())) != raw.size()) {
        std::fprintf(stderr, "dsf2wav_measure: cannot read %s\n", argv[1]);
        return 1;
    }
    Result worst{0.0, 0.0, 1e9};
    for (int c = 0; c < 2; ++c) {
        std::vector<double> x(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = raw.data() + (2 * i + static_cast<size_t>(c)) * static_cast<size_t>(bytes);
            x[i] = bytes == 2 ? From16LE(p) : From24LE(p);
        }
        const Result r = Measure(std::move(x), h.sampleRate);
        if (c == 0 || r.snrDb < worst.snrDb)
            worst.snrDb = r.snrDb;
        if (c == 0 || std::abs(r.levelDb) > std::abs(worst.levelDb))
            worst.levelDb = r.levelDb;
        if (c == 0 || std::abs(r.flatnessDb) > std::abs(worst.flatnessDb))
            worst.flatnessDb = r.flatnessDb;
    }
    std::printf("1 kHz level %+.3f dB, 20 kHz re 1 kHz %+.3f dB, in-band SNR %.1f dB\n", worst.levelDb,
                worst.flatnessDb, worst.snrDb);
    return 0;
}
