// The frame the three plug-ins share, driven through the binary interface, plus the
// common pieces (fader law, meters, refresh schedule) on their own.
#include "plugins/common/BwFaderLaw.h"
#include "plugins/common/MeterSchedule.h"
#include "plugins/common/OutputMeters.h"
#include "plugins/common/PluginMain.h"
#include "plugins/downmix/DownmixEffect.h"
#include "plugins/multifader/MultiFaderEffect.h"
#include "plugins/surroundpan/SurroundPanEffect.h"
#include "plugins/tests/PluginHost.h"

#include "platform/vst/CVstEditor.h"
#include "platform/vst/VstMeterFlags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace plugins::test {
namespace {

// Tests the three plug-ins at two levels. The Frame cases run once per row of an expectation table
// and, with the arrangement cases, drive a module through its dispatcher, parameter and audio
// entry points by way of PluginHost. The remaining tests build effects directly or through
// CreatePluginInstance, or call the fader law, the meters and the refresh schedule on their own.
// Expected numbers are worked out from the smoothing time, the segment bounds and the refresh
// interval, so a change to one of those constants in the plug-ins shows up here as a failed
// comparison.
struct Identity {
    const char* module;
    VstInt32 params, inputs, outputs, uniqueId;
    const char* name;
    const char* product;
    const char* inputPins[6];
    const char* outputPins[6];
};

// Expected identity of the plug-ins, in the field order of Identity. Unused pin slots stay null,
// as with the downmix's last four outputs. A host finds saved plug-ins by the unique id, so a
// changed value here would break existing sessions.
const Identity kPlugins[] = {
    {"QVLDSurroundPan", 15, 6, 6, 0x36346934, "QVLDSurroundPan", "QVLDSurroundPan Plugin",
     {"L", "R", "C", "LFE", "SL", "SR"}, {"L", "R", "C", "SW", "SL", "SR"}},
    {"QVLDDownmix", 12, 6, 2, 0x31343337, "QVLDDownmix", "QVLDDownmix Plugin",
     {"L", "R", "C", "LFE", "LS", "RS"}, {"L", "R"}},
    // The name is cut at the protocol's 32-byte effect name buffer.
    {"QVLDMultiFader", 11, 6, 6, 0x38334538, "Quenvar Multi Fader Plugin for ", "Marovane Loomdeck",
     {"L", "R", "C", "LFE", "LS", "RS"}, {"L", "R", "C", "LFE", "LS", "RS"}},
};

class Frame : public testing::TestWithParam<Identity> {};

TEST_P(Frame, RecordAndIdentityMatchThePlugin)
{
    const Identity& id = GetParam();
    PluginHost host(id.module);
    AEffect* e = host.effect();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numParams, id.params);
    EXPECT_EQ(e->numPrograms, 16);
    EXPECT_EQ(e->numInputs, id.inputs);
    EXPECT_EQ(e->numOutputs, id.outputs);
    EXPECT_EQ(e->uniqueID, id.uniqueId);
    EXPECT_TRUE(e->flags & effFlagsCanReplacing);
    EXPECT_TRUE(e->flags & effFlagsHasVu);
    EXPECT_FALSE(e->flags & effFlagsProgramChunks);
    EXPECT_EQ(host.text(effGetEffectName), id.name);
    EXPECT_EQ(host.text(effGetVendorString), "Quenvar Corporation");
    EXPECT_EQ(host.text(effGetProductString), id.product);
    EXPECT_EQ(host.dispatch(effGetVendorVersion), 1000);
    char query[] = "receiveVstEvents";
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, query), 0);
    void* chunk = nullptr;
    EXPECT_EQ(host.dispatch(effGetChunk, 0, 0, &chunk), 0);

    for (VstInt32 dir = 0; dir < 2; ++dir) {
        const VstInt32 op = dir == 0 ? effGetInputProperties : effGetOutputProperties;
        const VstInt32 count = dir == 0 ? id.inputs : id.outputs;
        // Runs one index past the last pin to check that the plug-in refuses it.
        for (VstInt32 i = 0; i <= count; ++i) {
            VstPinProperties pin{};
            // A marker value: the plug-in fills in label and flags but must leave this field as
            // the caller set it.
            pin.arrangementType = 77;
            const bool ok = host.dispatch(op, i, 0, &pin) != 0;
            ASSERT_EQ(ok, i < count) << "pin " << i;
            // The refused index must stop here. With six pins it is 6, one past the end of the
            // expected label arrays.
            if (!ok)
                continue;
            EXPECT_STREQ(pin.label, dir == 0 ? id.inputPins[i] : id.outputPins[i]);
            EXPECT_EQ(pin.flags, kVstPinIsActive);
            EXPECT_EQ(pin.arrangementType, 77);
        }
    }
}

