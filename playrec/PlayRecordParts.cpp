#include "playrec/PlayRecordParts.h"

#include "devices/drivers/AudioDriverSettings.h"
#include "platform/messages/NoticeQueue.h"
#include "playrec/pcm/CBWAudioDeviceErrWnd.h"
#include "shell/app/qt/ProgramParts.h"
#include "shell/stage/CZuStageCustom.h"

#include <memory>

namespace {

// Lives on the UI thread with the stage; forwards the process's notice queue.
class CNoticePumpExtension final : public CZuStageExtension {
public:
    platform::CNoticePump pump;
};

} // namespace

void AddPlayRecordParts(CProgramParts& parts, std::function<std::unique_ptr<CBWAudioDriverEnumerator>()> makeEnumerator)
{
    parts.AddExtension([](CZuStageCustom&) -> std::unique_ptr<CZuStageExtension> {
        return std::make_unique<CNoticePumpExtension>();
    });
    // The effect host of the parts listed before this line makes the down-mix unit.
    CProgramParts::EffectHostMaker effectHost = parts.effectHost;
    parts.pcmManager = [makeEnumerator, effectHost](CZuStageCustom& stage) -> std::unique_ptr<IStagePlayRecordManager> {
        CBWAudioDeviceErrWndHooks hooks;
        hooks.makeEnumerator = makeEnumerator;
        hooks.makeEffectHost = effectHost;
        CBWEngineStartup startup;
        startup.mainWindow = [&stage] { return stage.GetMainWindowTarget(); };
        startup.driverFolder = DefaultDriverFolder().string();
        return std::make_unique<CBWAudioDeviceErrWnd>(std::move(hooks), std::move(startup));
    };
}
