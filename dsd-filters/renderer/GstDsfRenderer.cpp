/*
 * Plays a DSF file through a shared CDsfRenderer behind a GstBaseSink that ignores the content of
 * its buffers. State changes, queries, seeks and the two properties become calls on the renderer,
 * and the renderer calls back through CElementHost to learn the file name and to post messages on
 * the bus. InstanceInit builds host, renderer and clock in that order; the clock holds a share of
 * the renderer to read its stream time. The renderer counts in units of 100 ns and GStreamer in
 * nanoseconds, so times are multiplied or divided by 100 at this boundary.
 */
#include "dsd-filters/renderer/GstDsfRenderer.h"

#include "dsd-filters/renderer/CDsfRenderer.h"
#include "dsd-filters/renderer/RendererNotices.h"
#include "dsd-filters/source/DsdFileCaps.h"

#include <gst/audio/streamvolume.h>
#include <gst/base/gstbasesink.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace dsdfilters {
namespace {

class CElementHost;

// The renderer is shared with the clock, which the pipeline may hold longer.
struct SRendererState {
    std::unique_ptr<CElementHost> host;
    std::shared_ptr<CDsfRenderer> renderer;
};

// The parent must stay the first member: Self and the GStreamer cast macros treat one address as
// this struct, a GstBaseSink and a GObject.
struct DsfRendererElement {
    GstBaseSink parent;
    // GObject hands out zeroed memory and runs no C++ constructors or destructors, so the C++
    // members sit behind a pointer that InstanceInit creates and Finalize deletes.
    SRendererState* state;
    // One reference belongs to the element; ProvideClock hands out further ones.
    GstClock* clock;
    // The base sink's event handler, called for every event that the pin does not swallow.
    GstPadEventFunction baseEvent;
};

struct DsfRendererElementClass {
    GstBaseSinkClass parent;
};

// The clock: the renderer's stream time as its internal time.
struct CDsfRendererClock {
    GstSystemClock parent;
    // A shared_ptr on the heap, for the same reason as the element's state. Null until
    // InstanceInit assigns it.
    std::shared_ptr<CDsfRenderer>* renderer;
};

struct CDsfRendererClockClass {
    GstSystemClockClass parent;
};

// The input pad's own handler in front of the base sink's.
struct CDsfRendererInputPin {
    static gboolean Event(GstPad* pad, GstObject* parent, GstEvent* event);
};

// GObject reserves property id 0, so the ids start at 1.
enum { kPropVolume = 1, kPropMute };

GstStaticPadTemplate g_inputTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-dsd-file; audio/x-dsf"));

GstBaseSinkClass* g_parentClass = nullptr;
GstSystemClockClass* g_clockParent = nullptr;

DsfRendererElement* Self(gpointer object) { return reinterpret_cast<DsfRendererElement*>(object); }
CDsfRenderer& Renderer(gpointer object) { return *Self(object)->state->renderer; }

class CElementHost final : public IDsfRendererHost {
public:
    explicit CElementHost(GstBaseSink* sink) : m_sink(sink) {}

    // Asks with the private file name query first. A DSD file source with nothing loaded answers
    // that one without a name, so the URI query is tried in that case too.
    std::optional<std::string> UpstreamFileName() override
    {
        GstPad* pad = GST_BASE_SINK_PAD(m_sink);
        std::optional<std::string> name = IDSDSourceFileName::GetFileName(pad);
        if (name)
            return name;
        // Any other file source answers the URI query.
        GstQuery* query = gst_query_new_uri();
        if (gst_pad_peer_query(pad, query)) {
            gchar* uri = nullptr;
            gst_query_parse_uri(query, &uri);
            // The conversion gives null for anything but a file URI, which leaves the name empty.
            // It also undoes escapes, so %20 becomes a space.
            if (gchar* file = uri != nullptr ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr) {
                name = std::string(file);
                g_free(file);
            }
            g_free(uri);
        }
        gst_query_unref(query);
        return name;
    }

    // The pin drops the upstream end of stream, so the base sink has none to report and the
    // message is posted here directly.
    void EndOfStream() override
    {
        gst_element_post_message(GST_ELEMENT(m_sink), gst_message_new_eos(GST_OBJECT(m_sink)));
    }

    void ShowNotice(const SNotice& notice) override
    {
        // The notice's text travels as the error's message and its caption as the debug string.
        // The bus message takes its own copy of the error, so the error is freed at once.
        GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, notice.text.c_str());
        GstMessage* message = notice.warning
                                  ? gst_message_new_warning(GST_OBJECT(m_sink), error, notice.caption.c_str())
                                  : gst_message_new_info(GST_OBJECT(m_sink), error, notice.caption.c_str());
        g_error_free(error);
        gst_element_post_message(GST_ELEMENT(m_sink), message);
    }

