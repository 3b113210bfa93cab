/*
 * The low band of each frame runs through a feedback comb one mains period long, then is
 * crossfaded with its unfiltered self and added to the high band. Two delay lines per channel
 * carry the past across frames: one holds the low band going in, the other the comb's own output.
 * Their size depends on rate, frame length and mains frequency, so prepare and setMains both go
 * through sizeLines.
 */
#include "builtin-effects/restorer/CDehummer.h"

#include <algorithm>
#include <cmath>

namespace builtin {

namespace {
constexpr double kCombFeedback = 0.65;
} // namespace

void CDehummer::initialise(int32_t channels, double maxRate, int32_t maxFrame)
{
    m_channels = channels;
    m_channelsInUse = channels;
    m_state.clear();
    for (int32_t c = 0; c < channels; ++c)
        m_state.push_back(std::make_unique<CDehumChannel>());
    prepare(maxRate, maxFrame);
}

int32_t CDehummer::period() const noexcept
{
    // 48000 Hz with 50 Hz mains gives 960 samples, 44100 Hz with 60 Hz gives 735.
    return std::max(1, static_cast<int32_t>(std::floor(m_rate / m_mains)));
}

int32_t CDehummer::rampLength() const noexcept
{
    return static_cast<int32_t>(std::floor(0.002 * m_rate + 0.5));
}

void CDehummer::sizeLines()
{
    // process pushes a whole frame before it reads n + P values back, so the line must hold at
    // least that many. At 48 kHz, 50 Hz and n = 1024 this is 1985 for a need of 1984.
    const int32_t capacity = m_frameLength + static_cast<int32_t>(std::lround(m_rate / m_mains)) + 1;
    for (auto& ch : m_state) {
        ch->lowLine.resize(capacity);
        ch->combLine.resize(capacity);
    }
}

void CDehummer::prepare(double rate, int32_t frameLength)
{
    m_rate = rate;
    m_frameLength = frameLength;
    const auto n = static_cast<std::size_t>(frameLength);
    for (auto& ch : m_state) {
        ch->splitter.prepare(rate, frameLength);
        for (auto* v : {&ch->comb, &ch->output})
            v->assign(n, 0.0);
        ch->delayed.assign(n + 2, 0.0);
    }
    sizeLines();
    reset();
}

void CDehummer::reset()
{
    for (auto& ch : m_state) {
        ch->splitter.reset();
        ch->lowLine.reset();
        ch->combLine.reset();
        for (auto* v : {&ch->comb, &ch->output, &ch->delayed})
            std::fill(v->begin(), v->end(), 0.0);
        ch->gain = 0;
        ch->measure = 0;
    }
    m_activity = 0;
}

void CDehummer::setThreshold(double value)
{
    m_thresholdDisplay = 100.0 * value;
    m_threshold = value;
}

void CDehummer::setMains(double value)
{
    const double mains = value >= 0.5 ? 60.0 : 50.0;
    // An unchanged setting must not reach sizeLines, which would wipe the running history.
    if (mains == m_mains)
        return;
    m_mains = mains;
    sizeLines(); // also clears them: the old period's history is meaningless
}

const double* CDehummer::output(int channel) const
{
    return m_state[static_cast<std::size_t>(channel)]->output.data();
}

void CDehummer::process(const double* const* frames)
{
    const int32_t n = m_frameLength;
    const int32_t P = period();
    // Sub-blocks of N/8, never longer than the period, so each reads only comb
    // output that is already in the line.
    const int32_t sub = std::max(1, std::min(n / 8, P));
    const double t = 0.65 + 0.35 * m_threshold;
    // k holds the gain midway between harmonics at 1 for any t. Threshold 1 gives t = 1 and k =
    // 0.825, with a full null on the harmonics; threshold 0 gives t = 0.65 and k = 1, where
    // feedback and feedforward cancel and the band passes unchanged.
    const double k = 1.65 / (1.0 + t);
    const double target = m_pre == 0 ? 1.0 : 0.0;
    const int32_t ramp = std::min(rampLength(), n);
    const int32_t used = std::min(m_channelsInUse, static_cast<int32_t>(m_state.size()));
    double total = 0;
    for (int32_t c = 0; c < used; ++c) {
        CDehumChannel& ch = *m_state[static_cast<std::size_t>(c)];
        ch.splitter.split(frames[c]);
        const double* low = ch.splitter.low();
        const double* high = ch.splitter.high();

        ch.lowLine.push(low, n);
        // The frame is already in the line, so n + P back is the sample one period before the
        // frame's first.
        ch.lowLine.read(n + P, ch.delayed.data(), n);
        for (int32_t start = 0; start < n; start += sub) {
            const int32_t len = std::min(sub, n - start);
            double* y = ch.comb.data() + start;
            ch.combLine.read(P, y, len); // Y[n - P]
            for (int32_t i = 0; i < len; ++i) {
                const auto j = static_cast<std::size_t>(start + i);
                y[i] = kCombFeedback * y[i] + k * (low[j] - t * ch.delayed[j]);
            }
            ch.combLine.push(y, len);
        }

        double energy = 0;
        const double from = ch.gain;
        for (int32_t i = 0; i < n; ++i) {
            const auto j = static_cast<std::size_t>(i);
            // The gain moves linearly from where the last frame left it, so a switch of m_pre
            // makes no step; after a reset the comb fades in from 0. A ramp of 0 goes straight to
            // the target without dividing.
            const double g = i < ramp ? from + (target - from) * double(i + 1) / ramp : target;
            ch.output[j] = g * ch.comb[j] + high[j] + (1.0 - g) * low[j];
            const double d = low[j] - ch.comb[j];
            energy += d * d;
        }
        ch.gain = target;
        const double tv = target * m_threshold;
        // The 1e-10 keeps the logarithm finite and maps to 0 after the offset, which is also the
        // reading when target or threshold is 0.
        ch.measure = std::clamp(10.0 * std::log10(10.0 * tv * tv * energy / n + 1e-10) + 100.0, 0.0, 100.0);
        total += ch.measure;
    }
    m_activity = used > 0 ? total / used : 0.0;
}

} // namespace builtin
