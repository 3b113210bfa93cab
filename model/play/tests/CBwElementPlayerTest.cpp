/*
 * Checks a CBwElementPlayer that plays stand-alone sound segments one after another, with no song
 * around them. The fixture builds three segments, hands the player raw pointers and keeps
 * ownership itself, so the player has to let go of them before they are destroyed. One test moves
 * between elements and asks for ranges without playing; the other pulls blocks through Process
 * until the last element runs out, and reads the playing element both from the current index and
 * from the sample values.
 */
#include "model/nodes/CMtManager.h"
#include "model/nodes/tests/FakeSoundSource.h"
#include "model/play/CBwElementPlayer.h"
#include "model/play/tests/PlayWindow.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Three stand-alone elements of 600 frames at 1000 frames per second; element k's
// samples are the ramp scaled by k + 1, so a block tells which element it came from.
class ElementPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(manager.Create(2, 4, 256, 0, 0), S_OK);
        for (int k = 0; k < 3; ++k) {
            auto segment = manager.CreateSoundSegment();
            ASSERT_NE(segment, nullptr);
            ASSERT_EQ(segment->SetSoundSource(std::make_unique<FakeSoundSource>(
                          RampData(600, 1000, 1e-4f * static_cast<float>(k + 1)))),
                      S_OK);
            segment->SetStart(0);
            segment->SetEnd(600);
            segment->SetMediaStart(0);
            segment->SetMediaEnd(600);
            ASSERT_EQ(segment->SetJoinRamp(0), S_OK);
            // The player gets a plain pointer; it stays valid when the unique_ptr moves into the
            // vector, because only the ownership moves.
            player.AppendElement(segment.get());
            elements.push_back(std::move(segment));
        }
        ASSERT_EQ(player.SetSampleRate(1000), S_OK);
    }
    // Runs before the members are destroyed, so the player drops its pointers while the segments
    // still exist.
    void TearDown() override { player.ClearElements(true); }

    [[nodiscard]] int Current() const
    {
        int index = -1;
        return SUCCEEDED(player.GetCurrentIndex(index)) ? index : -1;
    }

    CMtManager manager;
    std::vector<std::unique_ptr<CMtSoundSegment>> elements;
    CBwElementPlayer player;
};

TEST_F(ElementPlayer, MovingBetweenElements)
{
    struct Case {
        const char* what;
        int from;
        std::function<HRESULT(CBwElementPlayer&)> move;
        HRESULT hr;
        int index;
    };
    // A refused move leaves the current element where it was, so the index column counts for
    // failing rows too: next from element 2 fails and stays at 2.
    const Case cases[] = {
        {"previous from the second", 1, [](CBwElementPlayer& p) { return p.Previous(); }, S_OK, 0},
        {"previous from the first", 0, [](CBwElementPlayer& p) { return p.Previous(); }, E_FAIL, 0},
        {"previous from the third", 2, [](CBwElementPlayer& p) { return p.Previous(); }, S_OK, 1},
        {"next", 0, [](CBwElementPlayer& p) { return p.Next(); }, S_OK, 1},
        {"next from the last", 2, [](CBwElementPlayer& p) { return p.Next(); }, E_FAIL, 2},
        {"first", 2, [](CBwElementPlayer& p) { return p.First(); }, S_OK, 0},
        {"last", 0, [](CBwElementPlayer& p) { return p.Last(); }, S_OK, 2},
        {"play item outside", 1, [](CBwElementPlayer& p) { return p.PlayItem(3, 0); }, E_INVALIDARG, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(player.PlayItem(c.from, 0), S_OK);
        EXPECT_EQ(c.move(player), c.hr);
        EXPECT_EQ(Current(), c.index);
    }

    double x = -1;
    EXPECT_EQ(player.GetItemStart(x, 0), S_OK);
    EXPECT_EQ(x, 0);
    // Index -1 is accepted where 3 is refused. The end is exclusive: 600 frames give 0 to 600, and
    // three such elements add up to 1800.
    EXPECT_EQ(player.GetItemEnd(x, -1), S_OK);
    EXPECT_EQ(x, 600);
    EXPECT_EQ(player.GetItemStart(x, 3), E_FAIL);
    int64_t total = 0;
    EXPECT_EQ(player.GetTotalLength(total), S_OK);
    EXPECT_EQ(total, 1800);

    player.SetElement(elements[2].get()); // replaces the list
    int count = 0;
    EXPECT_EQ(player.GetItemCount(count), S_OK);
    EXPECT_EQ(count, 1);
    // Replacing the list also drops the current element, which the last table row had left at 1.
    EXPECT_EQ(Current(), -1);
    player.ClearElements(false);
    EXPECT_EQ(player.Play(), E_FAIL);
    EXPECT_EQ(player.First(), E_FAIL);
    EXPECT_EQ(player.GetTotalLength(total), E_FAIL);
}

TEST_F(ElementPlayer, AnElementThatRunsOutHandsOverToTheNext)
{
    PlayWindow window;
    player.SetNotifyWindow(window.Handle());
    player.SetPositionMessage(window.position);
    ASSERT_EQ(player.PlayItem(0, 0), S_OK);
    ASSERT_EQ(player.Play(), S_OK);

    CMtSampleData out(2, 256);
    struct Block {
        HRESULT hr;
        uint32_t done;
        int current;
        float first;
    };
    std::vector<Block> blocks;
    // Nine blocks are expected; the cap of 20 makes a player that never ends fail the size check
    // below instead of hanging.
    for (int i = 0; i < 20; ++i) {
        uint32_t done = 0;
        const HRESULT hr = player.Process(&out, 256, done);
        blocks.push_back({hr, done, Current(), done > 0 ? out.GetChannel(0)[0] : 0.0f});
        if (FAILED(hr))
            break;
    }
    // 600 frames each: 256 + 256 + 88, and the short block hands over at once.
    ASSERT_EQ(blocks.size(), 9u);
    const uint32_t lengths[] = {256, 256, 88};
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const int element = static_cast<int>(i / 3);
        EXPECT_EQ(blocks[i].done, lengths[i % 3]);
        const bool handsOver = i % 3 == 2;
        // Blocks 2 and 5 already report elements 1 and 2; block 8 has no successor and stays at 2.
        EXPECT_EQ(blocks[i].current, handsOver && element < 2 ? element + 1 : element);
        // The last block returns E_FAIL yet still delivers 88 frames, so a caller must look at the
        // frame count even on failure.
        EXPECT_EQ(blocks[i].hr, i == 8 ? E_FAIL : S_OK);
        // The first sample of each block comes from the element that played it.
        const float expected = 1e-4f * static_cast<float>(element + 1) * static_cast<float>((i % 3) * 256 + 1);
        // Block 4, for example, is element 1 from frame 256: 1e-4 * 2 * 257 = 0.0514.
        EXPECT_NEAR(blocks[i].first, expected, 1e-6f);
    }
    EXPECT_FALSE(window.Take(window.position).empty());
    ASSERT_EQ(player.Stop(), S_OK);
    uint32_t done = 0;
    EXPECT_EQ(player.Process(&out, 256, done), E_FAIL); // stopped
}

} // namespace
