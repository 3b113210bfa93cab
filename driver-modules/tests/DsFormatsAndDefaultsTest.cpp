/*
 * Checks how the DirectSound module builds its format lists, fills in default settings and
 * validates settings, using invented devices. SetEntries gives a device list its devices, a range
 * query installed through a free function says what each device can do, and TestSystem answers the
 * questions about the system. The query is state shared outside the lists, so a scope object
 * installs it and clears it again. Tests that set neither entries nor a query work on the fallback
 * formats.
 */
#include "driver-modules/common/DriverRecord.h"
#include "driver-modules/directsound/DsDefaults.h"
#include "driver-modules/directsound/DsDeviceLists.h"

#include <gtest/gtest.h>

namespace {

using namespace drivermodules;
using namespace drivermodules::ds;

// System facts given by the test.
class TestSystem final : public IDsSystem {
public:
    std::string filter;
    // Left unset, these report that the system has no default device; the DsValidate tests run
    // that way.
    std::optional<std::string> defaultOut, defaultIn;
    std::vector<std::string> mixerIn, mixerOut;
    bool chosenIn = false, chosenOut = false;

    std::string GetFilterDriverName() override { return filter; }
    std::optional<std::string> SystemDefaultName(bool render) override { return render ? defaultOut : defaultIn; }
    void GetMixerDeviceNames(std::vector<std::string>& in, std::vector<std::string>& out) override
    {
        in = mixerIn;
        out = mixerOut;
    }
    bool HasChosenDevice(bool render) override { return render ? chosenOut : chosenIn; }
};

// Installs a range query for the test's lifetime.
class RangeQueryScope {
public:
    explicit RangeQueryScope(DsRangeQuery q) { SetDsRangeQuery(std::move(q)); }
    // Installs an empty query, not the one that was there before, so two scopes must not overlap:
    // the inner one's end would also cancel the outer one's query.
    ~RangeQueryScope() { SetDsRangeQuery({}); }
};

DriverPropertyRecord Fresh()
{
    DriverPropertyRecord r{};
    RecordFresh(r);
    return r;
}

TEST(DsFormats, FallbackListsHold63And42EntriesFromLowestToHighest)
{
    const auto render = FallbackFormats(true);
    const auto capture = FallbackFormats(false);
    ASSERT_EQ(render.size(), 63u);
    ASSERT_EQ(capture.size(), 42u);
    EXPECT_EQ(render.front(), (DsFormatEntry{22050, 8, 1}));
    EXPECT_EQ(render.back(), (DsFormatEntry{192000, 24, 6}));
    EXPECT_EQ(capture.back(), (DsFormatEntry{192000, 24, 2}));
    CBWDsDeviceList empty(true);
    EXPECT_EQ(empty.GetFormatList(0).size(), 63u); // no devices enumerated: the fallback list
}

TEST(DsFormats, RangesFoldTheirChannelCountsAndOverlapsCountOnce)
{
    // Two depths (16 and 24) times two rates (44100 and 48000) give four entries. Four channels
    // fold to 2 and eight to 6, while a mono range adds nothing, so its folded value is never
    // compared.
    struct Case {
        int32_t channels;
        size_t entries;
        int32_t folded;
    } cases[] = {{4, 4, 2}, {8, 4, 6}, {1, 0, 0}, {2, 4, 2}};
    for (const auto& c : cases) {
        std::vector<DsFormatEntry> out;
        AddRangeFormats({c.channels, 16, 24, 44100, 48000}, out);
        ASSERT_EQ(out.size(), c.entries) << c.channels;
        for (const auto& e : out)
            EXPECT_EQ(e.channels, c.folded);
    }
    std::vector<DsFormatEntry> out;
    AddRangeFormats({2, 16, 16, 44100, 96000}, out);
    AddRangeFormats({2, 16, 24, 88200, 192000}, out);
    // The first range adds four rates at 16 bits. The second covers four rates at two depths,
    // eight entries, of which two are already in the list, so six are new.
    EXPECT_EQ(out.size(), 4u + 6u); // (96000, 16, 2) and (88200, 16, 2) once
}

TEST(DsFormats, AFrameworkDeviceWithoutRangesHasNoFormats)
{
    // An empty vector and nullopt mean different things: the first is a device known to offer
    // nothing, the second an unanswered question, which leads to the fallback list. The match on
    // "Empty" also shows that the query receives the description, not the "hw:0" identifier.
    RangeQueryScope scope([](std::string_view name, bool) -> std::optional<std::vector<DsAudioRange>> {
        if (name.find("Empty") != std::string_view::npos)
            return std::vector<DsAudioRange>{};
        return std::nullopt;
    });
    CBWDsDeviceList list(true);
    list.SetEntries({{"hw:0", u"Empty card"}, {"hw:1", u"Other card"}});
    EXPECT_TRUE(list.GetFormatList(0).empty());
    EXPECT_EQ(list.GetFormatList(1).size(), 63u);
}

TEST(DsDefaults, AFreshRecordGetsTheLastFallbackPairAndMiddleBufferSettings)
{
    CBWDsDeviceList capture(false), render(true);
    DriverPropertyRecord r = Fresh();
    EXPECT_TRUE(MakeDefaultSettings(r, capture, render));
    EXPECT_EQ(NameOf(r.outputDevice), u"");
    // Both fallback lists end at 192000 Hz and 24 bits, so their last entries agree on rate and
    // depth and differ only in channels, 2 in and 6 out.
    EXPECT_EQ(r.sampleRate, 192000.0);
    EXPECT_EQ(r.bits, 24);
    EXPECT_EQ(r.inputChannels, 2);
    EXPECT_EQ(r.outputChannels, 6);
    EXPECT_EQ(r.bufferCount, 4);
    EXPECT_EQ(r.framesPerBuffer, 5120);
    const DsRequest q = ReadRequest(r);
    EXPECT_EQ(q.rate, 192000);
    EXPECT_EQ(q.outputs, 6);
    EXPECT_EQ(q.frames, 5120);
}

TEST(DsDefaults, DevicesWithoutACommonFormatStillGetAUsableOne)
{
    // Output offers only 44100 Hz at 16 bits and input only 96000 Hz at 24 bits, so no rate or
    // depth is shared. The checks below ask only for a usable result and leave open which side
    // wins.
    RangeQueryScope scope([](std::string_view, bool render) -> std::optional<std::vector<DsAudioRange>> {
        return std::vector<DsAudioRange>{render ? DsAudioRange{2, 16, 16, 44100, 44100}
                                                : DsAudioRange{2, 24, 24, 96000, 96000}};
    });
    CBWDsDeviceList capture(false), render(true);
    capture.SetEntries({{"in", u"In"}});
    render.SetEntries({{"out", u"Out"}});
    DriverPropertyRecord r = Fresh();
    MakeDefaultSettings(r, capture, render);
    EXPECT_GT(r.sampleRate, 0.0);
    EXPECT_GT(r.bits, 0);
    EXPECT_TRUE(ReadRequest(r).Usable());
}

TEST(DsDefaults, BufferSettingsAreMendedDifferentlyByEachOperation)
{
    CBWDsDeviceList capture(false), render(true);
    TestSystem system;
    struct Case {
        int32_t buffers, frames;
        int32_t madeBuffers, madeFrames;     // MakeDefaultSettings
        // With 3 buffers of 1000 frames, MakeDefaultSettings replaces both values but
        // ValidateSettings keeps them. Zeros are replaced by both, with 5120 frames in one and
        // 4096 in the other. 8 and 512 pass through both unchanged.
        int32_t validBuffers, validFrames;   // ValidateSettings
    } cases[] = {{3, 1000, 4, 5120, 3, 1000}, {0, 0, 4, 5120, 4, 4096}, {8, 512, 8, 512, 8, 512}};
    for (const auto& c : cases) {
        DriverPropertyRecord a = Fresh();
        a.bufferCount = c.buffers;
        a.framesPerBuffer = c.frames;
        // Copied before the first call, which writes to its record, so both operations start from
        // the same values.
        DriverPropertyRecord b = a;
        MakeDefaultSettings(a, capture, render);
        EXPECT_EQ(a.bufferCount, c.madeBuffers);
        EXPECT_EQ(a.framesPerBuffer, c.madeFrames);
        ValidateSettings(b, capture, render, system);
        EXPECT_EQ(b.bufferCount, c.validBuffers);
        EXPECT_EQ(b.framesPerBuffer, c.validFrames);
    }
}

// Gives each test one input and two outputs, of which the mixer knows only the second, so a test
// can tell a choice by mixer name from simply taking the first entry.
class DsValidate : public testing::Test {
protected:
    DsValidate()
    {
        capture.SetEntries({{"in", u"Studio In"}});
        render.SetEntries({{"virtual", u"Virtual Out"},
                           {"out", u"A very long studio output device description, front"}});
        system.mixerIn = {"Studio In"};
        system.mixerOut = {"A very long studio output devic"}; // 31 characters
    }
    // Declared before the lists, so the query is in place before the constructor body sets their
    // entries and is cleared only after they are destroyed. Both directions offer stereo at 16 to
    // 24 bits up to 88200 Hz; only the output adds six channels, at 16 bits up to 48000 Hz.
    RangeQueryScope scope{[](std::string_view, bool render) -> std::optional<std::vector<DsAudioRange>> {
        return std::vector<DsAudioRange>{{2, 16, 24, 44100, 88200}, {render ? 6 : 2, 16, 16, 44100, 48000}};
    }};
    CBWDsDeviceList capture{false}, render{true};
    TestSystem system;
};

TEST_F(DsValidate, ARateTheDevicesLackMovesToTheNextLowerOne)
{
    DriverPropertyRecord r = Fresh();
    r.sampleRate = 96000;
    r.bits = 24;
    r.inputChannels = 2;
    r.outputChannels = 2;
    ValidateSettings(r, capture, render, system);
    EXPECT_EQ(NameOf(r.inputDevice), u"Studio In");
    // Only the 31-character prefix matches the mixer's name; the whole description is kept.
    EXPECT_EQ(NameOf(r.outputDevice), u"A very long studio output device description, front");
    // 96000 lies above both devices' ranges; 88200 is the next rate down that both offer in stereo
    // at 24 bits, so the depth need not change.
    EXPECT_EQ(r.sampleRate, 88200.0);
    EXPECT_EQ(r.bits, 24);
    EXPECT_EQ(ReadRequest(r).rate, 88200);
}

TEST_F(DsValidate, AFormatBothDevicesOfferIsKept)
{
    DriverPropertyRecord r = Fresh();
    SetName(r.inputDevice, u"Studio In");
    SetName(r.outputDevice, u"A very long studio output device description, front");
    r.sampleRate = 44100;
    r.bits = 16;
    r.inputChannels = 2;
    r.outputChannels = 2;
    system.chosenIn = system.chosenOut = true;
    DriverPropertyRecord made = r;
    ValidateSettings(r, capture, render, system);
    EXPECT_EQ(r.sampleRate, 44100.0);
    EXPECT_EQ(r.bits, 16);
    // The output also offers six channels at this rate and depth, yet the requested stereo stays.
    EXPECT_EQ(r.outputChannels, 2);
    MakeDefaultSettings(made, capture, render);
    EXPECT_EQ(made.sampleRate, 44100.0);
    EXPECT_EQ(made.outputChannels, 2);
}

TEST(DsDefaultNames, TheFilterDriverIsNeverTheDefault)
{
    TestSystem system;
    system.defaultOut = "Loomdeck Filter";
    // Differs from the default output's name only in case, so the comparison must ignore case. The
    // input's name does not match and is returned as it is.
    system.filter = "LOOMDECK FILTER";
    system.defaultIn = "Line In";
    EXPECT_FALSE(GetDefaultOutputName(system).has_value());
    EXPECT_EQ(GetDefaultInputName(system).value_or(""), "Line In");
}

} // namespace
