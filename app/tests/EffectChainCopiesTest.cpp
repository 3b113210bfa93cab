// What the user sets on the built-in units of a track's chain is what the chainer's
// OK, a chain preset, undo and redo keep, and what the chain then plays: the 5.1
// equaliser's set B, six-channel units, switched and swapped pins, and connections
// past neighbours through a unit with swapped pins. Each case edits the chain in the
// (scripted) track chainer of the real edit controller, over a real project at
// 44.1 kHz, and checks the samples the element's chain makes of per-channel sines.
#include "editing/chains/CLDChainOperations.h"
#include "editing/chains/tests/ChainFixture.h"
#include "effects/chain/CEffectChain.h"
#include "model/buffers/CMtSampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

// A namespace of its own: the program tests are built as one.
namespace chaincopiestest {

// Not kRate: the fixture's own (the rate of its sound files) would hide it in the cases.
constexpr int kSampleRate = 44100;
constexpr int kChannels = 6;
constexpr uint32_t kBlock = 512;
// One and a half seconds: the units' input gain has long finished its glide from
// silence when the last second, the one measured, begins.
constexpr uint32_t kFrames = kSampleRate * 3 / 2;
constexpr uint32_t kMeasured = kSampleRate;

// Catalogue entries of the built-in effects (the fixture's special effects list).
constexpr int kSpecialList = 1;
constexpr int kInflatorEntry = 1;
constexpr int kEq51Entry = 3;
constexpr int kStereo = 1;   // kSpeakerArrStereo
constexpr int kFiveOne = 15; // kSpeakerArr51
constexpr int kAsItOpens = -3;

// 5.1 equaliser parameters: the global switches, and the mid band of set B (set A's
// rows 21..24 shifted by 31).
constexpr int kAB = 0;
constexpr int kLfeIn = 3;
constexpr int kMfInB = 21 + 31;
constexpr int kMfGainB = 24 + 31;
// The mid band's default frequency, the middle of 100..6000 Hz on a log scale.
const double kMfFrequency = 100.0 * std::sqrt(60.0);
// +12 dB: the gain row runs linearly from -24 dB at 0 to +24 dB at 1.
constexpr float kPlus12 = (12.0f + 24.0f) / 48.0f;
const double kPlus12Factor = std::pow(10.0, 12.0 / 20.0);

// A distinct sine per chain channel: whole hertz, so that over one second each is
// orthogonal to the others.
constexpr std::array<double, kChannels> kTones{220, 330, 440, 550, 660, 770};
constexpr double kLevel = 0.1;

using Output = std::array<std::vector<float>, kChannels>;

// The element chain's output for a sine on each channel.
Output Render(CMtRealtimeEffect& chain, const std::array<double, kChannels>& tones)
{
    Output out;
    for (auto& channel : out)
        channel.resize(kFrames);
    CMtSampleData inBlock(kChannels, kBlock), outBlock(kChannels, kBlock);
    for (uint32_t at = 0; at < kFrames; at += kBlock) {
        const uint32_t n = std::min(kBlock, kFrames - at);
        for (int c = 0; c < kChannels; ++c)
            for (uint32_t i = 0; i < n; ++i)
                inBlock.GetChannel(c)[i] = static_cast<float>(
                    kLevel * std::sin(2.0 * std::numbers::pi * tones[static_cast<size_t>(c)] * (at + i) / kSampleRate));
        uint32_t done = 0;
        EXPECT_EQ(chain.Process(inBlock, outBlock, n, &done), S_OK);
        for (int c = 0; c < kChannels; ++c)
            std::copy_n(outBlock.GetChannel(c), n, out[static_cast<size_t>(c)].begin() + at);
    }
    return out;
}

// The amplitude of the sine of `frequency` in the measured last second of a channel.
double Amplitude(const std::vector<float>& samples, double frequency)
{
    std::complex<double> sum;
    const size_t from = samples.size() - kMeasured;
    for (size_t i = from; i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * i / kSampleRate);
    return 2.0 * std::abs(sum) / kMeasured;
}

// Which input tone each output channel carries: the index of the tone at (about) the
// level it went in with, -1 for silence, -2 for a mix or a changed level.
std::vector<int> Carried(const Output& out)
{
    std::vector<int> carried;
    for (const auto& channel : out) {
        int found = -1;
        for (int t = 0; t < kChannels; ++t) {
            const double a = Amplitude(channel, kTones[static_cast<size_t>(t)]);
            if (a > 0.2 * kLevel)
                found = found == -1 && std::abs(a - kLevel) < 0.02 * kLevel ? t : -2;
        }
        carried.push_back(found);
    }
    return carried;
}

const std::vector<int> kStraight{0, 1, 2, 3, 4, 5};

struct ChainCopies : chaintest::ChainEditing {
    ChainCopies() { project.SetAudioFormat(2, 16, kSampleRate); }

