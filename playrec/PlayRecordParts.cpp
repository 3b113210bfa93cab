#include "playrec/PlayRecordParts.h"

#include "driver-host/AudioDriverSettings.h"
#include "platform/messages/NoticeQueue.h"
#include "playrec/dsd/CBWDSDManagerImpl.h"
#include "playrec/dsd/CBWDSDPlayRecordManagerImpl.h"
#include "playrec/pcm/CBWAudioDeviceErrWnd.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/ProgramParts.h"

#include <memory>

namespace {

// The program's one DSD engine manager, shared by both managers of a stage and freed
// with the last of them.
class CDsdEngineShare {
public:
    std::shared_ptr<CBWDSDProcessManager> Get()
    {
        std::shared_ptr<CBWDSDProcessManager> engine = m_engine.lock();
        if (!engine) {
            engine = std::make_shared<CBWDSDManagerImpl>();
            m_engine = engine;
        }
        return engine;
    }

private:
    std::weak_ptr<CBWDSDProcessManager> m_engine;
};

// Lives on the UI thread with the stage; forwards the process's notice queue.
class CNoticePumpExtension final : public CZuStageExtension {
public:
    // The queue is looked at every 10 ms while notices come; once it has been empty for a
    // while the pump sleeps until the next notice wakes it, so the idle program is not
    // woken by it.
    platform::CNoticePump pump{platform::ProcessNoticeQueue(), 10, 0};
};

} // namespace

void AddPlayRecordParts(CProgramParts& parts, std::function<std::unique_ptr<CBWAudioDriverEnumerator>()> makeEnumerator)
{
    parts.AddExtension([](CZuStageCustom&) -> std::unique_ptr<CZuStageExtension> {
        return std::make_unique<CNoticePumpExtension>();
    });
    // The effect host of the parts listed before this line makes the down-mix unit.
    CProgramParts::EffectHostMaker effectHost = parts.effectHost;
    auto dsdEngine = std::make_shared<CDsdEngineShare>();
    parts.pcmManager = [makeEnumerator, effectHost,
                        dsdEngine](CZuStageCustom& stage) -> std::unique_ptr<IStagePlayRecordManager> {
        CBWAudioDeviceErrWndHooks hooks;
        hooks.makeEnumerator = makeEnumerator;
        hooks.makeEffectHost = effectHost;
        hooks.dsdEngine = dsdEngine->Get();
        CBWEngineStartup startup;
        startup.mainWindow = [&stage] { return stage.GetMainWindowTarget(); };
        startup.driverFolder = DefaultDriverFolder().string();
        return std::make_unique<CBWAudioDeviceErrWnd>(std::move(hooks), std::move(startup));
    };
    parts.dsdManager = [dsdEngine](CZuStageCustom& stage) -> std::unique_ptr<IStagePlayRecordManager> {
        CBWDSDPlayRecordHooks hooks;
        hooks.engineManager = dsdEngine->Get();
        hooks.mainWindow = [&stage] { return stage.GetMainWindowTarget(); };
        return std::make_unique<CBWDSDPlayRecordManagerImpl>(std::move(hooks));
    };
}
