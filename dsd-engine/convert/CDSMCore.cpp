// Delta-sigma loop (see CDSMCore.h).
#include "dsd-engine/convert/CDSMCore.h"

#include <algorithm>
#include <atomic>
#include <bit>

namespace {
constexpr int32_t kFb = 4194304;
constexpr int32_t kLimit0 = 67108864, kLimit1 = 33554432, kLimit = 16777216;
}  // namespace

void CDSMCore::Reset()
{
    m_OutRing.Free();
    m_OutRing.Create(16384, 1, 1, false);
    for (auto& s : m_s)
        s = 0;
    m_feedback = 0;
    m_word = 0;
    m_prev = 0;
    m_mask = 1;
}

// Adds the 8 bits of one call (earliest in bit 0) to the word being assembled.
void CDSMCore::Emit(uint32_t bits) noexcept
{
    m_word |= bits * m_mask;
    m_mask <<= 8;
    if (m_mask == 0) {
        const auto w = static_cast<int32_t>(m_word);
        (void)m_OutRing.Write(&w, 1);
        m_word = 0;
        m_mask = 1;
    }
}

int32_t CDSMCore::Quantise(double x) noexcept
{
    if (!(x == x))
        x = 0.0;
    x = std::clamp(x, -kInputLimit, kInputLimit);
    return static_cast<int32_t>(x * 16777216.0) >> 2;
}

void CDSMCore::Modulate(double x) noexcept
{
    ModulateFixed(Quantise(x));
}

void CDSMCore::EmitBytes(const uint8_t* bits, long n) noexcept
{
    long t = 0;
    for (; t < n && m_mask != 1; ++t)
        Emit(bits[t]);
    // Whole words at once; the ring takes them in one write when it has room to spare,
    // else one at a time as Emit would (it drops what does not fit).
    constexpr long kBatch = 64;
    int32_t words[kBatch];
    while (n - t >= 4) {
        long k = 0;
        for (; k < kBatch && n - t >= 4; ++k, t += 4)
            words[k] = static_cast<int32_t>(static_cast<uint32_t>(bits[t]) | static_cast<uint32_t>(bits[t + 1]) << 8 |
                                            static_cast<uint32_t>(bits[t + 2]) << 16 |
                                            static_cast<uint32_t>(bits[t + 3]) << 24);
        const bool room = m_OutRing.GetCapacity() - m_OutRing.GetDataSize() > k + 2;
        if (!room || !m_OutRing.Write(words, k))
            for (long j = 0; j < k; ++j)
                (void)m_OutRing.Write(words + j, 1);
    }
    for (; t < n; ++t)
        Emit(bits[t]);
}

void CDSMCore::ModulateFixed(int32_t q) noexcept
{
    // Fast path: the loop without its limits, all state in locals. In normal operation
    // no value comes near a limit, so the limits are the identity; `range` collects
    // every value offset into 0..2^25 (scaled per limit) and any bit above tells that one
    // might have applied, in which case the limited loop redoes this call from the
    // stored state. Sums stay far inside 32 bits either way (|q| <= 2^26).
    const int32_t prev = m_prev;
    const int32_t step = q - prev;
    int32_t s0 = m_s[0], s1 = m_s[1], s2 = m_s[2], s3 = m_s[3], s4 = m_s[4];
    int32_t fb = m_feedback;
    uint32_t range = static_cast<uint32_t>(s4 - fb) + kLimit;
    uint32_t bits = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const int32_t u = (8 * prev + i * step) >> 3;
        const int32_t v = (s3 >> 1) + (s4 - fb);
        fb = v < 0 ? -kFb : kFb;
        const int32_t n0 = s0 + u - fb;
        const int32_t n1 = s1 + (s0 >> 4) - fb - (s2 >> 8);
        const int32_t n2 = s2 + (s1 >> 3) - fb;
        const int32_t n3 = s3 + (s2 >> 2) - fb - (s4 >> 8);
        range |= ((static_cast<uint32_t>(n0) + kLimit0) >> 2) | ((static_cast<uint32_t>(n1) + kLimit1) >> 1) |
                 (static_cast<uint32_t>(n2) + kLimit) | (static_cast<uint32_t>(n3) + kLimit) |
                 (static_cast<uint32_t>(v - fb) + kLimit);
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        s4 = v;
        bits |= static_cast<uint32_t>(v >= 0) << i;
    }
    if (range >> 25) {
        ModulateLimited(q);
        return;
    }
    m_s[0] = s0;
    m_s[1] = s1;
    m_s[2] = s2;
    m_s[3] = s3;
    m_s[4] = s4;
    m_feedback = fb;
    m_prev = q;
    Emit(bits);
}

