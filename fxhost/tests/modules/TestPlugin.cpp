// VST 2 test modules built in the tree. One source, one variant per module, picked by
// TEST_PLUGIN_KIND:
//   1 gain: stereo passthrough with a gain parameter (parameter state)
//   2 synth: instrument that echoes every MIDI event it receives back to the host
//   3 chunk: keeps its state as a chunk; editor rectangle from its parameter
//   4 fault in processing; 5 fault while opening; 6 hangs while opening
//   7 wrong magic; 8 no entry point
//   9 prints on its standard output and standard error while it loads and opens
//   10 leaves a process running while it loads, one that holds every descriptor the
//      loading process had; only where FXTEST_PID_FILE names a file to add its pid
//      to, so that whoever asks for it can end it
//   11 opens, but faults when it is resumed for processing
// Each records the host's answers it saw so tests can read them through a parameter
// text ("id", "ver", "block", "rate"). The vendor-specific request reports what the
// editor saw: index 1 the window handle it was opened in, 2 the editor idle calls,
// 3 the idle calls, 5 the editor close requests; index 4 asks the host for idle
// calls and returns its answer. The chunk plug-in's editor faults while opening when
// its parameter is 1.

#include "platform/vst/VstHostTypes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#ifndef TEST_PLUGIN_KIND
#error "TEST_PLUGIN_KIND must be set"
#endif

