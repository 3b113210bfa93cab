/*
 * Tests CPluginEffectUnit between its callers and the plug-in instance it hosts. FakeUnit injects
 * a factory that returns a FakeInstance, whose log shows how blocks, channels, locks and
 * activation reach the plug-in. Later tests load real test modules and compiled-in DirectX classes
 * to cover saved state, faults, the module gate and copying. A gate has to be set before a module
 * can be opened, so the helpers and tests set it first. The path macro functions are tested on
 * fixed folders.
 */
#include "effects/effect-list/CEffectListManager.h"
#include "effects/units/CPluginEffectUnit.h"
#include "effects/units/PathMacros.h"
#include "effects/tests/ProbeScan.h"
#include "fxhost/tests/DxTestFilters.h"
#include "model/nodes/CSpeakerArrangeMaker.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// An instance whose channel counts, outputs and answers the test chooses; it records
// what the unit asked of it.
class FakeInstance final : public fxhost::BW_EFFECT_effectlib1 {
public:
    // Lives outside the instance and is held by reference, so a test can read it without going
    // through the instance.
    struct Log {
        std::vector<int> chunks;     // frames of each Process
        std::vector<int> inputsFed;  // channels given input
        std::vector<std::string> calls;
        // Rises with Lock and falls with Unlock; 0 after a call means that they were balanced.
        int locks = 0;
    };
    FakeInstance(Log& log, int inputs, int outputs) : m_log(log), m_inputs(inputs), m_outputs(outputs) {}
    bool acceptArrangement = true;
    // The default of -1 matches no channel, so outputs are complete unless a test picks one.
    int shortOutput = -1;   // this output reports half the frames
    int nullOutput = -1;    // this output has no buffer
    int rate = 44100;

    bool SaveState(platform::IStream* s, fxhost::BW_ERRORSINK**) override
    {
        const uint8_t bytes[] = {4, 0, 0, 0, 1, 2, 3, 4};
        return SUCCEEDED(s->Write(bytes, sizeof bytes, nullptr));
    }
    bool LoadState(platform::IStream*, fxhost::BW_ERRORSINK**) override { return true; }
    const char16_t* GetName() override { return u"fake"; }
    double GetCyclesPerFrame() override { return 0; }
    bool HasErrors() override { return false; }
    void GetErrors(fxhost::BW_ERRORSINK*) override {}
    int32_t GetBlockSize() override { return 4096; }
    void SetBlockSize(int32_t) override {}
    int32_t GetSampleRate() override { return rate; }
    void SetSampleRate(int32_t r) override { rate = r; }
    bool SetSpeakerArrangement(void*, void*) override { return acceptArrangement; }
    bool GetSpeakerArrangement(void**, void**) override { return false; }
    int32_t GetChannelCount(int32_t kind) override
    {
        // Just audio inputs and outputs have channels; other kinds answer 0.
        return kind == fxhost::kAudioInputs ? m_inputs : kind == fxhost::kAudioOutputs ? m_outputs : 0;
    }
    void SetActive(bool on) override { m_log.calls.push_back(on ? "on" : "off"); }
    bool Start(double) override { return true; }
    bool Stop(double) override { return true; }
    bool HasEditor() override { return false; }
    bool ShowEditorAt(void*, int32_t, int32_t) override { return false; }
    void GetEditorSize(int32_t*, int32_t*) override {}
    void SetEditorRect(fxhost::BW_RECT) override {}
    void CloseEditor() override {}
    int32_t GetParameterCount() override { return 0; }
    double GetParameter(int32_t) override { return 0; }
    void SetParameter(int32_t, double) override {}
    void GetParameterName(int32_t, char16_t* b, int32_t) override { b[0] = 0; }
    void GetParameterDisplay(int32_t, char16_t* b, int32_t) override { b[0] = 0; }
    void GetParameterLabel(int32_t, char16_t* b, int32_t) override { b[0] = 0; }
    void Lock() override { ++m_log.locks; }
    void Unlock() override { --m_log.locks; }
    void ClearInputs(int32_t) override {}
    void ClearEvents() override {}
    void QueueEvents(int32_t, const fxhost::BW_EVENT*, int32_t) override {}
    // Keeps the channel number and drops the samples, since the output does not depend on them.
    void AddInput(int32_t channel, const float*, int32_t) override { m_log.inputsFed.push_back(channel); }
    void Process(const fxhost::BW_TIMEINFO* time) override
    {
        m_log.chunks.push_back(time->frames);
        m_frames = time->frames;
        // A constant 0.5 whatever the input, so a test can tell instance output from the 0.25 of
        // the input buffers and the -1.0 of an untouched output.
        m_buffer.assign(static_cast<size_t>(m_frames), 0.5f);
    }
    const fxhost::BW_EVENT* GetEventOutput(int32_t, int32_t* count) override { return (*count = 0, nullptr); }
    float* GetOutput(int32_t channel, int32_t* frames) override
    {
        *frames = channel == shortOutput ? m_frames / 2 : m_frames;
        // The outputs share one buffer, valid until the next Process. The short output reports
        // half: 50 of 100 frames.
        return channel == nullOutput ? nullptr : m_buffer.data();
    }

private:
    Log& m_log;
    int m_inputs, m_outputs;
    int m_frames = 0;
    std::vector<float> m_buffer;
};

