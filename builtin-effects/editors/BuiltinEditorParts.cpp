/*
 * Picks an editor by the run-time type of the effect and registers that choice with the effects as
 * a function pointer. AddBuiltinEditorParts must run before an effect can get its editor through
 * this route. Each editor is built with the same system clock.
 */
#include "builtin-effects/editors/BuiltinEditorParts.h"

#include "builtin-effects/editors/CInflatorEditor.h"
#include "builtin-effects/editors/CMulti5BandEqEditor.h"
#include "builtin-effects/editors/CRestorerEditor.h"
#include "builtin-effects/editors/CStereoEqEditor.h"
#include "builtin-effects/inflator/CInflatorEffect.h"
#include "builtin-effects/multichannel-eq/CMulti5BandEqEffect.h"
#include "builtin-effects/restorer/CRestorerEffect.h"
#include "builtin-effects/stereo-eq/CStereoEqEffect.h"
#include "platform/sync/Clock.h"

namespace builtin::editors {

std::unique_ptr<IBuiltinEditor> MakeBuiltinEditor(CBuiltinEffect& effect)
{
    platform::Clock& clock = platform::SystemClock();
    if (dynamic_cast<CInflatorEffect*>(&effect) != nullptr)
        return std::make_unique<CInflatorEditor>(effect, clock);
    // The concrete pointer from the cast goes on to the editor; the inflator case above only tests
    // the type and passes the base reference.
    if (auto* eq = dynamic_cast<CStereoEqEffect*>(&effect))
        return std::make_unique<CStereoEqEditor>(*eq, clock);
    if (auto* eq = dynamic_cast<CMulti5BandEqEffect*>(&effect))
        return std::make_unique<CMulti5BandEqEditor>(*eq, clock);
    if (auto* restorer = dynamic_cast<CRestorerEffect*>(&effect))
        return std::make_unique<CRestorerEditor>(*restorer, clock);
    return nullptr;
}

} // namespace builtin::editors

void AddBuiltinEditorParts(CProgramParts&)
{
    builtin::SetBuiltinEditorFactory(&builtin::editors::MakeBuiltinEditor);
}
