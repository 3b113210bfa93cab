#pragma once
// What the sound pool adds to the running program: an extension that loads
// libBwSoundPool.so from the program's folder once, binds its two exports and makes
// pools for the program's import and conversion controllers.

#include "soundpool/CBwSoundPool.h"
#include "shell/stage/StageEngines.h"

#include "platform/module/Module.h"

#include <functional>
#include <memory>

struct CProgramParts;

class CBwSoundPoolExtension final : public CZuStageExtension {
public:
    using PoolPtr = std::unique_ptr<CBwSoundPool, void (*)(CBwSoundPool*)>;

    // A new pool from the library (null when it cannot be loaded or made).
    [[nodiscard]] PoolPtr CreatePool();
    // Whether the library is loaded and bound.
    [[nodiscard]] bool IsLoaded();

private:
    bool Load();

    std::unique_ptr<platform::Module> m_module;
    CBwSoundPool* (*m_create)() = nullptr;
    void (*m_destroy)(CBwSoundPool*) = nullptr;
    bool m_tried = false;
};

void AddSoundPoolParts(CProgramParts& parts);
