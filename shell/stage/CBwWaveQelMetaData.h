#pragma once
// The CD metadata lookup object as the stage holds it: made by the lookup library's
// "CreateBwMLInstance" export, initialised with the main window, shut down and deleted
// by the stage. Its interface is the lookup library's own.

#include "metadata/CBwMetaDataLookup.h"

// The creation export of the lookup library.
using CreateBwMLInstanceFn = CBwMetaDataLookup*();
