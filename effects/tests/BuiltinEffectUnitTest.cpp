/*
 * Tests the built-in effect unit, first against a fake effect that logs its calls and then with
 * the real effects of kinds 2 to 5. LoggingMain hands the unit a LogEffect, whose Dispatcher
 * writes the requests of interest to g_log, and the tests compare that log with the order they
 * expect. The global switches steer what the fake answers, and the fixture sets them back before
 * each test. FakeWindows stands in for child windows and idle timers, so the editor can be opened
 * without a screen.
 */
#include "effects/chain/CEffectChain.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "fxhost/vst/BwWindowProvider.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "platform/vst/VstHostTypes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A call-logging effect behind an entry function: every request of interest goes
// into g_log; effClose deletes the effect as a real one does.
std::vector<std::string> g_log;
// Both answers start at -1, which differs from the expected 7 and 0, so a host call that never
// happened would show.
VstIntPtr g_versionAnswer = -1;
VstIntPtr g_otherAnswer = -1;
bool g_returnNull = false;
bool g_throw = false;
bool g_acceptArrangement = true;
bool g_hasRect = true;
VstInt32 g_flags = effFlagsCanReplacing;
const CBuiltinEffectUnit* g_watched = nullptr; // its lock must be free while effects are made
bool g_lockedDuringMaking = false;

// The fake's whole state, made on the heap by LoggingMain and deleted at effClose. The record's
// object field points back to it, which is how the callbacks find their own state.
struct LogEffect {
    AEffect record{};
    std::array<float, 3> params{0.1f, 0.2f, 0.3f};
    std::vector<uint8_t> chunk{1, 2, 3, 4, 5};
    ERect rect{10, 20, 110, 220}; // top, left, bottom, right
};

LogEffect* Self(AEffect* e)
{
    return static_cast<LogEffect*>(e->object);
}

// The sample rate arrives in opt, the other logged numbers in value. Requests without a case
// answer 0 and leave no trace in the log, so the unit may send them without upsetting the expected
// sequences.
VstIntPtr Dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    LogEffect* self = Self(e);
    switch (opcode) {
    case effOpen: g_log.push_back("open"); break;
    case effClose:
        g_log.push_back("close");
        // The lock is checked on closing as well as in the entry function, so one flag covers both
        // ends of an effect's life.
        if (g_watched != nullptr && g_watched->IsLocked())
            g_lockedDuringMaking = true;
        // The record lies inside the deleted object, so nothing may touch it after this; hence the
        // direct return.
        delete self;
        return 0;
    case effSetProgram: g_log.push_back("program " + std::to_string(value)); break;
    case effSetBlockSize: g_log.push_back("block " + std::to_string(value)); break;
    case effSetSampleRate: g_log.push_back("rate " + std::to_string(static_cast<int>(opt))); break;
    case effMainsChanged:
        // Only this request and SetParameter throw, which is enough to reach the unit through both
        // Reset and a parameter change.
        if (g_throw)
            throw std::runtime_error("effect failure");
        g_log.push_back("mains " + std::to_string(value));
        break;
    case effEditOpen: g_log.push_back(ptr != nullptr ? "edit open" : "edit open null"); break;
    case effEditTop: g_log.push_back("edit top"); break;
    case effEditIdle: g_log.push_back("edit idle"); break;
    case effEditClose: g_log.push_back("edit close"); break;
    // The caller gets a pointer to the effect's own rectangle, or null together with answer 0 when
    // the fake is to have none.
    case effEditGetRect:
        *static_cast<ERect**>(ptr) = g_hasRect ? &self->rect : nullptr;
        return g_hasRect ? 1 : 0;
    case effGetParamName: std::strcpy(static_cast<char*>(ptr), ("P" + std::to_string(index)).c_str()); break;
    case effGetParamDisplay: std::strcpy(static_cast<char*>(ptr), "0.5"); break;
    case effGetParamLabel: std::strcpy(static_cast<char*>(ptr), "dB"); break;
    case effGetChunk:
        // The pointer handed out is to the effect's own bytes, so it holds only until the next
        // effSetChunk or effClose.
        g_log.push_back("getchunk");
        *static_cast<void**>(ptr) = self->chunk.data();
        return static_cast<VstIntPtr>(self->chunk.size());
    case effSetChunk:
        g_log.push_back("setchunk " + std::to_string(value));
        // The bytes are copied, so the caller's buffer need not outlive the call.
        self->chunk.assign(static_cast<uint8_t*>(ptr), static_cast<uint8_t*>(ptr) + value);
        return 1;
    case effSetSpeakerArrangement: return g_acceptArrangement ? 1 : 0;
    default: break;
    }
    return 0;
}

