/*
 * Checks the speaker records and names that CSpeakerArrangeMaker produces for a layout number, and
 * its walk over pairs of input and output layouts. The first test uses the static calls; the
 * second calls First and then Next on one object until Next answers false.
 */
#include "model/nodes/CSpeakerArrangeMaker.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

bool AllZero(const VstSpeakerArrangement& record)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof(record); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

TEST(CSpeakerArrangeMaker, RecordsAndNamesFollowTheLayouts)
{
    static_assert(sizeof(VstSpeakerArrangement) == 904);
    VstSpeakerArrangement record;
    // These lie just outside -1 and 15, the lowest and highest layouts accepted below. The 0xAB
    // fill proves that the zeros come from Make itself.
    for (int type : {16, -2}) {
        std::memset(&record, 0xAB, sizeof(record));
        EXPECT_FALSE(CSpeakerArrangeMaker::Make(type, record));
        EXPECT_TRUE(AllZero(record));
    }
    struct Case {
        int type;
        std::vector<std::string> names;
        std::vector<int> speakers;
    };
    const Case cases[] = {
        {-1, {}, {}},
        {0, {"M"}, {0}},
        {4, {"SL", "SR"}, {10, 11}},
        {9, {"L", "R", "LFE", "S"}, {1, 2, 4, 9}},
        {15, {"L", "R", "C", "LFE", "LS", "RS"}, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(CSpeakerArrangeMaker::Make(c.type, record));
        EXPECT_EQ(record.type, c.type);
        ASSERT_EQ(record.numChannels, static_cast<int>(c.speakers.size()));
        for (size_t i = 0; i < c.speakers.size(); ++i)
            EXPECT_EQ(record.speakers[i].type, c.speakers[i]);
        // The record leaves its name field empty; names come from MakeSpeakerNames.
        EXPECT_EQ(record.speakers[0].name[0], 0);
        std::vector<std::string> names;
        ASSERT_TRUE(CSpeakerArrangeMaker::MakeSpeakerNames(c.type, names));
        EXPECT_EQ(names, c.names);
    }
}

TEST(CSpeakerArrangeMaker, WalkVisitsEveryPairOnce)
{
    CSpeakerArrangeMaker maker;
    VstSpeakerArrangement in, out;
    ASSERT_TRUE(maker.First(in, out));
    EXPECT_EQ(in.type, 15);
    EXPECT_EQ(out.type, 15);
    int trues = 0;
    bool more = true;
    while (more) {
        more = maker.Next(in, out);
        if (more)
            ++trues;
    }
    // Layouts -1 to 15 are 17 values, which makes 17 * 17 = 289 pairs.
    EXPECT_EQ(trues, 287); // with First, 288 pairs answer true; the 289th fills (-1, -1)
    EXPECT_EQ(in.type, -1);
    EXPECT_EQ(out.type, -1);
    // 99 is no layout, so a write by the finished walk would show.
    in.type = 99;
    EXPECT_FALSE(maker.Next(in, out));
    EXPECT_EQ(in.type, 99); // nothing filled
}

} // namespace