TEST_P(Frame, ProgramsStoreNamesAndValues)
{
    PluginHost host(GetParam().module);
    ASSERT_NE(host.effect(), nullptr);
    char name[64];
    // The sixteen programs start as "Prog 1" to "Prog 16": the index counts from zero, the name
    // from one.
    for (VstInt32 i = 0; i < 16; ++i) {
        ASSERT_EQ(host.dispatch(effGetProgramNameIndexed, i, 0, name), 1);
        EXPECT_EQ(std::string(name), "Prog " + std::to_string(i + 1));
    }
    // Index 16 is the first one past the end. Copying to it, or to -1, is refused in the same way.
    EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, 16, 0, name), 0);
    EXPECT_EQ(host.dispatch(effCopyProgram, 16), 0);
    EXPECT_EQ(host.dispatch(effCopyProgram, -1), 0);

    // A renamed "Init" program reads with its number; the indexed name is as stored.
    host.dispatch(effSetProgram, 0, 2);
    char init[] = "Init";
    host.dispatch(effSetProgramName, 0, 0, init);
    // Leaves program 2 and comes back, so the name is read after a program change. Index 2 reads
    // as "Init 3" because the added number counts from one.
    host.dispatch(effSetProgram, 0, 0);
    host.dispatch(effSetProgram, 0, 2);
    EXPECT_EQ(host.text(effGetProgramName), "Init 3");
    host.dispatch(effGetProgramNameIndexed, 2, 0, name);
    EXPECT_STREQ(name, "Init");

    // Values follow the current program; copyProgram takes values and name along.
    host.setParameter(0, 0.25f);
    char longName[] = "A very long program name indeed";
    host.dispatch(effSetProgramName, 0, 0, longName);
    // A stored name keeps 23 characters, which with the terminator makes 24 bytes, so this one
    // reads back as "A very long program nam".
    EXPECT_EQ(host.text(effGetProgramName), std::string(longName, 23));
    ASSERT_EQ(host.dispatch(effCopyProgram, 9), 1);
    host.dispatch(effSetProgram, 0, 0);
    // Program 0 must not have picked up the 0.25, which was written while program 2 was current.
    // This also relies on 0.25 not being the default of parameter 0.
    EXPECT_NE(host.getParameter(0), 0.25f);
    host.dispatch(effSetProgram, 0, 9);
    EXPECT_EQ(host.getParameter(0), 0.25f);
    EXPECT_EQ(host.text(effGetProgramName), std::string(longName, 23));
    // Selecting a program out of range is ignored, so 9 stays current.
    host.dispatch(effSetProgram, 0, 16);
    EXPECT_EQ(host.dispatch(effGetProgram), 9);

    // Parameters outside the range are ignored and read 0.
    const VstInt32 n = host.effect()->numParams;
    host.setParameter(n, 0.5f);
    EXPECT_EQ(host.getParameter(n), 0.0f);
    EXPECT_EQ(host.getParameter(-1), 0.0f);
    EXPECT_EQ(host.text(effGetParamName, n), "");
}

