// The two entry points of libTagsmith.so.

#include "labels/tagsmith/CTagsmith.h"

#include <new>

// Returns null when memory runs out.
extern "C" __attribute__((visibility("default"))) CTagsmith* CreateInstance()
{
    return new (std::nothrow) CTagsmith();
}

// The cast checks nothing, so pass only pointers from CreateInstance.
extern "C" __attribute__((visibility("default"))) void DestroyInstance(void* object)
{
    delete static_cast<CTagsmith*>(object);
}
