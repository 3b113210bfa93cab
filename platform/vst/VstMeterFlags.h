#pragma once
// Effect record flags of the binary interface's metering era that VstTypes.h leaves
// out: a plug-in that reports its output level through effGetVu sets effFlagsHasVu.

#include "platform/vst/VstTypes.h"

inline constexpr VstInt32 effFlagsHasClip = 1 << 1;
inline constexpr VstInt32 effFlagsHasVu = 1 << 2;