namespace {

constexpr bool kStaticRecord = TEST_PLUGIN_KIND == 5 || TEST_PLUGIN_KIND == 6 || TEST_PLUGIN_KIND == 11;

struct Plugin {
    AEffect effect{};
    audioMasterCallback host = nullptr;
    float gain = 1.0f;
    float param1 = 0.5f;
    int program = 0;
    VstIntPtr seenId = 0, seenVersion = 0;
    std::vector<unsigned char> chunk;
    std::vector<VstMidiEvent> echo;
    ERect rect{0, 0, 300, 400};
    bool editorOpen = false;
    void* editorWindow = nullptr;
    VstIntPtr editIdles = 0, idles = 0, editCloses = 0;
    long arrangements = 0;
    VstSpeakerArrangement arrangedIn{}, arrangedOut{}; // the last arrangement taken
    bool arranged = false;
};

[[noreturn]] void Fault()
{
    raise(SIGSEGV);
    _exit(99);
}

void Chatter(const char* what)
{
    std::printf("Test Plugin %d %s\n", TEST_PLUGIN_KIND, what);
    std::fflush(stdout);
    std::fprintf(stderr, "Test Plugin %d says on standard error: %s\n", TEST_PLUGIN_KIND, what);
    static const char raw[] = "\x01\x02raw bytes past the stream buffer\n";
    (void)!write(1, raw, sizeof raw - 1);
}

// A process that outlives the loading one and holds what it held, until killed.
[[maybe_unused]] void LeaveProcessRunning()
{
    const char* file = std::getenv("FXTEST_PID_FILE");
    if (file == nullptr)
        return;
    const pid_t child = fork();
    if (child == 0) {
        timespec left{60, 0};
        while (nanosleep(&left, &left) != 0) {
        }
        _exit(0);
    }
    if (child > 0)
        if (FILE* f = std::fopen(file, "a")) {
            std::fprintf(f, "%d\n", static_cast<int>(child));
            std::fclose(f);
        }
}

VstIntPtr Dispatcher(AEffect* e, VstInt32 op, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    auto* p = static_cast<Plugin*>(e->object);
    switch (op) {
    case effOpen:
        if (TEST_PLUGIN_KIND == 5)
            Fault();
        if (TEST_PLUGIN_KIND == 9)
            Chatter("opening");
        if (TEST_PLUGIN_KIND == 6)
            for (;;)
                pause();
        return 0;
    case effMainsChanged:
        if (TEST_PLUGIN_KIND == 11 && value == 1)
            Fault();
        return 0;
    case effClose:
        if (!kStaticRecord)
            delete p;
        return 0;
    case effSetProgram:
        p->program = static_cast<int>(value);
        return 0;
    case effGetProgram:
        return p->program;
    case effGetParamName:
        std::snprintf(static_cast<char*>(ptr), 9, index == 0 ? "Gain" : "Size");
        return 0;
    case effGetParamLabel:
        std::snprintf(static_cast<char*>(ptr), 9, "dB");
        return 0;
    case effGetParamDisplay: {
        char* text = static_cast<char*>(ptr);
        if (index == 0)
            std::snprintf(text, 64, "%.2f", static_cast<double>(p->gain));
        else
            std::snprintf(text, 64, "id%ld ver%ld", static_cast<long>(p->seenId), static_cast<long>(p->seenVersion));
        return 0;
    }
    case effGetProductString:
        std::snprintf(static_cast<char*>(ptr), 64, "Test Plugin %d", TEST_PLUGIN_KIND);
        return 1;
    case effGetVendorString:
        if (TEST_PLUGIN_KIND == 2)
            return 0; // the host then answers "---"
        std::snprintf(static_cast<char*>(ptr), 64, "Quenvar Test");
        return 1;
    case effGetChunk:
        if (TEST_PLUGIN_KIND != 3)
            return 0;
        p->chunk.assign(reinterpret_cast<unsigned char*>(&p->param1),
                        reinterpret_cast<unsigned char*>(&p->param1) + sizeof(float));
        p->chunk.push_back(0x5A);
        *static_cast<void**>(ptr) = p->chunk.data();
        return static_cast<VstIntPtr>(p->chunk.size());
    case effSetChunk:
        if (value == sizeof(float) + 1)
            std::memcpy(&p->param1, ptr, sizeof(float));
        return 1;
    case effProcessEvents: {
        const auto* events = static_cast<const VstEvents*>(ptr);
        for (VstInt32 i = 0; i < events->numEvents; ++i)
            if (events->events[i]->type == kVstMidiType)
                p->echo.push_back(*reinterpret_cast<const VstMidiEvent*>(events->events[i]));
        return 1;
    }
    case effEditGetRect:
        // chunk plug-in: width follows its parameter, so tests can push it out of range
        p->rect.right = static_cast<int16_t>(p->param1 * 4000.0f);
        *static_cast<ERect**>(ptr) = &p->rect;
        return 1;
    case effEditOpen:
        if (p->param1 == 1.0f)
            Fault();
        p->editorOpen = ptr != nullptr;
        p->editorWindow = ptr;
        return 1;
    case effEditIdle:
        ++p->editIdles;
        return 0;
    case effIdle:
        ++p->idles;
        return 0;
    case effVendorSpecific:
        switch (index) {
        case 1: return reinterpret_cast<VstIntPtr>(p->editorWindow);
        case 2: return p->editIdles;
        case 3: return p->idles;
        case 5: return p->editCloses;
        case 4: return p->host(e, audioMasterNeedIdle, 0, 0, nullptr, 0.0f);
        default: return 0;
        }
    case effEditClose:
        p->editorOpen = false;
        p->editorWindow = nullptr;
        ++p->editCloses;
        return 0;
    case effSetSpeakerArrangement: {
        const auto* in = reinterpret_cast<const VstSpeakerArrangement*>(value);
        const auto* out = static_cast<const VstSpeakerArrangement*>(ptr);
        // accepts mono or stereo in with the same or stereo out
        const bool takes = in && out && (in->type == kSpeakerArrMono || in->type == kSpeakerArrStereo) &&
                           (out->type == in->type || out->type == kSpeakerArrStereo);
        if (takes) {
            p->arrangedIn = *in;
            p->arrangedOut = *out;
            p->arranged = true;
        }
        return takes;
    }
    case effGetSpeakerArrangement: {
        // answers the arrangement it last took, none before
        auto** in = reinterpret_cast<VstSpeakerArrangement**>(value);
        auto** out = static_cast<VstSpeakerArrangement**>(ptr);
        if (!p->arranged || in == nullptr || out == nullptr)
            return 0;
        *in = &p->arrangedIn;
        *out = &p->arrangedOut;
        return 1;
    }
    default:
        return 0;
    }
}

void Process(AEffect* e, float** in, float** out, VstInt32 frames)
{
    auto* p = static_cast<Plugin*>(e->object);
    if (TEST_PLUGIN_KIND == 4)
        Fault();
    for (int c = 0; c < e->numOutputs; ++c)
        for (VstInt32 i = 0; i < frames; ++i)
            out[c][i] = c < e->numInputs ? in[c][i] * p->gain : 0.0f;
    if (!p->echo.empty()) {
        std::vector<VstEvent*> ptrs;
        for (auto& m : p->echo)
            ptrs.push_back(reinterpret_cast<VstEvent*>(&m));
        std::vector<unsigned char> block(sizeof(VstEvents) + ptrs.size() * sizeof(VstEvent*));
        auto* events = reinterpret_cast<VstEvents*>(block.data());
        events->numEvents = static_cast<VstInt32>(ptrs.size());
        std::memcpy(events->events, ptrs.data(), ptrs.size() * sizeof(VstEvent*));
        p->host(e, audioMasterProcessEvents, 0, 0, events, 0.0f);
        p->echo.clear();
    }
}

void SetParameter(AEffect* e, VstInt32 index, float v)
{
    auto* p = static_cast<Plugin*>(e->object);
    (index == 0 ? p->gain : p->param1) = v;
}

float GetParameter(AEffect* e, VstInt32 index)
{
    auto* p = static_cast<Plugin*>(e->object);
    return index == 0 ? p->gain : p->param1;
}

AEffect* Create(audioMasterCallback host)
{
    // A module that faults while opening is never closed; its record is static so
    // the fault leaves nothing allocated behind.
    static Plugin s_static;
    Plugin* p = kStaticRecord ? &s_static : new Plugin; // freed by effClose
    p->host = host;
    p->seenVersion = host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    p->seenId = host(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f);
    AEffect& e = p->effect;
    e.magic = TEST_PLUGIN_KIND == 7 ? VstFourCC('N', 'o', 'p', 'e') : kEffectMagic;
    e.dispatcher = Dispatcher;
    e.process = Process;
    e.processReplacing = Process;
    e.setParameter = SetParameter;
    e.getParameter = GetParameter;
    e.numPrograms = 1;
    e.numParams = 2;
    e.numInputs = TEST_PLUGIN_KIND == 2 ? 0 : 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing;
    if (TEST_PLUGIN_KIND == 2)
        e.flags |= effFlagsIsSynth;
    if (TEST_PLUGIN_KIND == 3)
        e.flags |= effFlagsProgramChunks | effFlagsHasEditor;
    e.object = p;
    e.uniqueID = VstFourCC('T', 's', 't', static_cast<char>('0' + TEST_PLUGIN_KIND));
    e.version = 1000 + TEST_PLUGIN_KIND;
    return &e;
}

} // namespace

#if TEST_PLUGIN_KIND != 8
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    if (TEST_PLUGIN_KIND == 9)
        Chatter("loading");
    if (TEST_PLUGIN_KIND == 10)
        LeaveProcessRunning();
    AEffect* e = Create(host);
    if (TEST_PLUGIN_KIND == 7) {
        // never handed to a host that checks the magic; free it here
        delete static_cast<Plugin*>(e->object);
        static AEffect bad{};
        bad.magic = VstFourCC('N', 'o', 'p', 'e');
        return &bad;
    }
    return e;
}
#else
extern "C" __attribute__((visibility("default"))) AEffect* NotAnEntryPoint(audioMasterCallback host)
{
    return Create(host);
}
#endif
