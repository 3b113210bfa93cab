/*
 * Keeps an effect's parameters, programs, descriptive strings, speaker arrangements and smoothing
 * state, filled from one static description. The live parameter array and the current program are
 * written together, so a program holds its latest edits without a separate save step, and
 * selecting a program replays its values through setParameter. Host-supplied indexes are checked
 * before they reach an array, and text goes out through a bounded copy. Arrangements change only
 * after both records have passed their checks. Suspending sets the smoothed gains back to zero,
 * the same state the constructor leaves.
 */
#include "plugins/common/PluginProcessor.h"

#include "platform/vst/VstMeterFlags.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace plugins {

// Stops one byte short of size to leave room for the terminator: "Volume" into 5 bytes becomes
// "Volu". A null text gives an empty string, and a null destination or zero size writes nothing.
void CopyText(char* destination, const char* text, std::size_t size) noexcept
{
    if (destination == nullptr || size == 0)
        return;
    std::size_t n = 0;
    if (text != nullptr)
        while (n + 1 < size && text[n] != 0)
            ++n;
    std::memcpy(destination, text, n);
    destination[n] = 0;
}

// The 0 for other types makes acceptArrangements reject such a record unless it claims no
// channels, and even then its type must be in the list of pairs.
int ArrangementChannels(VstInt32 type) noexcept
{
    switch (type) {
    case kSpeakerArrStereo: return 2;
    case kSpeakerArr51: return 6;
    default: return 0;
    }
}

namespace {
void InitArrangement(VstSpeakerArrangement& a, VstInt32 type, int channels)
{
    // The speakers entries stay zeroed from the member initialiser until a host record is copied
    // in.
    a.type = type;
    a.numChannels = channels;
}

// Copies the host's record; only its first numChannels speakers exist in memory.
void MatchArrangement(VstSpeakerArrangement& to, const VstSpeakerArrangement& from)
{
    to.type = from.type;
    to.numChannels = from.numChannels;
    for (int i = 0; i < from.numChannels && i < 8; ++i)
        to.speakers[i] = from.speakers[i];
}
} // namespace

// The description is held by reference and must outlive the processor. Its numParams must fit the
// fixed arrays, as the loops here index them unchecked.
PluginProcessor::PluginProcessor(audioMasterCallback host, const PluginDescription& description) noexcept
    : CVstEffectBase(host, kPluginPrograms, description.numParams), m_desc(description),
      m_meters(description.meteredChannels, description.vuRule)
{
    setNumInputs(m_desc.numInputs);
    setNumOutputs(m_desc.numOutputs);
    InitArrangement(m_inputArr, m_desc.inputType, m_desc.inputChannels);
    InitArrangement(m_outputArr, m_desc.outputType, m_desc.outputChannels);
    for (int p = 0; p < kPluginPrograms; ++p) {
        PluginProgram& program = m_programs[static_cast<std::size_t>(p)];
        for (int k = 0; k < m_desc.numParams; ++k)
            program.values[static_cast<std::size_t>(k)] = m_desc.defaults[k];
        // Program names count from 1 while indexes count from 0, so index 0 is "Prog 1".
        std::snprintf(program.name, sizeof program.name, "Prog %d", p + 1);
    }
    // Loads the defaults into the live parameters. During construction the setParameter calls
    // inside reach this class's version, not an override, so nothing of the derived effect is
    // touched before it exists.
    PluginProcessor::setProgram(0);
    getAeffect()->flags |= effFlagsHasVu;
    canProcessReplacing(true);
    // Every smoothing value starts at 0, so the first call fades in.
    for (SmoothedGain& g : m_gains)
        g.value = 0.0;
}

void PluginProcessor::setParameter(VstInt32 index, float value)
{
    if (!validParam(index))
        return;
    m_params[static_cast<std::size_t>(index)] = value;
    // Writing through to the current program is what lets copyProgram and a later setProgram see
    // the edit.
    m_programs[static_cast<std::size_t>(m_curProgram)].values[static_cast<std::size_t>(index)] = value;
}

float PluginProcessor::getParameter(VstInt32 index)
{
    return validParam(index) ? m_params[static_cast<std::size_t>(index)] : 0.0f;
}

void PluginProcessor::setProgram(VstInt32 program)
{
    if (program < 0 || program >= kPluginPrograms)
        return;
    // Switched before the values are replayed: setParameter writes into the current program, so
    // with the old index still set the loop would overwrite the program being left. With the new
    // index it only writes each value back onto itself.
    m_curProgram = program;
    const PluginProgram& p = m_programs[static_cast<std::size_t>(program)];
    // Goes through the virtual setParameter, so an override such as the one that informs the
    // editor sees each value of the new program.
    for (int k = 0; k < m_desc.numParams; ++k)
        setParameter(k, p.values[static_cast<std::size_t>(k)]);
}