// A 1.0 input on channel 0 passes to output 0 at unity in all three plug-ins by
// default; the fade-in follows the smoothing at the host's rate.
TEST_P(Frame, FirstBlockFadesInAtTheHostRate)
{
    struct Case { float rate; bool suspendFirst; };
    // A rate of 0 means no rate is sent, which checks the plug-in's own default of 44100.
    for (const Case& c : {Case{0.0f, false}, Case{48000.0f, false}, Case{96000.0f, true}}) {
        PluginHost host(GetParam().module);
        ASSERT_NE(host.effect(), nullptr);
        // The panner takes stereo input as well, so 5.1 is set on both sides to match the six
        // input buffers. Comparing with a std::string compares the text rather than the pointers.
        if (GetParam().module == std::string("QVLDSurroundPan")) {
            ASSERT_TRUE(host.setArrangement(kSpeakerArr51, 6, kSpeakerArr51, 6));
        }
        if (c.rate > 0.0f)
            host.dispatch(effSetSampleRate, 0, 0, nullptr, c.rate);
        // Settling first lets the gain come up: 200000 frames at 96 kHz are about 21 time
        // constants. Without that, the check could not tell a fade-in restarted by the off and on
        // switch from the one a new instance starts with.
        if (c.suspendFirst) {
            host.settle(200000);
            host.dispatch(effMainsChanged, 0, 0);
            host.dispatch(effMainsChanged, 0, 1);
        }
        const double rate = c.rate > 0.0f ? c.rate : 44100.0;
        // One-pole smoothing with a time constant of 0.1 s. At 44100 that is 4410 samples, so k is
        // about 0.99977.
        const double k = std::exp(-1.0 / (0.1 * rate));
        Buffers in(6, 64);
        in.data[0].assign(64, 1.0f);
        Buffers out(host.effect()->numOutputs, 64);
        host.processReplacing(in, out);
        // The gain moves before the sample is scaled, hence n + 1 steps at sample n. At 44100
        // sample 0 is about 0.00023 and sample 63 about 0.0144.
        for (int n : {0, 1, 63})
            EXPECT_NEAR(out.data[0][static_cast<size_t>(n)], 1.0 - std::pow(k, n + 1), 1e-6) << rate << " " << n;
    }
}

// process adds to what the buffer holds; vu reports the largest sum since it was
// last read.
TEST_P(Frame, ProcessAddsAndVuSeesTheSum)
{
    PluginHost host(GetParam().module);
    ASSERT_NE(host.effect(), nullptr);
    // The low rate shortens the wait: 24000 frames are 3 s, or 30 time constants, after which the
    // gain is at unity within the tolerance.
    host.dispatch(effSetSampleRate, 0, 0, nullptr, 8000.0f);
    host.settle(24000);
    // Reading the vu also resets it, so this call discards whatever settling left behind and the
    // next one must give 0.
    EXPECT_GE(host.dispatch(effGetVu), 0);
    EXPECT_EQ(host.dispatch(effGetVu), 0);
    Buffers in(6, 4);
    in.data[0].assign(4, 0.25f);
    Buffers out(host.effect()->numOutputs, 4, 0.5f);
    host.process(in, out);
    EXPECT_NEAR(out.data[0][3], 0.75f, 1e-5);
    // The meter sees the sum in the buffer, not the plug-in's own share. About 0.75 times 32767 is
    // cut to an integer near 24575; 0.25 alone would give about 8191.
    EXPECT_EQ(host.dispatch(effGetVu), static_cast<VstIntPtr>(out.data[0][3] * 32767.0f));
    EXPECT_EQ(host.dispatch(effGetVu), 0);
}

// The module name becomes the suffix of the test name, so it must be unique within the table and
// hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Plugins, Frame, testing::ValuesIn(kPlugins),
                         [](const auto& info) { return std::string(info.param.module); });

TEST(FrameEntry, HostAnsweringVersionZeroGetsNoInstance)
{
    PluginHost host("QVLDDownmix", 0);
    EXPECT_EQ(host.effect(), nullptr);
}

// An editor whose making runs out of memory, or one that is made; the effect counts
// its instances so a discarded one is seen to be gone.
template <bool Fails>
class TestEditor final : public PluginEditor, public platform::vst::CVstEditor {
public:
    TestEditor(PluginProcessor&, std::function<uint64_t()>)
    {
        // Stands in for a failed allocation while the editor is under construction, when the
        // effect itself already exists.
        if (Fails)
            throw std::bad_alloc();
    }
    void setParameter(VstInt32, float) override {}
    void resetMeters() override {}
    void setInputArrangement(VstInt32) override {}
    bool getRect(ERect**) override { return false; }
    bool open(void*) override { return false; }
    void close() override {}
    void idle() override {}
};

// Raised in the TestEffect constructor and lowered in its destructor, so 0 means that no instance
// is left over.
int g_liveEffects = 0;