void SetParameter(AEffect* e, VstInt32 index, float value)
{
    if (g_throw)
        throw std::runtime_error("effect failure");
    if (index >= 0 && index < 3)
        Self(e)->params[static_cast<size_t>(index)] = value;
}

float GetParameter(AEffect* e, VstInt32 index)
{
    return index >= 0 && index < 3 ? Self(e)->params[static_cast<size_t>(index)] : 0.0f;
}

// Adds twice the input to what the output already holds: an input of 1 gives 2 over silence and 11
// over a 9. The result thus tells whether the unit cleared the outputs first.
void ProcessAdd(AEffect*, float** in, float** out, VstInt32 frames)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            out[c][i] += 2.0f * in[c][i];
}

AEffect* LoggingMain(audioMasterCallback host)
{
    g_log.push_back("entry");
    if (g_watched != nullptr && g_watched->IsLocked())
        g_lockedDuringMaking = true;
    // The effect does not exist yet, so the host is asked with a null effect, and its callback
    // must cope with that.
    g_versionAnswer = host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    g_otherAnswer = host(nullptr, audioMasterGetTime, 0, 0, nullptr, 0.0f);
    // Refusing only after the log entry and the host calls imitates an effect that starts up and
    // then gives no record.
    if (g_returnNull)
        return nullptr;
    auto* effect = new LogEffect;
    effect->record.magic = kEffectMagic;
    effect->record.object = effect;
    effect->record.dispatcher = &Dispatcher;
    effect->record.setParameter = &SetParameter;
    effect->record.getParameter = &GetParameter;
    effect->record.process = &ProcessAdd;
    effect->record.processReplacing = &ProcessAdd; // adds: shows when outputs are not cleared
    effect->record.numParams = 3;
    effect->record.numInputs = 2;
    effect->record.numOutputs = 2;
    // Read once, when the effect is made, so a test must set g_flags before it opens the unit.
    effect->record.flags = g_flags;
    return &effect->record;
}

class LoggingUnit final : public CBuiltinEffectUnit {
public:
    // Binding does not run the entry function: the first test expects exactly one "entry" ahead of
    // the first "open".
    LoggingUnit() : CBuiltinEffectUnit("Vendor", "Host", 1) { (void)Bind(&LoggingMain, 3, "Logged"); }
};

class BuiltinEffectUnitTest : public testing::Test {
protected:
    // The switches are globals and outlive a test, so one test's settings would otherwise leak
    // into the next.
    void SetUp() override
    {
        g_log.clear();
        g_returnNull = g_throw = g_lockedDuringMaking = false;
        g_acceptArrangement = g_hasRect = true;
        g_flags = effFlagsCanReplacing;
        g_watched = nullptr;
    }
};

