/*
 * Turns the C function pointers of a host's effect record into virtual calls on a C++ object, and
 * sends the object's own requests back through the host callback. The constructor fills the record
 * with static entry functions; each of them recovers the object with FromAeffect and calls it
 * inside a try block. Dispatcher requests run on through dispatch, which picks the virtual by
 * opcode, except effClose, which stays in DispatcherEntry because it destroys the object. The
 * record is a member of the object, so its address is good only until then.
 */
#include "platform/vst/CVstEffectBase.h"


namespace platform::vst {

namespace {
// Marks records made by this class, so a foreign record is never taken for ours.
constexpr VstIntPtr kOwnerTag = 0x51564C44; // "QVLD"
} // namespace

// Fields not set here keep the zeros of m_effect{}: no flags, no unique ID, no delay and a null
// processDoubleReplacing. A derived constructor adds its own through the protected setters.
CVstEffectBase::CVstEffectBase(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams) noexcept
    : m_host(host)
{
    m_effect.magic = kEffectMagic;
    m_effect.dispatcher = &DispatcherEntry;
    m_effect.process = &ProcessEntry;
    m_effect.processReplacing = &ProcessReplacingEntry;
    m_effect.setParameter = &SetParameterEntry;
    m_effect.getParameter = &GetParameterEntry;
    m_effect.numPrograms = numPrograms;
    m_effect.numParams = numParams;
    m_effect.numInputs = 1;
    m_effect.numOutputs = 2;
    m_effect.ioRatio = 1.0f;
    // Stored as a CVstEffectBase pointer, the type FromAeffect casts back to; a pointer to a
    // derived type could hold a different address under multiple inheritance.
    m_effect.object = this;
    m_effect.resvd2 = kOwnerTag;
    m_effect.version = 1;
}

CVstEffectBase::~CVstEffectBase() = default;

CVstEffectBase* CVstEffectBase::FromAeffect(AEffect* effect) noexcept
{
    // Null is ruled out before the record is read, and object is used only once both marks match,
    // since another maker's record may keep anything there.
    if (effect == nullptr || effect->magic != kEffectMagic || effect->resvd2 != kOwnerTag)
        return nullptr;
    return static_cast<CVstEffectBase*>(effect->object);
}

// dispatch has already refused null for either argument, so both can be written here. An override
// that answers true lends its own arrangements, which must outlive the call.
bool CVstEffectBase::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
{
    *input = nullptr;
    *output = nullptr;
    return false;
}

VstIntPtr CVstEffectBase::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return m_host != nullptr ? m_host(&m_effect, opcode, index, value, ptr, opt) : 0;
}

VstIntPtr CVstEffectBase::hostVersion()
{
    return callHost(audioMasterVersion);
}

