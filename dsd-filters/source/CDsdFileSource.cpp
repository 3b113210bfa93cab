/*
 * Holds the checked name of one DSF file and hands it downstream as the answer to a query, without
 * pushing file data. The name enters through the location property or the URI handler, which both
 * go through Load, and leaves through LoadedName as a copy made under the object lock. Activating
 * the output pad starts a task that runs PushPreroll, which sends just enough events for a sink to
 * preroll and then pauses. FindDsf stands apart: it lets GStreamer recognise a DSF byte stream by
 * its first bytes.
 */
#include "dsd-filters/source/CDsdFileSource.h"

#include "dsd-filters/source/DsdFileCaps.h"

#include <cstring>

namespace dsdfilters {
namespace {

struct CDsdFileSource {
    // Must stay first, so that one address serves as this struct and as a GstElement.
    GstElement parent;
    GstPad* output;
    gchar* location; // the whole name, null while nothing is loaded
};

struct CDsdFileSourceClass {
    GstElementClass parent;
};

// The handlers of the output pad "Output".
struct CDsdFileSourcePin {
    static gboolean Query(GstPad* pad, GstObject* parent, GstQuery* query);
    static gboolean Event(GstPad* pad, GstObject* parent, GstEvent* event);
    static gboolean ActivateMode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active);
};

enum { kPropLocation = 1 };

GstStaticPadTemplate g_outputTemplate =
    GST_STATIC_PAD_TEMPLATE("Output", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-dsd-file"));

GstElementClass* g_parentClass = nullptr;

CDsdFileSource* Self(gpointer object) { return reinterpret_cast<CDsdFileSource*>(object); }

// The name rule: a refused name leaves the loaded one as it was.
bool Load(CDsdFileSource* self, const char* name)
{
    if (name == nullptr || !IsDsfFileName(name))
        return false;
    GST_OBJECT_LOCK(self);
    g_free(self->location);
    // A copy, because the string still belongs to the caller: UriSet frees its own right after the
    // call.
    self->location = g_strdup(name);
    GST_OBJECT_UNLOCK(self);
    return true;
}

// Returns a copy that the caller frees, so a name set meanwhile cannot pull the string away. With
// nothing loaded the result is null, since g_strdup passes null through.
gchar* LoadedName(CDsdFileSource* self)
{
    GST_OBJECT_LOCK(self);
    gchar* name = g_strdup(self->location);
    GST_OBJECT_UNLOCK(self);
    return name;
}

gboolean CDsdFileSourcePin::Query(GstPad* pad, GstObject* parent, GstQuery* query)
{
    CDsdFileSource* self = Self(parent);
    if (IsSourceFileNameQuery(query)) {
        gchar* name = LoadedName(self);
        // Answered even with nothing loaded: the query then succeeds but carries no name, which
        // GetFileName reports as none.
        AnswerSourceFileNameQuery(query, name);
        g_free(name);
        return TRUE;
    }
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_URI: {
        gchar* name = LoadedName(self);
        // gst_filename_to_uri also makes a relative name absolute, so the answer does not depend
        // on the reader's working folder.
        gchar* uri = name != nullptr ? gst_filename_to_uri(name, nullptr) : nullptr;
        g_free(name);
        if (uri == nullptr)
            return FALSE;
        gst_query_set_uri(query, uri);
        g_free(uri);
        return TRUE;
    }
    case GST_QUERY_SCHEDULING:
        // Offers push mode only and no random access, in line with ActivateMode, which refuses
        // pull mode.
        gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
        gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
        return TRUE;
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}

// Upstream events (seeks included) are answered by the renderer, which plays the file.
gboolean CDsdFileSourcePin::Event(GstPad*, GstObject*, GstEvent* event)
{
    // Nothing is forwarded, as the element has no sink pad. FALSE tells the sender that the seek
    // had no effect here; other events are consumed as handled.
    const bool seek = GST_EVENT_TYPE(event) == GST_EVENT_SEEK;
    gst_event_unref(event);
    return seek ? FALSE : TRUE;
}

// The streaming thread: stream start, caps, a segment and one gap, then nothing. The
// gap blocks in the renderer's preroll until it plays or flushes, as any push does.
void PushPreroll(gpointer data)
{
    auto* self = static_cast<CDsdFileSource*>(data);
    gchar* id = gst_pad_create_stream_id(self->output, GST_ELEMENT(self), nullptr);
    // GStreamer requires this order: stream start, caps and segment have to precede anything that
    // stands for data.
    gst_pad_push_event(self->output, gst_event_new_stream_start(id));
    g_free(id);
    GstCaps* caps = gst_caps_new_empty_simple(kDsdFileCaps);
    gst_pad_push_event(self->output, gst_event_new_caps(caps));
    // The event holds its own reference to the caps, so this one is released.
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(self->output, gst_event_new_segment(&segment));
    // A gap at 0 of unknown length lets a sink preroll without a buffer.
    gst_pad_push_event(self->output, gst_event_new_gap(0, GST_CLOCK_TIME_NONE));
    // Without the pause the task would call this function again and push the events over and over.
    // A new activation starts the task anew and sends them once more.
    gst_pad_pause_task(self->output);
}

gboolean CDsdFileSourcePin::ActivateMode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active)
{
    if (mode != GST_PAD_MODE_PUSH)
        return FALSE;
    // Stopping waits for the streaming thread to leave PushPreroll, so nothing is pushed once the
    // pad is inactive.
    return active ? gst_pad_start_task(pad, PushPreroll, Self(parent), nullptr) : gst_pad_stop_task(pad);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param)
{
    if (id != kPropLocation) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    const char* name = g_value_get_string(value);
    // A refusal shows up in the debug log only; reading the property still gives the former name.
    if (!Load(Self(object), name))
        GST_WARNING_OBJECT(object, "refused file name %s: not a .dsf file", name != nullptr ? name : "(null)");
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param)
{
    if (id != kPropLocation) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    // The value adopts the copy, so it is not freed here.
    g_value_take_string(value, LoadedName(Self(object)));
}

void Finalize(GObject* object)
{
    // No lock is needed: the last reference is gone, so no other thread can be using the name.
    g_free(Self(object)->location);
    G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

void ClassInit(gpointer klass, gpointer)
{
    g_parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;
    g_object_class_install_property(
        objectClass, kPropLocation,
        g_param_spec_string("location", "File location", "The DSF file to play (a name ending in .dsf)", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    auto* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &g_outputTemplate);
    gst_element_class_set_static_metadata(elementClass, "DSD File Source", "Source/File/Audio",
                                          "Names a DSF file for the DSF Renderer, which plays it natively",
                                          "Quenvar Corporation");
}

void InstanceInit(GTypeInstance* instance, gpointer)
{
    CDsdFileSource* self = Self(instance);
    self->location = nullptr;
    self->output = gst_pad_new_from_static_template(&g_outputTemplate, "Output");
    gst_pad_set_query_function(self->output, CDsdFileSourcePin::Query);
    gst_pad_set_event_function(self->output, CDsdFileSourcePin::Event);
    gst_pad_set_activatemode_function(self->output, CDsdFileSourcePin::ActivateMode);
    // Once the pad has caps, a caps query reports just those, so downstream cannot negotiate
    // others.
    gst_pad_use_fixed_caps(self->output);
    // The element owns the pad from here on, which is why Finalize does not release it.
    gst_element_add_pad(GST_ELEMENT(self), self->output);
}

// The file-URI handler runs the same name rule; a refused name is a bad URI.
GstURIType UriType(GType) { return GST_URI_SRC; }

const gchar* const* UriProtocols(GType)
{
    // Static because the caller receives the list itself and not a copy; the null entry ends it.
    static const gchar* const protocols[] = {"file", nullptr};
    return protocols;
}

gchar* UriGet(GstURIHandler* handler)
{
    gchar* name = LoadedName(Self(handler));
    gchar* uri = name != nullptr ? gst_filename_to_uri(name, nullptr) : nullptr;
    g_free(name);
    return uri;
}

gboolean UriSet(GstURIHandler* handler, const gchar* uri, GError** error)
{
    // Null for a malformed URI or one that is not a file URI. Escapes are undone before the name
    // rule runs, so a name ending in %2Edsf passes as .dsf.
    gchar* name = g_filename_from_uri(uri, nullptr, nullptr);
    const bool loaded = name != nullptr && Load(Self(handler), name);
    g_free(name);
    // An unusable URI and a name without the right ending give the same error.
    if (!loaded)
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "Not a DSF file URI: %s", uri);
    return loaded ? TRUE : FALSE;
}

void UriHandlerInit(gpointer iface, gpointer)
{
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = UriType;
    handler->get_protocols = UriProtocols;
    handler->get_uri = UriGet;
    handler->set_uri = UriSet;
}

// "DSD " chunk of 28 bytes, then the "fmt " chunk.
void FindDsf(GstTypeFind* find, gpointer)
{
    // The first chunk's 28 bytes and the 4 of the next id make 32. On shorter input the peek gives
    // null and nothing is suggested. Of the chunk size only the low byte is compared.
    const guint8* data = gst_type_find_peek(find, 0, 32);
    if (data != nullptr && std::memcmp(data, "DSD ", 4) == 0 && data[4] == 28 &&
        std::memcmp(data + 28, "fmt ", 4) == 0)
        gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_LIKELY, kDsfCaps);
}

} // namespace