template <bool Fails>
class TestEffect final : public PluginEffect<DownmixProcessor> {
public:
    // The constructor is noexcept, so makeEditor has to catch the bad_alloc itself; if it escaped,
    // the program would terminate. The count goes up first, so an effect whose editor failed is
    // still counted until it is destroyed.
    explicit TestEffect(audioMasterCallback host) noexcept : PluginEffect<DownmixProcessor>(host)
    {
        ++g_liveEffects;
        makeEditor<TestEditor<Fails>>();
    }
    ~TestEffect() override { --g_liveEffects; }
};

// The least a host must answer for an instance to be made: a version other than zero. Other
// opcodes get 0.
VstIntPtr VersionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

TEST(FrameEntry, AnEditorThatCannotBeMadeLeavesTheHostWithNoInstance)
{
    // The counter is global, so it is reset in case an earlier test left it changed.
    g_liveEffects = 0;
    EXPECT_EQ(CreatePluginInstance<TestEffect<true>>(&VersionHost), nullptr);
    EXPECT_EQ(g_liveEffects, 0) << "the instance without its editor was not destroyed";

    AEffect* made = CreatePluginInstance<TestEffect<false>>(&VersionHost);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(g_liveEffects, 1);
    EXPECT_NE(made->flags & effFlagsHasEditor, 0);
    // effClose destroys the effect, so made must not be used after this call.
    made->dispatcher(made, effClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(g_liveEffects, 0);
}

TEST(FrameArrangements, EachPluginAcceptsOnlyItsPairs)
{
    struct Case { const char* module; VstInt32 inType, inCh, outType, outCh; bool accepted; };
    const Case cases[] = {
        {"QVLDSurroundPan", kSpeakerArrStereo, 2, kSpeakerArr51, 6, true},
        {"QVLDSurroundPan", kSpeakerArr51, 6, kSpeakerArr51, 6, true},
        {"QVLDSurroundPan", kSpeakerArr51, 6, kSpeakerArrStereo, 2, false},
        {"QVLDSurroundPan", kSpeakerArr51, 2, kSpeakerArr51, 6, false}, // count disagrees with type
        {"QVLDMultiFader", kSpeakerArrStereo, 2, kSpeakerArrStereo, 2, true},
        {"QVLDMultiFader", kSpeakerArrStereo, 2, kSpeakerArr51, 6, false},
        {"QVLDMultiFader", kSpeakerArr51, 8, kSpeakerArr51, 8, false},
        {"QVLDDownmix", kSpeakerArr51, 6, kSpeakerArrStereo, 2, true},
        {"QVLDDownmix", kSpeakerArrStereo, 2, kSpeakerArrStereo, 2, false},
        {"QVLDDownmix", kSpeakerArr51, 6, kSpeakerArr51, 6, false},
    };
    for (const Case& c : cases) {
        PluginHost host(c.module);
        ASSERT_NE(host.effect(), nullptr);
        // The plug-in hands back two pointers, the input arrangement through the value argument
        // and the output arrangement through ptr.
        VstSpeakerArrangement* before[2] = {};
        ASSERT_EQ(host.dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&before[0]), &before[1]), 1);
        // The types are copied out before the change, since the pointers may lead to the plug-in's
        // live arrangement and would then show the new values.
        const VstInt32 oldIn = before[0]->type, oldOut = before[1]->type;
        EXPECT_EQ(host.setArrangement(c.inType, c.inCh, c.outType, c.outCh), c.accepted)
            << c.module << " " << c.inType << "/" << c.outType;
        VstSpeakerArrangement* after[2] = {};
        host.dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&after[0]), &after[1]);
        // A refused pair must leave both arrangements as they were. The downmix leaves them alone
        // even when it accepts a pair, so the old types are expected there too.
        const bool copies = c.accepted && c.module != std::string("QVLDDownmix");
        EXPECT_EQ(after[0]->type, copies ? c.inType : oldIn);
        EXPECT_EQ(after[1]->type, copies ? c.outType : oldOut);
    }
}

