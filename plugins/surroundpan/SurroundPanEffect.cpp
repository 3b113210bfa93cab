/*
 * Sets the effect's unique ID, creates its editor, and hands the processor's answer to an
 * arrangement request to forwardArrangement() together with the input arrangement.
 */
#include "plugins/surroundpan/SurroundPanEffect.h"

#include "plugins/surroundpan/SurroundPanEditor.h"

namespace plugins {

SurroundPanEffect::SurroundPanEffect(audioMasterCallback host) noexcept
    : PluginEffect<SurroundPanProcessor>(host)
{
    setUniqueID(VstFourCC('6', '4', 'i', '4'));
    makeEditor<SurroundPanEditor>();
}

bool SurroundPanEffect::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    return forwardArrangement(SurroundPanProcessor::setSpeakerArrangement(input, output), input);
}

} // namespace plugins
