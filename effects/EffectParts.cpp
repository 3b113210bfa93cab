#include "effects/EffectParts.h"

#include "effects/CEffectHost.h"
#include "shell/stage/ProgramParts.h"

void AddEffectParts(CProgramParts& parts)
{
    // The program's host: its module gate (the user's cached plug-in lists, the plug-in
    // folders, the program folder) is the one every chain of the run asks.
    parts.effectHost = []() -> std::unique_ptr<IMtEffectHost> { return CEffectHost::MakeProgramHost(); };
}