void CDSMCore::ModulateLimited(int32_t q) noexcept
{
    int32_t s0 = m_s[0], s1 = m_s[1], s2 = m_s[2], s3 = m_s[3], s4 = m_s[4];
    int32_t feedback = m_feedback;
    const int32_t prev = m_prev;
    uint32_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t u = ((8 - i) * prev + i * q) >> 3;
        const int32_t e = std::clamp(s4 - feedback, -kLimit, kLimit);
        const int32_t v = (s3 >> 1) + e;
        const int32_t fb = v < 0 ? -kFb : kFb;
        feedback = fb;
        const int32_t n0 = std::clamp(s0 + u - fb, -kLimit0, kLimit0);
        const int32_t n1 = std::clamp(s1 + (s0 >> 4) - fb - (s2 >> 8), -kLimit1, kLimit1);
        const int32_t n2 = std::clamp(s2 + (s1 >> 3) - fb, -kLimit, kLimit);
        const int32_t n3 = std::clamp(s3 + (s2 >> 2) - fb - (s4 >> 8), -kLimit, kLimit);
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        s4 = v;
        bits |= static_cast<uint32_t>(v >= 0) << i;
    }
    m_s[0] = s0;
    m_s[1] = s1;
    m_s[2] = s2;
    m_s[3] = s3;
    m_s[4] = s4;
    m_feedback = feedback;
    m_prev = q;
    Emit(bits);
}

void CDSMCore::ModulateBlock(const double* x, long n) noexcept
{
    for (long t = 0; t < n; ++t)
        Modulate(x[t]);
}

namespace {

// Four 32-bit lanes, of which the pair uses two: the loop's step is short and serial, so
// one loop alone leaves most of the machine idle, and two in lanes cost little more.
using I4 = int32_t __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));

struct PairLoop {
    I4 s0, s1, s2, s3, s4, fb, prev;
};

// Modulate's fast path, lane by lane, for calls with inputs qa[t] and qb[t] (fixed
// point). Stops before the first call in which a lane comes near a limit (that call
// is left to the limited loop) and returns the count of calls done; their bits are in
// bitsA and bitsB.
template <int>
[[gnu::always_inline]] inline long PairSteps(PairLoop& st, const int32_t* qa, const int32_t* qb, long n,
                                             uint8_t* bitsA, uint8_t* bitsB) noexcept
{
    const I4 plusFb = {kFb, kFb, kFb, kFb};
    const I4 twoFb = {-2 * kFb, -2 * kFb, -2 * kFb, -2 * kFb};
    const U4 limit0 = {kLimit0, kLimit0, kLimit0, kLimit0};
    const U4 limit1 = {kLimit1, kLimit1, kLimit1, kLimit1};
    const U4 limit = {kLimit, kLimit, kLimit, kLimit};
    // The state before each call goes to st, so a call given up leaves st as it found it
    // and the registers hold only the running values.
    I4 c0 = st.s0, c1 = st.s1, c2 = st.s2, c3 = st.s3, c4 = st.s4, f = st.fb, prev = st.prev;
    long t = 0;
    for (; t < n; ++t) {
        st = {c0, c1, c2, c3, c4, f, prev};
        const I4 q = {qa[t], qb[t], 0, 0};
        const I4 step = q - prev;
        I4 ramp = prev * 8;  // 8 prev + i step
        U4 range = std::bit_cast<U4>(c4 - f) + limit;
        I4 bits = {0, 0, 0, 0};
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const I4 u = ramp >> 3;
            ramp += step;
            const I4 v = (c3 >> 1) + (c4 - f);
            const I4 negative = v >> 31;
            f = (negative & twoFb) + plusFb;
            const I4 n0 = c0 + u - f;
            const I4 n1 = c1 + (c0 >> 4) - f - (c2 >> 8);
            const I4 n2 = c2 + (c1 >> 3) - f;
            const I4 n3 = c3 + (c2 >> 2) - f - (c4 >> 8);
            range |= ((std::bit_cast<U4>(n0) + limit0) >> 2) | ((std::bit_cast<U4>(n1) + limit1) >> 1) |
                     (std::bit_cast<U4>(n2) + limit) | (std::bit_cast<U4>(n3) + limit) |
                     (std::bit_cast<U4>(v - f) + limit);
            c0 = n0;
            c1 = n1;
            c2 = n2;
            c3 = n3;
            c4 = v;
            bits |= ~negative & (1 << i);
        }
        const U4 over = range >> 25;
        if (__builtin_expect((over[0] | over[1]) != 0, 0))
            return t;
        prev = q;
        bitsA[t] = static_cast<uint8_t>(bits[0]);
        bitsB[t] = static_cast<uint8_t>(bits[1]);
    }
    st = {c0, c1, c2, c3, c4, f, prev};
    return t;
}