// Suspend fades in again; the panner and the downmix also clear their meters, the
// multi fader keeps them for the editor.
TEST(FrameSuspend, MetersClearExceptInTheMultiFader)
{
    // An ASSERT returns from the lambda alone, which must therefore return void; the checks of the
    // other plug-ins still run.
    auto check = [](PluginProcessor& p, bool keeps) {
        Buffers in(6, 8, 1.5f);
        Buffers out(p.getAeffect()->numOutputs, 8);
        p.setSampleRate(100.0f); // fast smoothing: the output passes full scale quickly
        // At 100 Hz the time constant is 10 samples, so these 160 samples cover 16 of them. An
        // input of 1.5 at unity gain passes 1.0 on about the 11th sample, leaving far more than
        // the three in a row that an over needs.
        for (int i = 0; i < 20; ++i)
            p.processReplacing(in.get(), out.get(), 8);
        ASSERT_TRUE(p.isChannelOver(0));
        p.suspend();
        EXPECT_EQ(p.isChannelOver(0), keeps);
        // Taking the peak clears it, so it is read once, after the suspend.
        EXPECT_EQ(p.takeChannelPeak(0) > 0.0f, keeps);
    };
    auto pan = std::make_unique<SurroundPanEffect>(nullptr);
    check(*pan, false);
    auto downmix = std::make_unique<DownmixEffect>(nullptr);
    check(*downmix, false);
    auto fader = std::make_unique<MultiFaderEffect>(nullptr);
    check(*fader, true);
}

// The effect counts the refreshes that fall due: at 44.1 kHz in 512-frame blocks the
// first one comes in the third call.
TEST(FrameSchedule, EffectCountsDueRefreshes)
{
    auto effect = std::make_unique<DownmixEffect>(nullptr);
    Buffers in(6, 512);
    Buffers out(2, 512);
    // A refresh falls due every 1470 frames, a thirtieth of 44100. Three calls make 1536, which
    // gives one refresh and carries 66; the sixth call reaches 66 + 1536 = 1602 and gives the
    // second.
    for (uint64_t expected : {0u, 0u, 1u, 1u, 1u, 2u}) {
        effect->processReplacing(in.get(), out.get(), 512);
        EXPECT_EQ(effect->meterRefreshCount(), expected);
    }
}

TEST(FaderLaw, LevelsAtTheSegmentPoints)
{
    struct Case { float p; float downmix; float multi; };
    // Position on a travel of 0 to 104, then the level in dB on each scale. Levels are linear
    // between marks: 96.5 lies 5 of 12.5 above 91.5, so the downmix reads -5 + 0.4 x 5 = -3 and
    // the multi fader 5 + 0.4 x 5 = 7.
    const Case cases[] = {
        {104.0f, 0.0f, 10.0f}, {96.5f, -3.0f, 7.0f}, {91.5f, -5.0f, 5.0f}, {79.0f, -10.0f, 0.0f},
        {65.1f, -15.0f, -5.0f}, {53.4f, -20.0f, -10.0f}, {40.0f, -30.0f, -20.0f}, {27.8f, -40.0f, -30.0f},
        {15.3f, -50.0f, -40.0f}, {7.0f, -60.0f, -50.0f}, {2.5f, -70.0f, -60.0f}, {1.25f, -80.0f, -75.0f},
        {0.0f, -90.0f, -90.0f},
    };
    for (const Case& c : cases) {
        const float v = c.p / 104.0f;
        EXPECT_NEAR(BwFaderLaw(v, FaderScale::Downmix), c.downmix, 2e-5) << c.p;
        EXPECT_NEAR(BwFaderLaw(v, FaderScale::MultiFader), c.multi, 2e-5) << c.p;
    }
    // The defaults land exactly on their marks.
    EXPECT_EQ(BwFaderLaw(0.9278846f, FaderScale::Downmix), -3.0f);
    EXPECT_EQ(BwFaderLaw(1.0f, FaderScale::MultiFader), 10.0f);
    EXPECT_NEAR(BwFaderLaw(0.7596154f, FaderScale::MultiFader), 0.0f, 1e-5);
    // Out-of-range host values stay on the fader's travel.
    EXPECT_EQ(BwFaderLaw(2.0f, FaderScale::Downmix), 0.0f);
    // NaN fails ordinary comparisons, so a plain clamp could let it through; it has to land on the
    // bottom of the scale.
    EXPECT_EQ(BwFaderLaw(std::nanf(""), FaderScale::Downmix), -90.0f);
    // The widths are the single-precision differences of the bounds.
    const float widths[] = {12.5f, 12.5f, 13.900002f, 11.699997f, 13.400002f,
                            12.200001f, 12.499999f, 8.3f, 4.5f, 2.5f};
    // Segments count from the top of the travel: index 0 spans 91.5 to 104, the last one 0 to 2.5.
    for (int i = 0; i < kFaderSegments; ++i)
        EXPECT_EQ(FaderSegmentWidth(i), widths[i]) << i;
    // Gain is 10 to the power dB / 20. The bottom of the scale is therefore a small gain of about
    // 0.00003, not silence.
    EXPECT_EQ(FaderGain(-90.0f), static_cast<float>(std::pow(10.0, -4.5)));
    EXPECT_NEAR(FaderGain(10.0f), 3.1622777f, 1e-6);
}

