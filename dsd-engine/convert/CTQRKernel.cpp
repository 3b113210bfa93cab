// Direct 44.1 kHz conversion kernel (see CTQRKernel.h).
#include "dsd-engine/convert/CTQRKernel.h"

#include "dsd-engine/convert/DirectFilterTaps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace {
// Three blocks, because the windows of one block's 512 samples start 6144 bytes before that block
// and end 2040 bytes into it, so the two blocks before it must still be held.
constexpr int kRing = 3 * CTQRKernel::kTables;  // 12288
constexpr int kMirror = 2 * CTQRKernel::kTables;
constexpr int32_t kIdleByte = 0x96;

std::atomic<int> g_failAllocations{0};

// Spends one armed refusal per failed request. If another thread changes the counter first, the
// exchange reloads n and the loop tests it again, so the counter never drops below 0.
bool AllocationAllowed() noexcept
{
    int n = g_failAllocations.load();
    while (n > 0)
        if (g_failAllocations.compare_exchange_weak(n, n - 1))
            return false;
    return true;
}
}  // namespace

const double CTQRKernel::kShaping[12] = {
    -1.469468670845257, 1.565957172815016, -1.607695111396447, 1.316078479581264,
    -0.8742971362036287, 0.5129573362724108, -0.2343380295218522, 0.08304841652348045,
    -0.02370998494449882, 0.0008271620285320608, 0.001364076585443303, 9.317075625000003e-05};

void CTQRKernel::FailNextAllocations(int n) noexcept { g_failAllocations.store(n); }

