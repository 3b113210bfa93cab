#pragma once
// The one place that assembles the program: every subsystem's parts, one line each.

#include "shell/stage/ProgramParts.h"

// Every subsystem's parts.
[[nodiscard]] CProgramParts DefaultProgramParts();
