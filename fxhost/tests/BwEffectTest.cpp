/*
 * Tests the VST side of the host with small plug-in modules loaded from the test module directory.
 * Most tests work through the effect interface: the fixture creates an effect from a descriptor,
 * and a block is then run by locking, clearing, adding inputs or events, processing and reading
 * the output before unlocking. The last tests call the event list and the VST host directly,
 * including the callback through which a module questions its host. Loaded modules are entered in
 * a table shared by all hosts, which must be empty again once their owners are gone.
 */
#include "fxhost/FxHost.h"
#include "fxhost/base/BwActionBase.h"
#include "fxhost/vst/BwVstHost.h"
#include "platform/com/ComPtr.h"
#include "platform/com/MemoryStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace fxhost;

namespace {

std::u16string ModulePath(const char* name)
{
    const std::string p = std::string(FXTEST_MODULE_DIR) + "/fxtest_" + name + ".so";
    // Widens byte by byte, which is right only for ASCII, so the module directory must have a
    // plain ASCII path.
    return std::u16string(p.begin(), p.end());
}

struct Deleter {
    void operator()(BW_EFFECT_effectlib1* e) const { BwDeleteEffect(e); }
};
using EffectPtr = std::unique_ptr<BW_EFFECT_effectlib1, Deleter>;

struct Sink final : BW_ERRORSINK {
    std::vector<std::u16string> texts;
    void OnError(int32_t, const char16_t* title, const char16_t* text) override
    {
        texts.push_back(std::u16string(title) + u"|" + text);
    }
};

// Fails every write.
struct BrokenStream final : platform::ComObject<platform::IStream> {
    HRESULT Read(void*, uint32_t, uint32_t*) noexcept override { return E_FAIL; }
    HRESULT Write(const void*, uint32_t, uint32_t*) noexcept override { return E_FAIL; }
    HRESULT Seek(int64_t, platform::SeekOrigin, uint64_t*) noexcept override { return E_FAIL; }
    HRESULT SetSize(uint64_t) noexcept override { return E_FAIL; }
    HRESULT GetSize(uint64_t*) noexcept override { return E_FAIL; }
};

class BwEffectTest : public ::testing::Test {
protected:
    EffectPtr Make(int32_t type, const char* module, int32_t uniqueId = 0)
    {
        // The descriptor holds a bare pointer to this string, so the path is kept in the fixture.
        // The next Make replaces both, and desc then describes the latest effect only.
        m_path = ModulePath(module);
        desc = {m_path.c_str(), u"QVLD", u"Quenvar Corporation", 100, uniqueId};
        // No sink is passed, so refusals show only as a null result. Creation may also write to
        // desc, which is how the tests see the module's own ID.
        return EffectPtr(CreateEffectInstance(type, &desc, &format));
    }
    static std::u16string Text(BW_EFFECT_effectlib1& e, int index, int size = 64)
    {
        // The effect is told one character less than there is, and the # fill makes a display text
        // that was never written differ from an empty one.
        std::vector<char16_t> buf(static_cast<size_t>(size) + 1, u'#');
        e.GetParameterDisplay(index, buf.data(), size);
        return buf.data();
    }
    // One block as the effect chain runs it; returns output channel 0.
    static std::vector<float> Block(BW_EFFECT_effectlib1& e, float value, int32_t frames = 256)
    {
        std::vector<float> in(static_cast<size_t>(frames) + 64, value);
        e.Lock();
        e.ClearInputs(frames);
        e.ClearEvents();
        for (int c = 0; c < e.GetChannelCount(kAudioInputs); ++c)
            e.AddInput(c, in.data(), frames + 64); // more frames than the block: clamped
        const BW_TIMEINFO t{120.0, 0.0, 0.0, frames};
        e.Process(&t);
        int32_t n = 0;
        const float* out = e.GetOutput(0, &n);
        std::vector<float> result(out, out + n);
        // The result has been copied by now; the output pointer is not to be used after this.
        e.Unlock();
        return result;
    }

    BW_VSTDESC desc{};
    BW_AUDIOFORMAT format{256, 48000, nullptr};

private:
    std::u16string m_path;
};

} // namespace