std::shared_ptr<const CTQRKernel::Table[]> CTQRKernel::TablesFor(int32_t bits)
{
    if (bits != 16 && bits != 24)
        return nullptr;
    static std::mutex lock;
    static std::weak_ptr<const Table[]> cache[2];
    // Held through the whole build, so a second caller for the same depth waits and then finds the
    // finished set. The cache holds weak references only, so lock() gives null once the last owner
    // has gone and the set is built anew.
    std::scoped_lock guard(lock);
    auto& slot = cache[bits == 24];
    if (auto held = slot.lock())
        return held;
    if (!AllocationAllowed())
        return nullptr;
    std::shared_ptr<Table[]> tables;
    try {
        tables = std::shared_ptr<Table[]>(new Table[kTables]);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const double scale = std::ldexp(1.0, 69 - bits);  // D = 2^(64 - bits) * 32
    for (int t = 0; t < kTables; ++t) {
        double tap[8];
        for (int b = 0; b < 8; ++b)
            tap[b] = static_cast<double>(DirectFilterTap(8 * t + b));
        // An entry adds the eight taps whose bits are set in v and subtracts the others: 0xFF
        // gives their plain sum, 0x00 its negative. Process then needs one lookup per byte instead
        // of eight multiplications.
        for (int v = 0; v < 256; ++v) {
            double e = 0.0;
            for (int b = 7; b >= 0; --b)
                e = ((v >> b) & 1) ? e + tap[b] / scale : e - tap[b] / scale;
            tables[t][v] = e;
        }
    }
    slot = tables;
    return tables;
}

CTQRKernel::~CTQRKernel() = default;

bool CTQRKernel::Init(int32_t channels, int32_t bits, int32_t mode)
{
    std::memcpy(m_c, kShaping, sizeof m_c);
    std::memset(m_errL, 0, sizeof m_errL);
    std::memset(m_errR, 0, sizeof m_errR);
    m_silenceLevel[0] = m_silenceLevel[1] = 0;
    m_silenceRun[0] = m_silenceRun[1] = 0;
    if (channels != 2 || (bits != 16 && bits != 24) || mode != 0)
        return false;
    m_lowerClip = static_cast<int32_t>(-std::ldexp(1.0, bits - 1));
    m_upperClip = ~m_lowerClip;
    if (!m_tablesBuilt || m_bits != bits) {
        // Cleared first, so that a failure below leaves Process returning -1. Histories already
        // allocated are kept, since their size does not depend on the depth.
        m_tablesBuilt = false;
        m_tables = TablesFor(bits);
        if (!m_tables)
            return false;
        for (auto& h : m_history) {
            if (!h) {
                if (!AllocationAllowed())
                    return false;
                h.reset(new (std::nothrow) int32_t[kRing + kMirror]);
                if (!h)
                    return false;
            }
        }
        m_tablesBuilt = true;
    }
    m_channels = channels;
    m_bits = bits;
    m_mode = mode;
    // The first windows reach back into blocks not yet written. Zero bytes there would count as
    // eight clear bits each, a steady negative level instead of idle.
    for (auto& h : m_history)
        for (int i = 0; i < kRing + kMirror; ++i)
            h[i] = kIdleByte;
    m_writePos = 0;
    return true;
}

void CTQRKernel::Requantise(const double* acc, int ch, int32_t* out) noexcept
{
    double* err = ch == 0 ? m_errL : m_errR;
    int32_t& run = m_silenceRun[ch];
    for (int m = 0; m < kBlock; ++m) {
        const double a = acc[m];
        const auto r = static_cast<int32_t>(std::floor(a + 0.5));
        // Counts consecutive samples whose plain rounding gives the silence level, which Init sets
        // to 0. From the 256th on, the error history is cleared, so shaping restarts from nothing
        // at the next other sample. The cap keeps the counter from overflowing.
        run = (r == m_silenceLevel[ch]) ? run + 1 : 0;
        if (run >= 256) {
            run = 256;
            out[m] = std::clamp(r, m_lowerClip, m_upperClip);
            std::memset(err, 0, sizeof(double) * 12);
            continue;
        }
        double v = m_c[1] * err[1];
        for (int k = 2; k < 12; ++k)
            v += m_c[k] * err[k];
        v = v + a + m_c[0] * err[0];
        const auto y = static_cast<int32_t>(std::floor(v + 0.5));
        std::memmove(err + 1, err, sizeof(double) * 11);
        // Taken before clipping, so the error stays within 0.5 and an overload does not build up
        // in the history. With v = 10.3, y is 10 and the error -0.3, which adds about 0.44 to the
        // next sample through m_c[0].
        err[0] = static_cast<double>(y) - v;
        out[m] = std::clamp(y, m_lowerClip, m_upperClip);
    }
}

int32_t CTQRKernel::Process(const int64_t* const in[2], unsigned char* const out[2], int32_t count) noexcept
{
    if (!m_tablesBuilt || !m_tables)
        return -1;
    count = std::clamp(count, 0, kBlock);
    const int p = m_writePos;
    for (int ch = 0; ch < 2; ++ch) {
        int32_t* h = m_history[ch].get();
        int pos = p;
        for (int e = 0; e < count; ++e) {
            auto bits = static_cast<uint64_t>(in[ch][e]);
            for (int k = 0; k < 8; ++k, bits >>= 8)
                h[pos++] = static_cast<int32_t>(bits & 0xFF);
        }
        for (; pos < p + kTables; ++pos)
            h[pos] = kIdleByte;
        // The block written at 8192 needs no copy, since the furthest window ends at entry 18423.
        if (p < kMirror)
            std::memcpy(h + kRing + p, h + p, sizeof(int32_t) * kTables);
    }
    const Table* tables = m_tables.get();
    // Equals p - 6144 round the ring: p = 0, 4096 and 8192 give 6144, 10240 and 2048. The middle
    // of sample m's window is byte 8 * m of the previous block, so the output runs one block
    // behind the input.
    const int base = (p + 6144) % kRing;
    // Eight tables at a time (16 KB, which stay in cache) for both channels over the
    // whole block: the 8 MB table set streams in once per block, not once per channel,
    // and each sample's sum is touched once per eight terms. Each sample still sums its
    // terms in the order t = 0, 1, 2, ...
    static_assert(kTables % 8 == 0);
    double acc[2][kBlock] = {};
    for (int t = 0; t < kTables; t += 8) {
        const double* t0 = tables[t];
        const double* t1 = tables[t + 1];
        const double* t2 = tables[t + 2];
        const double* t3 = tables[t + 3];
        const double* t4 = tables[t + 4];
        const double* t5 = tables[t + 5];
        const double* t6 = tables[t + 6];
        const double* t7 = tables[t + 7];
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t* src = m_history[ch].get() + base + t;
            double* sums = acc[ch];
            for (int m = 0; m < kBlock; ++m) {
                const int32_t* q = src + 8 * m;
                double v = sums[m];
                v += t0[q[0]];
                v += t1[q[1]];
                v += t2[q[2]];
                v += t3[q[3]];
                v += t4[q[4]];
                v += t5[q[5]];
                v += t6[q[6]];
                v += t7[q[7]];
                sums[m] = v;
            }
        }
    }
    // All 512 samples are written whatever count was. The low bytes of the two's complement value
    // are stored, so -2 at 16 bits becomes FE FF.
    for (int ch = 0; ch < 2; ++ch) {
        int32_t values[kBlock];
        Requantise(acc[ch], ch, values);
        unsigned char* o = out[ch];
        const int width = m_bits / 8;
        for (int m = 0; m < kBlock; ++m) {
            const auto u = static_cast<uint32_t>(values[m]);
            for (int b = 0; b < width; ++b)
                *o++ = static_cast<unsigned char>(u >> (8 * b));
        }
    }
    m_writePos = (p + kTables) % kRing;
    return 1;
}
