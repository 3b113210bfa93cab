/*
 * Runs the level, balance, mixdown and chain node units on small in-memory blocks and compares
 * samples, return codes and saved bytes with worked values. The audio tests fill an input block,
 * call Process and look mostly at late samples, because level and balance glide towards their
 * targets and keep their gain between calls. The mixdown is also measured against the external sox
 * program. The state tests send the same byte lists through files and through memory blobs.
 */
#include "effects/chain/CEffectChain.h"
#include "effects/units/CBusEffectUnits.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/song/FadeCurves.h"
#include "platform/spawn/Spawn.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// Six channel buffers of one length, with the pointer arrays units take.
struct Block {
    // Always allocates six channels, also for units that use two, so a test can see whether a unit
    // wrote beyond its own. The pointers aim into this object's vectors, so a copied Block would
    // still point at the buffers of the original.
    explicit Block(int frames, float value = 0.0f)
    {
        for (int c = 0; c < 6; ++c) {
            data[static_cast<size_t>(c)].assign(static_cast<size_t>(frames), value);
            pointers[static_cast<size_t>(c)] = data[static_cast<size_t>(c)].data();
        }
    }
    float** P() { return pointers.data(); }
    float& At(int c, int i) { return data[static_cast<size_t>(c)][static_cast<size_t>(i)]; }
    std::array<std::vector<float>, 6> data;
    std::array<float*, 6> pointers{};
};

// The tests read the exit code right after Spawn returns, so the call has to wait for the program
// to end.
platform::SpawnOptions Waiting()
{
    platform::SpawnOptions options;
    options.wait = true;
    return options;
}

// A file that can't be opened gives an empty vector, because the iterator of a failed stream
// equals the end iterator at once. A missing file therefore shows up as a byte mismatch.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so a short case written over a longer one leaves no old bytes behind.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The rate fixes the sample counts in the tests: a 0.1 second time constant is 4800 samples at
// 48000 Hz.
CEffectDescriptor At48k()
{
    CEffectDescriptor d("Vendor", "Host", 1);
    d.m_nSampleRate = 48000;
    return d;
}

TEST(BusEffectUnitsTest, LevelFadesInWithItsTimeConstantAndTargetsCurveThree)
{
    CLevelEffectUnit level(2, "Vendor", "Host", 1);
    const CEffectDescriptor d = At48k();
    ASSERT_EQ(level.OpenFromDescriptor(&d), S_OK);
    // The block is exactly one time constant long, so its last sample should reach 1 - 1/e, about
    // 0.632. The first sample is still near 1/4800, about 0.0002, which the 0.001 limit allows.
    Block in(4800, 1.0f), out(4800);
    int done = 0;
    ASSERT_EQ(level.Process(in.P(), out.P(), 4800, &done), S_OK);
    EXPECT_EQ(done, 4800);
    EXPECT_LT(out.At(0, 0), 0.001f) << "starts from gain 0";
    EXPECT_NEAR(out.At(0, 4799), 1.0 - std::exp(-1.0), 1e-4);
    // Exact equality holds because both channels get the same input and must get the same gain at
    // each sample.
    EXPECT_EQ(out.At(0, 4799), out.At(1, 4799));

    // Level 0.5 reads curve 3 at index 125; after 20 time constants the gain is there.
    ASSERT_EQ(level.SetParameter(0, 0.5f), S_OK);
    // The unit goes on from the gain of about 0.632 it reached above. After 96000 / 4800 = 20 time
    // constants the remaining distance has shrunk by e^-20, about 2e-9, far below the 1e-6
    // tolerance.
    Block in2(96000, 1.0f), out2(96000);
    ASSERT_EQ(level.Process(in2.P(), out2.P(), 96000, &done), S_OK);
    EXPECT_NEAR(out2.At(0, 95999), 3249.0 / 32767.0, 1e-6);
    EXPECT_FLOAT_EQ(FadeCurveValue(50, 100, eFadeIn3), 3249.0f / 32767.0f);
}

