#pragma once
// Solvers for symmetric Toeplitz systems: the Levinson-Durbin recursion for the
// normal equations of linear prediction, and the general Levinson recursion for an
// arbitrary right-hand side. Work space is sized once by prepare.

#include <cstdint>
#include <vector>

namespace builtin {

class CLevinsonSolver final {
public:
    static constexpr double kTolerance = 1e-16;

    void prepare(int32_t maxOrder);
    // Prediction coefficients a[0..order-1] (x[n] ~ sum a[k] x[n-1-k]) from the
    // autocorrelation r[0..order]; false when a prediction error drops below the
    // tolerance.
    [[nodiscard]] bool solve(const double* r, double* a, int32_t order) noexcept;
    // As solve, retrying with r[0] raised (r[0] * 1.01 + tolerance) until it succeeds.
    void solveWithRetry(double* r, double* a, int32_t order) noexcept;
    // Solves T x = y for the n x n matrix T[i][j] = r[|i - j|]; false when singular.
    [[nodiscard]] bool solveToeplitz(const double* r, const double* y, double* x, int32_t n) noexcept;

private:
    std::vector<double> m_work, m_forward, m_backward;
};

} // namespace builtin
