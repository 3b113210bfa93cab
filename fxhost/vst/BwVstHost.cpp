/*
 * Runs a VST 2 module inside the process. Open loads the library, calls its entry point, registers
 * the effect and brings it to the resumed state; Unload takes this down again. Calls to the entry
 * point, dispatcher, processing and parameter functions go through BwGuardedCall, so a fault comes
 * back as a failed result. In the other direction, HostCallback finds the owning host by effect
 * pointer and lets Answer reply from stored state. MIDI for the plug-in waits until CallProcess,
 * while MIDI from it gathers until TakePluginEvents.
 */
#include "fxhost/vst/BwVstHost.h"

#include "fxhost/base/BwFaultGuard.h"
#include "model/helpers/Trace.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace fxhost {

namespace {

// The process-wide table of open modules: searched by the callback from any thread,
// changed when a module is opened or closed. The lock is held only for the search or
// the change. A freed slot is used again; empty slots at the end are dropped.
class BwHostTable {
public:
    static BwHostTable& Instance()
    {
        // A function-local static is built once, on first use, even if several threads arrive
        // together.
        static BwHostTable table;
        return table;
    }

    // Returns the slot index, which the host keeps and must give back to Remove.
    int Add(AEffect* effect, BW_BS_VSTHOST_vsthost2* host)
    {
        std::lock_guard lock(m_lock);
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].host == nullptr) {
                m_slots[i] = {effect, host};
                return static_cast<int>(i);
            }
        m_slots.push_back({effect, host});
        return static_cast<int>(m_slots.size() - 1);
    }

    void Remove(int slot)
    {
        std::lock_guard lock(m_lock);
        m_slots[static_cast<size_t>(slot)] = {nullptr, nullptr};
        // Only the end is trimmed, so the indexes held by other hosts stay right. With slots 0, 1
        // and 2 in use, removing 1 leaves a gap; removing 2 afterwards drops both.
        while (!m_slots.empty() && m_slots.back().host == nullptr)
            m_slots.pop_back();
    }

    // Returns null for an effect not yet registered, which is the case while its entry point is
    // still running.
    [[nodiscard]] BW_BS_VSTHOST_vsthost2* Find(const AEffect* effect)
    {
        std::lock_guard lock(m_lock);
        for (const Slot& s : m_slots)
            if (s.host != nullptr && s.effect == effect)
                return s.host;
        return nullptr;
    }

    // Counts the occupied slots, not the gaps left between them.
    [[nodiscard]] int Size()
    {
        std::lock_guard lock(m_lock);
        return static_cast<int>(
            std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.host != nullptr; }));
    }

private:
    struct Slot {
        AEffect* effect;
        BW_BS_VSTHOST_vsthost2* host;
    };
    std::mutex m_lock;
    std::vector<Slot> m_slots;
};

// Set only while a module's entry point runs, on the loading thread.
thread_local BW_BS_VSTHOST_vsthost2* t_currentHost = nullptr;

// Without a provider, modules still load and process, but they get no idle timer and no editor
// window.
BwWindowProvider* g_provider = nullptr;

// Shown in place of a product or vendor name that the plug-in does not supply.
constexpr std::u16string_view kNoText = u"---";

void CopyIdentity(const BW_WSTRING& text, void* ptr)
{
    // At most 30 bytes and the terminator.
    (void)BwWideToNarrow(text.View(), static_cast<char*>(ptr), 31);
}

// Answers 1 for an exact, case-sensitive match with the list and 0 for other text or null.
VstInt32 HostCanDo(const char* text)
{
    if (!text)
        return 0;
    static constexpr const char* kCan[] = {"sendVstEvents",      "sendVstMidiEvent",   "receiveVstEvents",
                                           "receiveVstMidiEvent", "receiveVstTimeInfo", "supplyIdle"};
    for (const char* c : kCan)
        if (std::strcmp(text, c) == 0)
            return 1;
    return 0;
}

} // namespace

void BwSetWindowProvider(BwWindowProvider* provider) noexcept { g_provider = provider; }
BwWindowProvider* BwGetWindowProvider() noexcept { return g_provider; }

