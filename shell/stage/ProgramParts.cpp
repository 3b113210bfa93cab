/*
 * Hands the collected makers over in two steps, item classes to the class factory, then extensions
 * and managers to a given stage.
 */
#include "shell/stage/ProgramParts.h"

#include "model/helpers/Trace.h"
#include "shell/stage/CZuStageCustom.h"

bool CProgramParts::RegisterItemClasses() const
{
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
    for (const ExtensionMaker& make : extensionMakers)
        if (make)
            stage.RegisterExtension(make(stage));
    // The managers are made after every extension is registered; which of the two is made first is
    // unspecified.
    stage.CreateEngines(pcmManager ? pcmManager(stage) : nullptr, dsdManager ? dsdManager(stage) : nullptr);
}
