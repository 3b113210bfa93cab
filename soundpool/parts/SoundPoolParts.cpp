/*
 * Pairs each new sound pool with the function that destroys it, and registers the extension making
 * such pools.
 */
#include "soundpool/parts/SoundPoolParts.h"

#include "shell/stage/ProgramParts.h"

CBwSoundPoolExtension::PoolPtr CBwSoundPoolExtension::CreatePool() const
{
    return PoolPtr(CreateBWSPInstance(), &DestroyBWSPInstance);
}

void AddSoundPoolParts(CProgramParts& parts)
{
    parts.AddExtension([](CZuStageCustom&) { return std::make_unique<CBwSoundPoolExtension>(); });
}