    CEffectUnit* Unit(CEffectChain* chain, int index)
    {
        CEffectUnit* unit = nullptr;
        return chain != nullptr && SUCCEEDED(chain->GetUnit(index, &unit)) ? unit : nullptr;
    }
    float Parameter(CEffectChain* chain, int unit, int index)
    {
        float value = -1.0f;
        if (CEffectUnit* u = Unit(chain, unit))
            (void)u->GetParameter(index, &value, nullptr, nullptr, nullptr);
        return value;
    }
    // Edits the chain of a track in the chainer and answers OK.
    void EditTrack(int track, const std::function<void(CLDChainOperations&)>& edit)
    {
        controller.SetChainerRunner([&edit](CLDChainOperations& ops) {
            edit(ops);
            return 1;
        });
        ASSERT_EQ(controller.EditTrackEffects(&track, 1), S_OK);
    }
    // Saves the chainer's chain as a user preset of the name.
    void SavePreset(CLDChainOperations& ops, const std::string& name)
    {
        chainDialogs.names = {name};
        std::string saved;
        ASSERT_EQ(ops.SaveChainPreset(&saved, -1), S_OK);
        ASSERT_EQ(saved, name);
    }
    // Gives a track's element the chain of a saved preset in the chainer, with OK.
    void ApplyPreset(int track, const std::string& name)
    {
        EditTrack(track, [&](CLDChainOperations& ops) {
            bool user = false;
            ASSERT_EQ(ops.ApplyChainPreset(PresetIndex(name), &user, -1), S_OK);
            EXPECT_TRUE(user);
        });
    }
    int PresetIndex(const std::string& name)
    {
        effectviews::Texts names;
        EXPECT_EQ(Ops().GetChainPresetNames(names, -1), S_OK);
        const auto found = std::find(names.begin(), names.end(), name);
        return found == names.end() ? -1 : static_cast<int>(found - names.begin());
    }
};

// Set B of a 5.1 equaliser holds a +12 dB mid band and the unit plays set B: the
// element plays that band at +12 dB after OK, after undo and redo, and from a chain
// preset saved in the chainer and applied to another track.
TEST_F(ChainCopies, SetBOfA51EqualiserPlaysAfterOkRedoAndFromAPreset)
{
    std::array<double, kChannels> tones;
    tones.fill(kMfFrequency);
    const auto boosted = [&tones](CMtRealtimeEffect* chain) {
        if (chain == nullptr)
            return std::vector<double>{};
        const Output out = Render(*chain, tones);
        return std::vector<double>{Amplitude(out[0], kMfFrequency) / kLevel, Amplitude(out[1], kMfFrequency) / kLevel};
    };
    const auto isPlus12 = [](const std::vector<double>& factors) {
        return factors.size() == 2 && std::abs(factors[0] - kPlus12Factor) < 0.03 * kPlus12Factor &&
               std::abs(factors[1] - kPlus12Factor) < 0.03 * kPlus12Factor;
    };
    EditTrack(2, [&](CLDChainOperations& ops) {
        ASSERT_EQ(ops.SetUnit(0, kSpecialList, kEq51Entry, -1, kAsItOpens, kAsItOpens), S_OK);
        CEffectUnit* eq = Unit(ops.Chain(-1), 0);
        ASSERT_NE(eq, nullptr);
        ASSERT_EQ(eq->SetParameter(kMfInB, 1.0f), S_OK);
        ASSERT_EQ(eq->SetParameter(kMfGainB, kPlus12), S_OK);
        ASSERT_EQ(eq->SetParameter(kAB, 1.0f), S_OK);
        ASSERT_TRUE(isPlus12(boosted(ops.Chain(-1)))) << "set B plays in the chainer";
        SavePreset(ops, "Set B");
    });
    CEffectChain* chain = ElementChain(1);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(Parameter(chain, 0, kMfGainB), kPlus12) << "set B's gain after OK";
    EXPECT_EQ(Parameter(chain, 0, kAB), 1.0f);
    EXPECT_TRUE(isPlus12(boosted(chain))) << "after OK the unit plays set B";

    ASSERT_EQ(commands.Undo(), S_OK);
    ASSERT_EQ(commands.Redo(), S_OK);
    EXPECT_TRUE(isPlus12(boosted(ElementChain(1)))) << "after undo and redo";

    ApplyPreset(0, "Set B");
    EXPECT_EQ(Parameter(ElementChain(0), 0, kMfGainB), kPlus12) << "set B's gain from the preset";
    EXPECT_TRUE(isPlus12(boosted(ElementChain(0)))) << "the preset's unit plays set B";
}

// Two six-channel 5.1 equalisers carry every channel after OK, after undo and redo,
// and after the undo of a later edit that took one of them away.
TEST_F(ChainCopies, SixChannelUnitsStaySixWideThroughOkUndoAndRedo)
{
    EditTrack(2, [&](CLDChainOperations& ops) {
        for (int u = 0; u < 2; ++u) {
            ASSERT_EQ(ops.SetUnit(u, kSpecialList, kEq51Entry, -1, kFiveOne, kFiveOne), S_OK);
            ASSERT_EQ(Unit(ops.Chain(-1), u)->SetParameter(kLfeIn, 0.0f), S_OK); // the LFE channel unfiltered
        }
        ASSERT_EQ(Carried(Render(*ops.Chain(-1), kTones)), kStraight) << "in the chainer";
    });
    ASSERT_NE(ElementChain(1), nullptr);
    EXPECT_EQ(Carried(Render(*ElementChain(1), kTones)), kStraight) << "after OK";

    ASSERT_EQ(commands.Undo(), S_OK);
    ASSERT_EQ(commands.Redo(), S_OK);
    ASSERT_NE(ElementChain(1), nullptr);
    ASSERT_EQ(ElementChain(1)->GetUnitCount(), 2);
    EXPECT_EQ(ElementChain(1)->GetUnitCount() == 2 ? Unit(ElementChain(1), 1)->GetInputArrangementType() : -1,
              kFiveOne);
    EXPECT_EQ(Carried(Render(*ElementChain(1), kTones)), kStraight) << "after undo and redo";

    EditTrack(2, [&](CLDChainOperations& ops) {
        ASSERT_EQ(ops.SetUnit(1, -1, -1, -1, kAsItOpens, kAsItOpens), S_OK);
    });
    ASSERT_EQ(ElementChain(1)->GetUnitCount(), 1);
    ASSERT_EQ(commands.Undo(), S_OK);
    ASSERT_EQ(ElementChain(1)->GetUnitCount(), 2);
    EXPECT_EQ(Carried(Render(*ElementChain(1), kTones)), kStraight) << "after the undo of the later edit";
}

// The inflator's right input switched off and the 5.1 equaliser's surround inputs
// swapped in the chainer stay so after OK, in a chain preset and through undo and redo:
// the right channel is silent and the surround channels change places.
TEST_F(ChainCopies, SwitchedOffAndSwappedPinsStayAsSetThroughOkAPresetAndRedo)
{
    const auto check = [](CMtRealtimeEffect* chain, const char* when) {
        ASSERT_NE(chain, nullptr) << when;
        const Output out = Render(*chain, kTones);
        float right = 0.0f;
        for (size_t i = kFrames - kMeasured; i < kFrames; ++i)
            right = std::max(right, std::abs(out[1][i]));
        EXPECT_LT(right, 1e-3f) << "the inflator takes no right input, " << when;
        const std::vector<int> carried = Carried(out);
        EXPECT_EQ(std::vector<int>(carried.begin() + 2, carried.end()), (std::vector<int>{2, 3, 5, 4}))
            << "the surround inputs swapped, " << when;
    };
    EditTrack(2, [&](CLDChainOperations& ops) {
        ASSERT_EQ(ops.SetUnit(0, kSpecialList, kInflatorEntry, -1, kStereo, kStereo), S_OK);
        ASSERT_EQ(ops.SetUnit(1, kSpecialList, kEq51Entry, -1, kFiveOne, kFiveOne), S_OK);
        ASSERT_EQ(Unit(ops.Chain(-1), 1)->SetParameter(kLfeIn, 0.0f), S_OK);
        ASSERT_EQ(ops.SetInputPinStatus(0, 1, false, -1), S_OK);
        ASSERT_EQ(ops.SwapPins(1, 4, 5, true, -1), S_OK);
        check(ops.Chain(-1), "in the chainer");
        SavePreset(ops, "Pins");
    });
    int status = -1;
    ASSERT_NE(ElementChain(1), nullptr);
    EXPECT_EQ(ElementChain(1)->GetPinStatusOf(0, true, 1, &status), S_OK);
    EXPECT_EQ(status, 0) << "the right input stays off after OK";
    check(ElementChain(1), "after OK");

    ASSERT_EQ(commands.Undo(), S_OK);
    ASSERT_EQ(commands.Redo(), S_OK);
    check(ElementChain(1), "after undo and redo");

    ApplyPreset(0, "Pins");
    check(ElementChain(0), "from the preset");
}

// Five 5.1 equalisers, the second and fourth of two channels: channels 2-5 pass them
// by, from the first to the third and from the third to the fifth. The third has its
// outputs for channels 2 and 3 swapped, so each of those two channels comes out on the
// other, with nothing lost or doubled.
TEST_F(ChainCopies, ConnectionsPastNeighboursThroughAUnitWithSwappedOutputsKeepEachChannel)
{
    const std::vector<int> swapped{0, 1, 3, 2, 4, 5};
    EditTrack(2, [&](CLDChainOperations& ops) {
        const int wide[] = {kFiveOne, kAsItOpens, kFiveOne, kAsItOpens, kFiveOne};
        for (int u = 0; u < 5; ++u) {
            ASSERT_EQ(ops.SetUnit(u, kSpecialList, kEq51Entry, -1, wide[u], wide[u]), S_OK);
            ASSERT_EQ(Unit(ops.Chain(-1), u)->SetParameter(kLfeIn, 0.0f), S_OK);
        }
        ASSERT_EQ(ops.SwapPins(2, 2, 3, false, -1), S_OK);
        EXPECT_EQ(Carried(Render(*ops.Chain(-1), kTones)), swapped) << "in the chainer";
    });
    ASSERT_NE(ElementChain(1), nullptr);
    EXPECT_EQ(Carried(Render(*ElementChain(1), kTones)), swapped) << "after OK";
}

} // namespace chaincopiestest
