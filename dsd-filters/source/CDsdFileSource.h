#pragma once
// The element "dsdfilesrc" (long name "DSD File Source"): holds the name of a DSF file,
// given by its "location" property or a file URI, and offers one always source pad,
// "Output", with the caps "audio/x-dsd-file". It reads no file data: going to PAUSED
// it pushes stream start, the caps, a time segment and one gap event so that the
// renderer downstream prerolls, and nothing after them (no buffers, no end of stream).
// The pad answers the file name query of DsdFileCaps.h and the URI query.
//
// Threads: properties and queries may come from any thread; the name is guarded by
// the object lock.

#include <gst/gst.h>

namespace dsdfilters {

// The element's type (registered on first use).
[[nodiscard]] GType DsdFileSourceGetType();
// Registers "dsdfilesrc" (rank none) and the DSF typefinder (marginal rank) with a plugin.
[[nodiscard]] gboolean RegisterDsdFileSource(GstPlugin* plugin);

} // namespace dsdfilters
