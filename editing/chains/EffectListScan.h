#pragma once
// The scan of the plug-in lists that the edit controller runs when their cache cannot
// be read. The program installs a runner that shows the modal scan dialog over the
// scans; without one the scans run at once. The manager's progress messages move a
// 0..200 bar: the VST scan the first half, the DirectX scan the second.
//
// UI thread only.

#include "platform/messages/Message.h"

#include <functional>
#include <string>
#include <vector>

class CEffectListManager;

using EffectListScanRunner =
    std::function<void(CEffectListManager& manager, const std::vector<std::string>& folders)>;

void SetEffectListScanRunner(EffectListScanRunner runner);
// Scans the VST folders (none: only the DirectX scan) and the DirectX registrations.
void RunEffectListScan(CEffectListManager& manager, const std::vector<std::string>& folders);

// The bar position a progress message sets (vst: the VST scan's message, else the
// DirectX scan's); -1 for a message that does not move the bar.
[[nodiscard]] int ScanProgressPosition(bool vst, platform::WParam wParam, platform::LParam lParam);
