// GLib leaves its old quark table in place when the table grows (readers may still hold
// it), and a GStreamer registry with many plug-ins grows it; GLib is built without frame
// pointers, so the report names GLib alone.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n";
}
