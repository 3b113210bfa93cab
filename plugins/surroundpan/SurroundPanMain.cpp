// Module entry of QVLDSurroundPan.
#include "plugins/common/PluginMain.h"
#include "plugins/surroundpan/SurroundPanEffect.h"

QVLD_PLUGIN_ENTRY(plugins::SurroundPanEffect)
