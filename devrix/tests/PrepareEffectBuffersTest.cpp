// The pass that runs the effect stages once before a render.
#include "devrix/MdPrepareEffectBuffers.h"
#include "model/nodes/CMtManager.h"

#include <gtest/gtest.h>

namespace {

TEST(PrepareEffectBuffers, RunsOnTheSongTheBusAndTheElements)
{
    CMtSampleData block(6, 4096);
    CMtManager empty;
    EXPECT_EQ(MdPrepareEffectBuffers(empty, 5, 0, -1, block), E_FAIL); // no song

    CMtManager manager;
    ASSERT_EQ(manager.Create(2, 2, 4096, 0, 0), S_OK);
    // Without edit tracks only the song's stages and the bus run.
    EXPECT_EQ(MdPrepareEffectBuffers(manager, 5, 0, -1, block), S_OK);
    // An edit track that does not exist is skipped; the elements of one that does run.
    int index = -1;
    ASSERT_EQ(manager.AddEditTrack(&index, 2, 0, 0), S_OK);
    ASSERT_EQ(manager.AddElement(index, manager.CreateSoundSegment()), S_OK);
    EXPECT_EQ(MdPrepareEffectBuffers(manager, 7, 5, -1, block), S_OK);
    EXPECT_EQ(MdPrepareEffectBuffers(manager, 6, -1, -1, block), S_OK);
}

} // namespace