long PairStepsPlain(PairLoop& st, const int32_t* qa, const int32_t* qb, long n, uint8_t* bitsA,
                    uint8_t* bitsB) noexcept
{
    return PairSteps<0>(st, qa, qb, n, bitsA, bitsB);
}

// The same steps in the three-operand encoding where the processor has it (chosen at
// run time, so the build needs no machine flags): fewer register copies, same bits.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) long PairStepsWide(PairLoop& st, const int32_t* qa, const int32_t* qb, long n,
                                                   uint8_t* bitsA, uint8_t* bitsB) noexcept
{
    return PairSteps<1>(st, qa, qb, n, bitsA, bitsB);
}

using PairStepsFn = long (*)(PairLoop&, const int32_t*, const int32_t*, long, uint8_t*, uint8_t*) noexcept;
bool ProcessorHasWideForms() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool g_wideAllowed = ProcessorHasWideForms();
// Set by tests between runs; read by every converter thread.
std::atomic<PairStepsFn> g_pairSteps{g_wideAllowed ? &PairStepsWide : &PairStepsPlain};
#else
using PairStepsFn = long (*)(PairLoop&, const int32_t*, const int32_t*, long, uint8_t*, uint8_t*) noexcept;
constexpr bool g_wideAllowed = false;
std::atomic<PairStepsFn> g_pairSteps{&PairStepsPlain};
#endif

}  // namespace

bool CDSMCore::SetWideLanes(bool wide) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    g_pairSteps.store(wide && g_wideAllowed ? &PairStepsWide : &PairStepsPlain, std::memory_order_relaxed);
#endif
    return wide && g_wideAllowed;
}

void CDSMCore::ModulatePair(CDSMCore& a, CDSMCore& b, const double* xa, const double* xb, long n) noexcept
{
    constexpr long kChunk = 512;
    int32_t qa[kChunk], qb[kChunk];
    uint8_t bitsA[kChunk], bitsB[kChunk];
    auto load = [&] {
        return PairLoop{{a.m_s[0], b.m_s[0], 0, 0}, {a.m_s[1], b.m_s[1], 0, 0}, {a.m_s[2], b.m_s[2], 0, 0},
                        {a.m_s[3], b.m_s[3], 0, 0}, {a.m_s[4], b.m_s[4], 0, 0}, {a.m_feedback, b.m_feedback, 0, 0},
                        {a.m_prev, b.m_prev, 0, 0}};
    };
    auto store = [&](const PairLoop& st) {
        CDSMCore* const cores[2] = {&a, &b};
        for (int l = 0; l < 2; ++l) {
            CDSMCore& core = *cores[l];
            core.m_s[0] = st.s0[l];
            core.m_s[1] = st.s1[l];
            core.m_s[2] = st.s2[l];
            core.m_s[3] = st.s3[l];
            core.m_s[4] = st.s4[l];
            core.m_feedback = st.fb[l];
            core.m_prev = st.prev[l];
        }
    };
    PairLoop st = load();
    for (long from = 0; from < n; from += kChunk) {
        const long m = std::min(kChunk, n - from);
        for (long t = 0; t < m; ++t) {
            qa[t] = Quantise(xa[from + t]);
            qb[t] = Quantise(xb[from + t]);
        }
        for (long t = 0; t < m;) {
            const long done = g_pairSteps.load(std::memory_order_relaxed)(st, qa + t, qb + t, m - t, bitsA + t, bitsB + t);
            a.EmitBytes(bitsA + t, done);
            b.EmitBytes(bitsB + t, done);
            t += done;
            if (t == m)
                break;
            // A call near a limit: each loop takes it on its own, limited where it must be.
            store(st);
            a.ModulateFixed(qa[t]);
            b.ModulateFixed(qb[t]);
            st = load();
            ++t;
        }
    }
    store(st);
}