TEST(BusEffectUnitsTest, GainBelowTheFloorBecomesExactlyZero)
{
    CLevelEffectUnit level(6, "Vendor", "Host", 1);
    ASSERT_EQ(level.Open(nullptr, 0, 0, nullptr, 0, 44100.0), S_OK);
    Block in(44100, 1.0f), out(44100);
    ASSERT_EQ(level.Process(in.P(), out.P(), 44100, nullptr), S_OK); // towards 1.0
    ASSERT_EQ(level.SetParameter(0, 0.0f), S_OK);
    // From about 1.0 to 2e-13 takes ln(5e12) time constants, about 129000 samples.
    float last = 1.0f;
    // Four blocks are 176400 samples. The floor is passed at about 129000, inside the third block,
    // so the whole fourth block should be silent.
    for (int block = 0; block < 4; ++block) {
        ASSERT_EQ(level.Process(in.P(), out.P(), 44100, nullptr), S_OK);
        last = out.At(5, 44099);
    }
    EXPECT_EQ(last, 0.0f);
    // Looks at a sample before the last one and asks for a true zero class, which a tiny denormal
    // value would not have.
    EXPECT_EQ(std::fpclassify(out.At(5, 44000)), FP_ZERO);
}

// Centre (0.5) passes both sides at full gain, and each end mutes the opposite side. At 0.75,
// halfway from centre to right, the right stays at 1 and the left takes the midpoint of its
// fade-out curve; 0.25 mirrors this with a fade-in curve on the right.
TEST(BusEffectUnitsTest, BalanceSettlesOnItsCurves)
{
    const struct {
        float balance;
        float left, right;
    } cases[] = {{0.5f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f},
                 {0.75f, FadeCurveValue(50, 100, eFadeOut1), 1.0f}, {0.25f, 1.0f, FadeCurveValue(50, 100, eFadeIn1)}};
    for (const auto& c : cases) {
        // Each case takes a new unit, so no gain from the previous case carries over.
        CBalanceEffectUnit balance("Vendor", "Host", 1);
        const CEffectDescriptor d = At48k();
        ASSERT_EQ(balance.OpenFromDescriptor(&d), S_OK);
        ASSERT_EQ(balance.SetParameter(0, c.balance), S_OK);
        Block in(96000, 1.0f), out(96000);
        ASSERT_EQ(balance.Process(in.P(), out.P(), 96000, nullptr), S_OK);
        EXPECT_NEAR(out.At(0, 95999), c.left, 1e-6) << c.balance;
        EXPECT_NEAR(out.At(1, 95999), c.right, 1e-6) << c.balance;
    }
}

