/*
 * Reduces 24-bit samples to 16 bits by adding a weighted sum of a channel's last twelve rounding
 * errors to each sample before rounding it. CMdRequantizer checks arguments and owns one kernel;
 * the kernel base walks the frames and chooses between plain rounding and shaping, and its
 * subclasses do the arithmetic. The error history carries over between Process calls, so a stream
 * can be split into blocks without changing the result.
 */
#include "devrix/requantizer/CMdRequantizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <vector>

namespace devrix {

namespace {

constexpr uint64_t kCoefficientBits[12] = {
    0xBFF782F194BC6E75, 0x3FF90E291BC2D575, 0xBFF9B91E82563067, 0x3FF50EA84ECC55BD,
    0xBFEBFA3DFCDF64B4, 0x3FE06A2580F1109F, 0xBFCDFEC9DE80B22F, 0x3FB542A938F3F385,
    0xBF98476E27B37B3D, 0x3F4B1ABCEE36801A, 0x3F56595A14B7CD1D, 0x3F186C95677654F5,
};

std::array<double, 12> MakeCoefficients()
{
    std::array<double, 12> c{};
    for (std::size_t k = 0; k < 12; ++k)
        c[k] = std::bit_cast<double>(kCoefficientBits[k]);
    return c;
}

constexpr int32_t kBypassThreshold = 256;

int32_t ReadSample24(const uint8_t* p) noexcept
{
    // The three bytes go to the top of the word so that the arithmetic shift back copies bit 23
    // into the upper byte: FF FF FF becomes 0xFFFFFF00, then -1.
    const uint32_t u = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return static_cast<int32_t>(u << 8) >> 8;
}

void WriteSample16(uint8_t* p, int64_t q) noexcept
{
    // Rounding alone can leave the 16-bit range: input 0x7FFFFF rounds to 32768, which would wrap
    // to -32768 without the clamp.
    const auto v = static_cast<int16_t>(std::clamp<int64_t>(q, -32768, 32767));
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

} // namespace

const std::array<double, 12> kRequantizerCoefficients = MakeCoefficients();

// Base of the four kinds: the bypass test and the per-channel bookkeeping.
class CMdRequantizerKernel {
public:
    explicit CMdRequantizerKernel(int32_t channels)
    {
        try {
            m_repeat.assign(static_cast<std::size_t>(channels), 0);
            m_last.assign(static_cast<std::size_t>(channels), 0);
            // Set only after both vectors exist; after a failed allocation the count stays 0 and
            // the channel loops do nothing.
            m_channels = channels;
        } catch (const std::bad_alloc&) {
            m_failed = true;
        }
        SetDefaultCoefficients();
    }
    virtual ~CMdRequantizerKernel() = default;

    virtual void ResetChannel(int32_t channel) = 0;
    int32_t ResetAll()
    {
        for (int32_t c = 0; c < m_channels; ++c)
            ResetChannel(c);
        return 1;
    }
    void Process(const uint8_t* input, uint8_t* output, int32_t frames)
    {
        for (int32_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < m_channels; ++c) {
                const int32_t s = ReadSample24(input);
                input += 3;
                const auto ch = static_cast<std::size_t>(c);
                // Counts equal low bytes in a row. m_last starts at 0, so on a new kernel a run of
                // low byte 0x00 counts 1 at its first sample and is bypassed from the 256th; a run
                // of 0x40 counts 0 first and is bypassed from the 257th.
                m_repeat[ch] = (s & 0xFF) == (m_last[ch] & 0xFF) ? m_repeat[ch] + 1 : 0;
                m_last[ch] = s;
                int64_t q;
                if (m_repeat[ch] >= kBypassThreshold) {
                    // Pinned at the threshold so that hours of silence cannot overflow the
                    // counter.
                    m_repeat[ch] = kBypassThreshold;
                    // Clearing the errors here means shaping resumes from an empty history when
                    // the low byte changes, not from errors that belong to much older samples.
                    ResetChannel(c);
                    q = Round(s);
                } else {
                    q = Shape(c, s);
                }
                WriteSample16(output, q);
                output += 2;
            }
        }
    }
    [[nodiscard]] bool failed() const noexcept { return m_failed; }

protected:
    void SetDefaultCoefficients() { m_coefficients = kRequantizerCoefficients; }
    // One sample through the shaping loop; returns the unclamped 16-bit value.
    virtual int64_t Shape(int32_t channel, int32_t s) = 0;
    // Rounding without feedback.
    virtual int64_t Round(int32_t s) { return static_cast<int64_t>((s + 128) & ~0xFF) / 256; }

