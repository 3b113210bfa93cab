/*
 * Runs the plug-in scans, through an installed runner if there is one, and maps their progress
 * messages to bar positions.
 */
#include "editing/chains/EffectListScan.h"

#include "effects/effect-list/CEffectListManager.h"

#include <algorithm>

namespace {

EffectListScanRunner& Runner()
{
    // Created on first use, so setting a runner during static initialisation works too.
    static EffectListScanRunner runner;
    return runner;
}

} // namespace

void SetEffectListScanRunner(EffectListScanRunner runner)
{
    Runner() = std::move(runner);
}

void RunEffectListScan(CEffectListManager& manager, const std::vector<std::string>& folders)
{
    // A runner replaces both scans below; setting an empty one restores them.
    if (Runner()) {
        Runner()(manager, folders);
        return;
    }
    int vst = 0, dx = 0;
    if (!folders.empty())
        (void)manager.ScanVst(folders, &vst, true);
    (void)manager.ScanDx(&dx, true);
}

int ScanProgressPosition(bool vst, platform::WParam wParam, platform::LParam lParam)
{
    if (vst) {
        // Progress stops at 99, so only the done message gives 100.
        if (wParam == CEffectListManager::kVstProgress)
            return static_cast<int>(std::clamp<platform::LParam>(lParam, 0, 99));
        return wParam == CEffectListManager::kVstDone ? 100 : -1;
    }
    // A DirectX progress of 40 gives 140.
    if (wParam == CEffectListManager::kDxProgress)
        return 100 + static_cast<int>(std::clamp<platform::LParam>(lParam, 0, 100));
    return wParam == CEffectListManager::kDxDone ? 200 : -1;
}