// The stored value is read back through GetParameter: 1.5 becomes 1, -0.5 becomes 0, and 0.3 stays
// as it is. NaN gives 1.0 for level but 0.5, the centre, for balance. An out-of-range value still
// returns S_OK; only a wrong index is refused.
TEST(BusEffectUnitsTest, ValuesOutsideTheRangeAreClampedAndNanTakesTheDefault)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float set, level, balance;
    } cases[] = {{1.5f, 1.0f, 1.0f}, {-0.5f, 0.0f, 0.0f}, {nan, 1.0f, 0.5f}, {0.3f, 0.3f, 0.3f}};
    for (const auto& c : cases) {
        CLevelEffectUnit level(2, "V", "H", 1);
        CBalanceEffectUnit balance("V", "H", 1);
        ASSERT_EQ(level.SetParameter(0, c.set), S_OK);
        ASSERT_EQ(balance.SetParameter(0, c.set), S_OK);
        // Starts outside the valid range, so a getter that wrote nothing could not pass the first
        // comparison.
        float value = -1.0f;
        ASSERT_EQ(level.GetParameter(0, &value, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(value, c.level) << c.set;
        ASSERT_EQ(balance.GetParameter(0, &value, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(value, c.balance) << c.set;
        EXPECT_EQ(level.SetParameter(1, 0.5f), E_INVALIDARG);
        EXPECT_EQ(balance.GetParameter(1, &value, nullptr, nullptr, nullptr), E_INVALIDARG);
    }
}

TEST(BusEffectUnitsTest, BypassedUnitsCopyTheirChannels)
{
    CLevelEffectUnit level(6, "V", "H", 1);
    CBalanceEffectUnit balance("V", "H", 1);
    ASSERT_EQ(level.SetBypass(1), S_OK);
    ASSERT_EQ(balance.SetBypass(1), S_OK);
    EXPECT_EQ(level.GetBypass(), 1);
    // The output starts at -1, a value the input never holds, so written and untouched channels
    // can be told apart.
    Block in(8, 0.25f), out(8, -1.0f);
    int done = 0;
    ASSERT_EQ(level.Process(in.P(), out.P(), 8, &done), S_OK);
    EXPECT_EQ(done, 8);
    EXPECT_EQ(out.At(5, 7), 0.25f);
    Block out2(8, -1.0f);
    ASSERT_EQ(balance.Process(in.P(), out2.P(), 8, &done), S_OK);
    EXPECT_EQ(out2.At(1, 7), 0.25f);
    EXPECT_EQ(out2.At(2, 7), -1.0f) << "balance carries two channels";
}

TEST(BusEffectUnitsTest, MixdownFoldsCentreLfeAndSurroundsAtMinusThreeDecibels)
{
    CMixdownEffectUnit mixdown("V", "H", 1);
    // Only channel 3 carries signal, so both outputs must be that channel times 0.70794576, which
    // is 10^(-3/20). The output starts at 5 to show that the unit overwrites the buffer and
    // doesn't add to it.
    Block in(4), out(4, 5.0f);
    for (int i = 0; i < 4; ++i)
        in.At(3, i) = 0.1f * static_cast<float>(i + 1);
    ASSERT_EQ(mixdown.Process(in.P(), out.P(), 4, nullptr), S_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out.At(0, i), 0.70794576f * in.At(3, i));
        EXPECT_EQ(out.At(1, i), 0.70794576f * in.At(3, i));
    }
    int channels = 0;
    ASSERT_EQ(mixdown.GetOutputChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 2);
}

// The same file through the mixdown and through sox's remix agree.
TEST(BusEffectUnitsTest, MixdownAgreesWithSoxRemix)
{
    int code = -1;
    if (FAILED(platform::Spawn("sox", {"--version"}, Waiting(), &code)) || code != 0)
        GTEST_SKIP() << "sox is not installed";
    ScopedTempFolder folder;
    const std::string wav = folder / "in.wav";
    const std::string inRaw = folder / "in.raw";
    const std::string outRaw = folder / "out.raw";
    // Each channel gets its own frequency, so a swapped channel changes the result. The 0.3 volume
    // keeps the fold below full scale: at worst 0.3 * (1 + 3 * 0.70794576) is about 0.94, so sox
    // has nothing to clip.
    ASSERT_EQ(platform::Spawn("sox", {"-n", "-r", "48000", "-c", "6", "-e", "floating-point", "-b", "32", wav,
                                      "synth", "0.25", "sine", "110", "sine", "220", "sine", "330", "sine", "55",
                                      "sine", "440", "sine", "550", "vol", "0.3"},
                              Waiting(), &code),
              S_OK);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(platform::Spawn("sox", {wav, "-t", "f32", inRaw}, Waiting(), &code), S_OK);
    ASSERT_EQ(code, 0);
    // sox counts channels from 1, so its 3 and 4 are indexes 2 and 3 here and go to both sides,
    // while 5 goes left and 6 goes right. With -m, channels given without a volume enter at full
    // level.
    ASSERT_EQ(platform::Spawn("sox", {wav, "-t", "f32", outRaw, "remix", "-m", "1,3v0.70794576,4v0.70794576,5v0.70794576",
                                      "2,3v0.70794576,4v0.70794576,6v0.70794576"},
                              Waiting(), &code),
              S_OK);
    ASSERT_EQ(code, 0);
    const std::vector<uint8_t> inBytes = FileBytes(inRaw);
    const std::vector<uint8_t> outBytes = FileBytes(outRaw);
    // The raw files have no header, so the size alone gives the frame count: 24 bytes for a frame
    // of six floats, and 8 for a stereo frame.
    const int frames = static_cast<int>(inBytes.size() / (6 * sizeof(float)));
    ASSERT_GT(frames, 1000);
    ASSERT_EQ(outBytes.size(), static_cast<size_t>(frames) * 2 * sizeof(float));
    std::vector<float> interleaved(inBytes.size() / sizeof(float)), expected(outBytes.size() / sizeof(float));
    std::memcpy(interleaved.data(), inBytes.data(), inBytes.size());
    std::memcpy(expected.data(), outBytes.data(), outBytes.size());

    Block in(frames), out(frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 6; ++c)
            in.At(c, i) = interleaved[static_cast<size_t>(i * 6 + c)];
    CMixdownEffectUnit mixdown("V", "H", 1);
    ASSERT_EQ(mixdown.Process(in.P(), out.P(), frames, nullptr), S_OK);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR(out.At(c, i), expected[static_cast<size_t>(i * 2 + c)], 1e-6) << i << " " << c;
}

TEST(BusEffectUnitsTest, ParameterListsInFilesAndBlobs)
{
    ScopedTempFolder folder;
    CBalanceEffectUnit balance("V", "H", 1);
    ASSERT_EQ(balance.SetParameter(0, 0.25f), S_OK);
    ASSERT_EQ(balance.SaveStateFile(folder / "balance.dat"), S_OK);
    // A 16-bit little-endian count comes first, then one 32-bit float per parameter: 01 00 is one
    // value and 00 00 80 3E is 0.25. The mixdown has no parameters and saves just the zero count.
    EXPECT_EQ(FileBytes(folder / "balance.dat"), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0x80, 0x3E}));

    CMixdownEffectUnit mixdown("V", "H", 1);
    ASSERT_EQ(mixdown.SaveStateFile(folder / "mixdown.dat"), S_OK);
    EXPECT_EQ(FileBytes(folder / "mixdown.dat"), (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(mixdown.SaveStateFile(folder / "missing/folder/x.dat"), E_FAIL) << "a file not written is a failure";

    CLevelEffectUnit level(2, "V", "H", 1);
    ASSERT_EQ(level.SetParameter(0, 0.3f), S_OK);
    // In the last case the bytes 00 00 00 3F set parameter 0 to 0.5 before parameter 1 is refused,
    // so the value changes although the load reports an error. The list that is too short fails
    // and leaves 0.3 in place.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT result;
        float level;
    } cases[] = {
        {"count 0", {0x00, 0x00}, S_OK, 0.3f},
        {"empty file", {}, S_OK, 0.3f},
        {"shorter than its count", {0x01, 0x00, 0x00, 0x00}, E_FAIL, 0.3f},
        {"one value", {0x01, 0x00, 0x00, 0x00, 0x80, 0x3E}, S_OK, 0.25f},
        {"two values end with the refused second", {0x02, 0x00, 0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0}, E_INVALIDARG,
         0.5f},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(level.SetParameter(0, 0.3f), S_OK);
        WriteBytes(folder / "level.dat", c.bytes);
        EXPECT_EQ(level.LoadStateFile(folder / "level.dat"), c.result) << c.name;
        float value = 0.0f;
        ASSERT_EQ(level.GetParameter(0, &value, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(value, c.level) << c.name;
        ASSERT_EQ(level.SetParameter(0, 0.3f), S_OK);
        if (!c.bytes.empty()) {
            // From memory the same bytes fail only when they are shorter than their count. The
            // refused second value, an error when loading a file, gives S_OK here.
            EXPECT_EQ(level.SetState(c.bytes.data(), static_cast<int>(c.bytes.size())),
                      c.result == E_FAIL ? E_FAIL : S_OK)
                << c.name;
        }
    }
    EXPECT_EQ(level.LoadStateFile(folder / "none.dat"), S_OK) << "a missing file changes nothing";
    EXPECT_EQ(level.SetState(nullptr, 0), S_OK);
    // Old content must be replaced: appending to the two bytes would give 8, while a count and one
    // float make 6.
    std::vector<uint8_t> blob{9, 9};
    ASSERT_EQ(level.GetState(&blob), S_OK);
    EXPECT_EQ(blob.size(), 6U);
}

TEST(BusEffectUnitsTest, ChainNodeRunsItsChainOnTheBusBuffers)
{
    // The chain is a local object that is destroyed before the node, so the node can only borrow
    // the pointer and must not delete it.
    CChainNodeEffectUnit node;
    Block in(8, 0.5f), out(8);
    EXPECT_EQ(node.Process(in.P(), out.P(), 8, nullptr), E_FAIL) << "no chain";
    CEffectChain chain("V", "H", 1);
    ASSERT_EQ(chain.ResetPins(), S_OK);
    node.SetChain(&chain);
    // Called through the base class, whose Process takes no count of finished frames, as a bus
    // would call it. The chain holds no units, so its input should arrive unchanged, up to channel
    // 5.
    CMtBusUnit& busUnit = node;
    ASSERT_EQ(busUnit.Process(in.P(), out.P(), 8), S_OK);
    EXPECT_EQ(out.At(5, 7), 0.5f);
    EXPECT_EQ(node.GetKind(), 102);
    EXPECT_EQ(node.GetDescriptor(), nullptr);
    EXPECT_EQ(node.SetBypass(1), E_NOTIMPL);
}

} // namespace
