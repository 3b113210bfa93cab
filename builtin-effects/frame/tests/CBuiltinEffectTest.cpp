/*
 * Drives the shared effect frame through CInflatorEffect, because the frame leaves processBlock
 * pure virtual and cannot be created itself. The tests act as a host would: they set parameters,
 * names, chunks or speaker arrangements and read the result back through the public getters. Saved
 * chunks are copied out before the effect is changed, so a later restore has something different
 * to overwrite. The last test runs audio with the effect switched off.
 */
#include "builtin-effects/frame/CBuiltinEffect.h"
#include "builtin-effects/inflator/CInflatorEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace builtin;

namespace {

VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The channel count comes from the list length, so a list shorter than its type calls for makes a
// wrong-count case. Speakers beyond the list stay zeroed.
VstSpeakerArrangement Arrangement(VstInt32 type, std::initializer_list<VstInt32> speakers)
{
    VstSpeakerArrangement a{};
    a.type = type;
    a.numChannels = static_cast<VstInt32>(speakers.size());
    int i = 0;
    for (VstInt32 s : speakers)
        a.speakers[i++].type = s;
    return a;
}

// The prefilled text tells a call that wrote an empty string, as the name of index 13 does, from
// one that wrote nothing, as the display of index 99 does.
std::string Text(CBuiltinEffect& fx, void (CBuiltinEffect::*op)(VstInt32, char*), VstInt32 index)
{
    char text[64] = "untouched";
    (fx.*op)(index, text);
    return text;
}

class BuiltinFrame : public ::testing::Test {
protected:
    std::unique_ptr<CInflatorEffect> fx = std::make_unique<CInflatorEffect>(&Host);
};

} // namespace

TEST_F(BuiltinFrame, NamesLabelsAndDisplaysFollowTheTable)
{
    using F = CBuiltinEffect;
    EXPECT_EQ(Text(*fx, &F::getParameterName, 0), "EffectIn");
    EXPECT_EQ(Text(*fx, &F::getParameterName, 3), "Input Gain A");
    EXPECT_EQ(Text(*fx, &F::getParameterName, 9), "Input Gain B");
    EXPECT_EQ(Text(*fx, &F::getParameterName, 13), "");
    EXPECT_EQ(Text(*fx, &F::getParameterLabel, 3), "   dB   ");
    EXPECT_EQ(Text(*fx, &F::getParameterLabel, 6), "        ");
    EXPECT_EQ(Text(*fx, &F::getParameterLabel, 10), "   dB   ");
    // Exactly 0.5 still counts as off; the switch turns on only above it.
    fx->setParameter(0, 0.5f);
    EXPECT_EQ(Text(*fx, &F::getParameterDisplay, 0), "EffectOff");
    fx->setParameter(0, 0.51f);
    EXPECT_EQ(Text(*fx, &F::getParameterDisplay, 0), "EffectON");
    fx->setParameter(3, 0.5f);
    EXPECT_EQ(Text(*fx, &F::getParameterDisplay, 3), "3.0");
    EXPECT_EQ(Text(*fx, &F::getParameterDisplay, 99), "untouched");

    char name[32];
    fx->getProgramName(name);
    EXPECT_STREQ(name, "Default 1");
    fx->setProgramName("Default");
    fx->getProgramName(name);
    EXPECT_STREQ(name, "Default 1");
    // A program name holds 24 bytes, so 23 characters survive beside the terminator.
    fx->setProgramName("A name far longer than twenty-three");
    fx->getProgramName(name);
    EXPECT_EQ(std::strlen(name), 23u);
}