    // The sink does not switch the pipeline itself: it posts a request, and the application
    // decides whether to follow it.
    void RequestState(bool playing) override
    {
        gst_element_post_message(GST_ELEMENT(m_sink),
                                 gst_message_new_request_state(GST_OBJECT(m_sink),
                                                               playing ? GST_STATE_PLAYING : GST_STATE_PAUSED));
    }

private:
    GstBaseSink* m_sink;
};

// ---- clock -------------------------------------------------------------------

// The clock's private time: the renderer's stream time, which only the engine advances.
GstClockTime GetPrivateTime(GstClock* clock)
{
    auto* self = reinterpret_cast<CDsfRendererClock*>(clock);
    // A stream time of 15,000,000 units becomes 1,500,000,000 ns, or 1.5 s. The answer is 0 while
    // no renderer is attached, as between g_object_new and the assignment in InstanceInit.
    return self->renderer != nullptr && *self->renderer ? static_cast<GstClockTime>((*self->renderer)->StreamTime()) * 100
                                                        : 0;
}

void ClockFinalize(GObject* object)
{
    auto* self = reinterpret_cast<CDsfRendererClock*>(object);
    // Gives up the clock's share only; the renderer itself goes with the last share.
    delete self->renderer;
    self->renderer = nullptr;
    G_OBJECT_CLASS(g_clockParent)->finalize(object);
}

void ClockClassInit(gpointer klass, gpointer)
{
    g_clockParent = GST_SYSTEM_CLOCK_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = ClockFinalize;
    GST_CLOCK_CLASS(klass)->get_internal_time = GetPrivateTime;
}

GType ClockGetType()
{
    static gsize type = 0;
    // One thread registers the type while any others wait, so elements created at the same time
    // cannot register it twice.
    if (g_once_init_enter(&type)) {
        const GTypeInfo info = {sizeof(CDsfRendererClockClass), nullptr, nullptr, ClockClassInit, nullptr, nullptr,
                                sizeof(CDsfRendererClock),      0,       nullptr, nullptr};
        g_once_init_leave(&type, g_type_register_static(GST_TYPE_SYSTEM_CLOCK, "QvldDsfRendererClock", &info,
                                                        GTypeFlags(0)));
    }
    return static_cast<GType>(type);
}

// ---- element -----------------------------------------------------------------

void PostFailure(GstElement* element, HRESULT hr)
{
    // The error code lets an application tell a busy device from one that could not be opened and
    // from other failures; the result value is repeated in the debug string.
    if (hr == kRendererBusy)
        GST_ELEMENT_ERROR(element, RESOURCE, BUSY, ("The DSD device is in use by another player."),
                          ("result 0x%08X", static_cast<unsigned>(hr)));
    else if (hr == kNoAudioHardware)
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_WRITE,
                          ("No DSD audio device could be opened (0x%08X).", static_cast<unsigned>(hr)),
                          ("result 0x%08X", static_cast<unsigned>(hr)));
    else
        GST_ELEMENT_ERROR(element, RESOURCE, FAILED, ("The DSF file could not be played (0x%08X).", static_cast<unsigned>(hr)),
                          ("result 0x%08X", static_cast<unsigned>(hr)));
}

// Calls the renderer first and the base sink second, so a failed renderer call ends the transition
// before the base sink has taken part. Transitions without a case, such as NULL to READY, leave hr
// at S_OK and go straight to the base sink.
GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition)
{
    CDsfRenderer& renderer = Renderer(element);
    HRESULT hr = S_OK;
    switch (transition) {
    case GST_STATE_CHANGE_READY_TO_PAUSED:
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED: hr = renderer.Pause(); break;
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING: hr = renderer.Run(); break;
    case GST_STATE_CHANGE_PAUSED_TO_READY: hr = renderer.Stop(); break;
    default: break;
    }
    if (FAILED(hr)) {
        PostFailure(element, hr);
        return GST_STATE_CHANGE_FAILURE;
    }
    // No data follows the preroll: once prerolled, going back to PAUSED must not wait
    // for another one.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING)
        gst_base_sink_set_async_enabled(GST_BASE_SINK(element), FALSE);
    const GstStateChangeReturn result = GST_ELEMENT_CLASS(g_parentClass)->change_state(element, transition);
    // Restored after the base sink has handled the change, so that the next READY to PAUSED waits
    // for a preroll again.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
        gst_base_sink_set_async_enabled(GST_BASE_SINK(element), TRUE);
    return result;
}