GType DsdFileSourceGetType()
{
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        const GTypeInfo info = {sizeof(CDsdFileSourceClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
                                sizeof(CDsdFileSource),      0,       InstanceInit, nullptr};
        const GType registered = g_type_register_static(GST_TYPE_ELEMENT, "QvldDsdFileSource", &info, GTypeFlags(0));
        const GInterfaceInfo uri = {UriHandlerInit, nullptr, nullptr};
        // Added before g_once_init_leave, so no other thread can create an element that lacks the
        // URI handler.
        g_type_add_interface_static(registered, GST_TYPE_URI_HANDLER, &uri);
        g_once_init_leave(&type, registered);
    }
    return static_cast<GType>(type);
}

gboolean RegisterDsdFileSource(GstPlugin* plugin)
{
    GstCaps* dsf = gst_caps_new_empty_simple(kDsfCaps);
    const gboolean found = gst_type_find_register(plugin, "qvld_dsf", GST_RANK_MARGINAL, FindDsf, "dsf", dsf,
                                                  nullptr, nullptr);
    gst_caps_unref(dsf);
    // If the typefinder cannot be registered, the element is not registered either and the
    // plugin's setup reports failure.
    return found && gst_element_register(plugin, "dsdfilesrc", GST_RANK_NONE, DsdFileSourceGetType());
}

} // namespace dsdfilters