TEST_F(BwEffectTest, CreatesOnlyLoadableVstModulesOfTheKnownKinds)
{
    // Failures come from every stage: no such file, no entry point, a wrong magic number, and a
    // fault while opening. Types 4 and -1 fail although the module itself loads.
    struct Case {
        int32_t type;
        const char* module;
        bool created;
    } const cases[] = {
        {kKindVstEffect, "gain", true},       {kKindVstInstrument, "synth", true},
        {kKindVstEffect, "noentry", false},   {kKindVstEffect, "badmagic", false},
        {kKindVstEffect, "faultopen", false}, {kKindVstEffect, "missing", false},
        {4, "gain", false},                   {-1, "gain", false},
    };
    for (const Case& c : cases) {
        auto e = Make(c.type, c.module, 77);
        EXPECT_EQ(e != nullptr, c.created) << c.module << " " << c.type;
        // A successful creation replaces the descriptor's ID by the module's own; a failed one
        // leaves the 77 untouched.
        EXPECT_EQ(desc.uniqueId, c.created ? VstFourCC('T', 's', 't', c.type == 3 ? '2' : '1') : 77) << c.module;
        if (e) {
            EXPECT_EQ(std::u16string(e->GetName()), c.type == 3 ? u"Test Plugin 2" : u"Test Plugin 1");
        }
        // The effect holds its table entry while it lives, so it is released before counting. A
        // failed creation must not leave an entry behind either.
        e.reset();
        EXPECT_EQ(BW_BS_VSTHOST_vsthost2::TableSize(), 0) << c.module;
    }
}

TEST_F(BwEffectTest, RefusalsReachTheCallersSink)
{
    BW_DXDESC dx{{}, u"Echo"};
    Sink sink;
    EXPECT_EQ(CreateEffectInstance(kKindDxEffect, &dx, &format, &sink), nullptr);
    ASSERT_EQ(sink.texts.size(), 1u);
    // No DirectX class is compiled into the program: the load fails in the graph host.
    EXPECT_EQ(sink.texts[0], u"DX PLUGIN|フィルターをロードできません");
    Sink unknown;
    EXPECT_EQ(CreateEffectInstance(4, &dx, &format, &unknown), nullptr);
    // A type that is not known is reported too, not just answered with null.
    EXPECT_EQ(unknown.texts.size(), 1u);
    EXPECT_EQ(CreateEffectInstance(kKindDxInstrument, &dx, &format), nullptr); // no sink: nothing to tell
}

TEST_F(BwEffectTest, ProcessesBlocksThroughTheInterface)
{
    auto e = Make(kKindVstEffect, "gain", 1234);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetChannelCount(kAudioInputs), 2);
    EXPECT_EQ(e->GetChannelCount(kAudioOutputs), 2);
    EXPECT_EQ(e->GetChannelCount(4), 0);
    // The module saw the descriptor's ID and version 7 while its entry point ran.
    EXPECT_EQ(Text(*e, 1), u"id1234 ver7");

    EXPECT_EQ(Block(*e, 0.5f), std::vector<float>(256, 0.0f)); // inactive: silence
    e->SetActive(true);
    e->SetParameter(0, 0.5);
    // The gain parameter halves the input: 0.5 * 0.5 = 0.25.
    EXPECT_EQ(Block(*e, 0.5f), std::vector<float>(256, 0.25f));
    const double cycles = e->GetCyclesPerFrame();
    EXPECT_GT(cycles, 0.0);
    // A block of no frames must leave the measured load as it was, since there is no frame count
    // to divide by.
    Block(*e, 0.5f, 0);
    EXPECT_EQ(e->GetCyclesPerFrame(), cycles);
    e->SetActive(false);
    // Deactivation clears the figure, so an idle effect shows no load.
    EXPECT_EQ(e->GetCyclesPerFrame(), 0.0);
    EXPECT_FALSE(e->HasErrors());
}

TEST_F(BwEffectTest, ParametersAndTheirTexts)
{
    auto e = Make(kKindVstEffect, "gain");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->GetParameterCount(), 2);
    e->SetParameter(0, 0.75);
    e->SetParameter(2, 0.1); // out of range: ignored
    EXPECT_DOUBLE_EQ(e->GetParameter(0), 0.75);
    EXPECT_EQ(e->GetParameter(-1), 0.0);
    EXPECT_EQ(e->GetParameter(2), 0.0);
    EXPECT_EQ(Text(*e, 0), u"0.75");
    // The size includes the terminator: 3 leaves room for two characters of 0.75, and 1 only for
    // the terminator.
    EXPECT_EQ(Text(*e, 0, 3), u"0.");
    EXPECT_EQ(Text(*e, 0, 1), u"");
    EXPECT_EQ(Text(*e, 5), u"");
    char16_t buf[16];
    e->GetParameterName(0, buf, 16);
    EXPECT_EQ(std::u16string(buf), u"Gain");
    e->GetParameterLabel(1, buf, 16);
    EXPECT_EQ(std::u16string(buf), u"dB");
}

