#pragma once
// Declicker: finds impulsive clicks as runs where the error of a 12th-order linear
// predictor stands far above its usual level, and replaces each run of at most W
// samples by least-squares autoregressive interpolation from a 30th-order model.
// Delays by W + 30 (W: 100 up to 48 kHz, 200 up to 96 kHz, 400 above).

#include "builtin-effects/restorer/CLevinsonSolver.h"
#include "builtin-effects/restorer/CRestorerModule.h"

#include <memory>
#include <vector>

namespace builtin {

class CDeclicker final : public CRestorerModule {
public:
    void initialise(int32_t channels, double maxRate, int32_t maxFrame) override;
    void prepare(double rate, int32_t frameLength) override;
    void reset() override;
    void process(const double* const* frames) override;
    [[nodiscard]] const double* output(int channel) const override;
    [[nodiscard]] int32_t delay() const override { return maxClick() + 30; }
    // Detection factor T = 3 + 47 (1 - value)^2.
    void setThreshold(double value) override;
    [[nodiscard]] double detectionFactor() const noexcept { return m_factor; }
    [[nodiscard]] int32_t maxClick() const noexcept { return m_rate <= 48000 ? 100 : m_rate <= 96000 ? 200 : 400; }
    // Samples repaired in the last frame, summed over the channels.
    [[nodiscard]] int32_t repaired() const noexcept { return m_repaired; }

private:
    struct Region {
        int32_t start, end, length;
        bool valid;
    };
    struct CDeclickChannel {
        std::vector<double> history, detection, output, acf, model, rho, rhs, solution;
        std::vector<Region> regions;
        CLevinsonSolver solver;
        int32_t repaired = 0;
        double measure = 0;
    };
    void processChannel(CDeclickChannel& ch, const double* frame);
    void restore(CDeclickChannel& ch, double* x, const Region& r);

    std::vector<std::unique_ptr<CDeclickChannel>> m_state;
    double m_factor = 14.75;
    int32_t m_repaired = 0;
};

} // namespace builtin
