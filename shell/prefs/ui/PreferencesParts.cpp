#include "shell/prefs/ui/PreferencesParts.h"

#include "shell/app/qt/ProgramParts.h"
#include "shell/prefs/ui/CLDControllerConfigBasic.h"
#include "shell/prefs/ui/PreferencesDialog.h"
#include "shell/stage/StageEngines.h"

#include <memory>

namespace {

class CPreferencesExtension final : public CZuStageExtension, public ILDControllerConfigMaker {
public:
    std::unique_ptr<CLDControllerConfig> MakeControllerConfig() override
    {
        return std::make_unique<CLDControllerConfigBasic>();
    }
};

} // namespace

void AddPreferencesParts(CProgramParts& parts)
{
    InstallPreferencesDialog();
    parts.AddExtension([](CZuStageCustom&) { return std::make_unique<CPreferencesExtension>(); });
}
