/*
 * Finds clicks as bursts of linear prediction error and replaces them with the samples that an
 * autoregressive model of the surroundings predicts best. Each channel in use slides its history
 * by one frame, detects on a 12th-order model, then repairs on a 30th-order one, in place in the
 * history. The output lags the input by the longest click plus 30 samples, which gives a click at
 * the frame's end its right-hand context. initialise() comes first, and prepare() clears all
 * signal state.
 */
#include "builtin-effects/restorer/CDeclicker.h"

#include <algorithm>
#include <cmath>

namespace builtin {

namespace {
constexpr int32_t kDetectOrder = 12;
constexpr int32_t kModelOrder = 30;
constexpr int32_t kLead = 30; // the working start lies this far into the history

void Autocorrelation(const double* x, int32_t n, int32_t lags, double* r) noexcept
{
    for (int32_t l = 0; l <= lags; ++l) {
        double s = 0;
        for (int32_t i = 0; i + l < n; ++i)
            s += x[i] * x[i + l];
        r[l] = s;
    }
}
} // namespace

void CDeclicker::initialise(int32_t channels, double maxRate, int32_t maxFrame)
{
    m_channels = channels;
    m_channelsInUse = channels;
    m_state.clear();
    for (int32_t c = 0; c < channels; ++c)
        m_state.push_back(std::make_unique<CDeclickChannel>());
    // Preparing for the largest sizes first lets later calls with smaller ones reuse the vectors'
    // storage.
    prepare(maxRate, maxFrame);
}

void CDeclicker::prepare(double rate, int32_t frameLength)
{
    m_rate = rate;
    m_frameLength = frameLength;
    const auto n = static_cast<std::size_t>(frameLength);
    const auto w = static_cast<std::size_t>(maxClick());
    for (auto& ch : m_state) {
        // Layout: 30 samples of lead, n to be put out, then w + 30 of look-ahead. A click that
        // starts at n - 1 and is w long still finds 30 known samples on either side, and no more.
        ch->history.assign(n + w + 60, 0.0);
        ch->detection.assign(n + w, 0.0);
        ch->output.assign(n, 0.0);
        ch->acf.assign(kModelOrder + 1, 0.0);
        ch->model.assign(kModelOrder, 0.0);
        ch->rho.assign(w + 1, 0.0);
        ch->rhs.assign(w, 0.0);
        ch->solution.assign(w, 0.0);
        ch->regions.reserve(n + w);
        ch->solver.prepare(static_cast<int32_t>(w) + kModelOrder);
    }
    reset();
}

void CDeclicker::reset()
{
    for (auto& ch : m_state) {
        std::fill(ch->history.begin(), ch->history.end(), 0.0);
        std::fill(ch->output.begin(), ch->output.end(), 0.0);
        std::fill(ch->acf.begin(), ch->acf.end(), 0.0);
        std::fill(ch->model.begin(), ch->model.end(), 0.0);
        ch->regions.clear();
        ch->repaired = 0;
        ch->measure = 0;
    }
    m_repaired = 0;
    m_activity = 0;
}

void CDeclicker::setThreshold(double value)
{
    m_thresholdDisplay = 100.0 * value;
    // The factor falls from 50 at value 0 through 14.75 at 0.5 to 3 at 1, so a higher value
    // detects more.
    m_factor = 3.0 + 47.0 * (1.0 - value) * (1.0 - value);
}

const double* CDeclicker::output(int channel) const
{
    return m_state[static_cast<std::size_t>(channel)]->output.data();
}

void CDeclicker::process(const double* const* frames)
{
    const int32_t used = std::min(m_channelsInUse, static_cast<int32_t>(m_state.size()));
    double total = 0;
    m_repaired = 0;
    for (int32_t c = 0; c < used; ++c) {
        CDeclickChannel& ch = *m_state[static_cast<std::size_t>(c)];
        processChannel(ch, frames[c]);
        total += ch.measure;
        m_repaired += ch.repaired;
    }
    m_activity = used > 0 ? total / used : 0.0;
}

void CDeclicker::processChannel(CDeclickChannel& ch, const double* frame)
{
    const int32_t n = m_frameLength;
    const int32_t w = maxClick();
    auto& h = ch.history;
    // The w + 60 samples kept include earlier repairs, so a click mended across the frame boundary
    // is not detected again from its damaged samples.
    std::copy(h.begin() + n, h.end(), h.begin());
    std::copy(frame, frame + n, h.end() - n);
    ch.repaired = 0;
    double* x = h.data() + kLead;
    const auto finish = [&] {
        std::copy(x, x + n, ch.output.begin());
        const double fraction = std::min(double(ch.repaired) / n, 0.1);
        // Rises from 0 with no repairs to 100 at a tenth of the frame or more; 5 % gives 10000 *
        // (0.01 - 0.0025) = 75.
        ch.measure = 10000.0 * (0.01 - (0.1 - fraction) * (0.1 - fraction));
    };
    // Leaves the signal unrepaired but still goes through the history, so the delay stays the
    // same.
    if (m_pre == 1) {
        finish();
        return;
    }

    // Detection: squared plus absolute prediction error, widened by a 3-sample maximum.
    double* acf = ch.acf.data();
    double* a = ch.model.data();
    Autocorrelation(x, n, kDetectOrder, acf);
    ch.solver.solveWithRetry(acf, a, kDetectOrder);
    const int32_t span = n + w;
    double* d = ch.detection.data();
    for (int32_t i = 0; i < span; ++i) {
        double e = x[i];
        for (int32_t k = 0; k < kDetectOrder; ++k)
            e -= a[k] * x[i - 1 - k];
        d[i] = e * e + std::abs(e);
    }
    // Works in place because it reads only values ahead that are not yet overwritten. A lone peak
    // at 100 marks 98 to 100.
    for (int32_t i = 0; i + 2 < span; ++i)
        d[i] = std::max({d[i], d[i + 1], d[i + 2]});
    double mean = 0;
    for (int32_t i = 0; i < span; ++i)
        mean += d[i];
    const double m = 3.0 * mean / span;
    double below = 0;
    int32_t count = 0;
    for (int32_t i = 0; i < span; ++i)
        if (d[i] < m) {
            below += d[i];
            ++count;
        }
    // Averaging only what lies under three times the mean keeps the clicks from raising their own
    // threshold. The + 1 avoids a division by zero in silence, where nothing is below m and the
    // level becomes 0.
    const double level = m_factor * below / (count + 1);

    ch.regions.clear();
    int32_t longest = 0;
    for (int32_t i = 0; i < span;) {
        // Written as a negation so that a NaN is passed over too.
        if (!(d[i] > level)) {
            ++i;
            continue;
        }
        int32_t j = i;
        while (j + 1 < span && d[j + 1] > level)
            ++j;
        // A run starting at n or later is left for the next frame, when it is seen whole; one
        // longer than w is recorded but not repaired.
        const Region r{i, j, j - i + 1, j - i + 1 <= w && i < n};
        ch.regions.push_back(r);
        if (r.valid)
            longest = std::max(longest, r.length);
        i = j + 1;
    }
    if (longest > 0) {
        Autocorrelation(x, n, kModelOrder, acf);
        ch.solver.solveWithRetry(acf, a, kModelOrder);
        // Autocorrelation of the prediction-error filter 1, -a1 .. -a30.
        const int32_t lags = std::min(std::max(longest, kModelOrder), w);
        // The filter's leading 1 supplies the first term, and the minus signs cancel in the rest.
        // With a single coefficient of 0.9, rho would be 1.81 at lag 0 and -0.9 at lag 1.
        for (int32_t lag = 0; lag <= lags; ++lag) {
            double s = lag == 0 ? 1.0 : (lag <= kModelOrder ? -a[lag - 1] : 0.0);
            for (int32_t k = 1; k + lag <= kModelOrder; ++k)
                s += a[k - 1] * a[k + lag - 1];
            ch.rho[static_cast<std::size_t>(lag)] = s;
        }
        // Left to right and in place, so a region close behind another takes the repaired samples
        // as its known ones.
        for (const Region& r : ch.regions)
            if (r.valid)
                restore(ch, x, r);
    }
    finish();
}

void CDeclicker::restore(CDeclickChannel& ch, double* x, const Region& r)
{
    const int32_t len = r.length;
    const int32_t s = r.start;
    const double* rho = ch.rho.data(); // computed up to lag max(longest, 30); zero beyond 30
    // Normal equations: sum over unknowns j of rho(i - j) x_j = -sum over known k of rho(i - k) x_k.
    for (int32_t i = 0; i < len; ++i) {
        double acc = 0;
        // For a region of 3 at 100, row 0 sums k = 70 to 130 without 100 to 102, which are the
        // unknowns.
        for (int32_t k = s + i - kModelOrder; k <= s + i + kModelOrder; ++k) {
            if (k >= s && k < s + len)
                continue;
            acc += rho[std::abs(s + i - k)] * x[k];
        }
        ch.rhs[static_cast<std::size_t>(i)] = -acc;
    }
    if (!ch.solver.solveToeplitz(rho, ch.rhs.data(), ch.solution.data(), len))
        return; // left as it is
    for (int32_t i = 0; i < len; ++i)
        x[s + i] = ch.solution[static_cast<std::size_t>(i)];
    // Reached only when the solver succeeds, so a region left alone does not count towards the
    // activity.
    ch.repaired += len;
}

} // namespace builtin