// A unit wired to the fake factory and an allowing gate, opened on request. The log is declared
// before the unit, so it is destroyed after it and outlives calls made while the unit closes.
struct FakeUnit {
    FakeInstance::Log log;
    // The instance made last, not owned here; it is null until the unit has been opened.
    FakeInstance* instance = nullptr;
    std::vector<std::string> paths;
    CPluginEffectUnit unit{"Quenvar", "QVLD", 100};

    explicit FakeUnit(int inputs = 2, int outputs = 2, bool open = true)
    {
        // The lambda captures this object's address, so a FakeUnit must stay where it was built.
        // The record is cast to a VST description after the type has been checked, because other
        // kinds pass another record.
        unit.SetInstanceFactory([this, inputs, outputs](int type, void* record, const fxhost::BW_AUDIOFORMAT*) {
            if (type == fxhost::kKindVstEffect)
                paths.push_back(platform::Utf16ToUtf8(static_cast<fxhost::BW_VSTDESC*>(record)->modulePath));
            return instance = new FakeInstance(log, inputs, outputs);
        });
        unit.SetModuleGate(std::make_shared<AllowAll>());
        if (open) {
            CEffectDescriptor d(std::string_view("Quenvar"), "QVLD", 100);
            d.m_nKind = CEffectDescriptor::kKindVst;
            d.m_wszVstPath = "/plugins/Fake.so";
            d.m_nSampleRate = 44100;
            EXPECT_EQ(unit.OpenFromDescriptor(&d), S_OK);
        }
    }
    struct AllowAll final : IPluginModuleGate {
        bool IsModuleAllowed(const std::string&) const override { return true; }
    };
};

// Six buffers on both sides, but pointers for the first channels only; the rest stay null. A test
// can thus look at memory that the unit was not given. The channel count must not exceed six.
struct Buffers {
    std::vector<std::vector<float>> in, out;
    float* inPtr[6] = {};
    float* outPtr[6] = {};
    Buffers(int channels, int frames)
    {
        in.assign(6, std::vector<float>(static_cast<size_t>(frames), 0.25f));
        // No expected output has this value, so -1.0 means that the unit did not write there.
        out.assign(6, std::vector<float>(static_cast<size_t>(frames), -1.0f));
        for (int c = 0; c < channels; ++c) {
            inPtr[c] = in[static_cast<size_t>(c)].data();
            outPtr[c] = out[static_cast<size_t>(c)].data();
        }
    }
};

