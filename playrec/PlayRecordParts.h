#pragma once
// What the play and record engine adds to the running program: the pump that forwards
// the engine threads' notices (levels, positions, statuses) to their windows on the UI
// thread. The play/record managers themselves join the program's parts through its
// manager makers.

struct CProgramParts;

void AddPlayRecordParts(CProgramParts& parts);
