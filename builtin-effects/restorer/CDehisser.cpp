/*
 * Each frame goes through its channel's framer into a spectrum, where every bin is scaled by a
 * gain drawn from a running estimate of its power, and comes back as samples in the channel's own
 * output buffer. initialise must come first, since it makes the channel states; prepare sizes them
 * and ends in reset, so a new rate or frame length starts from silence.
 */
#include "builtin-effects/restorer/CDehisser.h"

#include <algorithm>
#include <cmath>

namespace builtin {

namespace {
const double kFloorGain = std::pow(10.0, -24.0 / 20.0);
}

void CDehisser::initialise(int32_t channels, double maxRate, int32_t maxFrame)
{
    m_channels = channels;
    m_channelsInUse = channels;
    m_state.clear();
    for (int32_t c = 0; c < channels; ++c)
        m_state.push_back(std::make_unique<CDehissChannel>());
    prepare(maxRate, maxFrame);
}

void CDehisser::prepare(double rate, int32_t frameLength)
{
    m_rate = rate;
    m_frameLength = frameLength;
    for (auto& ch : m_state) {
        ch->framer.prepare(frameLength);
        ch->smoothed.assign(static_cast<std::size_t>(frameLength + 1), 0.0);
        ch->output.assign(static_cast<std::size_t>(frameLength), 0.0);
    }
    reset();
}

void CDehisser::reset()
{
    for (auto& ch : m_state) {
        ch->framer.reset();
        std::fill(ch->smoothed.begin(), ch->smoothed.end(), 0.0);
        std::fill(ch->output.begin(), ch->output.end(), 0.0);
        ch->measure = 0;
    }
    m_activity = 0;
}

void CDehisser::setThreshold(double value)
{
    m_thresholdDisplay = 100.0 * value;
    // value 0 gives 1e-8, 0.5 gives 1e-4 and 1 gives 1.
    m_powerThreshold = std::pow(10.0, (-80.0 + 80.0 * value) / 10.0);
}

const double* CDehisser::output(int channel) const
{
    return m_state[static_cast<std::size_t>(channel)]->output.data();
}

void CDehisser::process(const double* const* frames)
{
    const int32_t n = m_frameLength;
    const double twoN = 2.0 * n;
    double total = 0;
    const int32_t used = std::min(m_channelsInUse, static_cast<int32_t>(m_state.size()));
    for (int32_t c = 0; c < used; ++c) {
        CDehissChannel& ch = *m_state[static_cast<std::size_t>(c)];
        ch.framer.analyse(frames[c]);
        double* X = ch.framer.spectrum();
        double energy = 0;
        // Otherwise the spectrum is left alone, yet the framer still runs, so the delay stays the
        // same.
        if (m_pre == 0) {
            for (int32_t k = 0; k <= n; ++k) {
                const double P = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
                double& S = ch.smoothed[static_cast<std::size_t>(k)];
                // Rises are followed faster than falls, and changes within a factor of two are
                // ignored, which steadies the gain: from S = 1, P = 4 gives 3.1, P = 0.2 gives
                // 0.76 and P = 1.5 leaves 1.
                if (P > 2.0 * S)
                    S = 0.7 * P + 0.3 * S;
                else if (P < 0.5 * S)
                    S = 0.3 * P + 0.7 * S;
                // S at twice the scaled threshold gives 0.5; at or below the threshold the floor
                // applies. The tiny addend prevents a division by zero in silence.
                const double g = std::max(1.0 - twoN * m_powerThreshold / (S + 1e-14), kFloorGain);
                X[2 * k] *= g;
                X[2 * k + 1] *= g;
                energy += P * (1.0 - g * g);
            }
            energy /= twoN * twoN;
        }
        ch.framer.synthesise(ch.output.data());
        ch.measure = 10.0 * std::log10(energy + 1e-10) + 100.0;
        total += ch.measure;
    }
    // The module's activity is the mean of its channels' measures.
    m_activity = used > 0 ? std::clamp(total / used, 0.0, 100.0) : 0.0;
}

} // namespace builtin