TEST(OutputMeters, OverRisesOnTheThirdFullScaleSampleAndStaysUntilCleared)
{
    // Each step: samples of one call, then the expected over flag; 'C' clears first.
    struct Step { bool clearFirst; std::vector<float> samples; bool over; };
    const Step steps[] = {
        {false, {1.0f, -1.0f}, false},
        {false, {0.5f}, false},                 // a clean sample ends the run
        {false, {1.0f, 1.0f}, false},
        {false, {-1.2f}, true},                 // third in a row
        {false, {0.1f, 1.0f}, true},            // a new run keeps the unread over
        {true, {0.2f, 1.0f}, false},            // cleared; one full-scale sample is not an over
        {false, {1.0f, 1.0f}, true},            // the run continues across calls
    };
    OutputMeters meters(2);
    for (const Step& s : steps) {
        if (s.clearFirst)
            meters.clearChannelOver(0);
        // The block takes up the channel's state and commit writes it back. That is how a run of
        // full-scale samples carries over from one call to the next.
        auto block = meters.begin(0);
        for (float x : s.samples)
            block.add(x);
        meters.commit(0, block);
        meters.finishCall();
        EXPECT_EQ(meters.isChannelOver(0), s.over);
    }
    // The peak is a magnitude, here from the -1.2 sample. It outlives the clearing of the over
    // flag in a later step, and reading it resets it.
    EXPECT_EQ(meters.takeChannelPeak(0), 1.2f);
    EXPECT_EQ(meters.takeChannelPeak(0), 0.0f);
    EXPECT_EQ(meters.takeVu(), 1.2f);
    EXPECT_EQ(meters.takeVu(), 0.0f);
    // Channel 1 received no samples. Channels 6 and -1 lie outside the two meters and must read as
    // empty rather than index past the storage.
    EXPECT_FALSE(meters.isChannelOver(1));
    EXPECT_FALSE(meters.isChannelOver(6));
    EXPECT_EQ(meters.takeChannelPeak(-1), 0.0f);
}

TEST(MeterSchedule, RefreshesThirtyTimesPerSecondAtAnyRate)
{
    struct Case { double rate; int32_t frames; std::vector<std::pair<int64_t, int64_t>> calls; };
    // Frames are converted to 44.1 kHz, with the fraction dropped in each call, and a refresh is
    // due per 1470. At 96 kHz, 1024 frames count as 470, so the fourth call reaches 1880 and
    // leaves 410. One long block can owe many refreshes: 100000 frames give 68 and leave 40.
    const Case cases[] = {
        {44100.0, 512, {{0, 512}, {0, 1024}, {1, 66}}},
        {96000.0, 1024, {{0, 470}, {0, 940}, {0, 1410}, {1, 410}}},
        // 100000 x 44100 overflows 32 bits.
        {44100.0, 100000, {{68, 40}}},
        {48000.0, 2000000000, {{1250000, 0}}},
    };
    for (const Case& c : cases) {
        // One schedule serves all calls of a case, since each expected carry builds on the one
        // before.
        MeterSchedule schedule;
        for (auto [due, carry] : c.calls) {
            EXPECT_EQ(schedule.advance(c.frames, c.rate), due) << c.rate << " " << c.frames;
            EXPECT_EQ(schedule.counter(), carry);
        }
    }
}

} // namespace
} // namespace plugins::test
