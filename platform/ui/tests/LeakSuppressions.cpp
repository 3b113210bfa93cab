// Leak checker suppressions for widget tests: the font configuration library keeps
// its caches for the life of the process, which the checker sees as leaks at exit.
// Linked into every test program that draws widgets.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
