// A bridge that lacks RelaywireRawString, for the trace facility's tests. Creating
// it succeeds, so only the missing entry point can keep it unbound.
extern "C" __attribute__((visibility("default"))) int CreateRelaywire(const char*, int)
{
    return 1;
}
extern "C" __attribute__((visibility("default"))) void DestroyRelaywire() {}
extern "C" __attribute__((visibility("default"))) void RelaywireString(int, const char*) {}