TEST(PluginEffectUnit, BlocksAreCutIntoChunksOfAtMost4096Frames)
{
    const struct {
        // For 5000 frames the expected chunks are 4096 and the remaining 904.
        int frames;
        std::vector<int> chunks;
    } cases[] = {{4096, {4096}}, {8192, {4096, 4096}}, {5000, {4096, 904}}, {0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        FakeUnit f;
        // At least one frame is allocated, so the pointers stay valid in the row with 0 frames and
        // the frame count alone decides.
        Buffers b(6, std::max(c.frames, 1));
        // A value the unit would not produce: in the row with 0 frames it must still be there,
        // which shows that done is left unwritten.
        int done = -7;
        ASSERT_EQ(f.unit.Process(b.inPtr, b.outPtr, c.frames, &done), S_OK);
        EXPECT_EQ(f.log.chunks, c.chunks);
        EXPECT_EQ(done, c.frames == 0 ? -7 : c.frames);
        EXPECT_EQ(f.log.locks, 0);
    }
}

TEST(PluginEffectUnit, BypassCopiesTheChannelsGivenAndChannelsFollowTheInstance)
{
    // Two channels are handed over, with null pointers from the third on.
    FakeUnit bypassed;
    (void)bypassed.unit.SetBypass(1);
    Buffers two(2, 64);
    int done = 0;
    ASSERT_EQ(bypassed.unit.Process(two.inPtr, two.outPtr, 64, &done), S_OK);
    EXPECT_EQ(done, 64);
    // The instance is not asked for anything while the unit is bypassed.
    EXPECT_TRUE(bypassed.log.chunks.empty());
    EXPECT_EQ(two.out[1][63], 0.25f);
    EXPECT_EQ(two.out[2][0], -1.0f); // no third buffer: untouched

    // Two inputs, six outputs; output 3 has no buffer, output 4 comes up short; an
    // instance reporting eight outputs is held to six.
    for (int outputs : {6, 8}) {
        FakeUnit f(2, outputs);
        // Set after opening, since the instance comes into being through the factory at that
        // point.
        f.instance->nullOutput = 3;
        f.instance->shortOutput = 4;
        Buffers b(6, 100);
        ASSERT_EQ(f.unit.Process(b.inPtr, b.outPtr, 100, &done), S_OK);
        // Six input buffers are offered, but the instance has two inputs, so the others are not
        // fed.
        EXPECT_EQ(f.log.inputsFed, (std::vector<int>{0, 1}));
        for (int o : {0, 1, 2, 5})
            EXPECT_EQ(b.out[static_cast<size_t>(o)][99], 0.5f) << o;
        // An output without a buffer is filled with silence and does not keep the -1.0.
        EXPECT_EQ(b.out[3][0], 0.0f);
        // The short output delivers 100 / 2 = 50 frames: frames 0 to 49 come from the instance and
        // silence follows from frame 50.
        EXPECT_EQ(b.out[4][49], 0.5f);
        EXPECT_EQ(b.out[4][50], 0.0f);
    }
}

TEST(PluginEffectUnit, ResetDrainsSilenceThenSwitchesTheInstanceOffAndOn)
{
    FakeUnit f;
    // Opening may have switched the instance on; clearing leaves just the calls made by Reset.
    f.log.calls.clear();
    ASSERT_EQ(f.unit.Reset(3.5), S_OK);
    // 3.5 seconds at 44100 are 154350 frames. That is 37 whole blocks of 4096, or 151552 frames,
    // and the remainder is not played.
    EXPECT_EQ(f.log.chunks, std::vector<int>(37, 4096));
    // Off has to come before on, so the instance ends up active again.
    EXPECT_EQ(f.log.calls, (std::vector<std::string>{"off", "on"}));
    CPluginEffectUnit closed("", "", 0);
    EXPECT_EQ(closed.Reset(3.5), E_FAIL);
}

// Fixed folders keep the expectations independent of the machine that runs the test.
class Folders final : public IPathMacroFolders {
public:
    bool CommonFiles(std::string& f) override { return (f = "/usr/lib", true); }
    bool ProgramFiles(std::string& f) override { return (f = "/usr/local/lib", true); }
    bool ProgramFolder(std::string& f) override { return (f = "/opt/qvld/bin", true); }
};

TEST(PathMacros, CollapseAndExpandOnTheInjectedFolders)
{
    Folders folders;
    // A folder matches when the path continues with a separator behind it, so /usr/lib does not
    // claim /usr/lib64. Paths outside the injected folders come back unchanged.
    const struct {
        const char* path;
        const char* collapsed;
    } collapse[] = {
        {"/usr/lib/vst/Reverb.so", "$COMMONFILES$/vst/Reverb.so"},
        {"/usr/local/lib/vst/x.so", "$PROGRAMFILES$/vst/x.so"},
        {"/usr/lib64/vst/x.so", "/usr/lib64/vst/x.so"}, // a prefix only
        {"/usr/LIB/vst/x.so", "/usr/LIB/vst/x.so"},     // letter case counts
        {"C:\\Program Files\\x.dll", "C:\\Program Files\\x.dll"},
        {"", ""},
    };
    for (const auto& c : collapse) {
        // The functions rewrite the string in place, so each row works on its own copy.
        std::string p = c.path;
        EXPECT_EQ(CollapsePathMacros(&p, &folders), S_OK);
        EXPECT_EQ(p, c.collapsed);
    }
    // Where a macro was replaced, backslashes in the rest of the path turn into slashes, as the
    // second row shows.
    const struct {
        const char* path;
        const char* expanded;
    } expand[] = {
        {"$COMMONFILES$/vst/Reverb.so", "/usr/lib/vst/Reverb.so"},
        {"$PROGRAMFILES$\\vst\\x.so", "/usr/local/lib/vst/x.so"},
        {"$EXEDIR$/Plugins/x.so", "/opt/qvld/bin/Plugins/x.so"},
        {"$EXEDIR$/$COMMONFILES$", "/opt/qvld/bin/$COMMONFILES$"}, // only the first macro
        {"/plain/x.so", "/plain/x.so"},
        {"", ""},
    };
    for (const auto& c : expand) {
        std::string p = c.path;
        EXPECT_EQ(ExpandPathMacros(&p, &folders), S_OK);
        EXPECT_EQ(p, c.expanded);
    }
    EXPECT_EQ(CollapsePathMacros(nullptr, &folders), E_INVALIDARG);
    EXPECT_EQ(ExpandPathMacros(nullptr, &folders), E_INVALIDARG);
}

TEST(PluginEffectUnit, OpensListEntriesByTheirExpandedPath)
{
    CEffectListManager list("Quenvar", "QVLD", 100, nullptr);
    // Replaces the scan with one fixed entry, so no folder is searched. Its path still contains
    // the macro, which is what the unit has to resolve.
    list.SetVstScanner([](fxhost::BW_VSTLIST_effectlib1& l, const std::u16string&, const std::u16string&, int,
                          fxhost::BwVstScanCallback, intptr_t, void*) {
        fxhost::BW_VSTFOLDER folder;
        fxhost::BW_VSTFILEDATA_vsthost2 entry;
        entry.fileName = fxhost::BW_WSTRING(u"Reverb.so");
        entry.fullPath = fxhost::BW_WSTRING(u"$COMMONFILES$/vst/Reverb.so");
        folder.effects.push_back(entry);
        l.PathList().folders.push_back(folder);
        return true;
    });
    int total = 0;
    ASSERT_EQ(list.ScanVst({}, &total, true), S_OK);
    ASSERT_EQ(total, 1);
    Folders folders;
    // Left closed, because here the unit is to be opened through the list.
    FakeUnit f(2, 2, false);
    // Set before Open, which is where the path is expanded.
    f.unit.SetPathMacroFolders(&folders);
    ASSERT_EQ(f.unit.Open(&list, CEffectDescriptor::kKindVst, 0, nullptr, 4096, 48000.0), S_OK);
    // The factory received the real folder in place of the macro.
    EXPECT_EQ(f.paths, (std::vector<std::string>{"/usr/lib/vst/Reverb.so"}));
    std::string name;
    ASSERT_EQ(f.unit.GetName(&name), S_OK);
    // The name comes from the file name without its extension.
    EXPECT_EQ(name, "Reverb");
    EXPECT_EQ(f.unit.GetDescriptor()->m_nSampleRate, 48000);
    // A missing list is an argument error, while a kind that the list does not know is a plain
    // failure.
    EXPECT_EQ(f.unit.Open(nullptr, 1, 0, nullptr, 0, 0.0), E_INVALIDARG);
    EXPECT_EQ(f.unit.Open(&list, 7, 0, nullptr, 0, 0.0), E_FAIL);
}

TEST(PluginEffectUnit, ArrangementsStateAndGateAnswers)
{
    FakeUnit f(2, 2);
    VstSpeakerArrangement in{}, out{}, wide{};
    (void)CSpeakerArrangeMaker::Make(15, in);
    (void)CSpeakerArrangeMaker::Make(15, out);
    // Saved before the refused attempt, so the comparison shows that a refusal leaves the pins as
    // they were.
    const std::vector<TEffectPin> pins = f.unit.GetInputPins();
    f.instance->acceptArrangement = false;
    EXPECT_EQ(f.unit.SetSpeakerArrangement(&in, &out, true), S_FALSE);
    EXPECT_EQ(f.unit.GetInputPins(), pins);
    // Eight channels are more than the six a unit handles. The instance is set to accept
    // everything, so the E_INVALIDARG comes from the unit's own check.
    wide.numChannels = 8;
    f.instance->acceptArrangement = true;
    EXPECT_EQ(f.unit.SetSpeakerArrangement(&wide, &out, true), E_INVALIDARG);
    EXPECT_EQ(f.unit.SetSpeakerArrangement(&in, &out, true), S_OK);
    EXPECT_EQ(f.unit.GetInputArrangementType(), 15);

    // A length without data is refused even while the unit is open.
    EXPECT_EQ(f.unit.SetState(nullptr, 4), E_FAIL);
    CPluginEffectUnit closed("", "", 0);
    // A closed unit answers what it holds: nothing yet, and it has no file to write.
    std::vector<uint8_t> held{9, 9};
    EXPECT_EQ(closed.GetState(&held), S_OK);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(closed.SaveStateFile("/nonexistent/x"), E_INVALIDARG);

    // The gate: none, or one that refuses, leaves the unit closed; so do DirectX
    // entries and Windows paths with the real factory.
    CEffectDescriptor d(std::string_view("Quenvar"), "QVLD", 100);
    d.m_nKind = CEffectDescriptor::kKindVst;
    d.m_wszVstPath = "/plugins/Fake.so";
    FakeUnit ungated(2, 2, false);
    ungated.unit.SetModuleGate(nullptr);
    EXPECT_TRUE(FAILED(ungated.unit.OpenFromDescriptor(&d)));
    // The factory was not reached, so the gate is asked before an instance is made.
    EXPECT_TRUE(ungated.paths.empty());
    // No factory is injected here, so the unit uses its own way of creating instances.
    CPluginEffectUnit real("Quenvar", "QVLD", 100);
    real.SetModuleGate(std::make_shared<FakeUnit::AllowAll>());
    d.m_wszVstPath = "C:\\Program Files\\Steinberg\\VstPlugins\\x.dll";
    EXPECT_TRUE(FAILED(real.OpenFromDescriptor(&d)));
    d.m_nKind = CEffectDescriptor::kKindDx;
    d.m_wszDxName = "Old DX";
    EXPECT_TRUE(FAILED(real.OpenFromDescriptor(&d)));
    EXPECT_FALSE(real.IsOpen());
}

// FXTEST_MODULE_DIR must be a string literal supplied by the build, naming the folder of the test
// modules. Module("gain") ends in /fxtest_gain.so.
std::string Module(const char* name)
{
    return std::string(FXTEST_MODULE_DIR) + "/fxtest_" + name + ".so";
}

// Uses a real effect list as the gate, with the module folder as its plug-in folder, so these
// tests go through the actual folder check and not through AllowAll.
std::shared_ptr<CEffectListManager> ModuleFolderGate()
{
    auto list = std::make_shared<CEffectListManager>("Quenvar", "QVLD", 100, nullptr);
    list->SetPluginFolders({FXTEST_MODULE_DIR});
    return list;
}

// A VST descriptor for one test module at 44100, ready for OpenFromDescriptor.
CEffectDescriptor ModuleDescriptor(const char* name)
{
    CEffectDescriptor d(std::string_view("Quenvar"), "QVLD", 100);
    d.m_nKind = CEffectDescriptor::kKindVst;
    d.m_wszVstPath = Module(name);
    d.m_nSampleRate = 44100;
    return d;
}

TEST(PluginEffectUnit, ChunkStateSurvivesFilesBlobsAndCopies)
{
    const auto gate = ModuleFolderGate();
    CPluginEffectUnit unit("Quenvar", "QVLD", 100);
    unit.SetModuleGate(gate);
    const CEffectDescriptor d = ModuleDescriptor("chunk");
    // The units that later serve as a source for CopyFrom get their descriptor stored as well as
    // being opened from it.
    ASSERT_EQ(unit.SetDescriptor(&d), S_OK);
    ASSERT_EQ(unit.OpenFromDescriptor(&d), S_OK);
    // The parameter is moved away from its initial value, so the saved state differs from that of
    // a newly opened unit.
    ASSERT_EQ(unit.SetParameter(1, 0.73f), S_OK); // the value its chunk keeps
    std::vector<uint8_t> state;
    ASSERT_EQ(unit.GetState(&state), S_OK);
    ASSERT_GT(state.size(), 4u);

    const std::string file = (std::filesystem::path(::testing::TempDir()) / "h37_chunk_state.dat").string();
    ASSERT_EQ(unit.SaveStateFile(file), S_OK);
    // An open unit that cannot write its file fails with E_FAIL; a closed one answers
    // E_INVALIDARG, as tested above.
    EXPECT_EQ(unit.SaveStateFile("/nonexistent-folder/state.dat"), E_FAIL);

    CPluginEffectUnit second("Quenvar", "QVLD", 100);
    second.SetModuleGate(gate);
    ASSERT_EQ(second.OpenFromDescriptor(&d), S_OK);
    std::vector<uint8_t> fresh;
    ASSERT_EQ(second.GetState(&fresh), S_OK);
    // If the two states were equal, the comparisons below would pass without anything having been
    // restored.
    EXPECT_NE(fresh, state);
    // Way 0 restores from the file, 1 from the blob and 2 from the other unit; each must end in
    // the same bytes.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        // Opened again for each way, so that a restore is judged on a newly opened module and not
        // on what the previous way left.
        ASSERT_EQ(second.OpenFromDescriptor(&d), S_OK);
        if (way == 0)
            ASSERT_EQ(second.LoadStateFile(file), S_OK);
        else if (way == 1)
            ASSERT_EQ(second.SetState(state.data(), static_cast<int>(state.size())), S_OK);
        else
            ASSERT_EQ(second.CopyFrom(&unit), S_OK);
        std::vector<uint8_t> back;
        ASSERT_EQ(second.GetState(&back), S_OK);
        EXPECT_EQ(back, state);
    }
    std::filesystem::remove(file);
}

