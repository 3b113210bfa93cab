// GLib leaves its first quark table in place when the table grows (readers may still hold
// it), and a GStreamer registry with many plug-ins grows it. That table is made while GLib
// loads; GLib has no frame pointers, so only the full unwinder sees the loader under it,
// and only that allocation is passed over.
extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:_dl_init\n";
}