void CVstEffectBase::setParameterAutomated(VstInt32 index, float value)
{
    // The effect takes the value first, so a host that reads the parameter back during the
    // callback finds it already applied.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

bool CVstEffectBase::updateDisplay()
{
    return callHost(audioMasterUpdateDisplay) != 0;
}

bool CVstEffectBase::beginEdit(VstInt32 index)
{
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool CVstEffectBase::endEdit(VstInt32 index)
{
    return callHost(audioMasterEndEdit, index) != 0;
}

bool CVstEffectBase::ioChanged()
{
    return callHost(audioMasterIOChanged) != 0;
}

// The opcode decides which of index, value, ptr and opt carry meaning. Requests that fill a text
// or structure answer 0 on a null ptr without reaching the virtual, and opcodes without a case
// answer 0 too.
VstIntPtr CVstEffectBase::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    auto text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen: open(); return 0;
    case effSetProgram: setProgram(static_cast<VstInt32>(value)); return 0;
    case effGetProgram: return getProgram();
    case effSetProgramName: if (text) setProgramName(text); return 0;
    case effGetProgramName: if (text) getProgramName(text); return 0;
    case effGetParamLabel: if (text) getParameterLabel(index, text); return 0;
    case effGetParamDisplay: if (text) getParameterDisplay(index, text); return 0;
    case effGetParamName: if (text) getParameterName(index, text); return 0;
    // Maps a level of 1.0 to 32767 and drops the fraction: 0.5 gives 16383.5, hence 16383.
    case effGetVu: return static_cast<VstIntPtr>(getVu() * 32767.0f);
    case effSetSampleRate: setSampleRate(opt); return 0;
    case effSetBlockSize: setBlockSize(static_cast<VstInt32>(value)); return 0;
    case effMainsChanged: return value != 0 ? resume() : suspend();
    case effGetChunk: return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    // A null ptr reaches setChunk as it is, so an override has to test data before reading it. A
    // non-zero index becomes isPreset.
    case effSetChunk: return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    case effCanBeAutomated: return canParameterBeAutomated(index) ? 1 : 0;
    case effGetNumProgramCategories: return getNumCategories();
    case effGetProgramNameIndexed:
        return text && getProgramNameIndexed(static_cast<VstInt32>(value), index, text) ? 1 : 0;
    case effCopyProgram: return copyProgram(index) ? 1 : 0;
    case effGetInputProperties:
        return ptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return ptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory: return getPlugCategory();
    case effSetSpeakerArrangement:
        // value carries the input arrangement, ptr the output one.
        if (value == 0 || ptr == nullptr) return 0;
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr)) ? 1 : 0;
    case effGetSpeakerArrangement:
        if (value == 0 || ptr == nullptr) return 0;
        return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                     static_cast<VstSpeakerArrangement**>(ptr)) ? 1 : 0;
    case effSetBlockSizeAndSampleRate:
        // These are two separate virtual calls: a setBlockSize override that also looks at the
        // sample rate still sees the old one here.
        setBlockSize(static_cast<VstInt32>(value));
        setSampleRate(opt);
        return 0;
    case effSetBypass: return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName: return text && getEffectName(text) ? 1 : 0;
    case effGetVendorString: return text && getVendorString(text) ? 1 : 0;
    case effGetProductString: return text && getProductString(text) ? 1 : 0;
    case effGetVendorVersion: return getVendorVersion();
    case effVendorSpecific: return vendorSpecific(index, value, ptr, opt);
    case effCanDo: return text ? canDo(text) : 0;
    case effGetTailSize: return getTailSize();
    case effGetParameterProperties: return ptr && getParameterProperties(index, ptr) ? 1 : 0;
    case effGetVstVersion: return getVstVersion();
    case effEditGetRect:
        return m_editorSlot && ptr && m_editorSlot->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen: return m_editorSlot && m_editorSlot->open(ptr) ? 1 : 0;
    case effEditClose:
        if (m_editorSlot) m_editorSlot->close();
        return 0;
    case effEditIdle:
        if (m_editorSlot) m_editorSlot->idle();
        return 0;
    default: return 0;
    }
}

VstIntPtr CVstEffectBase::DispatcherEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                          float opt)
{
    CVstEffectBase* self = FromAeffect(e);
    if (self == nullptr)
        return 0;
    // Handled ahead of dispatch because self must not be touched afterwards. The delete stands
    // outside the try block, so the object goes even when close throws, and the virtual destructor
    // ends the derived part too.
    if (opcode == effClose) {
        try {
            self->close();
        } catch (...) {
        }
        delete self; // the record lives in the effect: close ends both
        return 1;
    }
    try {
        return self->dispatch(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void CVstEffectBase::ProcessEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    CVstEffectBase* self = FromAeffect(e);
    // Without frames or buffer lists the outputs stay as they were, so an override called from
    // here can count on at least one frame.
    if (self == nullptr || inputs == nullptr || outputs == nullptr || frames <= 0)
        return;
    try {
        self->process(inputs, outputs, frames);
    } catch (...) {
    }
}

void CVstEffectBase::ProcessReplacingEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    CVstEffectBase* self = FromAeffect(e);
    if (self == nullptr || inputs == nullptr || outputs == nullptr || frames <= 0)
        return;
    try {
        self->processReplacing(inputs, outputs, frames);
    } catch (...) {
    }
}

void CVstEffectBase::SetParameterEntry(AEffect* e, VstInt32 index, float value)
{
    if (CVstEffectBase* self = FromAeffect(e)) {
        try {
            self->setParameter(index, value);
        } catch (...) {
        }
    }
}

float CVstEffectBase::GetParameterEntry(AEffect* e, VstInt32 index)
{
    if (CVstEffectBase* self = FromAeffect(e)) {
        try {
            return self->getParameter(index);
        } catch (...) {
        }
    }
    // Reached for a foreign record and after an exception alike.
    return 0.0f;
}

} // namespace platform::vst
