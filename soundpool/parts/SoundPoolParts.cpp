#include "soundpool/parts/SoundPoolParts.h"

#include "model/helpers/Trace.h"
#include "shell/app/qt/ProgramParts.h"

namespace {
void NoDestroy(CBwSoundPool*) {}
} // namespace

bool CBwSoundPoolExtension::Load()
{
    if (m_tried)
        return m_create != nullptr;
    m_tried = true;
    std::unique_ptr<platform::Module> module;
    if (FAILED(platform::Module::Load(platform::ProgramFolder() / "libBwSoundPool.so", module)) || !module) {
        TracePrintf(0, "CBwSoundPoolExtension: libBwSoundPool.so does not load");
        return false;
    }
    auto create = module->Function<CBwSoundPool*()>("CreateBWSPInstance");
    auto destroy = module->Function<void(CBwSoundPool*)>("DestroyBWSPInstance");
    if (create == nullptr || destroy == nullptr) {
        TracePrintf(0, "CBwSoundPoolExtension: libBwSoundPool.so lacks its exports");
        return false;
    }
    m_module = std::move(module);
    m_create = create;
    m_destroy = destroy;
    return true;
}

bool CBwSoundPoolExtension::IsLoaded()
{
    return Load();
}

CBwSoundPoolExtension::PoolPtr CBwSoundPoolExtension::CreatePool()
{
    if (!Load())
        return PoolPtr(nullptr, &NoDestroy);
    return PoolPtr(m_create(), m_destroy);
}

void AddSoundPoolParts(CProgramParts& parts)
{
    parts.AddExtension([](CZuStageCustom&) { return std::make_unique<CBwSoundPoolExtension>(); });
}
