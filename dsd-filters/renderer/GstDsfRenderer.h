#pragma once
// The element "dsfrenderer" (long name "DSF Renderer"), a sink on GstBaseSink over
// CDsfRenderer. It accepts the DSD file source's caps and the caps of a DSF file's
// own bytes (so that playbin with audio-sink=dsfrenderer hands the file's stream over),
// renders no buffer, and plays the file named upstream (the source's file name query,
// else the URI query) through the DSD engine: READY to PAUSED pauses (fetching the
// name), PAUSED to PLAYING runs, PLAYING to PAUSED pauses, PAUSED to READY stops. It
// answers position, duration and seeking queries, takes seek events, provides a clock
// that follows the played samples, implements GstStreamVolume ("volume", "mute") and
// posts end of stream once when the file's end has been played (an end of stream from
// upstream, which only means the bytes were all read, is dropped).

#include <gst/gst.h>

namespace dsdfilters {

[[nodiscard]] GType DsfRendererGetType();
// Registers "dsfrenderer" (rank none) with a plugin.
[[nodiscard]] gboolean RegisterDsfRenderer(GstPlugin* plugin);

} // namespace dsdfilters