TEST_F(BuiltinEffectUnitTest, OpenStartsTheEffectAndOpeningAgainClosesTheOldOneFirst)
{
    LoggingUnit unit;
    // From here on the fake checks this unit's lock each time it is made or closed.
    g_watched = &unit;
    ASSERT_EQ(unit.Open(nullptr, 3, 0, nullptr, 512, 48000.0), S_OK);
    EXPECT_EQ(g_versionAnswer, 7);
    EXPECT_EQ(g_otherAnswer, 0);
    ASSERT_EQ(unit.Open(nullptr, 3, 0, nullptr, 1024, 44100.0), S_OK);
    // The second Open must send "mains 0" and "close" to the old effect before "entry" makes the
    // new one, so two effects never live at once in one unit.
    const std::vector<std::string> expected{"entry", "open", "program 0", "block 512", "rate 48000", "mains 1",
                                            "mains 0", "close", "entry", "open", "program 0", "block 1024",
                                            "rate 44100", "mains 1"};
    EXPECT_EQ(g_log, expected);
    EXPECT_FALSE(g_lockedDuringMaking) << "effects are made and closed outside the unit's lock";
    EXPECT_EQ(unit.GetDescriptor()->m_nBlockSize, 1024);
    EXPECT_EQ(unit.GetDescriptor()->m_nSampleRate, 44100);
    EXPECT_EQ(unit.GetKind(), 3);
    std::string name;
    ASSERT_EQ(unit.GetName(&name), S_OK);
    EXPECT_EQ(name, "Logged");
    int status = -1;
    // The fake declares two channels each way: pin 1 is the last within them and has status 1, pin
    // 2 is the first past them and has status 2.
    ASSERT_EQ(unit.GetPinStatus(true, 1, &status), S_OK);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(unit.GetPinStatus(false, 2, &status), S_OK);
    EXPECT_EQ(status, 2);

    g_log.clear();
    // Copied by value, as the pointer passed next refers to the descriptor of the very unit that
    // is opened anew.
    const CEffectDescriptor own = *unit.GetDescriptor();
    ASSERT_EQ(unit.OpenFromDescriptor(unit.GetDescriptor()), S_OK) << "its own descriptor opens it anew";
    // "mains 1" is the last step of an opening, so finding it at the end shows that the opening
    // ran through.
    EXPECT_EQ(g_log.back(), "mains 1");
    EXPECT_EQ(unit.GetDescriptor()->m_nBlockSize, own.m_nBlockSize);
    EXPECT_EQ(BuiltinHostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f), 7);
    EXPECT_EQ(BuiltinHostCallback(nullptr, audioMasterCanDo, 0, 0, nullptr, 0.0f), 0);
}

TEST_F(BuiltinEffectUnitTest, WithoutAnEffectOperationsFailAndProcessingCopiesItsInputs)
{
    g_returnNull = true;
    LoggingUnit unit;
    EXPECT_EQ(unit.Open(nullptr, 3, 0, nullptr, 512, 48000.0), E_FAIL);
    // Starts at 9 so that the 0 below proves the count is written even though the call fails.
    int count = 9;
    EXPECT_EQ(unit.GetParameterCount(&count), E_FAIL);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(unit.SetParameter(0, 0.5f), E_FAIL);
    EXPECT_EQ(unit.Reset(0.0), E_FAIL);
    EXPECT_EQ(unit.SaveStateFile("/nonexistent/x"), E_FAIL);
    (void)unit.InitPins(2, 2);
    std::array<float, 4> a{1, 2, 3, 4}, b{5, 6, 7, 8}, x{}, y{};
    // Process takes six pointers each way. The spare outputs all share x and the spare inputs all
    // share a, so copying the extra pins as well cannot change the expected result.
    std::array<float*, 6> in{a.data(), b.data(), a.data(), a.data(), a.data(), a.data()};
    std::array<float*, 6> out{x.data(), y.data(), x.data(), x.data(), x.data(), x.data()};
    int done = 0;
    ASSERT_EQ(unit.Process(in.data(), out.data(), 4, &done), S_OK);
    EXPECT_EQ(done, 4);
    EXPECT_EQ(x, a);
    EXPECT_EQ(y, b);
}

