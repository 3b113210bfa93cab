#pragma once
// Dehummer: splits off the band below 325 Hz and runs it through a comb filter
// tuned to the mains frequency (50 or 60 Hz), notching its harmonics; the high band
// passes untouched. Delays by N. The delay lines are sized in prepare for the
// prepared rate, so no rate can overrun them.

#include "builtin-effects/restorer/CDoubleRing.h"
#include "builtin-effects/restorer/CBandSplitter.h"
#include "builtin-effects/restorer/CRestorerModule.h"

#include <memory>
#include <vector>

namespace builtin {

class CDehummer final : public CRestorerModule {
public:
    void initialise(int32_t channels, double maxRate, int32_t maxFrame) override;
    void prepare(double rate, int32_t frameLength) override;
    void reset() override;
    void process(const double* const* frames) override;
    [[nodiscard]] const double* output(int channel) const override;
    [[nodiscard]] int32_t delay() const override { return m_frameLength; }
    void setThreshold(double value) override;
    // 60 Hz when value >= 0.5, else 50 Hz; the delay lines follow.
    void setMains(double value);
    [[nodiscard]] int32_t period() const noexcept;
    [[nodiscard]] int32_t rampLength() const noexcept;

private:
    struct CDehumChannel {
        CBandSplitter splitter;
        CDoubleRing lowLine, combLine;
        std::vector<double> delayed, comb, output;
        double gain = 0, measure = 0;
    };
    void sizeLines();
    std::vector<std::unique_ptr<CDehumChannel>> m_state;
    double m_mains = 50.0;
    double m_threshold = 1.0;
};

} // namespace builtin