BW_BS_VSTHOST_vsthost2::BW_BS_VSTHOST_vsthost2()
{
    // Gives the plug-in a usable time record before the first SetTimeInfo; only the tempo is
    // flagged as valid so far.
    m_time.sampleRate = 44100.0;
    m_time.tempo = 120.0;
    m_time.cycleEndPos = 4.0;
    m_time.flags = kVstTempoValid;
    // Room is reserved ahead because events arrive during processing, where an allocation could
    // delay the audio.
    m_pluginEvents.reserve(100);
    m_takenEvents.reserve(100);
}

// Swaps the two lists instead of copying, so both keep their storage. The returned reference holds
// its contents only until the next call, which clears it.
const std::vector<BW_EVENT>& BW_BS_VSTHOST_vsthost2::TakePluginEvents() noexcept
{
    m_takenEvents.clear();
    m_pluginEvents.swap(m_takenEvents);
    return m_takenEvents;
}

BW_BS_VSTHOST_vsthost2::~BW_BS_VSTHOST_vsthost2()
{
    CloseEditorWindow();
    Unload();
}

void BW_BS_VSTHOST_vsthost2::Register()
{
    m_slot = BwHostTable::Instance().Add(m_effect, this);
}

// A negative slot means not registered, so a second call does nothing.
void BW_BS_VSTHOST_vsthost2::Unregister()
{
    if (m_slot < 0)
        return;
    BwHostTable::Instance().Remove(m_slot);
    m_slot = -1;
}

int BW_BS_VSTHOST_vsthost2::TableSize()
{
    return BwHostTable::Instance().Size();
}

// The return value says whether the call ran, not what the plug-in answered: an answer of 0 still
// returns true. Callers who need the answer pass result, which is 0 after a fault and left
// untouched when there is no effect or dispatcher.
bool BW_BS_VSTHOST_vsthost2::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt,
                                      VstIntPtr* result)
{
    AEffect* e = m_effect;
    if (!e || !e->dispatcher)
        return false;
    VstIntPtr r = 0;
    const bool ok = BwGuardedCall([&] { r = e->dispatcher(e, opcode, index, value, ptr, opt); });
    if (result)
        *result = ok ? r : 0;
    return ok;
}

// Returns false with fault unset when the library does not load, has no entry point or gives no
// valid effect. Fault is set only when the entry point itself faulted, so a scan can tell an
// ordinary library from a crashing plug-in.
bool BW_BS_VSTHOST_vsthost2::LoadEntry(std::u16string_view path, bool& fault)
{
    fault = false;
    if (!m_dll.Load(path))
        return false;
    using Entry = AEffect* (*)(audioMasterCallback);
    m_dll.main = reinterpret_cast<Entry>(m_dll.GetProc("VSTPluginMain"));
    // Older VST 2 modules export their entry point as "main".
    if (!m_dll.main)
        m_dll.main = reinterpret_cast<Entry>(m_dll.GetProc("main"));
    if (!m_dll.main) {
        m_dll.Unload();
        return false;
    }
    // The plug-in may call back before it has returned its effect, when the table cannot know it
    // yet. HostCallback uses this pointer for such requests, and it must be cleared as soon as the
    // entry point ends.
    t_currentHost = this;
    AEffect* effect = nullptr;
    const bool ok = BwGuardedCall([&] { effect = m_dll.main(&HostCallback); });
    t_currentHost = nullptr;
    if (!ok || !effect || effect->magic != kEffectMagic) {
        fault = !ok;
        // Answer may already have stored an effect during the entry point, so the pointer is
        // cleared before its library goes away.
        m_effect = nullptr;
        m_dll.main = nullptr;
        m_dll.Unload();
        return false;
    }
    m_effect = effect;
    return true;
}

// Needs a loaded effect, since it reads the version and flags from it directly.
void BW_BS_VSTHOST_vsthost2::ReadIdentity()
{
    auto read = [&](VstInt32 op, BW_WSTRING& out) {
        // The protocol's 64 bytes and a terminator.
        BW_STRING text(kVstMaxProductStrLen / 2);
        VstIntPtr r = 0;
        // Both a fault and an answer of 0 lead to the placeholder text.
        if (Dispatch(op, 0, 0, text.Data(), 0.0f, &r) && r != 0) {
            const char* received = text.GetText();
            out.Assign(std::string_view(received, BwStrLen(received)));
        } else {
            out.Assign(kNoText);
        }
    };
    read(effGetProductString, m_pluginProduct);
    read(effGetVendorString, m_pluginVendor);
    m_pluginVersion = m_effect->version;
    m_synth = (m_effect->flags & effFlagsIsSynth) != 0;
}

