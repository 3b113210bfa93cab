#include "model/buffers/Resampler.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace {

constexpr double kPi = 3.14159265359;

void ResetRun(ResamplerState& s) noexcept
{
    for (auto& b : s.buffers)
        std::fill_n(b.data(), s.history, 0.0f);
    s.accumulator = s.L * s.halfLength * 3;
}

// Sum over k of a[k] x b[k] with four partial sums, so the loop pipelines.
float Dot(const float* a, const float* b, int n) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < n; ++k)
        s0 += a[k] * b[k];
    return (s0 + s1) + (s2 + s3);
}

} // namespace

int ReduceRateRatio(int a, int b) noexcept
{
    if (a <= 0 || b <= 0)
        return -1;
    int g = 1;
    for (int p : {2, 3, 5, 7}) {
        while (a % p == 0 && b % p == 0) {
            a /= p;
            b /= p;
            g *= p;
        }
    }
    return g;
}

double BesselI0(double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    for (int i = 1; i <= 29; ++i) {
        term *= (x / 2.0) / i;
        sum += term * term;
    }
    return sum;
}

void KaiserWindow(float* w, int n, float attenuation) noexcept
{
    const double a = attenuation;
    double beta = 0.0;
    if (a >= 50.0)
        beta = 0.1102 * (a - 8.7);
    else if (a > 21.0)
        beta = 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    const double i0Beta = BesselI0(beta);
    for (int k = 0; k < n; ++k) {
        const double r = static_cast<double>(k + 1) / n;
        w[k] = static_cast<float>(BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta);
    }
}

namespace {

// The windowed sinc on the L-times finer grid, cut into its L phases.
std::shared_ptr<const ResamplerFilter> DesignFilter(int inputRate, int64_t phases, int cutoff, int n, float gain,
                                                    float attenuation)
{
    auto filter = std::make_shared<ResamplerFilter>();
    const auto L = static_cast<int>(phases);
    filter->inputRate = inputRate;
    filter->L = phases;
    filter->cutoff = cutoff;
    filter->halfLength = n;
    filter->gain = gain;
    filter->attenuation = attenuation;
    const size_t size = static_cast<size_t>(L) * static_cast<size_t>(n);
    filter->taps.assign(2 * size, 0.0f);
    float* forward = filter->taps.data();
    std::vector<float> w(size);
    KaiserWindow(w.data(), static_cast<int>(w.size()), attenuation);
    const double f = 2.0 * cutoff / (static_cast<double>(L) * inputRate);
    const double g = static_cast<double>(L) * gain;
    for (int i = 0; i < n; ++i) {
        for (int j = 1; j <= L; ++j) {
            const double t = j + static_cast<double>(i) * L;
            const size_t table = j == L ? 0 : static_cast<size_t>(j);
            forward[table * static_cast<size_t>(n) + static_cast<size_t>(n - i - 1)] =
                static_cast<float>(g * std::sin(f * kPi * t) / (kPi * t) * w[static_cast<size_t>(t) - 1]);
        }
    }
    for (size_t j = 0; j < static_cast<size_t>(L); ++j)
        std::reverse_copy(forward + j * static_cast<size_t>(n), forward + (j + 1) * static_cast<size_t>(n),
                          forward + size + j * static_cast<size_t>(n));
    filter->zeroPhaseTap = static_cast<float>(g * f);
    return filter;
}

// Filters designed so far, the newest last. A conversion set up again for the same
// rates (every file of an import) then skips the design; one in use is kept.
constexpr size_t kKeptFilters = 8;
constexpr size_t kLargestKeptTaps = size_t{1} << 21; // 8 MiB of tables

std::mutex& FiltersLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::shared_ptr<const ResamplerFilter>>& Filters()
{
    static std::vector<std::shared_ptr<const ResamplerFilter>> filters;
    return filters;
}

std::shared_ptr<const ResamplerFilter> SharedFilter(int inputRate, int64_t L, int cutoff, int n, float gain,
                                                    float attenuation)
{
    const auto same = [&](const std::shared_ptr<const ResamplerFilter>& f) {
        return f->inputRate == inputRate && f->L == L && f->cutoff == cutoff && f->halfLength == n &&
               f->gain == gain && f->attenuation == attenuation;
    };
    {
        std::lock_guard lock(FiltersLock());
        auto& filters = Filters();
        if (const auto it = std::find_if(filters.begin(), filters.end(), same); it != filters.end())
            return *it;
    }
    // Designed outside the lock: another thread may design the same filter meanwhile,
    // and the first one kept serves from then on.
    std::shared_ptr<const ResamplerFilter> made = DesignFilter(inputRate, L, cutoff, n, gain, attenuation);
    if (made->taps.size() > kLargestKeptTaps)
        return made;
    std::lock_guard lock(FiltersLock());
    auto& filters = Filters();
    if (const auto it = std::find_if(filters.begin(), filters.end(), same); it != filters.end())
        return *it;
    if (filters.size() >= kKeptFilters) {
        // The oldest design no state uses (new copies are only made under the lock),
        // else the oldest.
        auto unused = std::find_if(filters.begin(), filters.end(), [](const auto& f) { return f.use_count() == 1; });
        filters.erase(unused != filters.end() ? unused : filters.begin());
    }
    filters.push_back(made);
    return made;
}

} // namespace

