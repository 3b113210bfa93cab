/*
 * Turns chain calls into calls on one AEffect record, m_effect, which is null until Open has made
 * and started an effect. A subclass constructor binds the entry function, kind and name; Open then
 * calls that function, and processing, parameter, state and editor calls work on the record under
 * m_lock. CopyFrom makes one unit like another by replaying these operations in a fixed order. The
 * editor depends on the same record, so Open and the destructor close an open editor before they
 * let the record go. The stereo equaliser replaces the four state methods, while the multichannel
 * one only widens the range of parameters that a copy takes.
 */
#include "effects/units/CBuiltinEffectUnit.h"

#include "builtin-effects/inflator/CInflatorEffect.h"
#include "builtin-effects/multichannel-eq/CMulti5BandEqEffect.h"
#include "builtin-effects/restorer/CRestorerEffect.h"
#include "builtin-effects/stereo-eq/CStereoEqEffect.h"
#include "effects/units/EffectState.h"
#include "fxhost/vst/BwWindowProvider.h"
#include "model/helpers/CScopedLock.h"
#include "model/nodes/CSpeakerArrangeMaker.h"
#include "platform/vst/VstHostTypes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Shared by all units in the process and set at most once, from null to the first non-null handle.
// It is atomic because the lock of one unit does not protect it from another.
std::atomic<void*> BuiltinEffectsInstance{nullptr};

constexpr size_t kTextBytes = 260;

// A text the effect wrote into a zeroed 260-byte buffer, always terminated.
std::string TextOf(const char* buffer)
{
    // The search stops at 259 bytes, so a buffer filled to the end without a terminator gives 259
    // characters and is not read past its end.
    return std::string(buffer, strnlen(buffer, kTextBytes - 1));
}

} // namespace

VstIntPtr BuiltinHostCallback(AEffect* /*effect*/, VstInt32 opcode, VstInt32 /*index*/, VstIntPtr /*value*/,
                              void* /*ptr*/, float /*opt*/)
{
    return opcode == audioMasterVersion ? 7 : 0;
}

void* GetBuiltinEffectsInstance() noexcept
{
    // The acquire load pairs with the exchange in Open, so a thread that sees the handle also sees
    // what was written before it was stored.
    return BuiltinEffectsInstance.load(std::memory_order_acquire);
}

// The descriptor object is made here and later only written into, never replaced, so the pointer
// from GetDescriptor stays valid as long as the unit lives.
CBuiltinEffectUnit::CBuiltinEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion)
    : m_pDescriptor(std::make_unique<CEffectDescriptor>(vendor, hostName, hostVersion))
{
}

