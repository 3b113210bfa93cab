// The audio device component over a test ALSA configuration of named null PCMs.
#include "framework-components/audio-device/CTwCsDsAudioDevice.h"
#include "framework-components/tests/ComponentTestSupport.h"

#include "platform/com/Guid.h"
#include "platform/com/ModuleLoader.h"

#include <alsa/asoundlib.h>

namespace {

using namespace fwtest;
using namespace platform;
using namespace platform::twcs;
using twcsaudio::TDsAudioRange;

// The IOID suffix limits a PCM to one direction; without it, as for "default" and "duplex", the
// device is listed for both. The line break inside the description of "monitors" checks that it
// comes out as ", " in the display name. "gone" names a card that is not expected to exist, giving
// a device that is listed but cannot be opened.
constexpr const char* kConfiguration = R"(
pcm.default { type null hint { show on description "Default output" } }
pcm.monitors { type null hint { show on description "Studio monitors
Front|IOIDOutput" } }
pcm.mic { type null hint { show on description "Vocal microphone|IOIDInput" } }
pcm.duplex { type null hint { show on description "Interface in and out" } }
pcm.gone { type hw card 77 hint { show on description "Unplugged card|IOIDOutput" } }
)";

// ALSA reads only the test configuration while the fixture lives.
class AudioDevice : public ComponentFixture {
protected:
    AudioDevice() : m_alsa("ALSA_CONFIG_PATH", m_folder / "alsa.conf")
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ALSA can read it.
        std::ofstream(m_folder / "alsa.conf") << kConfiguration;
        // ALSA caches its global configuration; dropping the cache makes the next call load the
        // file just written.
        snd_config_update_free_global();
    }
    // Runs before m_alsa is destroyed and drops the cached test configuration, so later ALSA users
    // in this process load theirs afresh.
    ~AudioDevice() override { snd_config_update_free_global(); }

    ComPtr<ITwCsClassDevices> Class()
    {
        ComPtr<ITwCsClassDevices> cls;
        EXPECT_EQ(twcsaudio::CTwCsDsAudioDeviceClass::Make(nullptr, ITwCsClassDevices::kIid, cls.PutVoid()), S_OK);
        return cls;
    }
    // Direction 1 is playback, 2 is recording and 3 is both. With nullopt the property is left out
    // altogether, which is a case of its own for the search.
    static ComPtr<ITwCsMedia> Filter(int32_t kind, std::optional<int32_t> direction)
    {
        auto media = Media();
        EXPECT_EQ(media->PutProperty(twCsProp_ClassKind, Variant(kind)), S_OK);
        if (direction) {
            EXPECT_EQ(media->PutProperty(fwcomp::kAudioProp_Direction, Variant(*direction)), S_OK);
        }
        return media;
    }
    static Variant Prop(ITwCsMediaList* list, int32_t index, int32_t id)
    {
        Variant v;
        (void)list->GetItemProperty(index, id, &v);
        return v;
    }
    static std::string Text(ITwCsMediaList* list, int32_t index, int32_t id)
    {
        const Variant v = Prop(list, index, id);
        // The marker keeps a missing or non-text property apart from an empty string in a failure
        // message.
        return v.Get<BStr>() ? v.Get<BStr>()->Utf8() : std::string("<none>");
    }

    ScopedEnv m_alsa;
};

TEST_F(AudioDevice, SummariesAreSeededFromTheFirstRange)
{
    // The first case takes the larger channel count, the lowest minimum and the highest maximum: 6
    // channels, 8 to 24 bits, 8000 to 96000. The second would catch a summary started from zeros,
    // whose minima would stay 0 instead of 16 and 44100. No ranges at all give zeros.
    const struct {
        std::vector<TDsAudioRange> ranges;
        TDsAudioRange summary;
    } cases[] = {
        {{{2, 8, 16, 8000, 48000}, {6, 16, 24, 44100, 96000}}, {6, 8, 24, 8000, 96000}},
        {{{2, 16, 16, 44100, 48000}}, {2, 16, 16, 44100, 48000}},
        {{}, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(twcsaudio::Summarise(c.ranges), c.summary);
}

TEST_F(AudioDevice, ListsBothDirectionsWithRangesAndSummaries)
{
    ComPtr<ITwCsMediaList> list;
    ASSERT_EQ(Class()->EnumObjects(ITwCsMedia::kIid, Filter(3, 3).Get(), ITwCsMediaList::kIid, list.PutVoid()), S_OK);
    ASSERT_TRUE(list);
    int32_t count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    // Playback devices come first and recording devices after them, each group in configuration
    // order. The two PCMs without a suffix appear in both groups, which makes 4 + 3 = 7 entries.
    const struct {
        const char* name;
        int32_t direction;
        bool ranges;
    } expected[] = {
        {"Default output", 1, true},       {"Studio monitors, Front", 1, true}, {"Interface in and out", 1, true},
        {"Unplugged card", 1, false},      {"Default output", 2, true},         {"Vocal microphone", 2, true},
        {"Interface in and out", 2, true},
    };
    // Has to stop the test on a mismatch, because the loop below indexes expected by the list's
    // count.
    ASSERT_EQ(count, static_cast<int32_t>(std::size(expected)));
    const std::string clsid = GuidToString(fwcomp::CLSID_TwCsDsAudioDeviceClass);
    for (int32_t i = 0; i < count; ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(Prop(list.Get(), i, twCsProp_Category), Variant(int32_t{1}));
        EXPECT_EQ(Prop(list.Get(), i, twCsProp_ClassKind), Variant(int32_t{3}));
        EXPECT_EQ(Text(list.Get(), i, twCsProp_DisplayName), e.name);
        // The identifier is the class's GUID, a blank and the display name; the writer test below
        // builds its identifiers the same way.
        EXPECT_EQ(Text(list.Get(), i, fwcomp::kAudioProp_DeviceId), clsid + " " + e.name);
        EXPECT_EQ(Prop(list.Get(), i, fwcomp::kAudioProp_Direction), Variant(e.direction));
        const Variant ranges = Prop(list.Get(), i, fwcomp::kAudioProp_Ranges);
        // The unplugged card stays in the list but has neither ranges nor a summary, so the rest
        // of the loop is skipped for it.
        ASSERT_EQ(ranges.Type() == VarType::Unknown, e.ranges);
        EXPECT_EQ(Prop(list.Get(), i, fwcomp::kAudioProp_MinBits).Type() == VarType::I4, e.ranges);
        if (!e.ranges)
            continue;
        // A null PCM takes every linear width: one range each, the summary over them.
        ComPtr<ITwCsMediaList> widths;
        ASSERT_EQ((*ranges.Get<ComPtr<IUnknown>>())->QueryInterface(ITwCsMediaList::kIid, widths.PutVoid()), S_OK);
        int32_t n = 0;
        ASSERT_EQ(widths->GetCount(&n), S_OK);
        ASSERT_EQ(n, 4);
        for (int32_t r = 0; r < n; ++r) {
            // Range r covers exactly one width: 8, 16, 24 and 32 bits for r = 0 to 3.
            EXPECT_EQ(Prop(widths.Get(), r, fwcomp::kAudioProp_MinBits), Variant(8 * (r + 1)));
            EXPECT_EQ(Prop(widths.Get(), r, fwcomp::kAudioProp_MaxBits), Variant(8 * (r + 1)));
        }
        EXPECT_EQ(Prop(list.Get(), i, fwcomp::kAudioProp_MinBits), Variant(int32_t{8}));
        EXPECT_EQ(Prop(list.Get(), i, fwcomp::kAudioProp_MaxBits), Variant(int32_t{32}));
        // Compared with the first range rather than a fixed number, so the test does not depend on
        // ALSA's own upper limit.
        EXPECT_EQ(Prop(list.Get(), i, fwcomp::kAudioProp_MaxRate), Prop(widths.Get(), 0, fwcomp::kAudioProp_MaxRate));
    }

    ASSERT_EQ(Class()->EnumObjects(ITwCsMedia::kIid, Filter(3, std::nullopt).Get(), ITwCsMediaList::kIid,
                                   list.PutVoid()),
              S_OK);
    ASSERT_EQ(list->GetCount(&count), S_OK);
    // The four are the default output, the monitors, the duplex interface and the unplugged card,
    // which counts although it cannot be opened.
    EXPECT_EQ(count, 4) << "playback only without a direction";
    // Another class kind is no error: the call succeeds with a null list, so callers have to test
    // the pointer as well as the result.
    EXPECT_EQ(Class()->EnumObjects(ITwCsMedia::kIid, Filter(2, 3).Get(), ITwCsMediaList::kIid, list.PutVoid()), S_OK);
    EXPECT_FALSE(list);
}

TEST_F(AudioDevice, WriterLeasesTheDriverOfTheNamedDevice)
{
    ComPtr<ITwCsClass> cls;
    ASSERT_EQ(twcsaudio::CTwCsDsAudioDeviceClass::Make(nullptr, ITwCsClass::kIid, cls.PutVoid()), S_OK);
    auto destination = [](std::optional<std::string> id) {
        auto media = Media();
        EXPECT_EQ(media->PutProperty(twCsProp_ClassKind, Variant(int32_t{3})), S_OK);
        if (id) {
            EXPECT_EQ(media->PutProperty(fwcomp::kAudioProp_DeviceId, Variant(BStr::FromUtf8(*id))), S_OK);
        }
        return media;
    };
    const std::string clsid = GuidToString(fwcomp::CLSID_TwCsDsAudioDeviceClass);
    ComPtr<fwcomp::ITwCsAudioWriter> writer;
    // The identifier carries the display name, yet the driver name below shows the PCM name
    // "monitors", so the writer has to map one back to the other.
    ASSERT_EQ(cls->GetWriter(ITwCsMedia::kIid, destination(clsid + " Studio monitors, Front").Get(),
                             fwcomp::ITwCsAudioWriter::kIid, writer.PutVoid()),
              S_OK);
    BStr name;
    ASSERT_EQ(writer->GetDriverName(&name), S_OK);
    EXPECT_EQ(name.Utf8(), "ALSA monitors");
    ComPtr<fwcomp::ITwCsAudioWriter> second;
    // Refused although it asks for a different device than the first writer, which is still alive.
    EXPECT_EQ(cls->GetWriter(ITwCsMedia::kIid, destination(std::nullopt).Get(), fwcomp::ITwCsAudioWriter::kIid,
                             second.PutVoid()),
              E_FAIL)
        << "one driver per process";
    // Releasing the writer ends its lease; without this the next request would fail like the one
    // above. That request names no device and gets the default PCM.
    writer.Reset();
    ASSERT_EQ(cls->GetWriter(ITwCsMedia::kIid, destination(std::nullopt).Get(), fwcomp::ITwCsAudioWriter::kIid,
                             second.PutVoid()),
              S_OK);
    ASSERT_EQ(second->GetDriverName(&name), S_OK);
    EXPECT_EQ(name.Utf8(), "ALSA default");
    // Frees the driver again, so the failures below come from their arguments and not from a lease
    // still held.
    second.Reset();
    // Without a blank there is no device name to split off, which is an invalid argument; a
    // well-formed identifier naming an unknown device is a plain failure.
    EXPECT_EQ(cls->GetWriter(ITwCsMedia::kIid, destination("no-blank").Get(), fwcomp::ITwCsAudioWriter::kIid,
                             writer.PutVoid()),
              E_INVALIDARG);
    EXPECT_EQ(cls->GetWriter(ITwCsMedia::kIid, destination(clsid + " Nothing like it").Get(),
                             fwcomp::ITwCsAudioWriter::kIid, writer.PutVoid()),
              E_FAIL);
    auto wrongKind = Media();
    ASSERT_EQ(wrongKind->PutProperty(twCsProp_ClassKind, Variant(int32_t{2})), S_OK);
    EXPECT_EQ(cls->GetWriter(ITwCsMedia::kIid, wrongKind.Get(), fwcomp::ITwCsAudioWriter::kIid, writer.PutVoid()),
              E_FAIL);
}

TEST_F(AudioDevice, ModuleServesTheCoresDeviceLists)
{
    const std::filesystem::path program = m_folder / "program";
    std::filesystem::create_directories(program);
    // The core and the audio module are placed side by side in a fresh folder, so the device list
    // has to come through these copies.
    for (const char* name : {"libTwCs.so", fwcomp::kAudioDeviceModule})
        std::filesystem::copy_file(std::filesystem::path(QVLD_BIN_FOLDER) / name, program / name);
    fwcomp::SetCoreMaker(nullptr);
    ComPtr<ITwCsManager> manager;
    ASSERT_EQ(CreateInstanceFromDll(program / "libTwCs.so", CLSID_TwCsManager, nullptr, 1, ITwCsManager::kIid,
                                     manager.PutVoid()),
              S_OK);
    ASSERT_EQ(manager->Open(0, 4, 0, 0), S_OK);
    ComPtr<ITwCsMediaList> list;
    ASSERT_EQ(manager->FindItems(ITwCsMedia::kIid, Filter(3, 2).Get(), ITwCsMediaList::kIid, list.PutVoid()), S_OK);
    int32_t count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    // Recording only: the default, the microphone and the duplex interface, in that order, which
    // puts the microphone at index 1.
    ASSERT_EQ(count, 3);
    EXPECT_EQ(Text(list.Get(), 1, twCsProp_DisplayName), "Vocal microphone");
    EXPECT_EQ(Prop(list.Get(), 1, fwcomp::kAudioProp_Ranges).Type(), VarType::Unknown);
    // The list is let go before the manager closes, so none of its items is still held by the test
    // at that point.
    list.Reset();
    EXPECT_EQ(manager->Close(), S_OK);
}

} // namespace