TEST_F(BuiltinEffectUnitTest, ProcessingBypassAndAccumulatingEffects)
{
    // The same signal goes through an effect that can replace its outputs and through one that can
    // only accumulate.
    for (const VstInt32 flags : {static_cast<VstInt32>(effFlagsCanReplacing), static_cast<VstInt32>(0)}) {
        g_flags = flags;
        LoggingUnit unit;
        ASSERT_EQ(unit.Open(nullptr, 3, 0, nullptr, 4, 48000.0), S_OK);
        // The outputs start at 9 to make leftovers visible: for the first frame a cleared output
        // gives 0 + 2 * 1 = 2, an untouched one 9 + 2 * 1 = 11.
        std::array<float, 4> a{1, 2, 3, 4}, x{9, 9, 9, 9}, y{9, 9, 9, 9};
        std::array<float*, 6> in{a.data(), a.data(), a.data(), a.data(), a.data(), a.data()};
        std::array<float*, 6> out{x.data(), y.data(), x.data(), x.data(), x.data(), x.data()};
        ASSERT_EQ(unit.Process(in.data(), out.data(), 4, nullptr), S_OK);
        if (flags == 0)
            EXPECT_EQ(x, (std::array<float, 4>{2, 4, 6, 8})) << "accumulating process starts from silence";
        else
            EXPECT_EQ(x, (std::array<float, 4>{11, 13, 15, 17})) << "replacing process gets the outputs as they are";
        // With bypass on, the input is copied over the old output, so x equals a for both kinds of
        // effect.
        ASSERT_EQ(unit.SetBypass(1), S_OK);
        ASSERT_EQ(unit.Process(in.data(), out.data(), 4, nullptr), S_OK);
        EXPECT_EQ(x, a);
    }
}

TEST_F(BuiltinEffectUnitTest, ExceptionsOfTheEffectBecomeUnexpected)
{
    LoggingUnit unit;
    ASSERT_EQ(unit.Open(nullptr, 3, 0, nullptr, 512, 48000.0), S_OK);
    g_throw = true;
    EXPECT_EQ(unit.SetParameter(0, 0.5f), E_UNEXPECTED);
    // Reset reaches the throwing branch through its effMainsChanged request.
    EXPECT_EQ(unit.Reset(1.0), E_UNEXPECTED);
    EXPECT_FALSE(unit.IsLocked()) << "the lock is released on the way out";
    // Closing an effect sends effMainsChanged too, so the fake must stop throwing before the unit
    // goes out of scope.
    g_throw = false;
}

TEST_F(BuiltinEffectUnitTest, EditorRectParametersAndArrangements)
{
    LoggingUnit unit;
    ASSERT_EQ(unit.Open(nullptr, 3, 0, nullptr, 512, 48000.0), S_OK);
    TEffectRect rect;
    int hasEditor = 0;
    ASSERT_EQ(unit.GetEditorRect(&rect, &hasEditor), S_OK);
    EXPECT_EQ(hasEditor, 1);
    // The effect's record is ordered top, left, bottom, right (10, 20, 110, 220), so left must
    // come out as 20 and top as 10; a plain copy in sequence would swap them.
    EXPECT_EQ(rect.left, 20);
    EXPECT_EQ(rect.top, 10);
    EXPECT_EQ(rect.right, 220);
    EXPECT_EQ(rect.bottom, 110);
    g_hasRect = false;
    EXPECT_EQ(unit.GetEditorRect(&rect, &hasEditor), E_UNEXPECTED);
    EXPECT_EQ(hasEditor, 0);
    EXPECT_EQ(unit.OpenEditor(nullptr, 0, 0, 10, 10), E_FAIL) << "no window provider, no editor";

    float value = 0.0f;
    std::string name, display, label;
    ASSERT_EQ(unit.GetParameter(1, &value, &name, &display, &label), S_OK);
    EXPECT_EQ(value, 0.2f);
    EXPECT_EQ(name, "P1");
    EXPECT_EQ(display, "0.5");
    EXPECT_EQ(label, "dB");

    // The refusal is answered with S_FALSE, which still counts as success for SUCCEEDED, so the
    // test compares the exact code.
    g_acceptArrangement = false;
    EXPECT_EQ(unit.SetSpeakerArrangementTypes(11, 11, true), S_FALSE);
    EXPECT_EQ(unit.GetInputArrangementType(), -3) << "a refused arrangement changes nothing";
    g_acceptArrangement = true;
    ASSERT_EQ(unit.SetSpeakerArrangementTypes(11, 11, true), S_OK);
    const char* names[] = {"L", "R", "LS", "RS", "5", "6"};
    // Each of the six orders occurs once. The surround pair on pins 2 and 3 goes to places 4 and
    // 5, and pins 4 and 5 move down to places 2 and 3 to fill the gap.
    const int orders[] = {0, 1, 4, 5, 2, 3};
    for (int p = 0; p < 6; ++p) {
        const TEffectPin& pin = unit.GetInputPins()[static_cast<size_t>(p)];
        EXPECT_EQ(pin.name, names[p]) << p;
        EXPECT_EQ(pin.order, orders[p]) << p;
        // Four pins are in use with this arrangement, so pins 4 and 5 have status 2.
        EXPECT_EQ(pin.status, p < 4 ? 1 : 2) << p;
        EXPECT_EQ(unit.GetOutputPins()[static_cast<size_t>(p)].order, orders[p]) << p;
    }
    EXPECT_EQ(unit.GetInputArrangementType(), 11);
    ASSERT_EQ(unit.SetSpeakerArrangementTypes(1, 1, true), S_OK);
    EXPECT_EQ(unit.GetInputPins()[1].order, 1) << "stereo moves nothing";
    EXPECT_EQ(unit.GetInputPins()[1].name, "R");
}

