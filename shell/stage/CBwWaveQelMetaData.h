#pragma once
// The CD metadata lookup object as the stage holds it: made by the lookup library's
// "CreateBwMLInstance" export, initialised with the main window, uninitialised and
// deleted by the stage.

#include <cstdint>

class CBwWaveQelMetaData {
public:
    virtual ~CBwWaveQelMetaData() = default;
    virtual int32_t Initialize(void* mainWindow) = 0;
    virtual void Uninitialize() = 0;
};

// The creation export of the lookup library.
using CreateBwMLInstanceFn = CBwWaveQelMetaData*();
