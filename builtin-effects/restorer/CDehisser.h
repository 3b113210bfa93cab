#pragma once
// Dehisser: lowers broadband hiss by a spectral gain in the short-time Fourier
// domain, the gain falling where a bin's smoothed power nears the power threshold
// (never by more than 24 dB). Delays by N.

#include "builtin-effects/restorer/COverlapFramer.h"
#include "builtin-effects/restorer/CRestorerModule.h"

#include <memory>
#include <vector>

namespace builtin {

class CDehisser final : public CRestorerModule {
public:
    void initialise(int32_t channels, double maxRate, int32_t maxFrame) override;
    void prepare(double rate, int32_t frameLength) override;
    void reset() override;
    void process(const double* const* frames) override;
    [[nodiscard]] const double* output(int channel) const override;
    [[nodiscard]] int32_t delay() const override { return m_frameLength; }
    // Level -80 + 80 value dB; power threshold 10^(level/10).
    void setThreshold(double value) override;
    [[nodiscard]] double powerThreshold() const noexcept { return m_powerThreshold; }

private:
    struct CDehissChannel {
        COverlapFramer framer;
        std::vector<double> smoothed, output;
        double measure = 0;
    };
    std::vector<std::unique_ptr<CDehissChannel>> m_state;
    double m_powerThreshold = 1e-8;
};

} // namespace builtin