TEST_F(BuiltinFrame, ParameterValuesAreClampedAndNanIsRefused)
{
    fx->setParameter(3, 0.25f);
    fx->setParameter(3, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.25f);
    fx->setParameter(5, 7.0f);
    EXPECT_FLOAT_EQ(fx->getParameter(5), 1.0f);
    // Written through parameter 10 and read back through parameter 4, since both reach one stored
    // value.
    fx->setParameter(10, 0.0f); // B alias of value slot 3 stores only
    EXPECT_FLOAT_EQ(fx->getParameter(4), 0.0f);
    EXPECT_FLOAT_EQ(fx->getParameter(-1), 0.0f);
    EXPECT_FLOAT_EQ(fx->getParameter(13), 0.0f);
    // With updates disabled the write is dropped, so the 0.25 from the start of the test remains.
    fx->disableParameterUpdates();
    fx->setParameter(3, 0.9f);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.25f);
}

TEST_F(BuiltinFrame, ChunksRoundTripInTheirByteOrder)
{
    fx->setParameter(3, 0.75f);
    fx->setProgramName("Loud");
    void* data = nullptr;
    // 320 is the 264-byte header area plus one 56-byte record.
    ASSERT_EQ(fx->getChunk(&data, true), 320);
    std::vector<uint8_t> program(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 320);
    // Big-endian 257 is the bytes 0, 0, 1, 1, followed by the version word 1.
    EXPECT_EQ((std::vector<uint8_t>(program.begin(), program.begin() + 8)),
              (std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 0, 1}));
    // The value is compared without a byte swap, unlike the header words; memcpy avoids reading a
    // float through a byte pointer.
    float stored;
    std::memcpy(&stored, &program[264 + 32 + 8], 4); // value slot 3 of the record
    EXPECT_FLOAT_EQ(stored, 0.75f);

    // 1184 is 288 bytes before the records plus 16 slots of 56 bytes.
    ASSERT_EQ(fx->getChunk(&data, false), 1184);
    std::vector<uint8_t> bank(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 1184);
    EXPECT_EQ(bank[3], 1);
    EXPECT_EQ(bank[2], 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bank[264]), "Brisholm Inflator");

    // Both fields move away from the saved state first, so the checks below can pass only if the
    // chunk is really applied.
    fx->setParameter(3, 0.1f);
    fx->setProgramName("Other");
    EXPECT_EQ(fx->setChunk(program.data(), 320, true), 320);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.75f);
    fx->setParameter(3, 0.1f);
    EXPECT_EQ(fx->setChunk(bank.data(), 1184, false), 1184);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.75f);
    char name[32];
    fx->getProgramName(name);
    EXPECT_STREQ(name, "Loud");
}

TEST_F(BuiltinFrame, DamagedChunksAreRefusedAndChangeNothing)
{
    void* data = nullptr;
    fx->setParameter(3, 0.75f);
    fx->getChunk(&data, true);
    const std::vector<uint8_t> good(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 320);
    fx->getChunk(&data, false);
    const std::vector<uint8_t> goodBank(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 1184);
    // The live value differs from the 0.75 in both chunks, so a refused chunk that was partly
    // applied would show.
    fx->setParameter(3, 0.2f);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // The size is passed apart from the buffer: the 321 case claims one byte more than the
        // vector holds, so it has to be refused before that byte is read.
        VstInt32 size;
        bool preset;
    };
    // Takes the vector by value, so each damaged copy leaves the good chunk intact.
    auto with = [](std::vector<uint8_t> b, std::size_t at, uint8_t v) { b[at] = v; return b; };
    const Case cases[] = {
        {"one byte short", good, 319, true},
        {"one byte long", good, 321, true},
        {"wrong magic", with(good, 3, 2), 320, true},
        {"wrong version", with(good, 7, 2), 320, true},
        {"bank wrong magic", with(goodBank, 2, 1), 1184, false},
        {"bank too short for its record", goodBank, 300, false},
        {"header only", good, 4, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        EXPECT_EQ(fx->setChunk(bytes.data(), c.size, c.preset), 0) << c.what;
        EXPECT_FLOAT_EQ(fx->getParameter(3), 0.2f) << c.what;
    }

    // A NaN value keeps what was there; a name without terminator is cut.
    std::vector<uint8_t> odd = good;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(&odd[264 + 32 + 8], &nan, 4);
    std::memset(&odd[264], 'x', 24);
    // The chunk as a whole is still accepted and returns its full size; only the NaN value is
    // skipped.
    EXPECT_EQ(fx->setChunk(odd.data(), 320, true), 320);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.2f);
    char name[32];
    fx->getProgramName(name);
    EXPECT_EQ(std::string(name), std::string(23, 'x'));
}

