// A tiny shared object for the loader's tests.
extern "C" __attribute__((visibility("default"))) int ModuleFixtureAnswer()
{
    return 42;
}
