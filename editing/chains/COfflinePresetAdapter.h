#pragma once
// The offline-effect controller's preset list over the effect presets of one unit:
// the noise-reduction job's restorer is the unit the presets are read from and
// applied to.
//
// UI thread only.

#include "editing/controllers/OfflineEffectNeighbours.h"
#include "effects/presets/CEffectPresetList.h"

#include <string>

class COfflinePresetAdapter final : public IOfflinePresetList {
public:
    COfflinePresetAdapter(std::string vendorName, std::string hostName, std::string builtInRoot);

    // E_FAIL for a job without a unit (the normalizer has no presets).
    HRESULT Bind(COfflineJob& job) override;
    std::vector<Entry> GetEntries() override;
    HRESULT Save(const std::string& name) override;
    HRESULT Delete(int index) override;
    HRESULT Apply(int index) override;

private:
    CEffectPresetList m_list;
    bool m_bound = false;
};
