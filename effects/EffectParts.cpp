#include "effects/EffectParts.h"

#include "effects/CEffectHost.h"
#include "shell/stage/ProgramParts.h"

void AddEffectParts(CProgramParts& parts)
{
    // Documents may load the plug-ins of the user's cached plug-in lists.
    parts.effectHost = []() -> std::unique_ptr<IMtEffectHost> {
        return std::make_unique<CEffectHost>(CEffectHost::LoadProgramLists(CMtEffectHostIdentity{}));
    };
}