TEST(PluginEffectUnit, AFaultingModuleGivesSilenceAndOneErrorReport)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer ends the process (status 99, no report) when the fault handler
    // leaves the module's SIGSEGV by its jump back to the guard.
    GTEST_SKIP() << "a fault inside a module ends the process under ThreadSanitizer";
#endif
    CPluginEffectUnit unit("Quenvar", "QVLD", 100);
    unit.SetModuleGate(ModuleFolderGate());
    const CEffectDescriptor d = ModuleDescriptor("faultproc");
    ASSERT_EQ(unit.OpenFromDescriptor(&d), S_OK);
    Buffers b(2, 512);
    int done = 0;
    // The fault does not reach the caller: the three blocks all return S_OK.
    for (int block = 0; block < 3; ++block)
        ASSERT_EQ(unit.Process(b.inPtr, b.outPtr, 512, &done), S_OK);
    // The outputs began at -1.0, so these zeros were written by the unit as silence.
    EXPECT_EQ(b.out[0][0], 0.0f);
    EXPECT_EQ(b.out[1][511], 0.0f);
    // Counts the reports without looking at their texts.
    struct Count final : fxhost::BW_ERRORSINK {
        int n = 0;
        void OnError(int32_t, const char16_t*, const char16_t*) override { ++n; }
    } errors;
    ASSERT_TRUE(unit.GetInstance()->HasErrors());
    unit.GetInstance()->GetErrors(&errors);
    // Three blocks were processed after the module failed, yet one report is kept and not one per
    // block.
    EXPECT_EQ(errors.n, 1);
}