void PluginProcessor::setProgramName(const char* name)
{
    CopyText(m_programs[static_cast<std::size_t>(m_curProgram)].name, name, kProgramNameSize);
}

void PluginProcessor::getProgramName(char* name)
{
    const char* stored = m_programs[static_cast<std::size_t>(m_curProgram)].name;
    // A program stored as plain "Init" is shown with its number, so index 2 reads "Init 3". The
    // stored name is unchanged, and getProgramNameIndexed returns it without the number.
    if (std::strcmp(stored, "Init") == 0)
        std::snprintf(name, kVstMaxProgNameLen, "Init %d", m_curProgram + 1);
    else
        CopyText(name, stored, kVstMaxProgNameLen);
}

bool PluginProcessor::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 index, char* text)
{
    if (index < 0 || index >= kPluginPrograms)
        return false;
    CopyText(text, m_programs[static_cast<std::size_t>(index)].name, kVstMaxProgNameLen);
    return true;
}

bool PluginProcessor::copyProgram(VstInt32 destination)
{
    if (destination < 0 || destination >= kPluginPrograms)
        return false;
    // Copies name and values together. The programs are separate afterwards, so later edits to the
    // current one leave the copy alone; copying onto itself changes nothing.
    m_programs[static_cast<std::size_t>(destination)] = m_programs[static_cast<std::size_t>(m_curProgram)];
    return true;
}

void PluginProcessor::getParameterName(VstInt32 index, char* text)
{
    // An invalid index gives an empty string, so the host's buffer is still terminated.
    CopyText(text, validParam(index) ? m_desc.paramNames[index] : "", kParamTextSize);
}

void PluginProcessor::getParameterLabel(VstInt32 index, char* text)
{
    CopyText(text, validParam(index) ? m_desc.paramLabels[index] : "", kParamTextSize);
}

// The protocol gives the effect name a 32-byte buffer; longer names are cut there.
bool PluginProcessor::getEffectName(char* name)
{
    CopyText(name, m_desc.effectName, kVstMaxEffectNameLen);
    return true;
}

bool PluginProcessor::getVendorString(char* text)
{
    CopyText(text, m_desc.vendor, kVstMaxVendorStrLen);
    return true;
}

bool PluginProcessor::getProductString(char* text)
{
    CopyText(text, m_desc.product, kVstMaxProductStrLen);
    return true;
}

namespace {
bool FillPin(VstPinProperties* properties, const char* label)
{
    CopyText(properties->label, label, sizeof properties->label);
    // Assigned rather than combined, so any flags the host left in the record are dropped.
    properties->flags = kVstPinIsActive;
    return true;
}
} // namespace

bool PluginProcessor::getInputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index >= m_desc.numInputs)
        return false;
    return FillPin(properties, m_desc.inputLabels[index]);
}

bool PluginProcessor::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index >= m_desc.numOutputs)
        return false;
    return FillPin(properties, m_desc.outputLabels[index]);
}

// Hands out pointers to the processor's own records, not copies. They are valid as long as the
// processor lives, and their contents change with the next accepted arrangement.
bool PluginProcessor::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
{
    *input = &m_inputArr;
    *output = &m_outputArr;
    return true;
}

bool PluginProcessor::acceptArrangements(const VstSpeakerArrangement* input, const VstSpeakerArrangement* output,
                                         const std::array<VstInt32, 2>* pairs, std::size_t count)
{
    // Both records are needed: a change to one side alone is refused.
    if (input == nullptr || output == nullptr)
        return false;
    // A record whose channel count disagrees with its type would make the processing
    // read or write buffers the host never passed.
    if (input->numChannels != ArrangementChannels(input->type) ||
        output->numChannels != ArrangementChannels(output->type))
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        // Types must match as a pair, input first. Stereo in with 5.1 out passes the channel check
        // as 2 and 6, yet is accepted only if exactly that combination is listed. On refusal the
        // earlier arrangements stay in force.
        if (pairs[i][0] == input->type && pairs[i][1] == output->type) {
            MatchArrangement(m_inputArr, *input);
            MatchArrangement(m_outputArr, *output);
            return true;
        }
    }
    return false;
}

void PluginProcessor::setSampleRate(float rate)
{
    // A rate that is not positive would turn the smoothing into a growing recursion.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    // The base rate and the smoothing records are updated together, so a rejected rate leaves both
    // at their previous value.
    CVstEffectBase::setSampleRate(rate);
    for (SmoothedGain& g : m_gains)
        g.setSampleRate(rate);
}

VstInt32 PluginProcessor::suspend()
{
    // The next processing call then starts from zero gain and fades in, instead of resuming at the
    // old level.
    for (SmoothedGain& g : m_gains)
        g.value = 0.0;
    // Clearing the meters depends on the description; without it their readings outlast the
    // suspend.
    if (m_desc.suspendClearsMeters)
        m_meters.reset();
    return 0;
}

} // namespace plugins
