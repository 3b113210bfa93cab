/*
 * Sets up the multi fader plug-in object and routes arrangement requests from the host.
 */
#include "plugins/multifader/MultiFaderEffect.h"

#include "plugins/multifader/MultiFaderEditor.h"

namespace plugins {

MultiFaderEffect::MultiFaderEffect(audioMasterCallback host) noexcept
    : PluginEffect<MultiFaderProcessor>(host)
{
    setUniqueID(VstFourCC('8', '3', 'E', '8'));
    makeEditor<MultiFaderEditor>();
}

bool MultiFaderEffect::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    // The processor decides first; its answer and the input then go through forwardArrangement.
    return forwardArrangement(MultiFaderProcessor::setSpeakerArrangement(input, output), input);
}

} // namespace plugins