// A DirectX unit goes through the host library's graph: a class compiled into the
// program opens and processes, the same unit with no such class stays closed.
TEST(PluginEffectUnit, DirectXUnitsRunOnlyClassesTheProgramContains)
{
    CEffectDescriptor d(std::string_view("Quenvar"), "QVLD", 100);
    d.m_nKind = CEffectDescriptor::kKindDx;
    d.m_wszDxName = "Echo";
    d.m_clsid = fxtest::DxClass(fxtest::DxKind::Passthrough);
    d.m_nSampleRate = 44100;
    {
        // The inner block destroys the unit before the test classes are unregistered below.
        CPluginEffectUnit unit("Quenvar", "QVLD", 100);
        // The class is not registered yet, so opening fails. The same unit object is opened again
        // after the registration, which shows that a failed attempt does not spoil it.
        EXPECT_TRUE(FAILED(unit.OpenFromDescriptor(&d)));
        EXPECT_FALSE(unit.IsOpen());
        fxtest::RegisterDxTestFilters();
        ASSERT_EQ(unit.OpenFromDescriptor(&d), S_OK);
        // Opening created the filter, and this global points to it, which gives the test access to
        // its gain.
        ASSERT_NE(fxtest::g_lastFilter, nullptr);
        fxtest::g_lastFilter->gain = 2.0f;
        Buffers b(2, 512);
        int done = 0;
        ASSERT_EQ(unit.Process(b.inPtr, b.outPtr, 512, &done), S_OK);
        // Input 0.25 times gain 2 gives 0.5, so the audio really went through the filter.
        EXPECT_EQ(b.out[0][0], 0.5f);
        EXPECT_EQ(b.out[1][511], 0.5f);
    }
    fxtest::UnregisterDxTestFilters();
}