TEST_F(BuiltinFrame, SpeakerArrangementsOfTheTableAreAccepted)
{
    struct Case {
        const char* what;
        VstSpeakerArrangement in, out;
        bool accepted;
        // Refused rows expect 1, the stereo output a new effect starts with. The 4.0 row expects 8
        // instead of 10, because that output is stored as 3.1.
        VstInt32 storedType;
    } cases[] = {
        {"mono to stereo", Arrangement(0, {0}), Arrangement(1, {1, 2}), false, 1},
        {"stereo", Arrangement(1, {1, 2}), Arrangement(1, {1, 2}), true, 1},
        {"stereo as bit masks", Arrangement(1, {1, 2}), Arrangement(1, {1 << 0, 1 << 1}), true, 1},
        {"5.0 to 5.1", Arrangement(14, {1, 2, 3, 5, 6}), Arrangement(15, {1, 2, 3, 4, 5, 6}), true, 15},
        {"4.0 stored as 3.1", Arrangement(10, {1, 2, 3, 9}), Arrangement(10, {1, 2, 3, 4}), true, 8},
        {"wrong channel count", Arrangement(1, {1}), Arrangement(1, {1, 2}), false, 1},
        {"wrong speaker", Arrangement(1, {1, 3}), Arrangement(1, {1, 2}), false, 1},
        {"unknown type", Arrangement(5, {1, 2, 3}), Arrangement(5, {1, 2, 3}), false, 1},
    };
    for (Case& c : cases) {
        // A new effect for each row keeps an arrangement accepted earlier from hiding a refusal.
        auto fresh = std::make_unique<CInflatorEffect>(&Host);
        EXPECT_EQ(fresh->setSpeakerArrangement(&c.in, &c.out), c.accepted) << c.what;
        VstSpeakerArrangement *in = nullptr, *out = nullptr;
        ASSERT_TRUE(fresh->getSpeakerArrangement(&in, &out));
        EXPECT_EQ(out->type, c.storedType) << c.what;
    }
}

TEST_F(BuiltinFrame, EffectOffPassesInputsThroughToEveryOutput)
{
    // Five inputs against six outputs leave one output without an input of its own.
    auto in = Arrangement(14, {1, 2, 3, 5, 6});
    auto out = Arrangement(15, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(fx->setSpeakerArrangement(&in, &out));
    fx->setParameter(0, 0.0f);
    // Outputs start at 1 so that adding and replacing give different results.
    std::vector<std::vector<float>> ib(6, std::vector<float>(4)), ob(6, std::vector<float>(4, 1.0f));
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 4; ++i)
            ib[c][i] = static_cast<float>(10 * c + i);
    float* ins[6];
    float* outs[6];
    for (int c = 0; c < 6; ++c) {
        ins[c] = ib[c].data();
        outs[c] = ob[c].data();
    }
    fx->process(ins, outs, 4); // accumulating
    EXPECT_FLOAT_EQ(ob[4][3], 1.0f + 43.0f);
    EXPECT_FLOAT_EQ(ob[5][3], 1.0f + 3.0f); // the output beyond the inputs takes input 0
    fx->processReplacing(ins, outs, 4);
    // Replacing discards the 4 left by the accumulating call; adding again would give 7.
    EXPECT_FLOAT_EQ(ob[5][3], 3.0f);
    float meters[6];
    EXPECT_EQ(fx->ReadPeakOut(meters), 0); // the bypass leaves the meters alone
}