bool BW_BS_VSTHOST_vsthost2::Open(BW_INTERFACE_vsthost2* hostInterface, void* moduleInstance,
                                  std::u16string_view path, int32_t sampleRate, int32_t blockLength,
                                  std::u16string_view hostProduct, std::u16string_view hostVendor,
                                  int32_t hostVersion, int32_t uniqueId)
{
    // Lets the same host be opened again: whatever it held is closed first.
    Unload();
    // The settings are stored before the entry point runs, because the plug-in may ask for the
    // rate, block length, host names or wanted ID from inside it.
    m_time.sampleRate = sampleRate;
    m_blockLength = blockLength;
    m_hostInterface = hostInterface;
    m_moduleInstance = moduleInstance;
    m_hostVersion = hostVersion;
    m_hostProduct.Assign(hostProduct);
    m_hostVendor.Assign(hostVendor);
    m_currentId = uniqueId;
    m_pendingCount = 0;
    bool fault = false;
    if (!LoadEntry(path, fault))
        return false;
    Register();
    // From here on, a request for the current ID gets the plug-in's own ID rather than the
    // requested one.
    m_currentId = m_effect->uniqueID;
    // Rate and block size are set while the plug-in is still suspended, and it is resumed last.
    // The chain stops at the first call that faults; the plug-in's answers are not examined.
    const bool ok = Dispatch(effOpen, 0, 0, nullptr, 0.0f) && Dispatch(effSetProgram, 0, 0, nullptr, 0.0f) &&
                    Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate)) &&
                    Dispatch(effSetBlockSize, 0, blockLength, nullptr, 0.0f) &&
                    Dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
    if (!ok) {
        // The table entry goes before the library, so that no lookup finds an effect whose memory
        // is gone.
        Unregister();
        m_effect = nullptr;
        m_dll.Unload();
        return false;
    }
    m_resumed = true;
    ReadIdentity();
    // The timer calls OnIdle with this host as its data, which is why Unload must stop it before
    // the effect is closed.
    if (!m_idleTimer && g_provider)
        m_idleTimer = g_provider->CreateTimerWindow(m_moduleInstance, 25, &OnIdle, this);
    return true;
}

// Opens a module just long enough to read its names, version and synth flag, then closes and
// unloads it. It is never resumed and gets no sample rate. After success the identity stays
// readable in the host although no effect is loaded.
bool BW_BS_VSTHOST_vsthost2::LoadVstModule(std::u16string_view path, int32_t blockLength,
                                           std::u16string_view hostProduct, std::u16string_view hostVendor,
                                           int32_t hostVersion, bool& fault, BW_INTERFACE_vsthost2* hostInterface)
{
    m_blockLength = blockLength;
    m_hostProduct.Assign(hostProduct);
    m_hostVendor.Assign(hostVendor);
    m_hostVersion = hostVersion;
    m_hostInterface = hostInterface;
    m_currentId = 0;
    Unload();
    m_pendingCount = 0;
    fault = false;
    if (!LoadEntry(path, fault))
        return false;
    Register();
    if (!Dispatch(effOpen, 0, 0, nullptr, 0.0f)) {
        // A fault while opening or closing makes the result false, even if the identity was read
        // in between.
        fault = true;
    } else {
        ReadIdentity();
        if (!Dispatch(effClose, 0, 0, nullptr, 0.0f))
            fault = true;
    }
    Unregister();
    m_effect = nullptr;
    m_dll.Unload();
    return !fault;
}

// May be called with nothing loaded, since each step checks for or tolerates an absent part.
void BW_BS_VSTHOST_vsthost2::Unload()
{
    // An editor still shown is closed (and its window destroyed) before the plug-in.
    CloseEditorWindow();
    // Stopped first, so that no idle call reaches a plug-in that is being closed.
    if (m_idleTimer) {
        m_idleTimer->StopTimer();
        m_idleTimer.reset();
    }
    if (m_effect) {
        if (m_resumed)
            (void)Dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
        (void)Dispatch(effClose, 0, 0, nullptr, 0.0f);
        // The effect stays registered through effClose, so requests the plug-in makes while
        // closing still find this host.
        Unregister();
        m_effect = nullptr;
    }
    m_resumed = false;
    m_editorOpen = false;
    m_dll.main = nullptr;
    m_dll.Unload();
}

