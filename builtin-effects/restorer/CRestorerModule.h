#pragma once
// Common shape of the restorer's modules: each works per channel on frames of N
// doubles and leaves its result in per-channel output buffers. prepare allocates;
// process allocates nothing.

#include <cstdint>

namespace builtin {

class CRestorerModule {
public:
    virtual ~CRestorerModule() = default;

    // Sizes the channel states; the effect passes 2 channels.
    virtual void initialise(int32_t channels, double maxRate, int32_t maxFrame) = 0;
    // Re-prepares every channel for the rate and frame length, then resets.
    virtual void prepare(double rate, int32_t frameLength) = 0;
    virtual void reset() = 0;
    // One frame per channel (channels in use of them).
    virtual void process(const double* const* frames) = 0;
    [[nodiscard]] virtual const double* output(int channel) const = 0;
    // Samples by which the module delays its input at the prepared rate.
    [[nodiscard]] virtual int32_t delay() const = 0;

    void setChannelsInUse(int32_t n) noexcept { m_channelsInUse = n; }
    // The module works (flag 0) only when the factor is below 0.5.
    void setPre(double factor) noexcept { m_pre = factor >= 0.5 ? 1 : 0; onSettingsChanged(); }
    virtual void setThreshold(double value) = 0;
    void setBypass(bool bypass) noexcept { m_bypass = bypass; }
    [[nodiscard]] bool bypassed() const noexcept { return m_bypass; }
    // Activity 0..100 of the last frame.
    [[nodiscard]] double activity() const noexcept { return m_bypass ? 0.0 : m_activity; }

protected:
    virtual void onSettingsChanged() {}
    int32_t m_channels = 0;
    int32_t m_channelsInUse = 0;
    double m_rate = 44100;
    int32_t m_frameLength = 1024;
    bool m_bypass = false;
    int32_t m_pre = 1;
    double m_thresholdDisplay = 0;
    double m_activity = 0;
};

} // namespace builtin