TEST_F(BwEffectTest, InstrumentEchoesMidiAndHeldNotesAreSilenced)
{
    auto e = Make(kKindVstInstrument, "synth");
    ASSERT_TRUE(e);
    e->SetActive(true);
    const BW_EVENT events[] = {{10, BwPackMidi(0x91, 60, 100)},
                               {-4, BwPackMidi(0x90, 62, 90)},   // negative offset: clamped to 0
                               {20, BwPackMidi(0xB0, 7, 100)},   // control change: never sent
                               {9999, BwPackMidi(0x90, 62, 0)},  // velocity 0 releases; offset clamped
                               {30, BwPackMidi(0x90, 64, 80)}};
    // Runs one block with the given events and copies the plug-in's answers while the lock is
    // held, because GetEventOutput returns a pointer into the effect.
    auto run = [&](const BW_EVENT* in, int n) {
        e->Lock();
        e->ClearEvents();
        e->QueueEvents(0, in, n);
        const BW_TIMEINFO t{120.0, 0.0, 0.0, 256};
        e->Process(&t);
        int32_t count = 0;
        const BW_EVENT* out = e->GetEventOutput(0, &count);
        std::vector<std::pair<int32_t, int32_t>> got;
        for (int i = 0; i < count; ++i)
            got.emplace_back(out[i].deltaFrames, out[i].message);
        e->Unlock();
        return got;
    };
    // Events keep their queue order and are not sorted by time. Offsets are held to the 256-frame
    // block, so -4 becomes 0 and 9999 becomes 255, and the control change is missing.
    EXPECT_EQ(run(events, 5), (std::vector<std::pair<int32_t, int32_t>>{{10, BwPackMidi(0x91, 60, 100)},
                                                                       {0, BwPackMidi(0x90, 62, 90)},
                                                                       {255, BwPackMidi(0x90, 62, 0)},
                                                                       {30, BwPackMidi(0x90, 64, 80)}}));
    EXPECT_TRUE(run(nullptr, 0).empty());
    e->SetActive(false);
    e->SetActive(true);
    // After switching off and on the first block ends the two notes still held.
    EXPECT_EQ(run(nullptr, 0), (std::vector<std::pair<int32_t, int32_t>>{{0, BwPackMidi(0x80, 64, 0)},
                                                                        {0, BwPackMidi(0x81, 60, 0)}}));
    // The held notes are forgotten once sent, so the next block is empty.
    EXPECT_TRUE(run(nullptr, 0).empty());
}

TEST_F(BwEffectTest, StateRoundTripsForParameterAndChunkPlugins)
{
    for (const char* module : {"gain", "chunk"}) {
        auto a = Make(kKindVstEffect, module);
        ASSERT_TRUE(a) << module;
        a->SetParameter(0, 0.3);
        a->SetParameter(1, 0.25);
        auto stream = platform::MakeCom<platform::MemoryStream>();
        ASSERT_TRUE(a->SaveState(stream.Get(), nullptr)) << module;
        // A second instance loads the state, so the values cannot simply be those still set in the
        // first.
        auto b = Make(kKindVstEffect, module);
        ASSERT_TRUE(b);
        ASSERT_EQ(stream->Seek(0, platform::SeekOrigin::Begin, nullptr), S_OK);
        Sink sink;
        // LoadState takes the address of a sink pointer, hence the extra variable.
        BW_ERRORSINK* psink = &sink;
        ASSERT_TRUE(b->LoadState(stream.Get(), &psink)) << module;
        EXPECT_TRUE(sink.texts.empty());
        // VST 2 parameters are floats, so the doubles are compared after rounding to float; 0.3
        // would not come back exactly.
        EXPECT_FLOAT_EQ(static_cast<float>(b->GetParameter(1)), 0.25f) << module;
        // The chunk plug-in keeps only its second value in the chunk.
        EXPECT_FLOAT_EQ(static_cast<float>(b->GetParameter(0)), std::string(module) == "gain" ? 0.3f : 1.0f);
    }
}

