// Module entry of QVLDDownmix.
#include "plugins/common/PluginMain.h"
#include "plugins/downmix/DownmixEffect.h"

QVLD_PLUGIN_ENTRY(plugins::DownmixEffect)
