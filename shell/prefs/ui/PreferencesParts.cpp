#include "shell/prefs/ui/PreferencesParts.h"

#include "shell/stage/ProgramParts.h"
#include "shell/prefs/ui/EditingStepDialogs.h"
#include "shell/prefs/ui/PreferencesDialog.h"

void AddPreferencesParts(CProgramParts& /*parts*/)
{
    // The configuration controller the pages work through comes from the recording
    // step's extension.
    InstallPreferencesDialog();
    InstallEffectListScanDialog();
}
