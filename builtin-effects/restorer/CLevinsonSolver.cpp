/*
 * Both solvers grow the solution one order at a time, correcting the previous one by a multiple of
 * a reversed vector, which takes on the order of n squared steps. They share m_work, so prepare
 * must come first and one instance cannot serve two calls at once.
 */
#include "builtin-effects/restorer/CLevinsonSolver.h"

#include <cmath>

namespace builtin {

void CLevinsonSolver::prepare(int32_t maxOrder)
{
    const auto n = static_cast<std::size_t>(maxOrder + 1);
    m_work.assign(n, 0.0);
    m_forward.assign(n, 0.0);
    m_backward.assign(n, 0.0);
}

bool CLevinsonSolver::solve(const double* r, double* a, int32_t order) noexcept
{
    double e = r[0];
    // Written as a negated comparison so that NaN fails too.
    if (!(e >= kTolerance))
        return false;
    for (int32_t i = 0; i < order; ++i) {
        double acc = r[i + 1];
        for (int32_t j = 0; j < i; ++j)
            acc -= a[j] * r[i - j];
        const double k = acc / e;
        // The update reads a from both ends, so it is built in m_work before a is overwritten.
        for (int32_t j = 0; j < i; ++j)
            m_work[static_cast<std::size_t>(j)] = a[j] - k * a[i - 1 - j];
        for (int32_t j = 0; j < i; ++j)
            a[j] = m_work[static_cast<std::size_t>(j)];
        a[i] = k;
        // For r = {1, 0.5}, k is 0.5 and the error falls from 1 to 0.75. A k of magnitude 1 or
        // more leaves no positive error and ends in failure.
        e *= 1.0 - k * k;
        if (!(e >= kTolerance))
            return false;
    }
    return true;
}

void CLevinsonSolver::solveWithRetry(double* r, double* a, int32_t order) noexcept
{
    // Each retry raises r[0], which makes the system better conditioned; finite
    // input always ends the loop, and non-finite input gives a flat predictor.
    for (int attempt = 0; attempt < 4096; ++attempt) {
        if (solve(r, a, order))
            return;
        // This changes the caller's r, which stays raised after success.
        r[0] = r[0] * 1.01 + kTolerance;
    }
    for (int32_t j = 0; j < order; ++j)
        a[j] = 0.0;
}

bool CLevinsonSolver::solveToeplitz(const double* r, const double* y, double* x, int32_t n) noexcept
{
    if (n <= 0 || static_cast<std::size_t>(n) > m_forward.size() || !(std::abs(r[0]) > kTolerance))
        return false;
    double* f = m_forward.data();
    double* b = m_backward.data();
    f[0] = b[0] = 1.0 / r[0];
    x[0] = y[0] / r[0];
    for (int32_t m = 1; m < n; ++m) {
        double ef = 0.0, ex = 0.0;
        for (int32_t i = 0; i < m; ++i) {
            ef += r[m - i] * f[i];
            ex += r[m - i] * x[i];
        }
        // f solves the leading m x m system for the first unit vector and b for the last; ef is
        // what f, extended by a zero, leaves in the new row.
        const double denom = 1.0 - ef * ef; // symmetric: the backward error equals ef
        if (!(std::abs(denom) > kTolerance))
            return false;
        // New forward vector from [f; 0] and [0; b]; the backward one is its reverse.
        for (int32_t i = 0; i <= m; ++i) {
            const double fi = i < m ? f[i] : 0.0;
            const double bi = i > 0 ? b[i - 1] : 0.0;
            m_work[static_cast<std::size_t>(i)] = (fi - ef * bi) / denom;
        }
        for (int32_t i = 0; i <= m; ++i) {
            f[i] = m_work[static_cast<std::size_t>(i)];
            b[i] = m_work[static_cast<std::size_t>(m - i)];
        }
        // Adding a multiple of b alters only the last row, so the rows already solved stay solved.
        // With r = {2, 1} and y = {3, 3}, x goes from 1.5 to {1, 1}.
        const double scale = y[m] - ex;
        x[m] = 0.0;
        for (int32_t i = 0; i <= m; ++i)
            x[i] += scale * b[i];
    }
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            return false;
    return true;
}

} // namespace builtin
