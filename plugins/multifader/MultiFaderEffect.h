#pragma once
// The multi fader as the host sees it: processor plus editor frame and meter refresh
// schedule.

#include "plugins/common/PluginEffect.h"
#include "plugins/multifader/MultiFaderProcessor.h"

namespace plugins {

class MultiFaderEffect final : public PluginEffect<MultiFaderProcessor> {
public:
    explicit MultiFaderEffect(audioMasterCallback host) noexcept;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
};

} // namespace plugins
