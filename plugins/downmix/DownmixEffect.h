#pragma once
// The downmix as the host sees it: processor plus editor frame and meter refresh
// schedule.

#include "plugins/common/PluginEffect.h"
#include "plugins/downmix/DownmixProcessor.h"

namespace plugins {

class DownmixEffect final : public PluginEffect<DownmixProcessor> {
public:
    explicit DownmixEffect(audioMasterCallback host) noexcept;
};

} // namespace plugins