// Sends the message only on a change, so the plug-in does not see two resumes or two suspends in a
// row from here.
void BW_BS_VSTHOST_vsthost2::SetMains(bool on)
{
    if (on == m_resumed)
        return;
    m_resumed = on;
    (void)Dispatch(effMainsChanged, 0, on ? 1 : 0, nullptr, 0.0f);
}

// VST 2 expects the block size to change while suspended. A running plug-in is therefore stopped
// and started around the change, and a suspended one stays suspended, as m_resumed is not altered.
void BW_BS_VSTHOST_vsthost2::SetBlockSize(int32_t frames)
{
    m_blockLength = frames;
    if (m_resumed)
        (void)Dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
    (void)Dispatch(effSetBlockSize, 0, frames, nullptr, 0.0f);
    if (m_resumed)
        (void)Dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
}

void BW_BS_VSTHOST_vsthost2::SetSampleRate(int32_t rate)
{
    // Kept in the time record too, so that the plug-in's own queries for the rate agree with what
    // it is told here.
    m_time.sampleRate = rate;
    if (m_resumed)
        (void)Dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
    (void)Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    if (m_resumed)
        (void)Dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
}

// Gives 0 when no effect is loaded or the call faults.
int32_t BW_BS_VSTHOST_vsthost2::GetProgram()
{
    VstIntPtr r = 0;
    (void)Dispatch(effGetProgram, 0, 0, nullptr, 0.0f, &r);
    return static_cast<int32_t>(r);
}

void BW_BS_VSTHOST_vsthost2::SetProgram(int32_t program) { (void)Dispatch(effSetProgram, 0, program, nullptr, 0.0f); }

void BW_BS_VSTHOST_vsthost2::SetTimeInfo(double samplePos, double nanos, double ppq, double tempo)
{
    m_time.samplePos = samplePos;
    m_time.nanoSeconds = nanos;
    m_time.ppqPos = ppq;
    m_time.tempo = tempo;
    // Flags are added to those already set, telling the plug-in which of the optional fields it
    // may read.
    m_time.flags |= kVstNanosValid | kVstPpqPosValid | kVstTempoValid;
}

void BW_BS_VSTHOST_vsthost2::QueueMidiEvent(int32_t delta, uint8_t status, uint8_t d1, uint8_t d2)
{
    // When the queue is full, further events are dropped until the next CallProcess empties it.
    if (m_pendingCount >= kMaxEvents)
        return;
    VstMidiEvent& e = m_pending[static_cast<size_t>(m_pendingCount++)];
    // Entries are reused from block to block, so old contents are wiped first.
    e = VstMidiEvent{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = std::max(0, delta);
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(d1);
    e.midiData[2] = static_cast<char>(d2);
}

bool BW_BS_VSTHOST_vsthost2::SendPendingEvents()
{
    if (m_pendingCount == 0)
        return true;
    m_eventBlock.numEvents = m_pendingCount;
    m_eventBlock.reserved = 0;
    // The block holds pointers into m_pending, not copies, so the queue must stay unchanged during
    // the dispatch. The cast works because a MIDI event begins with the same fields as the general
    // event.
    for (int32_t i = 0; i < m_pendingCount; ++i)
        m_eventBlock.events[i] = reinterpret_cast<VstEvent*>(&m_pending[static_cast<size_t>(i)]);
    const bool ok = Dispatch(effProcessEvents, 0, 0, &m_eventBlock, 0.0f);
    // Emptied even after a fault, so the same events are not sent again with the next block.
    m_pendingCount = 0;
    return ok;
}

int32_t BW_BS_VSTHOST_vsthost2::CallProcess(float** inputs, float** outputs, int32_t frames)
{
    // VST 2 wants a block's events delivered just before its audio call. If they fault, the audio
    // is still processed, and an audio fault takes precedence in the result.
    const bool events = SendPendingEvents();
    AEffect* e = m_effect;
    if (!e)
        return kProcessFaulted;
    const bool ok = BwGuardedCall([&] {
        // processReplacing overwrites the outputs, while the older process adds to them, so the
        // caller has to clear them beforehand. With neither function present the outputs stay as
        // they were.
        if ((e->flags & effFlagsCanReplacing) && e->processReplacing)
            e->processReplacing(e, inputs, outputs, frames);
        else if (e->process)
            e->process(e, inputs, outputs, frames);
    });
    if (!ok)
        return kProcessFaulted;
    return events ? kProcessOk : kProcessEventsFaulted;
}

// Runs inside the plug-in's callback and copies the data of each MIDI event, because the plug-in's
// list need not outlive the call. Null entries and other event types are passed over.
void BW_BS_VSTHOST_vsthost2::CollectEvents(const VstEvents* events)
{
    if (!events || events->numEvents <= 0)
        return;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* ev = events->events[i];
        if (!ev || ev->type != kVstMidiType)
            continue;
        const auto* m = reinterpret_cast<const VstMidiEvent*>(ev);
        // Grows in steps of 101 to keep allocations rare: a full list of 100 gets room for 201.
        if (m_pluginEvents.size() == m_pluginEvents.capacity())
            m_pluginEvents.reserve(m_pluginEvents.size() + 1 + 100);
        m_pluginEvents.push_back({m->deltaFrames, BwPackMidi(static_cast<uint8_t>(m->midiData[0]),
                                                             static_cast<uint8_t>(m->midiData[1]),
                                                             static_cast<uint8_t>(m->midiData[2]))});
    }
}