// Windows and idle timers kept as records; a test fires the timers by hand.
class FakeWindows final : public fxhost::BwWindowProvider {
public:
    // Counts itself in and out through the provider's counter, so a test can see that a window was
    // really destroyed and not just forgotten.
    struct Window final : fxhost::BwChildWindow {
        explicit Window(int* alive) : alive(alive) { ++*alive; }
        ~Window() override { --*alive; }
        // Any pointer that is not null serves as a handle here; the object's own address is at
        // hand and unique.
        void* Handle() const override { return const_cast<Window*>(this); }
        int* alive;
    };
    // Enters itself in the owner's list and leaves it on destruction, so the plain pointers there
    // refer to live timers only. The owner must therefore outlive its timers.
    struct Timer final : fxhost::BwIdleTimer {
        Timer(FakeWindows& owner, void (*callback)(void*), void* data) : owner(owner), callback(callback), data(data)
        {
            owner.timers.push_back(this);
        }
        ~Timer() override { std::erase(owner.timers, this); }
        void StopTimer() override {}
        FakeWindows& owner;
        void (*callback)(void*);
        void* data;
    };
    std::unique_ptr<fxhost::BwIdleTimer> CreateTimerWindow(void*, int32_t interval, void (*callback)(void*),
                                                           void* data) override
    {
        intervals.push_back(interval);
        return std::make_unique<Timer>(*this, callback, data);
    }
    std::unique_ptr<fxhost::BwEditorWindow> MakeEditorWindow(fxhost::BW_BS_VSTHOST_vsthost2&, void*) override
    {
        return nullptr;
    }
    std::unique_ptr<fxhost::BwChildWindow> MakeChildWindow(void*, int32_t, int32_t, int32_t width, int32_t height,
                                                           void*) override
    {
        ++made;
        // Packs both sizes into one number: 200 by 100 is stored as 200100.
        sizes.push_back(width * 1000 + height);
        return std::make_unique<Window>(&alive);
    }
    int made = 0;
    int alive = 0;
    std::vector<int> sizes;
    std::vector<int32_t> intervals;
    std::vector<Timer*> timers;
};

