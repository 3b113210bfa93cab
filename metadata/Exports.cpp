// The library's two exports: the program makes one lookup object and keeps it.
#include "metadata/CBwWaveQelMetaData.h"

#include <new>

extern "C" __attribute__((visibility("default"))) CBwMetaDataLookup* CreateBwMLInstance()
{
    return new (std::nothrow) qel::CBwWaveQelMetaData();
}

extern "C" __attribute__((visibility("default"))) void DestroyBwMLInstance(CBwMetaDataLookup* lookup)
{
    try {
        delete lookup;
    } catch (...) {
    }
}