// Gives 0.0 when there is no effect or getter, the index is out of range or the call faults.
double BW_BS_VSTHOST_vsthost2::GetParameter(int32_t index)
{
    AEffect* e = m_effect;
    if (!e || !e->getParameter || index < 0 || index >= e->numParams)
        return 0.0;
    float v = 0.0f;
    if (!BwGuardedCall([&] { v = e->getParameter(e, index); }))
        return 0.0;
    return v;
}

void BW_BS_VSTHOST_vsthost2::SetParameter(int32_t index, double value)
{
    AEffect* e = m_effect;
    if (!e || !e->setParameter || index < 0 || index >= e->numParams)
        return;
    (void)BwGuardedCall([&] { e->setParameter(e, index, static_cast<float>(value)); });
}

// Gives empty text when the call fails. The index goes to the plug-in unchecked, so callers must
// test its range.
void BW_BS_VSTHOST_vsthost2::ParamText(VstInt32 opcode, BW_WSTRING& out, int32_t index)
{
    // Far more room than the 8 characters the protocol allows: plug-ins write more.
    BW_STRING text(130);
    if (!Dispatch(opcode, index, 0, text.Data(), 0.0f)) {
        out.Assign(std::u16string_view());
        return;
    }
    const char* received = text.GetText();
    out.Assign(std::string_view(received, BwStrLen(received)));
}

// The input record travels as the integer value and the output record as the pointer. True needs
// both a call that ran and a nonzero answer.
bool BW_BS_VSTHOST_vsthost2::SetSpeakerArrangement(void* input, void* output)
{
    VstIntPtr r = 0;
    return Dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(input), output, 0.0f, &r) && r != 0;
}

bool BW_BS_VSTHOST_vsthost2::GetSpeakerArrangement(void** input, void** output)
{
    VstIntPtr r = 0;
    return Dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(input), output, 0.0f, &r) && r != 0;
}

// The chunk's memory belongs to the plug-in, so it is copied at once. Pointer and size both come
// from the plug-in, which is why the copy is guarded as well. The upper limit lets SaveData write
// the size as a 32-bit integer.
bool BW_BS_VSTHOST_vsthost2::GetChunk(std::vector<uint8_t>& out)
{
    void* data = nullptr;
    VstIntPtr size = 0;
    if (!Dispatch(effGetChunk, 0, 0, &data, 0.0f, &size) || !data || size < 0 || size > INT32_MAX)
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    return BwGuardedCall([&] { out.assign(p, p + size); });
}

bool BW_BS_VSTHOST_vsthost2::SetChunk(std::vector<uint8_t>& data)
{
    return Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(data.size()), data.data(), 0.0f);
}

