// A parameter change, a meter reset or a new arrangement from another thread (the
// host's or the audio thread) reaches a plug-in editor without allocating: a counting
// operator new watches the calling thread, and the editor shows the values at idle.

#include "fxhost/wnd/tests/QtTestApp.h"
#include "plugins/downmix/DownmixEditor.h"
#include "plugins/downmix/DownmixEffect.h"
#include "plugins/tests/PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <thread>

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
} // namespace

// The replacements pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// The plug-in modules allocate with the nothrow form: it must take the same heap.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (t_counting)
        ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace plugins::test {
namespace {

TEST(EditorPending, ChangesFromAnotherThreadAllocateNothingAndShowAtIdle)
{
    fxhost::testing::EnsureTestApp();
    DownmixEffect fx(&TestHostCallback);
    auto* ed = dynamic_cast<DownmixEditor*>(fx.editor());
    ASSERT_NE(ed, nullptr);
    ASSERT_TRUE(ed->openModel());
    long allocations = -1;
    std::thread other([&] {
        t_counting = true;
        for (int i = 0; i < 200; ++i) {
            fx.setParameter(DownmixProcessor::kOutput, static_cast<float>(i % 5) / 8.0f);
            fx.setParameter(DownmixProcessor::kRsL, 0.75f);
            ed->resetMeters();
            ed->setInputArrangement(i % 2 ? kSpeakerArr51 : kSpeakerArrStereo);
        }
        t_counting = false;
        allocations = t_allocations;
    });
    other.join();
    EXPECT_EQ(allocations, 0);
    // The faders show the effect's values once the editor idles.
    ed->idle();
    EXPECT_EQ(ed->fader(DownmixProcessor::kOutput)->getValue(), 4.0f / 8.0f);
    EXPECT_EQ(ed->fader(DownmixProcessor::kRsL)->getValue(), 0.75f);
    ed->close();
}

} // namespace
} // namespace plugins::test