TEST_F(BwEffectTest, DamagedOrForeignStateIsRefused)
{
    auto a = Make(kKindVstEffect, "gain");
    ASSERT_TRUE(a);
    auto saved = platform::MakeCom<platform::MemoryStream>();
    ASSERT_TRUE(a->SaveState(saved.Get(), nullptr));
    const std::vector<uint8_t> good = saved->Bytes();
    // Bytes up to index 20 are patched below, so a shorter record would make the cases write
    // outside it.
    ASSERT_GE(good.size(), 24u);

    auto patched = [&](size_t at, uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    auto truncated = good;
    truncated.resize(good.size() - 3);
    auto instrument = Make(kKindVstInstrument, "gain"); // same module, other instance type
    auto effect = Make(kKindVstEffect, "gain");
    // Byte 3 is the top byte of the record length, which 0x7F makes larger than any stream here;
    // bytes 4 and 20 are the low bytes of the two versions. Only the data version reaches the
    // sink: a record refused by its frame or its instance type just returns false.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        BW_EFFECT_effectlib1* target;
        bool ok;
        size_t errors;
    } const cases[] = {
        {"good", good, effect.get(), true, 0},
        {"shorter than its length", truncated, effect.get(), false, 0},
        {"huge length", patched(3, 0x7F), effect.get(), false, 0},
        {"record version 2", patched(4, 2), effect.get(), false, 0},
        {"other instance type", good, instrument.get(), false, 0},
        {"data version 3", patched(20, 3), effect.get(), false, 1},
    };
    // The same effect is the target of several cases, so a refused record must not keep it from
    // judging the next one.
    for (const Case& c : cases) {
        auto stream = platform::MakeCom<platform::MemoryStream>(c.bytes);
        Sink sink;
        BW_ERRORSINK* psink = &sink;
        EXPECT_EQ(c.target->LoadState(stream.Get(), &psink), c.ok) << c.what;
        EXPECT_EQ(sink.texts.size(), c.errors) << c.what;
    }
    // A stream that fails must come back as false from both calls, even with no sink to tell.
    auto broken = platform::MakeCom<BrokenStream>();
    EXPECT_FALSE(a->SaveState(broken.Get(), nullptr));
    EXPECT_FALSE(a->LoadState(broken.Get(), nullptr));
}

TEST_F(BwEffectTest, FaultInProcessingGivesOneErrorAndTheProgramGoesOn)
{
    auto e = Make(kKindVstEffect, "faultproc");
    ASSERT_TRUE(e);
    e->SetActive(true);
    // The module faults while processing. The second block shows that the effect can still be
    // called and that no further entry is added.
    Block(*e, 1.0f);
    Block(*e, 1.0f);
    EXPECT_TRUE(e->HasErrors());
    Sink sink;
    // Reading the errors does not remove them, so two calls deliver the same entry twice; a null
    // sink is accepted.
    e->GetErrors(&sink);
    e->GetErrors(&sink);
    e->GetErrors(nullptr);
    const std::u16string entry = u"Test Plugin 4|このプラグインは処理時に致命的なエラーがあります";
    EXPECT_EQ(sink.texts, (std::vector<std::u16string>{entry, entry}));
}

TEST_F(BwEffectTest, LockIsReentrantForStateAndSettings)
{
    auto e = Make(kKindVstEffect, "gain");
    ASSERT_TRUE(e);
    e->SetActive(true);
    // Saving and the setters take the same lock inside. If it did not count nested calls by one
    // thread, the next lines would wait for themselves for ever.
    e->Lock();
    auto stream = platform::MakeCom<platform::MemoryStream>();
    EXPECT_TRUE(e->SaveState(stream.Get(), nullptr));
    e->SetSampleRate(96000);
    // A negative block size is held to 0.
    e->SetBlockSize(-5);
    e->SetActive(false);
    e->Unlock();
    e->Unlock(); // one too many: ignored
    EXPECT_EQ(e->GetBlockSize(), 0);
    EXPECT_EQ(e->GetSampleRate(), 96000);
    int32_t frames = -1;
    // With a block size of 0 there is no output to hand out, so the pointer is null and the count
    // is set to 0, not left at -1.
    EXPECT_EQ(e->GetOutput(0, &frames), nullptr);
    EXPECT_EQ(frames, 0);
}

TEST(BwEventListTest, GrowsByItsStepPastCapacity)
{
    BwEventList list;
    for (int i = 0; i < 101; ++i)
        list.Append({i, 0});
    // At 101 entries there is room for 201, so another hundred fit before the list has to grow
    // again. Growing in steps keeps allocations rare while events are queued.
    EXPECT_EQ(list.Capacity(), 201u);
    list.Clear();
    EXPECT_EQ(list.Capacity(), 201u); // kept for the next block
}