TEST_F(BuiltinEffectUnitTest, EditorOpensInAChildWindowAndIdlesOnItsTimer)
{
    FakeWindows windows;
    // The provider is global, so it is taken back at the end of the test, once the inner block has
    // destroyed the unit and with it the windows and timers made here.
    fxhost::BwSetWindowProvider(&windows);
    {
        LoggingUnit unit;
        ASSERT_EQ(unit.Open(nullptr, 3, 0, nullptr, 512, 48000.0), S_OK);
        g_log.clear();
        // Only the address of this variable is used, as a parent handle that is not null.
        int parent = 0;
        // The numbers are left, top, right and bottom, which makes the child window 200 wide and
        // 100 high.
        ASSERT_EQ(unit.OpenEditor(&parent, 10, 20, 210, 120), S_OK);
        EXPECT_EQ(windows.sizes, (std::vector<int>{200100}));
        EXPECT_EQ(windows.intervals, (std::vector<int32_t>{100}));
        ASSERT_EQ(unit.OpenEditor(&parent, 10, 20, 210, 120), S_OK) << "already open: nothing changes";
        EXPECT_EQ(windows.made, 1);
        ASSERT_EQ(windows.timers.size(), 1U);
        // Fires the timer as the system would; this gives the single "edit idle" in the log below.
        windows.timers[0]->callback(windows.timers[0]->data);
        EXPECT_FALSE(unit.IsLocked());
        ASSERT_EQ(unit.CloseEditor(), S_OK);
        EXPECT_EQ(windows.alive, 0);
        EXPECT_TRUE(windows.timers.empty());
        ASSERT_EQ(unit.OpenEditor(&parent, 0, 0, 10, 10), S_OK);
        EXPECT_EQ(windows.made, 2) << "a new child window each time";
        // The second OpenEditor above left no entry: one "edit open" stands before the close and
        // one after it.
        EXPECT_EQ(g_log, (std::vector<std::string>{"edit open", "edit top", "edit idle", "edit close", "edit open",
                                                   "edit top"}));
        g_log.clear();
        // The editor is still open at this point, so the unit has to close it, and its child
        // window, before it replaces the effect.
        ASSERT_EQ(unit.Open(nullptr, 3, 0, nullptr, 512, 48000.0), S_OK);
        EXPECT_EQ(g_log.front(), "edit close") << "opening anew closes the editor first";
        EXPECT_EQ(windows.alive, 0);
    }
    fxhost::BwSetWindowProvider(nullptr);
}

