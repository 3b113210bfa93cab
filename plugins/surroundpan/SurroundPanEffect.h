#pragma once
// The surround panner as the host sees it: processor plus editor frame and meter
// refresh schedule.

#include "plugins/common/PluginEffect.h"
#include "plugins/surroundpan/SurroundPanProcessor.h"

namespace plugins {

class SurroundPanEffect final : public PluginEffect<SurroundPanProcessor> {
public:
    explicit SurroundPanEffect(audioMasterCallback host) noexcept;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
};

} // namespace plugins
