// libgstquarrin.so: the DSD file source and the DSF typefinder.
#include "dsd-filters/source/CDsdFileSource.h"

#define PACKAGE "qvld"
#define VERSION "1.0"

namespace {
gboolean PluginInit(GstPlugin* plugin) { return dsdfilters::RegisterDsdFileSource(plugin); }
} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quarrin, "DSD file source of Marovane Loomdeck", PluginInit,
                  VERSION, "Proprietary", "Marovane Loomdeck", "Marovane Loomdeck")