gboolean Query(GstElement* element, GstQuery* query)
{
    CDsfRenderer& renderer = Renderer(element);
    GstFormat format = GST_FORMAT_UNDEFINED;
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_POSITION: {
        gst_query_parse_position(query, &format, nullptr);
        int64_t position = 0;
        // Formats other than time, such as bytes, are refused, and so is a position that the
        // renderer cannot give.
        if (format != GST_FORMAT_TIME || FAILED(renderer.GetCurrentPosition(position)))
            return FALSE;
        gst_query_set_position(query, GST_FORMAT_TIME, position * 100);
        return TRUE;
    }
    case GST_QUERY_DURATION: {
        gst_query_parse_duration(query, &format, nullptr);
        int64_t duration = 0;
        if (format != GST_FORMAT_TIME || FAILED(renderer.GetDuration(duration)))
            return FALSE;
        gst_query_set_duration(query, GST_FORMAT_TIME, duration * 100);
        return TRUE;
    }
    case GST_QUERY_SEEKING: {
        gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
        if (format != GST_FORMAT_TIME)
            return FALSE;
        int64_t duration = 0;
        const bool known = SUCCEEDED(renderer.GetDuration(duration));
        // Seeking is reported as possible from 0 even while the duration is unknown; -1 then marks
        // the end as unknown.
        gst_query_set_seeking(query, GST_FORMAT_TIME, TRUE, 0, known ? duration * 100 : -1);
        return TRUE;
    }
    default: return GST_ELEMENT_CLASS(g_parentClass)->query(element, query);
    }
}

gboolean SendEvent(GstElement* element, GstEvent* event)
{
    // This function owns the event it is given: a non-seek event passes to the base sink, and a
    // seek is released here once its fields have been read out.
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK)
        return GST_ELEMENT_CLASS(g_parentClass)->send_event(element, event);
    gdouble rate = 1.0;
    GstFormat format = GST_FORMAT_UNDEFINED;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstSeekType startType = GST_SEEK_TYPE_NONE, stopType = GST_SEEK_TYPE_NONE;
    gint64 start = 0, stop = 0;
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    (void)flags; // a seek while playing always moves the playing file
    gst_event_unref(event);
    // Only a position is passed on to the renderer, so a speed other than 1.0 or a format other
    // than time is refused.
    if (format != GST_FORMAT_TIME || rate != 1.0)
        return FALSE;
    // Only an absolute start moves the file. With another start type the position stays as it is
    // and the call still returns TRUE; the stop position is not used.
    if (startType != GST_SEEK_TYPE_SET)
        return TRUE;
    // From nanoseconds to the renderer's units: 2 s is 2,000,000,000 / 100 = 20,000,000.
    return SUCCEEDED(Renderer(element).SetPositions(start / 100)) ? TRUE : FALSE;
}

// The end of an upstream byte stream is not the end of playing.
gboolean CDsfRendererInputPin::Event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    // Passed on, it would let the base sink report the end while the file is still playing. The
    // handler owns the event, so dropping it means releasing it, and TRUE tells upstream that it
    // was taken.
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        gst_event_unref(event);
        return TRUE;
    }
    return Self(parent)->baseEvent(pad, parent, event);
}

// Accepts and ignores buffers, since the renderer plays the file by name. It also serves as the
// preroll handler, so a source that pushes the file's bytes can complete the preroll.
GstFlowReturn Render(GstBaseSink*, GstBuffer*) { return GST_FLOW_OK; }

// The caller owns the clock reference it receives, hence the extra ref.
GstClock* ProvideClock(GstElement* element) { return GST_CLOCK(gst_object_ref(Self(element)->clock)); }

// The volume is in hundredths of a decibel: -602 gives 10 to the power -0.301, about 0.5, and
// -10000 gives 0.00001.
double LinearOf(int32_t volume) { return std::pow(10.0, volume / 2000.0); }

