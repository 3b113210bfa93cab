/*
 * Forwards preset operations to a CEffectPresetList bound to the unit of a noise-reduction job.
 * Bind must find a unit first; until then Save, Delete and Apply return E_FAIL.
 */
#include "editing/chains/COfflinePresetAdapter.h"

#include "effects/offline/OfflineJobs.h"
#include "effects/units/CBuiltinEffectUnit.h"

COfflinePresetAdapter::COfflinePresetAdapter(std::string vendorName, std::string hostName, std::string builtInRoot)
    : m_list(std::move(vendorName), std::move(hostName), std::move(builtInRoot))
{
}

HRESULT COfflinePresetAdapter::Bind(COfflineJob& job)
{
    // Other job types make the cast null and count as having no unit.
    auto* noise = dynamic_cast<CBWEffectBrisholmNoiseReduction*>(&job);
    CEffectUnit* unit = noise != nullptr ? noise->GetUnit() : nullptr;
    m_bound = unit != nullptr;
    if (!m_bound) {
        (void)m_list.Bind(nullptr);
        // Clearing keeps GetEntries from showing presets of the previously bound unit.
        m_list.Clear();
        return E_FAIL;
    }
    return m_list.Bind(unit);
}

std::vector<IOfflinePresetList::Entry> COfflinePresetAdapter::GetEntries()
{
    std::vector<Entry> entries;
    for (int i = 0; i < m_list.GetCount(); ++i) {
        const TPresetRecord* record = m_list.GetRecord(i);
        // The last field is true for a user preset, the reverse of the record's builtIn.
        entries.push_back({record->name, record->file, record->builtIn == 0});
    }
    return entries;
}

HRESULT COfflinePresetAdapter::Save(const std::string& name)
{
    return m_bound ? m_list.Save(name) : E_FAIL;
}

HRESULT COfflinePresetAdapter::Delete(int index)
{
    return m_bound ? m_list.Delete(index) : E_FAIL;
}

HRESULT COfflinePresetAdapter::Apply(int index)
{
    return m_bound ? m_list.Apply(index) : E_FAIL;
}