// A module whose folder and file names are not UTF-8 (Latin-1 bytes, as an old copy
// leaves them) is listed by its bytes, passes the gate and opens and plays in a unit.
TEST(PluginEffectUnit, AModuleWhoseNameIsNotUtf8IsListedGatedAndOpenedByItsOwnBytes)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / "latin1_modules";
    fs::remove_all(root);
    // A hex escape takes in as many hex digits as follow. The g behind e9 here and the i behind e4
    // in the file name are none, so each escape stays one byte.
    const fs::path folder = root / "Pl\xe9gins";
    fs::create_directories(folder);
    const fs::path module = folder / "G\xe4in.so";
    fs::copy_file(Module("gain"), module);

    auto list = std::make_shared<CEffectListManager>("Quenvar", "QVLD", 100, nullptr);
    // Prepares the list's scanner, so it comes before ScanVst.
    effecttest::ScanWithTheBuildsProbe(*list);
    int total = 0;
    ASSERT_EQ(list->ScanVst({root.string()}, &total, true), S_OK);
    ASSERT_EQ(total, 1);
    std::string path;
    // Null is passed for the details the test does not need.
    ASSERT_EQ(list->GetVstEntry(0, nullptr, nullptr, nullptr, &path, nullptr), S_OK);
    // Compared byte for byte; a conversion to UTF-8 and back would have changed the name.
    EXPECT_EQ(path, module.string());
    EXPECT_TRUE(list->IsModuleAllowed(path));

    CPluginEffectUnit unit("Quenvar", "QVLD", 100);
    // The list that found the module is also the gate that has to let it through.
    unit.SetModuleGate(list);
    ASSERT_EQ(unit.Open(list.get(), CEffectDescriptor::kKindVst, 0, nullptr, 512, 44100.0), S_OK);
    ASSERT_TRUE(unit.IsOpen());
    ASSERT_EQ(unit.SetParameter(0, 0.5f), S_OK); // the module's gain
    Buffers b(2, 512);
    int done = 0;
    ASSERT_EQ(unit.Process(b.inPtr, b.outPtr, 512, &done), S_OK);
    // Input 0.25 times gain 0.5 gives 0.125, which proves that the module itself was loaded and
    // run.
    EXPECT_EQ(b.out[0][0], 0.125f);
    EXPECT_EQ(b.out[1][511], 0.125f);
    fs::remove_all(root);
}