// The inverse of LinearOf within -10000 to 0: 0.5 gives 2000 * log10(0.5), rounded to -602. Values
// above 1.0, which the property admits up to 10.0, end at 0. Zero and below are caught first
// because log10 has no finite value there.
int32_t VolumeOf(double linear)
{
    if (linear <= 0.0)
        return -10000;
    return static_cast<int32_t>(std::lround(std::clamp(2000.0 * std::log10(linear), -10000.0, 0.0)));
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param)
{
    switch (id) {
    case kPropVolume: (void)Renderer(object).put_Volume(VolumeOf(g_value_get_double(value))); break;
    case kPropMute: Renderer(object).SetMute(g_value_get_boolean(value) != FALSE); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
    }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param)
{
    switch (id) {
    case kPropVolume: g_value_set_double(value, LinearOf(Renderer(object).get_Volume())); break;
    case kPropMute: g_value_set_boolean(value, Renderer(object).IsMuted() ? TRUE : FALSE); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
    }
}

void Finalize(GObject* object)
{
    DsfRendererElement* self = Self(object);
    gst_object_unref(self->clock);
    delete self->state;
    G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

void ClassInit(gpointer klass, gpointer)
{
    // Kept for the handlers that chain up to the base sink's own.
    g_parentClass = GST_BASE_SINK_CLASS(g_type_class_peek_parent(klass));
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;
    // GstStreamVolume requires its implementers to have properties named "volume" and "mute", so
    // these names cannot change.
    g_object_class_install_property(
        objectClass, kPropVolume,
        g_param_spec_double("volume", "Volume", "Linear volume of the speaker mixer (1.0 leaves the user's level)", 0.0,
                            10.0, 1.0, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, kPropMute,
        g_param_spec_boolean("mute", "Mute", "Silence the speaker mixer", FALSE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    auto* elementClass = GST_ELEMENT_CLASS(klass);
    elementClass->change_state = ChangeState;
    elementClass->send_event = SendEvent;
    elementClass->provide_clock = ProvideClock;
    elementClass->query = Query;
    gst_element_class_add_static_pad_template(elementClass, &g_inputTemplate);
    gst_element_class_set_static_metadata(elementClass, "DSF Renderer", "Sink/Audio",
                                          "Plays DSF files natively as DSD through the DSD engine",
                                          "Quenvar Corporation");
    auto* sinkClass = GST_BASE_SINK_CLASS(klass);
    sinkClass->render = Render;
    sinkClass->preroll = Render;
}

void InstanceInit(GTypeInstance* instance, gpointer)
{
    DsfRendererElement* self = Self(instance);
    auto* sink = GST_BASE_SINK(instance);
    self->state = new SRendererState;
    // The renderer's constructor takes the host by reference, so the host has to exist first.
    self->state->host = std::make_unique<CElementHost>(sink);
    self->state->renderer = std::make_shared<CDsfRenderer>(*self->state->host);
    auto* clock = reinterpret_cast<CDsfRendererClock*>(
        g_object_new(ClockGetType(), "name", "DsfRendererClock", "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr));
    clock->renderer = new std::shared_ptr<CDsfRenderer>(self->state->renderer);
    // A new GstObject starts with a floating reference; sinking it makes the element an owner,
    // matched by the unref in Finalize.
    self->clock = GST_CLOCK(gst_object_ref_sink(clock));
    GstPad* pad = GST_BASE_SINK_PAD(sink);
    // Read before the pin's handler is installed; in the other order Event would find itself here
    // and call itself without end.
    self->baseEvent = GST_PAD_EVENTFUNC(pad);
    gst_pad_set_event_function(pad, CDsfRendererInputPin::Event);
    // Timing lies with the renderer, so the base sink must not hold buffers back against the
    // clock.
    gst_base_sink_set_sync(sink, FALSE);
    GST_OBJECT_FLAG_SET(instance, GST_ELEMENT_FLAG_PROVIDE_CLOCK);
}

} // namespace

GType DsfRendererGetType()
{
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        const GTypeInfo info = {sizeof(DsfRendererElementClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
                                sizeof(DsfRendererElement),      0,       InstanceInit, nullptr};
        const GType registered = g_type_register_static(GST_TYPE_BASE_SINK, "QvldDsfRenderer", &info, GTypeFlags(0));
        // GstStreamVolume has no methods to fill in, so the info is empty. The interface is added
        // before g_once_init_leave so that no other thread receives the type without it.
        const GInterfaceInfo volume = {nullptr, nullptr, nullptr};
        g_type_add_interface_static(registered, GST_TYPE_STREAM_VOLUME, &volume);
        g_once_init_leave(&type, registered);
    }
    return static_cast<GType>(type);
}

gboolean RegisterDsfRenderer(GstPlugin* plugin)
{
    UseSuiteSettings();
    return gst_element_register(plugin, "dsfrenderer", GST_RANK_NONE, DsfRendererGetType());
}

} // namespace dsdfilters
