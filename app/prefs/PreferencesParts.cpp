#include "app/prefs/PreferencesParts.h"

#include "app/prefs/EditingStepDialogs.h"
#include "app/prefs/PreferencesDialog.h"
#include "shell/stage/ProgramParts.h"

void AddPreferencesParts(CProgramParts& /*parts*/)
{
    // The configuration controller the pages work through comes from the recording
    // step's extension.
    InstallPreferencesDialog();
    InstallEffectListScanDialog();
}
