// Counts heap allocations made on this thread while a block runs through the effect
// interface: once warm, processing allocates nothing.

#include "fxhost/FxHost.h"
#include "fxhost/tests/DxTestFilters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
// Both are per thread, so allocations made by other threads while a block runs are not counted.
thread_local bool t_counting = false;
thread_local int t_allocations = 0;
} // namespace

// Replaces the global operator new for the whole test program. The standard array form calls this
// one, so containers and new[] are counted too.
void* operator new(size_t n)
{
    if (t_counting)
        ++t_allocations;
    // malloc(0) may return null, but operator new must not, so a request for zero bytes asks for
    // one.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The replacement pair is malloc/free on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

TEST(BwNoAllocTest, WarmBlocksAllocateNothing)
{
    const std::string p = std::string(FXTEST_MODULE_DIR) + "/fxtest_gain.so";
    // Widens byte by byte, which is right only for an ASCII module path.
    const std::u16string path(p.begin(), p.end());
    fxhost::BW_VSTDESC desc{path.c_str(), u"QVLD", u"Q", 1, 0};
    const fxhost::BW_AUDIOFORMAT format{256, 44100, nullptr};
    fxhost::BW_EFFECT_effectlib1* e = fxhost::CreateEffectInstance(fxhost::kKindVstEffect, &desc, &format);
    ASSERT_NE(e, nullptr);
    e->SetActive(true);
    std::vector<float> in(256, 0.5f);
    const fxhost::BW_TIMEINFO t{120.0, 0.0, 0.0, 256};
    const fxhost::BW_EVENT cc{0, fxhost::BwPackMidi(0xB0, 1, 2)}; // never reaches the plug-in
    // One whole block as a host drives it: inputs and events are cleared and refilled, then
    // processed, all between Lock and Unlock.
    auto block = [&] {
        e->Lock();
        e->ClearInputs(256);
        e->ClearEvents();
        e->QueueEvents(0, &cc, 1);
        e->AddInput(0, in.data(), 256);
        e->AddInput(1, in.data(), 256);
        e->Process(&t);
        int32_t n = 0;
        (void)e->GetOutput(0, &n);
        e->Unlock();
    };
    // The first block runs uncounted, so buffers that are set up on first use do not fail the
    // test.
    block();
    t_counting = true;
    // The counter is live. The pointer goes through a volatile so that the optimiser
    // cannot drop the pair, as it may drop an unused new/delete expression.
    void* volatile probe = ::operator new(sizeof(int));
    ::operator delete(probe);
    ASSERT_EQ(t_allocations, 1);
    // Reset after the assertion, so that neither the probe nor anything the assertion itself
    // allocates is counted against the blocks.
    t_allocations = 0;
    for (int i = 0; i < 10; ++i)
        block();
    // Counting stops before the next check, because the test framework may allocate.
    t_counting = false;
    EXPECT_EQ(t_allocations, 0);
    fxhost::BwDeleteEffect(e);
}

TEST(BwNoAllocTest, WarmDxInstrumentBlocksAndEventsAllocateNothing)
{
    fxtest::RegisterDxTestFilters();
    fxhost::BW_DXDESC desc{fxtest::DxClass(fxtest::DxKind::Instrument), u"Synth"};
    const fxhost::BW_AUDIOFORMAT format{256, 44100, nullptr};
    fxhost::BW_EFFECT_effectlib1* e = fxhost::CreateEffectInstance(fxhost::kKindDxInstrument, &desc, &format);
    ASSERT_NE(e, nullptr);
    fxtest::DxTestFilter* synth = fxtest::g_lastFilter;
    synth->logging = false;
    e->SetActive(true);
    std::vector<float> in(256, 0.5f);
    const fxhost::BW_TIMEINFO t{120.0, 0.0, 0.0, 256};
    std::vector<fxhost::BW_EVENT> events;
    // Forty events, alternating note-on and note-off for the same key: i = 0 starts key 40 at
    // frame 0 and i = 1 ends it at frame 6. The last falls on frame 234, inside the 256-frame
    // block.
    for (int i = 0; i < 40; ++i)
        events.push_back({i * 6, fxhost::BwPackMidi(i % 2 ? 0x80 : 0x90, static_cast<uint8_t>(40 + i / 2), 90)});
    auto block = [&] {
        e->Lock();
        e->ClearInputs(256);
        e->ClearEvents();
        e->QueueEvents(0, events.data(), static_cast<int32_t>(events.size()));
        e->AddInput(0, in.data(), 256);
        e->AddInput(1, in.data(), 256);
        e->Process(&t);
        e->Unlock();
    };
    block();
    t_allocations = 0;
    t_counting = true;
    for (int i = 0; i < 10; ++i)
        block();
    t_counting = false;
    EXPECT_EQ(t_allocations, 0);
    // One warm-up block and ten counted ones, each with 40 events. This shows that the events did
    // reach the filter, so the zero above is not the result of dropped input. It must be read
    // before the effect is deleted.
    EXPECT_EQ(synth->inputCalls, 11 * 40);
    fxhost::BwDeleteEffect(e);
    fxtest::UnregisterDxTestFilters();
}
