// The pass that runs the effect stages once before a render.
#include "model/nodes/CMtManager.h"

#include <gtest/gtest.h>

namespace {

TEST(PrepareEffectBuffers, RunsOnTheSongAndBusAndKeepsTheRouting)
{
    CMtSampleData block(6, 4096);
    CMtManager empty;
    EXPECT_EQ(empty.PrepareEffectBuffers(5, 0, -1, block), E_FAIL); // no song

    CMtManager manager;
    ASSERT_EQ(manager.Create(2, 2, 4096, 0, 0), S_OK);
    CMtBus* bus = manager.GetSong()->GetBus();
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(bus->SetRoute(2, 2), S_OK);
    // Without edit tracks only the song's stages and the bus run.
    EXPECT_EQ(manager.PrepareEffectBuffers(5, 0, -1, block), S_OK);
    int in = 0, out = 0;
    bus->GetRoute(&in, &out);
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 2);
    // An edit track that does not exist is skipped; elements of one that does run.
    int index = -1;
    ASSERT_EQ(manager.AddEditTrack(&index, 2, 0, 0), S_OK);
    ASSERT_EQ(manager.AddElement(index, manager.CreateSoundSegment()), S_OK);
    EXPECT_EQ(manager.PrepareEffectBuffers(7, 5, -1, block), S_OK);
    EXPECT_EQ(manager.PrepareEffectBuffers(6, -1, -1, block), S_OK);
}

} // namespace
