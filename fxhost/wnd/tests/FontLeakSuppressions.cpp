// The font configuration library keeps its caches until the process ends, and on an
// X11 display the message bus library keeps a buffer; the leak checker would report
// them at exit. Only those two libraries are excused.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
