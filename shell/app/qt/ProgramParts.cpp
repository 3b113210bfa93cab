/*
 * Gathers the makers that the subsystems contribute and hands them to the program.
 * DefaultProgramParts passes one object through the Add functions; a caller may still change it
 * before use. RegisterItemClasses then enters the item makers in the class factory, and
 * InstallInto gives a stage its extensions and engines.
 */
#include "shell/app/qt/ProgramParts.h"

#include "builtin-effects/editors/BuiltinEditorParts.h"
#include "devrix/parts/DevrixParts.h"
#include "effects/EffectParts.h"
#include "effects/views/EffectViewParts.h"
#include "editing/Editing.h"
#include "model/helpers/Trace.h"
#include "output/controllers/OutputParts.h"
#include "output/conversion/ConversionParts.h"
#include "devices/drivers/CBWAudioDriverEnumeratorImpl.h"
#include "devices/recording/RecordingParts.h"
#include "playrec/PlayRecordParts.h"
#include "shell/prefs/ui/PreferencesParts.h"
#include "shell/import/ImportParts.h"
#include "shell/stage/CZuStageCustom.h"
#include "soundpool/parts/SoundPoolParts.h"

bool CProgramParts::RegisterItemClasses() const
{
    // A refused name is traced and the loop goes on, so one run reports all the bad names and the
    // good ones are still registered.
    bool all = true;
    for (const auto& [name, maker] : itemMakers)
        if (!CZuClassFactoryCustom::RegisterItemClass(name, maker)) {
            TracePrintf(0, "CProgramParts: %s is not an item class of the program", name.c_str());
            all = false;
        }
    return all;
}

void CProgramParts::InstallInto(CZuStageCustom& stage) const
{
    // Extensions are registered before the engines are created; an empty maker is skipped.
    for (const ExtensionMaker& make : extensionMakers)
        if (make)
            stage.RegisterExtension(make(stage));
    // A manager without a maker is passed as null, which is how a caller leaves an engine out.
    stage.CreateEngines(pcmManager ? pcmManager(stage) : nullptr, dsdManager ? dsdManager(stage) : nullptr);
}

CProgramParts DefaultProgramParts()
{
    CProgramParts parts;
    // One line per subsystem: Add…Parts(parts);
    AddEffectParts(parts);
    AddEffectViewParts(parts);
    AddBuiltinEditorParts(parts);
    AddEditingParts(parts);
    AddPlayRecordParts(parts, MakeAudioDriverEnumerator);
    AddRecordingParts(parts);
    AddSoundPoolParts(parts);
    AddPreferencesParts(parts);
    AddImportParts(parts);
    AddDevrixParts(parts);
    AddOutputParts(parts);
    AddConversionParts(parts);
    return parts;
}