int ResamplerDesignFilter(ResamplerState& s, int cutoff, int taps, float gain, float attenuation)
{
    if (taps < 2 || s.L < 1 || s.L > kResamplerMaxFilterTaps ||
        2 * s.L * static_cast<int64_t>(taps / 2) > kResamplerMaxFilterTaps)
        return -1;
    try {
        const int n = taps / 2;
        const auto L = static_cast<int>(s.L);
        std::shared_ptr<const ResamplerFilter> filter = SharedFilter(s.inputRate, s.L, cutoff, n, gain, attenuation);
        const float* forward = filter->taps.data();
        const float* backward = forward + static_cast<size_t>(L) * static_cast<size_t>(n);
        s.tables.resize(static_cast<size_t>(L) + 1);
        s.reversed.resize(static_cast<size_t>(L) + 1);
        for (size_t j = 0; j < static_cast<size_t>(L); ++j) {
            s.tables[j] = forward + j * static_cast<size_t>(n);
            s.reversed[j] = backward + j * static_cast<size_t>(n);
        }
        s.tables[static_cast<size_t>(L)] = s.tables[0];
        s.reversed[static_cast<size_t>(L)] = s.reversed[0];
        s.halfLength = n;
        s.zeroPhaseTap = filter->zeroPhaseTap;
        s.gain = gain;
        s.attenuation = attenuation;
        s.filter = std::move(filter);
        return 0;
    } catch (...) {
        return -1;
    }
}

std::unique_ptr<ResamplerState> ResamplerCreate(int inputRate, int outputRate, int channels, int blockSize,
                                                float attenuation, int cutoff)
{
    const int g = ReduceRateRatio(inputRate, outputRate);
    if (g < 1 || channels <= 0 || blockSize <= 0)
        return nullptr;
    try {
        auto s = std::make_unique<ResamplerState>();
        s->inputRate = inputRate;
        s->outputRate = outputRate;
        s->L = outputRate / g;
        s->M = inputRate / g;
        s->channels = channels;
        s->blockSize = blockSize;
        const int h = std::min(inputRate, outputRate) / 2;
        // No transition band (cut-off at half the lower rate or above) leaves the taps
        // estimate without a divisor: such a cut-off takes the default too.
        if (cutoff < 1 || cutoff >= h)
            cutoff = static_cast<int>(std::floor(h * 0.95 + 0.5));
        if (cutoff >= h || cutoff < 1)
            return nullptr;
        if (!(attenuation > 0.0f))
            attenuation = 60.0f;
        s->cutoff = cutoff;
        const double d = attenuation > 21.0f ? (attenuation - 7.95) * 0.069637883 : 0.9222;
        const double estimate = std::ceil(d * inputRate / (2.0 * h - 2.0 * cutoff)) + 1.0;
        // Refused before anything is designed: the bound also keeps the count an int.
        if (!(estimate * static_cast<double>(s->L) <= static_cast<double>(kResamplerMaxFilterTaps)))
            return nullptr;
        const int taps = static_cast<int>(estimate);
        if (ResamplerDesignFilter(*s, cutoff, taps, 1.0f, attenuation) != 0)
            return nullptr;
        s->history = 2 * s->halfLength;
        s->bufferLength = std::max(blockSize, s->halfLength) + s->history;
        s->buffers.assign(static_cast<size_t>(channels),
                          std::vector<float>(static_cast<size_t>(s->bufferLength), 0.0f));
        s->writePointers.resize(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            s->writePointers[static_cast<size_t>(c)] = s->buffers[static_cast<size_t>(c)].data() + s->history;
        s->scratch.assign(static_cast<size_t>(channels), 0.0f);
        ResetRun(*s);
        return s;
    } catch (...) {
        return nullptr;
    }
}

int ResamplerConvolve(ResamplerState& s, float* const* out, int frames) noexcept
{
    if (frames < 0 || frames > std::max(s.blockSize, s.halfLength))
        return -1;
    const int n = s.halfLength;
    const int64_t end = frames + s.history;
    int produced = 0;
    while (s.accumulator / s.L < end) {
        const auto index = static_cast<int>(s.accumulator / s.L);
        const auto p = static_cast<int>(s.accumulator % s.L);
        const float* forward = s.tables[static_cast<size_t>(p)];
        const float* backward = s.reversed[static_cast<size_t>(s.L - p)];
        for (int c = 0; c < s.channels; ++c) {
            const float* x = s.buffers[static_cast<size_t>(c)].data();
            float y;
            int e;
            if (p == 0) {
                y = x[index - n] * s.zeroPhaseTap;
                e = index - 2 * n;
            } else {
                y = 0.0f;
                e = index - 2 * n + 1;
            }
            // The second half runs backwards from index; its reversed table lets it
            // read forwards from index - N + 1.
            y += Dot(x + e, forward, n) + Dot(x + index - n + 1, backward, n);
            out[c][produced] = y;
        }
        ++produced;
        s.accumulator += s.M;
    }
    for (auto& b : s.buffers)
        std::copy(b.begin() + frames, b.begin() + frames + s.history, b.begin());
    s.accumulator -= static_cast<int64_t>(frames) * s.L;
    return produced;
}

int ResamplerDrain(ResamplerState& s, float* const* out) noexcept
{
    for (auto& b : s.buffers)
        std::fill_n(b.data() + s.history, s.halfLength, 0.0f);
    const int produced = ResamplerConvolve(s, out, s.halfLength);
    ResetRun(s);
    return produced;
}

int ResamplerMaxOutFrames(const ResamplerState& s) noexcept
{
    const int64_t frames = std::max(s.blockSize, s.halfLength);
    return static_cast<int>((frames * s.outputRate + s.inputRate - 1) / s.inputRate) + 1;
}

float* const* ResamplerInputPlanes(ResamplerState& s) noexcept { return s.writePointers.data(); }