// Writes either a size and the plug-in's own chunk, or a count and one float per parameter; three
// parameters give the integer 3 and three floats. Nothing in the data says which form was used:
// LoadData decides by the same effect flag.
bool BW_BS_VSTHOST_vsthost2::SaveData(BW_WRITESTREAM& out)
{
    if (m_effect != nullptr && (m_effect->flags & effFlagsProgramChunks)) {
        std::vector<uint8_t> chunk;
        return GetChunk(chunk) && out.WriteInt(static_cast<int32_t>(chunk.size())) &&
               out.Write(chunk.data(), 1, chunk.size());
    }
    const int32_t count = ParameterCount();
    bool ok = out.WriteInt(count);
    for (int32_t i = 0; ok && i < count; ++i) {
        const float v = static_cast<float>(GetParameter(i));
        ok = out.Write(&v, sizeof v, 1);
    }
    return ok;
}

bool BW_BS_VSTHOST_vsthost2::LoadData(BW_READSTREAM& in)
{
    if (m_effect != nullptr && (m_effect->flags & effFlagsProgramChunks)) {
        int32_t n = 0;
        // The stored size is checked against the stream before it is used to allocate the buffer.
        if (!in.ReadInt(n) || !in.CanHold(n, 1))
            return false;
        if (n <= 0)
            return true; // an empty chunk sets nothing
        std::vector<uint8_t> chunk(static_cast<size_t>(n));
        return in.Read(chunk.data(), 1, chunk.size()) && SetChunk(chunk);
    }
    int32_t count = 0;
    bool ok = in.ReadInt(count) && in.CanHold(count, sizeof(float));
    // Surplus values are still read, so the stream ends up behind the whole block.
    for (int32_t i = 0; ok && i < count; ++i) {
        float v = 0.0f;
        ok = in.Read(&v, sizeof v, 1);
        // Values past the plug-in's own count are skipped.
        if (ok && i < ParameterCount())
            SetParameter(i, v);
    }
    return ok;
}

bool BW_BS_VSTHOST_vsthost2::HasEditor() const noexcept { return m_effect && (m_effect->flags & effFlagsHasEditor); }

bool BW_BS_VSTHOST_vsthost2::OpenEditorWindow(void* parent)
{
    if (!HasEditor() || !g_provider)
        return false;
    // The window object is made on first use and kept until CloseEditorWindow destroys it.
    if (!m_editor)
        m_editor = g_provider->MakeEditorWindow(*this, m_moduleInstance);
    return m_editor && m_editor->CreateEditor(parent);
}

// Reports 0 by 0 while no valid window exists; either pointer may be null.
void BW_BS_VSTHOST_vsthost2::EditorWindowSize(int32_t* width, int32_t* height) const
{
    int32_t w = 0, h = 0;
    if (m_editor && m_editor->IsWindowValid())
        m_editor->GetSize(&w, &h);
    if (width)
        *width = w;
    if (height)
        *height = h;
}

void BW_BS_VSTHOST_vsthost2::MoveEditorWindow(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (m_editor && m_editor->IsWindowValid())
        m_editor->Move(x, y, width, height);
}

void BW_BS_VSTHOST_vsthost2::CloseEditorWindow()
{
    if (m_editor)
        m_editor->DestroyKitWindow();
    m_editor.reset();
}

bool BW_BS_VSTHOST_vsthost2::EditorOpen(void* window)
{
    if (!Dispatch(effEditOpen, 0, 0, window, 0.0f) || !Dispatch(effEditTop, 0, 0, nullptr, 0.0f))
        return false;
    // Set only after both calls ran, as it lets OnIdle send editor idle messages.
    m_editorOpen = true;
    return true;
}

void BW_BS_VSTHOST_vsthost2::EditorClose()
{
    // Cleared before the call, so no timed idle message goes to an editor that is closing.
    m_editorOpen = false;
    (void)Dispatch(effEditClose, 0, 0, nullptr, 0.0f);
}

bool BW_BS_VSTHOST_vsthost2::GetEditorRect(BW_RECT& rect)
{
    ERect* r = nullptr;
    // The plug-in hands back a pointer to its own rectangle, so reading through it is guarded too.
    if (!Dispatch(effEditGetRect, 0, 0, &r, 0.0f))
        return false;
    ERect copy{};
    if (r && !BwGuardedCall([&] { copy = *r; }))
        return false;
    rect = {copy.left, copy.top, copy.right, copy.bottom};
    // Edges must lie within -1000 to 1000 and in order. A missing or rejected rectangle becomes
    // 100 by 100: edges 0, 0, 1200, 400 fail because 1200 is too large.
    auto out = [](int32_t v) { return v < -1000 || v > 1000; };
    if (!r || rect.right < rect.left || rect.bottom < rect.top || out(rect.left) || out(rect.top) ||
        out(rect.right) || out(rect.bottom))
        rect = {0, 0, 100, 100};
    return true;
}

