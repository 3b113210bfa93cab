#pragma once
// The VST scan of the tests: the build's probe program loads each module, and no system
// plug-in folder of the machine joins the folders a test names. Needs QVLD_VST_PROBE.
#include "effects/effect-list/CEffectListManager.h"

namespace effecttest {

inline void ScanWithTheBuildsProbe(CEffectListManager& lists)
{
    lists.SetVstScanner([](fxhost::BW_VSTLIST_effectlib1& l, const std::u16string& name, const std::u16string& vendor,
                           int version, fxhost::BwVstScanCallback callback, intptr_t user, void* instance) {
        l.PathList().options.probeProgram = QVLD_VST_PROBE;
        l.PathList().options.systemFolders.clear();
        return l.ScanVstPlugins(name, vendor, version, callback, user, instance);
    });
}

} // namespace effecttest
