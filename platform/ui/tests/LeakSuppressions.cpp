// Leak checker suppressions for widget tests: the font configuration library keeps
// its caches for the life of the process, which the checker sees as leaks at exit, and
// the D-Bus library keeps a connection's buffers while its bus thread winds down.
// Linked into every test program that draws widgets.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
