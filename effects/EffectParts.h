#pragma once
// What the effect chain library adds to the running program: the effect host every
// project reads and writes its effect chains through.

struct CProgramParts;

void AddEffectParts(CProgramParts& parts);
