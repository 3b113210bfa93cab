/*
 * Starts with an empty set of parts, passes it by reference through the subsystems one after
 * another so that each can add its own, and returns the filled set by value.
 */
#include "app/DefaultProgramParts.h"

#include "app/import/ImportParts.h"
#include "app/prefs/PreferencesParts.h"
#include "builtin-effects/editors/BuiltinEditorParts.h"
#include "devices/drivers/CBWAudioDriverEnumeratorImpl.h"
#include "devices/recording/RecordingParts.h"
#include "devrix/parts/DevrixParts.h"
#include "editing/Editing.h"
#include "effects/EffectParts.h"
#include "effects/views/EffectViewParts.h"
#include "output/controllers/OutputParts.h"
#include "output/conversion/ConversionParts.h"
#include "playrec/PlayRecordParts.h"
#include "soundpool/parts/SoundPoolParts.h"

CProgramParts DefaultProgramParts()
{
    CProgramParts parts;
    // One line per subsystem: Add…Parts(parts);
    AddEffectParts(parts);
    AddEffectViewParts(parts);
    AddBuiltinEditorParts(parts);
    AddEditingParts(parts);
    // The maker of the driver enumerator is passed in from here, so this call decides which audio
    // drivers the play and record parts are given.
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