// The lock stays held for the whole step. A step that calls the unit's own locking operations
// takes the lock again on the same thread, so the lock has to allow that. The template's body is
// here, so its users must be in this file.
template <class Step>
HRESULT CBuiltinEffectUnit::WithEffect(Step&& step)
{
    try {
        CScopedLock lock(&m_lock);
        if (m_effect == nullptr)
            return E_FAIL;
        return step();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

CBuiltinEffectUnit::~CBuiltinEffectUnit()
{
    try {
        CScopedLock lock(&m_lock);
        CloseEffect();
    } catch (...) {
        m_effect = nullptr; // an effect that throws while closing is dropped
    }
    // Both are normally empty by now; they are still set if closing threw part way. The timer goes
    // first, so that it cannot fire for a window that is gone.
    m_editorTimer.reset();
    m_editorWindow.reset();
}

// Nothing is created yet: the entry function is first called in Open. No lock is taken, as the
// subclasses call this from their constructors, before another thread can know the unit.
HRESULT CBuiltinEffectUnit::Bind(BuiltinEntryFunction entry, int kind, const char* name)
{
    if (entry == nullptr || name == nullptr)
        return E_INVALIDARG;
    m_entry = entry;
    m_pDescriptor->m_nKind = kind;
    m_name = name;
    return S_OK;
}

// Does not check for a record: the caller must hold the lock and have found m_effect non-null.
VstIntPtr CBuiltinEffectUnit::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
}

// The answer can be out of date once the lock is released, so don't use it to guard a later call;
// the operations check for themselves.
bool CBuiltinEffectUnit::HasEffect() const
{
    CScopedLock lock(&m_lock);
    return m_effect != nullptr;
}

HRESULT CBuiltinEffectUnit::GetInitialDelay(int* frames)
{
    if (frames == nullptr)
        return E_INVALIDARG;
    // A negative delay in the record is reported as 0, so -5 gives 0 and 64 gives 64. With no
    // effect, *frames is left as it was.
    return WithEffect([&] {
        *frames = std::max<VstInt32>(m_effect->initialDelay, 0);
        return S_OK;
    });
}

// The caller holds the lock. The order matters: stopping the timer ends the idle calls, the effect
// then closes its editor while the parent window still exists, and the window goes last.
void CBuiltinEffectUnit::CloseEditorUnlocked()
{
    m_editorTimer.reset();
    if (m_effect != nullptr)
        (void)Dispatch(effEditClose);
    m_editorWindow.reset();
}

void CBuiltinEffectUnit::CloseEffect()
{
    // The editor must close while m_effect is still set, because effEditClose is sent through it.
    if (m_editorTimer)
        CloseEditorUnlocked();
    if (m_effect == nullptr)
        return;
    // The member is cleared before the effect is told to stop, so if either call throws, the unit
    // no longer points to a half-closed record. The effect is suspended before effClose, after
    // which the record must not be used.
    AEffect* effect = m_effect;
    m_effect = nullptr;
    (void)effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    (void)effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

HRESULT CBuiltinEffectUnit::Open(CEffectListManager* /*list*/, int /*kind*/, int /*listIndex*/, void* instance,
                                 int blockSize, double sampleRate)
{
    try {
        // Stores the handle only if none is stored yet. Opening with A and then with B leaves A,
        // and a null handle leaves the place free for a later Open.
        void* none = nullptr;
        (void)BuiltinEffectsInstance.compare_exchange_strong(none, instance, std::memory_order_acq_rel);
        // The old effect leaves under the lock (processing then passes its input on);
        // it is closed and the new one made and started outside the lock.
        AEffect* old = nullptr;
        {
            CScopedLock lock(&m_lock);
            // The idle timer holds the old record's address, so the editor has to be closed before
            // that record is taken out. A window without a timer is cleared away too.
            if (m_editorTimer || m_editorWindow)
                CloseEditorUnlocked();
            old = m_effect;
            m_effect = nullptr;
        }
        if (old != nullptr) {
            (void)old->dispatcher(old, effMainsChanged, 0, 0, nullptr, 0.0f);
            (void)old->dispatcher(old, effClose, 0, 0, nullptr, 0.0f);
        }
        // The start order is open, program 0, block size, sample rate, then resume, so the effect
        // knows its block size and rate before it is switched on.
        AEffect* effect = m_entry != nullptr ? m_entry(&BuiltinHostCallback) : nullptr;
        // The old effect is already closed and does not come back: the unit stays without one,
        // processing copies its input, and calls such as SetParameter return E_FAIL until an Open
        // succeeds.
        if (effect == nullptr)
            return E_FAIL;
        (void)effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        (void)effect->dispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0f);
        (void)effect->dispatcher(effect, effSetBlockSize, 0, blockSize, nullptr, 0.0f);
        (void)effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        (void)effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        // Record, descriptor and pins change under one lock, so the play thread sees either no
        // effect or the new one with its pins ready.
        CScopedLock lock(&m_lock);
        m_effect = effect;
        m_pDescriptor->m_nBlockSize = blockSize;
        // The descriptor keeps whole hertz, so 44100.5 is stored as 44100, while the effect was
        // given the rate as a float.
        m_pDescriptor->m_nSampleRate = static_cast<int>(sampleRate);
        // This is the shared handle, which can differ from the instance argument if another unit
        // was opened first.
        m_pDescriptor->m_hInstance = GetBuiltinEffectsInstance();
        // Each kind starts with two pins per side, the multichannel equaliser included; a wider
        // layout comes later through SetSpeakerArrangement.
        int inputs = 2, outputs = 2;
        (void)GetChannelCounts(&inputs, &outputs);
        (void)InitPins(inputs, outputs);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBuiltinEffectUnit::OpenFromDescriptor(const CEffectDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return E_INVALIDARG;
    // The kind passed on does not choose the effect: Open ignores it and calls the bound entry
    // function.
    const CEffectDescriptor d = *descriptor; // may be the unit's own, which Open rewrites
    return Open(nullptr, d.m_nKind, 0, d.m_hInstance, d.m_nBlockSize, d.m_nSampleRate);
}

HRESULT CBuiltinEffectUnit::SetName(const std::string& name)
{
    CScopedLock lock(&m_lock);
    m_name = name;
    return S_OK;
}

HRESULT CBuiltinEffectUnit::GetName(std::string* name)
{
    if (name == nullptr)
        return E_INVALIDARG;
    CScopedLock lock(&m_lock);
    *name = m_name;
    return S_OK;
}

// Changes the stored description only. The running effect is not told; OpenFromDescriptor is what
// makes an effect from such values, as CopyFrom does right after this call.
HRESULT CBuiltinEffectUnit::SetDescriptor(const CEffectDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return E_INVALIDARG;
    CScopedLock lock(&m_lock);
    m_pDescriptor->CopyFrom(*descriptor);
    return S_OK;
}

int CBuiltinEffectUnit::GetKind()
{
    CScopedLock lock(&m_lock);
    return m_pDescriptor->m_nKind;
}

int CBuiltinEffectUnit::GetBypass() const
{
    CScopedLock lock(&m_lock);
    return m_bypass;
}

// Any non-zero value makes Process copy its input from the next block on. The effect is not
// suspended, and its parameters and state can still be used.
HRESULT CBuiltinEffectUnit::SetBypass(int bypass)
{
    CScopedLock lock(&m_lock);
    m_bypass = bypass;
    return S_OK;
}

HRESULT CBuiltinEffectUnit::GetChannelCounts(int* inputs, int* outputs)
{
    if (inputs != nullptr)
        *inputs = 2;
    if (outputs != nullptr)
        *outputs = 2;
    return S_OK;
}

// Steps already done are not undone when a later one fails, so after an error the unit may be
// partly copied. A source without a descriptor is refused at the first step, before anything
// changes.
HRESULT CBuiltinEffectUnit::CopyFrom(const CEffectUnit* from)
{
    if (from == nullptr)
        return E_INVALIDARG;
    try {
        // Each step takes the lock itself, so that the play thread does not wait while
        // the new effect is made.
        auto* other = const_cast<CEffectUnit*>(from); // read through its (locking) operations
        HRESULT hr = SetDescriptor(other->GetDescriptor());
        if (FAILED(hr))
            return hr;
        const CEffectDescriptor descriptor = *m_pDescriptor;
        // Opening comes before the parameters because it replaces the effect: values set earlier
        // would go to the one being closed.
        if (FAILED(hr = OpenFromDescriptor(&descriptor)))
            return hr;
        if (FAILED(hr = SetBypass(other->GetBypass())))
            return hr;
        std::string name;
        if (FAILED(hr = other->GetName(&name)) || FAILED(hr = SetName(name)))
            return hr;
        int count = 0;
        if (FAILED(hr = other->GetParameterCount(&count)))
            return hr;
        // Can exceed the announced count, so that values an effect keeps beyond it are copied too.
        count = CopiedParameterCount(count);
        for (int i = 0; i < count; ++i) {
            float value = 0.0f;
            if (FAILED(hr = other->GetParameter(i, &value, nullptr, nullptr, nullptr)) ||
                FAILED(hr = SetParameter(i, value)))
                return hr;
        }
        VstSpeakerArrangement* in = nullptr;
        VstSpeakerArrangement* out = nullptr;
        // S_FALSE means that the source effect gave no arrangement; the copy then goes on without
        // one. The same holds if this unit's effect turns the arrangement down, since S_FALSE is
        // not a failure.
        hr = other->GetSpeakerArrangement(&in, &out);
        if (FAILED(hr))
            return E_FAIL;
        // The effect takes the other's arrangement; the pins are then the other's as
        // the user left them (switched off, swapped), not the arrangement's defaults.
        if (hr == S_OK && in != nullptr && out != nullptr && FAILED(SetSpeakerArrangement(in, out, false)))
            return E_FAIL;
        if (FAILED(hr = CopyPins(other)))
            return hr;
        SetInputArrangementType(other->GetInputArrangementType());
        SetOutputArrangementType(other->GetOutputArrangementType());
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBuiltinEffectUnit::GetEditorRect(TEffectRect* rect, int* hasEditor)
{
    try {
        CScopedLock lock(&m_lock);
        if (m_effect == nullptr)
            return E_FAIL;
        if (hasEditor != nullptr)
            *hasEditor = 1;
        // The effect fills in a pointer to its own rectangle. VST 2 declares ERect with top first,
        // so the fields are copied by name below.
        ERect* r = nullptr;
        (void)Dispatch(effEditGetRect, 0, 0, &r);
        if (r == nullptr) {
            if (hasEditor != nullptr)
                *hasEditor = 0; // the effect has no editor to show
            return E_UNEXPECTED;
        }
        if (rect != nullptr)
            *rect = {r->left, r->top, r->right, r->bottom};
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Gets the effect record, not the unit, and takes no lock. That works because the timer is
// destroyed before the record is closed, so the address is valid at each tick.
void CBuiltinEffectUnit::BuiltinEditorTimerProc(void* effect)
{
    auto* record = static_cast<AEffect*>(effect);
    try {
        (void)record->dispatcher(record, effEditIdle, 0, 0, nullptr, 0.0f);
    } catch (...) {
        // an editor that fails while idling stays as it is
    }
}

HRESULT CBuiltinEffectUnit::OpenEditor(void* parent, int left, int top, int right, int bottom)
{
    try {
        CScopedLock lock(&m_lock);
        if (m_effect == nullptr)
            return E_FAIL;
        // An open editor counts as success; the new parent and rectangle are then ignored.
        if (m_editorTimer)
            return S_OK;
        fxhost::BwWindowProvider* provider = fxhost::BwGetWindowProvider();
        if (provider == nullptr)
            return E_FAIL; // no display: no editor
        // The provider wants a position and a size, so left 10 and right 410 give a width of 400.
        // A window left from an attempt that did not finish is used again.
        if (!m_editorWindow)
            m_editorWindow = provider->MakeChildWindow(parent, left, top, right - left, bottom - top,
                                                       GetBuiltinEffectsInstance());
        if (!m_editorWindow)
            return E_FAIL;
        (void)Dispatch(effEditOpen, 0, 0, m_editorWindow->Handle());
        (void)Dispatch(effEditTop);
        // Created last, so that the first idle call finds an open editor. From here on the
        // non-null timer is what marks the editor as open.
        m_editorTimer =
            provider->CreateTimerWindow(GetBuiltinEffectsInstance(), kEditorIdleMs, &BuiltinEditorTimerProc, m_effect);
        // Without idle calls the editor is not kept: closing it here also drops the window, so a
        // later attempt starts afresh.
        if (!m_editorTimer) {
            CloseEditorUnlocked();
            return E_FAIL;
        }
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBuiltinEffectUnit::CloseEditor()
{
    return WithEffect([&] {
        CloseEditorUnlocked();
        return S_OK;
    });
}

// Does not use WithEffect because *count must be set even without an effect: the caller then gets
// 0 along with E_FAIL.
HRESULT CBuiltinEffectUnit::GetParameterCount(int* count)
{
    try {
        CScopedLock lock(&m_lock);
        if (count != nullptr)
            *count = m_effect != nullptr ? m_effect->numParams : 0;
        return m_effect != nullptr ? S_OK : E_FAIL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The index goes to the effect unchecked. CopyFrom relies on this to reach values beyond the
// announced parameter count.
HRESULT CBuiltinEffectUnit::SetParameter(int index, float value)
{
    return WithEffect([&] {
        m_effect->setParameter(m_effect, index, value);
        return S_OK;
    });
}

HRESULT CBuiltinEffectUnit::GetParameter(int index, float* value, std::string* name, std::string* display,
                                         std::string* label)
{
    try {
        CScopedLock lock(&m_lock);
        if (m_effect == nullptr)
            return E_FAIL;
        const float v = m_effect->getParameter(m_effect, index);
        if (value != nullptr)
            *value = v;
        const struct {
            VstInt32 opcode;
            std::string* text;
        } texts[] = {{effGetParamName, name}, {effGetParamDisplay, display}, {effGetParamLabel, label}};
        // The effect is asked for all three texts even if the caller wants none, as in CopyFrom,
        // which passes null for each. The buffer is zeroed each time, so an effect that writes
        // nothing gives an empty string.
        for (const auto& t : texts) {
            char buffer[kTextBytes] = {};
            (void)Dispatch(t.opcode, index, 0, buffer);
            if (t.text != nullptr)
                *t.text = TextOf(buffer);
        }
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBuiltinEffectUnit::SetBlockSize(int frames)
{
    return WithEffect([&] {
        (void)Dispatch(effSetBlockSize, 0, frames);
        return S_OK;
    });
}

HRESULT CBuiltinEffectUnit::SetSampleRate(double rate)
{
    return WithEffect([&] {
        (void)Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        return S_OK;
    });
}

// Both pointer arrays must be non-null, but in the copying and clearing done here single channels
// may be null and are skipped. Zero frames is valid. The lock is held for the whole block, so a
// parameter or state change falls between blocks.
HRESULT CBuiltinEffectUnit::Process(float** in, float** out, int frames, int* done)
{
    if (in == nullptr || out == nullptr || frames < 0)
        return E_INVALIDARG;
    try {
        CScopedLock lock(&m_lock);
        const auto copyInputs = [&]() {
            int inputs = 0, outputs = 0;
            (void)GetPinCounts(&inputs, &outputs);
            // Only channels present on both sides are copied: 6 inputs and 2 outputs copy channels
            // 0 and 1. Equal pointers are skipped, as the data is already in place and memcpy must
            // not be given overlapping memory.
            const int channels = std::min({inputs, outputs, static_cast<int>(kPins)});
            for (int c = 0; c < channels; ++c)
                if (in[c] != nullptr && out[c] != nullptr && in[c] != out[c])
                    std::memcpy(out[c], in[c], static_cast<size_t>(frames) * sizeof(float));
        };
        if (m_bypass != 0 || m_effect == nullptr) {
            // Without an effect the unit passes its input on as bypass does, so that no
            // audio of an earlier unit or block is left in the outputs.
            copyInputs();
            if (done != nullptr)
                *done = frames;
            return S_OK;
        }
        // The replacing call is preferred, as it overwrites the outputs and needs no clearing. It
        // is used only if the effect both sets the flag and supplies the function.
        if ((m_effect->flags & effFlagsCanReplacing) != 0 && m_effect->processReplacing != nullptr) {
            m_effect->processReplacing(m_effect, in, out, frames);
        } else if (m_effect->process != nullptr) {
            // The accumulating call adds to its outputs: start them from silence.
            const int channels = std::clamp(m_effect->numOutputs, 0, static_cast<int>(kPins));
            // The count comes from the effect's record and is limited to the six entries of the
            // pointer array. For 512 frames, 2048 bytes are cleared per channel.
            for (int c = 0; c < channels; ++c)
                if (out[c] != nullptr)
                    std::memset(out[c], 0, static_cast<size_t>(frames) * sizeof(float));
            m_effect->process(m_effect, in, out, frames);
        }
        if (done != nullptr)
            *done = frames;
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBuiltinEffectUnit::Reset(double /*seconds*/)
{
    // Under the lock: the restorer's suspend clears what processing uses.
    return WithEffect([&] {
        (void)Dispatch(effMainsChanged, 0, 0);
        (void)Dispatch(effMainsChanged, 0, 1);
        return S_OK;
    });
}

HRESULT CBuiltinEffectUnit::GetSpeakerArrangement(VstSpeakerArrangement** in, VstSpeakerArrangement** out)
{
    try {
        CScopedLock lock(&m_lock);
        if (m_effect == nullptr || in == nullptr || out == nullptr)
            return E_FAIL;
        // VST 2 passes the input side's address in the integer value and the output side's in the
        // pointer. The effect answers with pointers to its own data, so they are good only while
        // it stays open.
        return Dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(in), out) != 0 ? S_OK : S_FALSE;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBuiltinEffectUnit::SetSpeakerArrangement(const VstSpeakerArrangement* in, const VstSpeakerArrangement* out,
                                                  bool repin)
{
    try {
        CScopedLock lock(&m_lock); // the play thread reads the pins and channel counts
        if (m_effect == nullptr || in == nullptr || out == nullptr)
            return E_FAIL;
        // Checked before the effect is asked, so a refused size changes nothing: 6 channels pass,
        // 7 do not, and 0 is allowed.
        if (in->numChannels < 0 || in->numChannels > kPins || out->numChannels < 0 || out->numChannels > kPins)
            return E_INVALIDARG; // a node has six pins per side
        // The effect gets local copies because the call takes non-const pointers; the pins are set
        // from the caller's originals.
        VstSpeakerArrangement input = *in;
        VstSpeakerArrangement output = *out;
        // Zero means that the effect refused. The pins then stay as they were, so they keep
        // matching the layout the effect uses.
        if (Dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&input), &output) == 0)
            return S_FALSE;
        ApplyArrangement(*in, *out, repin);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// ---- Chunk state (kinds 3, 4, 5) ----

HRESULT CBuiltinEffectUnit::GetChunkState(std::vector<uint8_t>& bytes)
{
    // Cleared first, so a caller never finds old bytes after a failure. The caller must hold the
    // lock.
    bytes.clear();
    if (m_effect == nullptr)
        return E_FAIL;
    void* data = nullptr;
    const VstIntPtr length = Dispatch(effGetChunk, 0, 0, &data);
    // The upper limit leaves room for the four length bytes, so the whole block still fits the int
    // size that SetState takes.
    if (data == nullptr || length < 0 || length > INT32_MAX - 4)
        return S_FALSE;
    // A chunk of 10 bytes gives 14 bytes, beginning 0A 00 00 00. The chunk's memory is the
    // effect's own, so it is copied before the lock is released.
    bytes.resize(4 + static_cast<size_t>(length));
    effects::PutLittleEndian32(bytes.data(), static_cast<uint32_t>(length));
    std::memcpy(bytes.data() + 4, data, static_cast<size_t>(length));
    return S_OK;
}

HRESULT CBuiltinEffectUnit::SetChunkState(const uint8_t* data, size_t size)
{
    if (m_effect == nullptr)
        return E_FAIL;
    if (size < 4)
        return E_FAIL;
    const uint32_t length = effects::GetLittleEndian32(data);
    // Subtracting is valid because size is at least 4 here, and it avoids the overflow that adding
    // 4 to a huge length could cause. With 14 bytes, a length of 10 passes and 11 fails; bytes
    // after the chunk are ignored.
    if (size - 4 < length)
        return E_FAIL; // shorter than it says
    // The effect takes a non-const pointer, so it gets a copy that lasts only for the call.
    std::vector<uint8_t> chunk(data + 4, data + 4 + length);
    (void)Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(length), chunk.data());
    return S_OK;
}

HRESULT CBuiltinEffectUnit::GetState(std::vector<uint8_t>* data)
{
    if (data == nullptr)
        return E_INVALIDARG;
    try {
        CScopedLock lock(&m_lock);
        const HRESULT hr = GetChunkState(*data);
        // An effect that gives no chunk is no error here: the caller gets S_OK and an empty
        // vector.
        return FAILED(hr) ? hr : S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBuiltinEffectUnit::SetState(const void* data, int size)
{
    try {
        CScopedLock lock(&m_lock);
        if (m_effect == nullptr)
            return E_FAIL;
        if (data == nullptr)
            return S_OK;
        // A negative size counts as 0 and so fails as too short for the length field, rather than
        // becoming a huge unsigned value.
        return SetChunkState(static_cast<const uint8_t*>(data), size < 0 ? 0 : static_cast<size_t>(size));
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBuiltinEffectUnit::SaveStateFile(const std::string& path)
{
    try {
        CScopedLock lock(&m_lock);
        // The bytes are those GetState gives, so a saved file and a state block are
        // interchangeable.
        std::vector<uint8_t> bytes;
        const HRESULT hr = GetChunkState(bytes);
        if (hr != S_OK)
            return FAILED(hr) ? hr : S_OK; // no chunk: no file
        return effects::WriteWholeFile(path, bytes);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBuiltinEffectUnit::LoadStateFile(const std::string& path)
{
    return WithEffect([&] {
        std::vector<uint8_t> bytes;
        // Any read error is reported as E_FAIL, whatever code the reader returned.
        const HRESULT read = effects::ReadWholeFile(path, bytes);
        if (read != S_OK)
            return FAILED(read) ? E_FAIL : S_OK; // a missing or empty file changes nothing
        return SetChunkState(bytes.data(), bytes.size());
    });
}

// ---- The four kinds ----

CStereoEqEffectUnit::CStereoEqEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion)
    : CBuiltinEffectUnit(vendor, hostName, hostVersion)
{
    (void)Bind(&builtin::StereoEqMain, CEffectDescriptor::kKindStereoEq, "BrisholmEQ01");
}

HRESULT CStereoEqEffectUnit::GetState(std::vector<uint8_t>* data)
{
    if (data == nullptr)
        return E_INVALIDARG;
    // The list builder is given the unit itself while the lock is held, so no other thread can
    // change a parameter while the list is built.
    return WithEffect([&] { return effects::BuildParameterList(*this, *data); });
}

HRESULT CStereoEqEffectUnit::SetState(const void* data, int size)
{
    return WithEffect([&] {
        if (data == nullptr)
            return S_OK;
        return effects::ApplyParameterList(*this, static_cast<const uint8_t*>(data),
                                           size < 0 ? 0 : static_cast<size_t>(size), nullptr);
    });
}

HRESULT CStereoEqEffectUnit::SaveStateFile(const std::string& path)
{
    return WithEffect([&] {
        std::vector<uint8_t> list;
        if (FAILED(effects::BuildParameterList(*this, list)))
            return E_FAIL;
        return effects::WriteWholeFile(path, list);
    });
}

HRESULT CStereoEqEffectUnit::LoadStateFile(const std::string& path)
{
    return WithEffect([&] {
        std::vector<uint8_t> bytes;
        const HRESULT read = effects::ReadWholeFile(path, bytes);
        if (read != S_OK)
            return FAILED(read) ? E_FAIL : S_OK;
        // Starts as success, so the load still reports S_OK if the call leaves it untouched.
        // SetState passes null in its place and returns only the overall result.
        HRESULT last = S_OK;
        if (FAILED(effects::ApplyParameterList(*this, bytes.data(), bytes.size(), &last)))
            return E_FAIL;
        return last;
    });
}

CInflatorEffectUnit::CInflatorEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion)
    : CBuiltinEffectUnit(vendor, hostName, hostVersion)
{
    (void)Bind(&builtin::InflatorMain, CEffectDescriptor::kKindInflator, "BrisholmInflator");
}

CRestorerEffectUnit::CRestorerEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion)
    : CBuiltinEffectUnit(vendor, hostName, hostVersion)
{
    (void)Bind(&builtin::RestorerMain, CEffectDescriptor::kKindRestorer, "BrisholmNoiseRestorer");
}

// Takes the larger of the two counts, so the values behind the announced ones are copied even if
// the effect announces fewer, and a larger announced count is never cut.
int CMultiChannelEqEffectUnit::CopiedParameterCount(int announced) const
{
    return std::max(announced, static_cast<int>(builtin::kMulti5BandEqValueCount));
}

CMultiChannelEqEffectUnit::CMultiChannelEqEffectUnit(const std::string& vendor, const std::string& hostName,
                                                     int hostVersion)
    : CBuiltinEffectUnit(vendor, hostName, hostVersion)
{
    (void)Bind(&builtin::MultiChannelEqMain, CEffectDescriptor::kKindMultiChannelEq,
               "Brisholm MultiChannel 5band EQ");
}

// The caller must check for null. The unit returned has its entry function bound but no effect
// yet, so it passes audio through until Open or CopyFrom succeeds.
std::unique_ptr<CEffectUnit> CreateBuiltinEffectUnit(int kind, const std::string& vendor, const std::string& hostName,
                                                     int hostVersion)
{
    switch (kind) {
    case CEffectDescriptor::kKindStereoEq: return std::make_unique<CStereoEqEffectUnit>(vendor, hostName, hostVersion);
    case CEffectDescriptor::kKindInflator: return std::make_unique<CInflatorEffectUnit>(vendor, hostName, hostVersion);
    case CEffectDescriptor::kKindRestorer: return std::make_unique<CRestorerEffectUnit>(vendor, hostName, hostVersion);
    case CEffectDescriptor::kKindMultiChannelEq:
        return std::make_unique<CMultiChannelEqEffectUnit>(vendor, hostName, hostVersion);
    default: return nullptr;
    }
}
