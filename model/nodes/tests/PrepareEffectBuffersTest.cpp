// The pass that runs the effect stages once before a render.
#include "model/nodes/CMtManager.h"

#include <gtest/gtest.h>

namespace {

TEST(PrepareEffectBuffers, RunsOnTheSongTheBusAndTheElements)
{
    CMtSampleData block(6, 4096);
    CMtManager empty;
    EXPECT_EQ(empty.PrepareEffectBuffers(5, 0, -1, block), E_FAIL); // no song

    CMtManager manager;
    ASSERT_EQ(manager.Create(2, 2, 4096, 0, 0), S_OK);
    // Without edit tracks only the song's stages and the bus run.
    EXPECT_EQ(manager.PrepareEffectBuffers(5, 0, -1, block), S_OK);
    // An edit track that does not exist is skipped; the elements of one that does run.
    int index = -1;
    ASSERT_EQ(manager.AddEditTrack(&index, 2, 0, 0), S_OK);
    ASSERT_EQ(manager.AddElement(index, manager.CreateSoundSegment()), S_OK);
    EXPECT_EQ(manager.PrepareEffectBuffers(7, 5, -1, block), S_OK);
    EXPECT_EQ(manager.PrepareEffectBuffers(6, -1, -1, block), S_OK);
}

TEST(PrepareEffectBuffers, LeavesTheBusOnTheRoutingTheSongHad)
{
    CMtSampleData block(6, 4096);
    CMtManager manager;
    ASSERT_EQ(manager.Create(2, 2, 4096, 0, 0), S_OK);
    CMtBus* bus = manager.GetSong()->GetBus();
    ASSERT_NE(bus, nullptr);
    int in = -1, out = -1;
    EXPECT_EQ(bus->GetRouting(nullptr, &out), E_INVALIDARG);
    const struct {
        int in, out;
    } pairs[] = {{2, 2}, {6, 6}, {1, 2}};
    for (const auto& p : pairs) {
        ASSERT_EQ(bus->SetRoute(p.in, p.out), S_OK);
        // The pass runs the bus from 2 to 6 and from 6 to 2 channels in between.
        EXPECT_EQ(manager.PrepareEffectBuffers(1, 0, -1, block), S_OK);
        ASSERT_EQ(bus->GetRouting(&in, &out), S_OK);
        EXPECT_EQ(in, p.in);
        EXPECT_EQ(out, p.out);
    }
}

} // namespace
