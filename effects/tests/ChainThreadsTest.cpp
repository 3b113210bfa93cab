// The play thread processes a chain of built-in and bus units while the UI thread
// changes parameters, bypass, resets and speaker arrangements. Run under the
// ThreadSanitizer build this shows the units' locking; it never depends on timing.

#include "effects/chain/CEffectChain.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "effects/units/CBusEffectUnits.h"
#include "model/buffers/CMtSampleData.h"
#include "model/helpers/CCriticalSectionWrapper.h"
#include "model/helpers/CScopedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ChainThreadsTest, ProcessingRunsWhileTheUserChangesTheUnits)
{
    CCriticalSectionWrapper busLock; // what the song's bus holds around processing and pin changes
    CEffectChain chain("Vendor", "Host", 1);
    auto inflator = std::make_unique<CInflatorEffectUnit>("Vendor", "Host", 1);
    auto eq = std::make_unique<CStereoEqEffectUnit>("Vendor", "Host", 1);
    auto level = std::make_unique<CLevelEffectUnit>(6, "Vendor", "Host", 1);
    auto balance = std::make_unique<CBalanceEffectUnit>("Vendor", "Host", 1);
    ASSERT_EQ(inflator->Open(nullptr, 3, 0, nullptr, 256, 48000.0), S_OK);
    ASSERT_EQ(eq->Open(nullptr, 2, 0, nullptr, 256, 48000.0), S_OK);
    ASSERT_EQ(level->Open(nullptr, 0, 0, nullptr, 256, 48000.0), S_OK);
    ASSERT_EQ(balance->Open(nullptr, 0, 0, nullptr, 256, 48000.0), S_OK);
    // The chain takes over the units further down; these plain pointers stay usable for the UI
    // side because chain lives until after the join.
    CBuiltinEffectUnit* inflatorUnit = inflator.get();
    CStereoEqEffectUnit* eqUnit = eq.get();
    CLevelEffectUnit* levelUnit = level.get();
    CBalanceEffectUnit* balanceUnit = balance.get();
    ASSERT_EQ(chain.AddUnit(std::move(inflator), nullptr), S_OK);
    ASSERT_EQ(chain.AddUnit(std::move(eq), nullptr), S_OK);
    ASSERT_EQ(chain.AddUnit(std::move(level), nullptr), S_OK);
    ASSERT_EQ(chain.AddUnit(std::move(balance), nullptr), S_OK);
    ASSERT_EQ(chain.ResetPins(), S_OK);

    constexpr int kBlocks = 300;
    // Counted here and checked after the join, so the play thread makes no gtest checks of its
    // own.
    std::atomic<int> failures{0};
    // From here to join() nothing may leave the test early: destroying a std::thread that is still
    // joinable ends the program, hence no ASSERT in the loop below.
    std::thread play([&] {
        CMtSampleData in(6, 256), out(6, 256);
        // Fills the channels with different sawtooth patterns between -0.25 and 0.24: frame 10 of
        // channel 2 gives (10 * 5) % 50 - 25 = -25, so -0.25.
        for (int c = 0; c < 6; ++c)
            for (int i = 0; i < 256; ++i)
                in.GetChannel(c)[i] = 0.01f * static_cast<float>((i * (c + 3)) % 50 - 25);
        for (int block = 0; block < kBlocks; ++block) {
            // Taken anew for each block, so the UI side can get in between two blocks to change
            // pins.
            CScopedLock lock(&busLock);
            uint32_t done = 0;
            if (FAILED(chain.Process(in, out, 256, &done)))
                failures.fetch_add(1);
        }
    });
    for (int step = 0; step < kBlocks; ++step) {
        // Runs through 0.0 to 0.9, while the different step periods below make the calls meet in
        // changing combinations.
        const float value = static_cast<float>(step % 10) / 10.0f;
        (void)inflatorUnit->SetParameter(step % 4, value);
        (void)eqUnit->SetParameter(1 + step % 3, value);
        (void)levelUnit->SetParameter(0, value);
        (void)balanceUnit->SetParameter(0, value);
        (void)levelUnit->SetBypass(step % 7 == 0);
        (void)inflatorUnit->SetBypass(step % 5 == 0);
        if (step % 11 == 0)
            (void)inflatorUnit->Reset(0.0);
        // 13 is odd, so the hits alternate between even and odd steps: step 0 asks for arrangement
        // 1, step 13 for 15, step 26 for 1 again, and each hit after the first asks for a
        // different layout.
        if (step % 13 == 0) {
            // Pin changes go under the bus lock, followed by the links.
            CScopedLock lock(&busLock);
            (void)eqUnit->SetSpeakerArrangementTypes(step % 2 == 0 ? 1 : 15, step % 2 == 0 ? 1 : 15, true);
            (void)chain.ResetPins();
        }
        std::vector<uint8_t> state;
        (void)inflatorUnit->GetState(&state);
    }
    play.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
