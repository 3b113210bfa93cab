// libgstvessil.so: the DSF renderer.
#include "dsd-filters/renderer/GstDsfRenderer.h"

// GST_PLUGIN_DEFINE expands to code that uses PACKAGE, so it has to be defined ahead of that
// macro.
#define PACKAGE "qvld"
#define VERSION "1.0"

namespace {
gboolean PluginInit(GstPlugin* plugin) { return dsdfilters::RegisterDsfRenderer(plugin); }
} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vessil, "DSF renderer of Marovane Loomdeck", PluginInit,
                  VERSION, "Proprietary", "Marovane Loomdeck", "Marovane Loomdeck")