    bool m_failed = false;
    int32_t m_channels = 0;
    std::array<double, 12> m_coefficients{};
    std::vector<int32_t> m_repeat;
    std::vector<int32_t> m_last;
};

namespace {

// Kind 1: the loop in double precision, the error in units of full scale.
class CFloatKernel final : public CMdRequantizerKernel {
public:
    explicit CFloatKernel(int32_t channels) : CMdRequantizerKernel(channels)
    {
        if (!m_failed) {
            try {
                m_history.assign(static_cast<std::size_t>(channels), {});
            } catch (const std::bad_alloc&) {
                m_failed = true;
            }
        }
    }
    void ResetChannel(int32_t channel) override { m_history[static_cast<std::size_t>(channel)] = {}; }

private:
    static double Scaled(int32_t s) noexcept
    {
        // Moves the sample to the top of 32 bits and multiplies by 2^-31, so full scale is 1.0:
        // 0x400000 gives 0.5.
        return static_cast<int32_t>(static_cast<uint32_t>(s) << 8) * 4.656612875245797e-10;
    }
    int64_t Round(int32_t s) override { return static_cast<int64_t>(std::floor(Scaled(s) * 32768.0 + 0.5)); }
    int64_t Shape(int32_t channel, int32_t s) override
    {
        auto& e = m_history[static_cast<std::size_t>(channel)];
        double f = 0.0;
        for (std::size_t k = 0; k < 12; ++k)
            f += m_coefficients[k] * e[k];
        const double v = Scaled(s) + f;
        const auto q = static_cast<int64_t>(std::floor(v * 32768.0 + 0.5));
        for (std::size_t k = 11; k > 0; --k)
            e[k] = e[k - 1];
        // The error is output minus shaped input, taken before WriteSample16 clamps, so clipping
        // never enters the history. From an empty history, s = 100 gives q = 0 and an error of
        // -100 input steps; the first coefficient, about -1.469, turns that into +147, so a second
        // 100 becomes 247 and rounds to 1.
        e[0] = static_cast<double>(q) / 32768.0 - v;
        return q;
    }
    std::vector<std::array<double, 12>> m_history;
};

// Kinds 2 to 4: integer coefficients (c * 2^CoefBits, truncated), integer errors in
// units of 2^-ErrorBits of an input step. The feedback sum is formed exactly in
// 128 bits; the new error is rounded to the error unit with ties upward and the
// dropped part is carried to the next sample, so no part of the error is lost.
template <class Coefficient, class Error, int CoefBits, int ErrorBits>
class CFixedKernel final : public CMdRequantizerKernel {
public:
    explicit CFixedKernel(int32_t channels) : CMdRequantizerKernel(channels)
    {
        // The base constructor has already filled m_coefficients. Their magnitudes are below 2, so
        // scaling by 2^28 fits 32 bits and scaling by 2^60 fits 64.
        for (std::size_t k = 0; k < 12; ++k)
            m_fixed[k] = static_cast<Coefficient>(std::trunc(m_coefficients[k] * std::ldexp(1.0, CoefBits)));
        if (!m_failed) {
            try {
                m_history.assign(static_cast<std::size_t>(channels), {});
                m_residue.assign(static_cast<std::size_t>(channels), 0);
            } catch (const std::bad_alloc&) {
                m_failed = true;
            }
        }
    }
    void ResetChannel(int32_t channel) override
    {
        m_history[static_cast<std::size_t>(channel)] = {};
        m_residue[static_cast<std::size_t>(channel)] = 0;
    }

private:
    static constexpr int kFine = CoefBits + ErrorBits; // bits below an input step in the sum
    int64_t Shape(int32_t channel, int32_t s) override
    {
        const auto ch = static_cast<std::size_t>(channel);
        auto& e = m_history[ch];
        __int128 sum = static_cast<__int128>(s) * (static_cast<__int128>(1) << kFine);
        for (std::size_t k = 0; k < 12; ++k)
            sum += static_cast<__int128>(m_fixed[k]) * static_cast<__int128>(e[k]);
        const auto v = static_cast<int64_t>(sum >> kFine); // floor: the integer part
        // Dropping the fraction of v cannot change q, because the rounding borders are whole input
        // steps. The fraction still counts in the error below, which subtracts the full sum.
        const int64_t q = (v + 128) & ~int64_t{0xFF};
        const __int128 error = static_cast<__int128>(q) * (static_cast<__int128>(1) << kFine) - sum + m_residue[ch];
        const __int128 half = static_cast<__int128>(1) << (CoefBits - 1);
        const __int128 rounded = (error + half) >> CoefBits;
        // What rounding left over, between minus half and just under half an error unit. With
        // CoefBits 28, an error of 1.5 * 2^28 rounds to 2 and leaves -0.5 * 2^28 for the next
        // sample.
        m_residue[ch] = error - rounded * (static_cast<__int128>(1) << CoefBits);
        for (std::size_t k = 11; k > 0; --k)
            e[k] = e[k - 1];
        // The error is at most about 128 input steps, so with 20 error bits it is near 2^27 at
        // most and fits the 32-bit type of kind 4.
        e[0] = static_cast<Error>(rounded);
        return q / 256;
    }
    std::array<Coefficient, 12> m_fixed{};
    std::vector<std::array<Error, 12>> m_history;
    std::vector<__int128> m_residue;
};

std::unique_ptr<CMdRequantizerKernel> MakeKernel(int32_t kind, int32_t channels)
{
    try {
        switch (kind) {
        case 1: return std::make_unique<CFloatKernel>(channels);
        case 2: return std::make_unique<CFixedKernel<int64_t, int64_t, 60, 36>>(channels);
        case 3: return std::make_unique<CFixedKernel<int32_t, int64_t, 28, 52>>(channels);
        case 4: return std::make_unique<CFixedKernel<int32_t, int32_t, 28, 20>>(channels);
        // Kind 0 passes SetFormat's range check and ends here, so choosing it drops the kernel and
        // leaves the requantizer invalid.
        default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

CMdRequantizer::CMdRequantizer(int32_t channels, int32_t kind) : m_channels(channels), m_kind(kind)
{
    // Needed because SetFormat returns before it touches m_invalid when the arguments are out of
    // range.
    m_invalid = SetFormat(channels, kind) == 0;
}

CMdRequantizer::~CMdRequantizer() = default;

int32_t CMdRequantizer::SetFormat(int32_t channels, int32_t kind)
{
    if (channels < 1 || channels > 48 || kind < 0 || kind > 4)
        return 0;
    if (m_kernel != nullptr && channels == m_channels && kind == m_kind) {
        m_kernel->ResetAll();
        return 1;
    }
    // The old kernel goes before the new one is made, so a failure below leaves the requantizer
    // invalid, not on its earlier format.
    m_kernel.reset();
    m_channels = channels;
    m_kind = kind;
    m_kernel = MakeKernel(kind, channels);
    const bool ok = m_kernel != nullptr && !m_kernel->failed();
    m_invalid = !ok;
    return ok ? 1 : 0;
}

int32_t CMdRequantizer::Reset()
{
    if (m_invalid || m_kernel == nullptr)
        return 0;
    return m_kernel->ResetAll();
}

HRESULT CMdRequantizer::Process(const uint8_t* input, uint8_t* output, int32_t frames)
{
    // Zero frames succeed and write nothing. The buffer sizes are the caller's duty: 100 stereo
    // frames read 600 bytes and write 400.
    if (m_invalid || m_kernel == nullptr || input == nullptr || output == nullptr || frames < 0)
        return E_FAIL;
    m_kernel->Process(input, output, frames);
    return S_OK;
}

int32_t CMdRequantizer::KindFromSetting(std::optional<uint32_t> stored) noexcept
{
    if (stored && *stored >= 1 && *stored <= 3)
        return static_cast<int32_t>(*stored);
    return 4;
}

} // namespace devrix