TEST(BwVstHostTest, AnswersTheModulesRequests)
{
    BW_BS_VSTHOST_vsthost2 host;
    const std::u16string path = ModulePath("gain");
    // Longer than the host will pass on, to show the cut checked below.
    const std::u16string vendor(40, u'v');
    ASSERT_TRUE(host.Open(nullptr, nullptr, path, 48000, 512, u"QVLD", vendor, 321, 0));
    AEffect* fx = host.Effect();
    char text[64] = {};
    // Most answers repeat what Open was given. The tempo is in units of 1/10000 BPM, so 120 BPM
    // reads 1200000. CanDo compares exactly, which is why the lower-case spelling is answered 0,
    // and an opcode the host does not serve gives 0.
    struct Case {
        VstInt32 opcode;
        void* ptr;
        VstIntPtr expected;
    } const cases[] = {
        {audioMasterVersion, nullptr, 7},
        {audioMasterGetBlockSize, nullptr, 512},
        {audioMasterGetSampleRate, nullptr, 48000},
        {audioMasterGetVendorVersion, nullptr, 321},
        {audioMasterCanDo, const_cast<char*>("sendVstEvents"), 1},
        {audioMasterCanDo, const_cast<char*>("sendvstevents"), 0},
        {audioMasterCanDo, const_cast<char*>("supplyIdle"), 1},
        {audioMasterGetLanguage, nullptr, 6},
        {audioMasterTempoAt, nullptr, 1200000},
        {audioMasterGetVendorString, text, 1},
        {audioMasterOpenWindow, nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BW_BS_VSTHOST_vsthost2::HostCallback(fx, c.opcode, 0, 0, c.ptr, 0.0f), c.expected) << c.opcode;
    // 40 characters went in and 30 come out, although this buffer has room for more; a module may
    // offer no more than the interface's limit.
    EXPECT_EQ(std::string(text), std::string(30, 'v'));
    // The callback is static and finds its host by the effect pointer, so an effect that belongs
    // to no host gets 0.
    AEffect stranger{};
    EXPECT_EQ(BW_BS_VSTHOST_vsthost2::HostCallback(&stranger, audioMasterGetBlockSize, 0, 0, nullptr, 0.0f), 0);
    // The answer is an address passed as an integer. It belongs to the host and must not be freed.
    auto* time = reinterpret_cast<VstTimeInfo*>(
        BW_BS_VSTHOST_vsthost2::HostCallback(fx, audioMasterGetTime, 0, 0, nullptr, 0.0f));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->sampleRate, 48000.0);

    // One event more than the queue holds; the surplus one is dropped and the count stays at the
    // maximum.
    for (int i = 0; i < BW_BS_VSTHOST_vsthost2::kMaxEvents + 1; ++i)
        host.QueueMidiEvent(0, 0x90, 60, 1);
    EXPECT_EQ(host.PendingCount(), BW_BS_VSTHOST_vsthost2::kMaxEvents);
    EXPECT_TRUE(host.SendPendingEvents());
    // Sending empties the queue, so the same events cannot go out twice.
    EXPECT_EQ(host.PendingCount(), 0);
}

TEST(BwVstHostTest, EditorRectangleFallsBackWhenOutOfRange)
{
    BW_BS_VSTHOST_vsthost2 host;
    ASSERT_TRUE(host.Open(nullptr, nullptr, ModulePath("chunk"), 44100, 256, u"QVLD", u"Q", 1, 0));
    ASSERT_TRUE(host.HasEditor());
    // The module's second parameter decides which rectangle it reports. At 0.5 its 100 by 100 is
    // used, at 0.1 the result is the fallback of 400 by 300, and at 0.0 a width of 0 is let
    // through.
    struct Case {
        double param;
        BW_RECT expected;
    } const cases[] = {{0.1, {0, 0, 400, 300}}, {0.5, {0, 0, 100, 100}}, {0.0, {0, 0, 0, 300}}};
    for (const Case& c : cases) {
        host.SetParameter(1, c.param);
        // Starting at -1 shows whether both sides were really written.
        BW_RECT r{-1, -1, -1, -1};
        ASSERT_TRUE(host.GetEditorRect(r));
        EXPECT_EQ(r.right, c.expected.right) << c.param;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.param;
    }
    // Without a window provider editors are unavailable, never a crash.
    EXPECT_FALSE(host.OpenEditorWindow(nullptr));
    // Unloading twice must be harmless, as the host's destructor still runs after an explicit
    // Unload. The table has to be empty already before that.
    host.Unload();
    host.Unload();
    EXPECT_EQ(BW_BS_VSTHOST_vsthost2::TableSize(), 0);
}