TEST_F(BuiltinEffectUnitTest, ChunkStateAndCopiesCarryParametersNotChunks)
{
    ScopedTempFolder folder;
    LoggingUnit unit;
    ASSERT_EQ(unit.Open(nullptr, 3, 0, nullptr, 512, 48000.0), S_OK);
    std::vector<uint8_t> blob;
    ASSERT_EQ(unit.GetState(&blob), S_OK);
    // The blob is a four-byte length, lowest byte first, followed by that many chunk bytes: 5, 0,
    // 0, 0 and then the fake's 1 to 5.
    EXPECT_EQ(blob, (std::vector<uint8_t>{5, 0, 0, 0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(unit.SaveStateFile(folder / "state.dat"), S_OK);
    EXPECT_EQ(unit.SaveStateFile(folder / "no/such/folder/state.dat"), E_FAIL);

    LoggingUnit other;
    ASSERT_EQ(other.Open(nullptr, 3, 0, nullptr, 512, 48000.0), S_OK);
    g_log.clear();
    // The length says 9 but only two bytes follow. The refusal must come before the effect sees
    // anything.
    const std::vector<uint8_t> shortBlob{9, 0, 0, 0, 1, 2};
    EXPECT_EQ(other.SetState(shortBlob.data(), static_cast<int>(shortBlob.size())), E_FAIL);
    EXPECT_TRUE(g_log.empty()) << "a blob shorter than it says is refused";
    ASSERT_EQ(other.LoadStateFile(folder / "state.dat"), S_OK);
    // The effect receives five bytes, not nine: the length in front is the unit's own and is taken
    // off.
    EXPECT_EQ(g_log, (std::vector<std::string>{"setchunk 5"}));
    // The explicit length 5 is needed because the text holds zero bytes, at the first of which a
    // plain character pointer would end. The file promises 8 bytes and holds one.
    std::ofstream(folder / "short.dat", std::ios::binary) << std::string("\x08\x00\x00\x00\x01", 5);
    EXPECT_EQ(other.LoadStateFile(folder / "short.dat"), E_FAIL);
    // A missing state file is not an error, unlike one that is cut short.
    EXPECT_EQ(other.LoadStateFile(folder / "missing.dat"), S_OK);

    // Parameter, bypass and name are all changed first, so a copy that skipped one of them would
    // show.
    ASSERT_EQ(unit.SetParameter(0, 0.9f), S_OK);
    ASSERT_EQ(unit.SetBypass(1), S_OK);
    ASSERT_EQ(unit.SetName("Mine"), S_OK);
    g_log.clear();
    ASSERT_EQ(other.CopyFrom(&unit), S_OK);
    // Neither "getchunk" nor "setchunk" may appear, so the 0.9 found below must have travelled as
    // a parameter.
    for (const std::string& entry : g_log)
        EXPECT_EQ(entry.find("chunk"), std::string::npos) << entry;
    float value = 0.0f;
    ASSERT_EQ(other.GetParameter(0, &value, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(value, 0.9f);
    EXPECT_EQ(other.GetBypass(), 1);
    std::string name;
    ASSERT_EQ(other.GetName(&name), S_OK);
    EXPECT_EQ(name, "Mine");
    EXPECT_EQ(other.CopyFrom(nullptr), E_INVALIDARG);
}

// ---- The four built-in effects ----

void FillNoise(std::vector<float>& v, uint32_t seed)
{
    // Unsigned arithmetic wraps modulo 2^32, so one seed gives the same noise on each run. Read as
    // signed and divided by 4.0e9, the samples stay within about -0.54 to 0.54.
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(seed)) / 4.0e9f;
    }
}

std::vector<float> Parameters(CEffectUnit& unit)
{
    int count = 0;
    // The fatal ASSERT macros need a function that returns void, so a failure here is reported and
    // the reading goes on, leaving 0 for that value.
    EXPECT_EQ(unit.GetParameterCount(&count), S_OK);
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(unit.GetParameter(i, &values[static_cast<size_t>(i)], nullptr, nullptr, nullptr), S_OK);
    return values;
}

TEST(BuiltinEffectsTest, EachBuiltInEffectOpensProcessesAndKeepsItsState)
{
    ScopedTempFolder folder;
    // Each kind is made through the chain's factory, as a host would do it, and the cast below
    // checks that a built-in unit came out.
    for (int kind = 2; kind <= 5; ++kind) {
        CEffectChain chain("Vendor", "Host", 1);
        std::unique_ptr<IMtEffectUnit> made = chain.CreateUnit(kind, {"Vendor", "Host", 1});
        ASSERT_NE(made, nullptr) << kind;
        auto* unit = dynamic_cast<CBuiltinEffectUnit*>(made.get());
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit->Open(nullptr, kind, 0, nullptr, 512, 48000.0), S_OK) << kind;
        EXPECT_EQ(unit->GetKind(), kind);
        int count = 0;
        ASSERT_EQ(unit->GetParameterCount(&count), S_OK);
        ASSERT_GT(count, 2) << kind;
        // Parameter 0 keeps its default. The others cycle through five values: index 1 gets 0.32,
        // index 4 gets 0.68 and index 5 gets 0.2 again.
        for (int i = 1; i < count; ++i)
            ASSERT_EQ(unit->SetParameter(i, 0.2f + 0.6f * static_cast<float>(i % 5) / 5.0f), S_OK);
        // Read back instead of reusing the numbers sent, so an effect that rounds its values still
        // compares equal after the reload.
        const std::vector<float> set = Parameters(*unit);

        std::array<std::vector<float>, 6> buffers;
        std::array<float*, 6> in{}, out{};
        // One buffer for each pin, its first 512 samples used as input and the other 512 as
        // output. Each has its own seed, so the pins differ.
        for (size_t c = 0; c < 6; ++c) {
            buffers[c].resize(1024);
            FillNoise(buffers[c], static_cast<uint32_t>(c + 1));
            in[c] = buffers[c].data();
            out[c] = buffers[c].data() + 512;
        }
        int done = 0;
        ASSERT_EQ(unit->Process(in.data(), out.data(), 512, &done), S_OK) << kind;
        EXPECT_EQ(done, 512);

        std::vector<uint8_t> blob;
        ASSERT_EQ(unit->GetState(&blob), S_OK) << kind;
        ASSERT_GE(blob.size(), 4U);
        // Kind 2 stores a two-byte count and four bytes for each parameter, so three parameters
        // would take 14 bytes. The other kinds store a four-byte length, lowest byte first, that
        // does not count itself.
        if (kind == 2)
            EXPECT_EQ(blob.size(), 2 + 4 * static_cast<size_t>(count)) << "the parameter list";
        else
            EXPECT_EQ(blob[0] | (blob[1] << 8) | (blob[2] << 16) | (blob[3] << 24), static_cast<int>(blob.size()) - 4)
                << kind;
        const std::string file = folder / ("state" + std::to_string(kind));
        ASSERT_EQ(unit->SaveStateFile(file), S_OK) << kind;

        // The same state is loaded into a fresh unit twice, once from the file and once from
        // memory, so neither way can profit from the other.
        for (int way = 0; way < 2; ++way) {
            std::unique_ptr<IMtEffectUnit> fresh = chain.CreateUnit(kind, {"Vendor", "Host", 1});
            auto* again = dynamic_cast<CBuiltinEffectUnit*>(fresh.get());
            ASSERT_EQ(again->Open(nullptr, kind, 0, nullptr, 512, 48000.0), S_OK);
            if (way == 0)
                ASSERT_EQ(again->LoadStateFile(file), S_OK) << kind;
            else
                ASSERT_EQ(again->SetState(blob.data(), static_cast<int>(blob.size())), S_OK) << kind;
            EXPECT_EQ(Parameters(*again), set) << kind << (way == 0 ? " file" : " blob");
        }
    }
}

TEST(BuiltinEffectsTest, StereoEqualiserListSetsItsParametersInOrder)
{
    CStereoEqEffectUnit unit("Vendor", "Host", 1);
    ASSERT_EQ(unit.Open(nullptr, 2, 0, nullptr, 512, 44100.0), S_OK);
    const std::vector<float> before = Parameters(unit);
    const float values[] = {0.125f, 0.25f, 0.75f};
    // Two bytes of count and three floats make 14 bytes. The count's low byte comes first; the
    // vector starts zeroed, so the high byte is already 0.
    std::vector<uint8_t> blob(2 + 4 * 3);
    blob[0] = 3;
    for (int i = 0; i < 3; ++i)
        std::memcpy(blob.data() + 2 + 4 * i, &values[i], 4);
    ASSERT_EQ(unit.SetState(blob.data(), static_cast<int>(blob.size())), S_OK);
    const std::vector<float> after = Parameters(unit);
    for (int i = 0; i < 3; ++i) {
        float expected = 0.0f;
        // A fresh unit that is given the value directly shows what the effect makes of it, so the
        // list is held to the same result as SetParameter and not to the raw number.
        CStereoEqEffectUnit probe("Vendor", "Host", 1);
        ASSERT_EQ(probe.Open(nullptr, 2, 0, nullptr, 512, 44100.0), S_OK);
        ASSERT_EQ(probe.SetParameter(i, values[i]), S_OK);
        ASSERT_EQ(probe.GetParameter(i, &expected, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(after[static_cast<size_t>(i)], expected) << i;
    }
    // A list shorter than the effect's parameters must leave the rest as they were.
    for (size_t i = 3; i < after.size(); ++i)
        EXPECT_EQ(after[i], before[i]) << i;
    // The smallest list there is: a count of 0 and no values. It is accepted, not refused as too
    // short.
    const std::vector<uint8_t> none{0, 0};
    ASSERT_EQ(unit.SetState(none.data(), 2), S_OK);
    EXPECT_EQ(Parameters(unit), after) << "count 0 sets nothing";
}

} // namespace
