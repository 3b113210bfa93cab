#include "plugins/surroundpan/SurroundPanEffect.h"

namespace plugins {

SurroundPanEffect::SurroundPanEffect(audioMasterCallback host) noexcept
    : PluginEffect<SurroundPanProcessor>(host)
{
    setUniqueID(VstFourCC('6', '4', 'i', '4'));
}

bool SurroundPanEffect::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    return forwardArrangement(SurroundPanProcessor::setSpeakerArrangement(input, output), input);
}

} // namespace plugins
