// Module entry of QVLDMultiFader.
#include "plugins/common/PluginMain.h"
#include "plugins/multifader/MultiFaderEffect.h"

QVLD_PLUGIN_ENTRY(plugins::MultiFaderEffect)
