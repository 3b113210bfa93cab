#pragma once
// What the sound pool adds to the running program: an extension that makes pools for
// the program's import and conversion controllers.
//
// The pool is linked into the program: a pool loaded from libBwSoundPool.so would carry
// its own copy of the platform layers (message targets, the audio driver list), so its
// phase messages could not reach the program's targets. The library remains the
// deliverable for other hosts, with the same two exports.

#include "soundpool/CBwSoundPool.h"
#include "shell/stage/StageEngines.h"

#include <memory>

struct CProgramParts;

class CBwSoundPoolExtension final : public CZuStageExtension {
public:
    using PoolPtr = std::unique_ptr<CBwSoundPool, void (*)(CBwSoundPool*)>;
    // A new pool (null when it cannot be made).
    [[nodiscard]] PoolPtr CreatePool() const;
};

void AddSoundPoolParts(CProgramParts& parts);
