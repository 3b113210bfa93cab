// Every built-in effect's processing allocates nothing once it is set up: a
// counting operator new watches a stretch of processing of each effect.

#include "builtin-effects/inflator/CInflatorEffect.h"
#include "builtin-effects/multichannel-eq/CMulti5BandEqEffect.h"
#include "builtin-effects/restorer/CRestorerEffect.h"
#include "builtin-effects/stereo-eq/CStereoEqEffect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {
std::atomic<long> g_allocations{0};
}

// The replacements pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

template <class Effect>
long AllocationsWhileProcessing()
{
    auto fx = std::make_unique<Effect>(&Host);
    for (VstInt32 i = 0; i < fx->numParams(); ++i)
        fx->setParameter(i, 0.7f); // every switch on, every band in
    std::vector<std::vector<float>> in(6, std::vector<float>(1000)), out(in);
    std::vector<float*> ip, op;
    for (int c = 0; c < 6; ++c) {
        for (int i = 0; i < 1000; ++i)
            in[c][i] = static_cast<float>(0.3 * std::sin(0.02 * i + c));
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    const long before = g_allocations.load();
    for (int block = 0; block < 20; ++block) {
        fx->processReplacing(ip.data(), op.data(), 1000);
        fx->process(ip.data(), op.data(), 1000);
    }
    return g_allocations.load() - before;
}

} // namespace

TEST(BuiltinEffects, ProcessingAllocatesNothing)
{
    const long probeBefore = g_allocations.load();
    auto probe = std::make_unique<int>(1); // the counter sees allocations at all
    ASSERT_GT(g_allocations.load(), probeBefore);
    EXPECT_EQ(AllocationsWhileProcessing<builtin::CInflatorEffect>(), 0);
    EXPECT_EQ(AllocationsWhileProcessing<builtin::CStereoEqEffect>(), 0);
    EXPECT_EQ(AllocationsWhileProcessing<builtin::CMulti5BandEqEffect>(), 0);
    EXPECT_EQ(AllocationsWhileProcessing<builtin::CRestorerEffect>(), 0);
}