// Timer callback. effEditIdle goes out only while the editor is open, and effIdle only after the
// plug-in has asked for it with audioMasterNeedIdle.
void BW_BS_VSTHOST_vsthost2::OnIdle(void* data)
{
    auto* host = static_cast<BW_BS_VSTHOST_vsthost2*>(data);
    if (!host || !host->m_effect)
        return;
    if (host->m_editorOpen)
        (void)host->Dispatch(effEditIdle, 0, 0, nullptr, 0.0f);
    if (host->m_needsIdle)
        (void)host->Dispatch(effIdle, 0, 0, nullptr, 0.0f);
}

VstIntPtr BW_BS_VSTHOST_vsthost2::HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                               void* ptr, float opt)
{
    // Answered before any lookup, since a plug-in may ask for the version before it has an effect
    // to identify itself with.
    if (opcode == audioMasterVersion)
        return 7;
    BW_BS_VSTHOST_vsthost2* host = effect != nullptr ? BwHostTable::Instance().Find(effect) : nullptr;
    if (!host)
        host = t_currentHost;
    if (!host) {
        // Never a modal box here: this may be the audio thread.
        TracePrintf(0, "BW_BS_VSTHOST_vsthost2::HostCallback: request %d from an unknown plug-in", opcode);
        return 0;
    }
    // An exception must not pass into the plug-in that made the call, so it ends here as an answer
    // of 0.
    try {
        return host->Answer(effect, opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

VstIntPtr BW_BS_VSTHOST_vsthost2::Answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                         float)
{
    // Lets requests that dispatch back to the plug-in work this early. LoadEntry later confirms
    // the pointer or clears it.
    if (!m_effect && effect && effect->magic == kEffectMagic)
        m_effect = effect; // requests made while the entry point runs
    switch (opcode) {
    case audioMasterVersion:
        return 7;
    case audioMasterCurrentId:
        return m_currentId;
    case audioMasterIdle:
        (void)Dispatch(effEditIdle, 0, 0, nullptr, 0.0f);
        return 0;
    case audioMasterWantMidi:
        return 1;
    case audioMasterGetTime:
        // The plug-in receives a pointer to the live record, not a copy, so the record must stay
        // in place as long as the plug-in is loaded.
        return reinterpret_cast<VstIntPtr>(&m_time);
    case audioMasterProcessEvents:
        CollectEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case audioMasterTempoAt:
        // The tempo is answered in ten-thousandths of a beat per minute: 120 becomes 1200000. The
        // position asked about plays no part.
        return static_cast<VstIntPtr>(m_time.tempo * 10000.0);
    case audioMasterNeedIdle:
        (void)Dispatch(effIdle, 0, 0, nullptr, 0.0f);
        // The request is served once at once, and from now on OnIdle repeats it on each timer
        // call.
        m_needsIdle = true;
        return 1;
    case audioMasterSizeWindow:
        if (!m_hostInterface)
            return 0;
        // Index carries the width and value the height.
        m_hostInterface->ResizeEditor(index, static_cast<int32_t>(value));
        return 1;
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(m_time.sampleRate);
    case audioMasterGetBlockSize:
        return m_blockLength;
    case audioMasterGetVendorString:
        CopyIdentity(m_hostVendor, ptr);
        return 1;
    case audioMasterGetProductString:
        CopyIdentity(m_hostProduct, ptr);
        return 1;
    case audioMasterGetVendorVersion:
        return m_hostVersion;
    case audioMasterCanDo:
        return HostCanDo(static_cast<const char*>(ptr));
    case audioMasterGetLanguage:
        return 6;
    case audioMasterOpenWindow:
        return OnOpenWindow();
    case audioMasterCloseWindow:
        return OnCloseWindow();
    case audioMasterGetDirectory:
        return OnGetDirectory();
    case audioMasterUpdateDisplay:
        return OnUpdateDisplay();
    default:
        // Unhandled requests get 0, which VST 2 plug-ins take as not supported.
        return 0;
    }
}

} // namespace fxhost
