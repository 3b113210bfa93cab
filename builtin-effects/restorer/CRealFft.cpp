#include "builtin-effects/restorer/CRealFft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

namespace builtin {

namespace {
// FFTW's planner is not thread-safe; plans of separate instances are made one at a time.
std::mutex& PlannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

CRealFft::~CRealFft()
{
    release();
}

void CRealFft::release() noexcept
{
    std::lock_guard guard(PlannerLock());
    if (m_forward != nullptr)
        fftw_destroy_plan(static_cast<fftw_plan>(m_forward));
    if (m_inverse != nullptr)
        fftw_destroy_plan(static_cast<fftw_plan>(m_inverse));
    fftw_free(m_time);
    fftw_free(m_spectrum);
    fftw_free(m_scratch);
    m_forward = m_inverse = nullptr;
    m_time = m_spectrum = m_scratch = nullptr;
    m_length = 0;
}

bool CRealFft::prepare(int32_t m)
{
    if (m == m_length && m_forward != nullptr)
        return true;
    release();
    std::lock_guard guard(PlannerLock());
    const auto packed = static_cast<std::size_t>(m + 2);
    m_time = fftw_alloc_real(static_cast<std::size_t>(m));
    m_spectrum = fftw_alloc_real(packed);
    m_scratch = fftw_alloc_real(packed);
    if (m_time == nullptr || m_spectrum == nullptr || m_scratch == nullptr)
        return false;
    std::memset(m_time, 0, sizeof(double) * static_cast<std::size_t>(m));
    std::memset(m_spectrum, 0, sizeof(double) * packed);
    // The packed spectrum has exactly the memory layout of FFTW's half-complex array.
    m_forward = fftw_plan_dft_r2c_1d(m, m_time, reinterpret_cast<fftw_complex*>(m_spectrum), FFTW_ESTIMATE);
    m_inverse = fftw_plan_dft_c2r_1d(m, reinterpret_cast<fftw_complex*>(m_scratch), m_time, FFTW_ESTIMATE);
    if (m_forward == nullptr || m_inverse == nullptr)
        return false;
    m_length = m;
    return true;
}

void CRealFft::forward() noexcept
{
    fftw_execute(static_cast<fftw_plan>(m_forward));
}

void CRealFft::inverse() noexcept
{
    // The complex-to-real transform overwrites its input, so it works on a copy.
    std::memcpy(m_scratch, m_spectrum, sizeof(double) * static_cast<std::size_t>(m_length + 2));
    fftw_execute(static_cast<fftw_plan>(m_inverse));
    const double scale = 1.0 / m_length;
    for (int32_t i = 0; i < m_length; ++i)
        m_time[i] *= scale;
}

} // namespace builtin