// A copy of a module's unit takes its arrangement and keeps the pins as the user left
// them: an input switched off and two outputs swapped, not the arrangement's defaults.
TEST(PluginEffectUnit, ACopyKeepsThePinsTheUserSetBesideTheArrangement)
{
    const auto gate = ModuleFolderGate();
    const CEffectDescriptor d = ModuleDescriptor("gain");
    CPluginEffectUnit source("Quenvar", "QVLD", 100);
    source.SetModuleGate(gate);
    ASSERT_EQ(source.SetDescriptor(&d), S_OK);
    ASSERT_EQ(source.OpenFromDescriptor(&d), S_OK);
    VstSpeakerArrangement in{}, out{};
    ASSERT_TRUE(CSpeakerArrangeMaker::Make(kSpeakerArrStereo, in));
    ASSERT_TRUE(CSpeakerArrangeMaker::Make(kSpeakerArrStereo, out));
    ASSERT_EQ(source.SetSpeakerArrangement(&in, &out, true), S_OK);
    // The pins as the arrangement sets them, kept to show that the user's changes below differ
    // from them.
    const std::vector<TEffectPin> defaults = source.GetInputPins();
    // One change on the input side and one on the output side, so that a copy losing either of
    // them is noticed.
    ASSERT_EQ(source.SetPinStatusByOrder(true, 1, CEffectNode::kStatusOff), S_OK);
    ASSERT_EQ(source.SwapPinOrders(false, 0, 1), S_OK);
    // Without a real difference the comparison of the copy would also pass on default pins.
    ASSERT_NE(source.GetInputPins(), defaults);

    CPluginEffectUnit copy("Quenvar", "QVLD", 100);
    // The copy needs a gate of its own before CopyFrom, since the test does not open it
    // separately.
    copy.SetModuleGate(gate);
    ASSERT_EQ(copy.CopyFrom(&source), S_OK);
    // A copy that applied the arrangement after the pins would show the defaults here.
    EXPECT_EQ(copy.GetInputPins(), source.GetInputPins());
    EXPECT_EQ(copy.GetOutputPins(), source.GetOutputPins());
    EXPECT_EQ(copy.GetInputArrangementType(), kSpeakerArrStereo);
    EXPECT_EQ(copy.GetOutputArrangementType(), kSpeakerArrStereo);
}

} // namespace
