#include "effects/EffectParts.h"

#include "effects/CEffectHost.h"
#include "shell/app/qt/ProgramParts.h"

void AddEffectParts(CProgramParts& parts)
{
    parts.effectHost = []() -> std::unique_ptr<IMtEffectHost> { return std::make_unique<CEffectHost>(); };
}
