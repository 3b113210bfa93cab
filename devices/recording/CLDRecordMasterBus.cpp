/*
 * Relays master channel-count and effect-bypass notices from the edit controller to a list of
 * views, and forwards their queries and changes to that controller. The bus registers with the
 * controller when the first view arrives and leaves with the last one; m_observing records whether
 * that registration holds.
 */
#include "devices/recording/CLDRecordMasterBus.h"

#include "editing/controllers/CLDControllerEditImp.h"

#include <algorithm>

CLDRecordMasterBus::CLDRecordMasterBus(CLDControllerEditImp& controller) noexcept : m_controller(controller) {}

CLDRecordMasterBus::~CLDRecordMasterBus()
{
    if (m_observing)
        (void)m_controller.RemoveView(this);
}

void CLDRecordMasterBus::AddView(ILDRecordMasterBusView* view)
{
    if (view == nullptr || std::find(m_views.begin(), m_views.end(), view) != m_views.end())
        return;
    m_views.push_back(view);
    // A failed registration leaves m_observing false, so the next new view tries again; the view
    // just added stays in the list either way.
    if (!m_observing)
        m_observing = SUCCEEDED(m_controller.AddView(this));
}

void CLDRecordMasterBus::RemoveView(ILDRecordMasterBusView* view)
{
    std::erase(m_views, view);
    // Views go before the stage's extensions: the last one takes the bus off the
    // controller while the controller still lives.
    if (m_views.empty() && m_observing) {
        (void)m_controller.RemoveView(this);
        m_observing = false;
    }
}

HRESULT CLDRecordMasterBus::GetMasterChannelCounts(std::vector<int>& counts)
{
    std::vector<uint32_t> modes;
    const HRESULT hr = m_controller.GetChannelModes(modes);
    if (FAILED(hr))
        return hr;
    // Reached only on success, so a failed query leaves the caller's counts as they were.
    counts.assign(modes.begin(), modes.end());
    return S_OK;
}

HRESULT CLDRecordMasterBus::SetMasterChannelCount(int channels)
{
    return m_controller.SetChannelMode(channels);
}

int CLDRecordMasterBus::GetMasterMixMode()
{
    return m_controller.GetChannelMode();
}

int CLDRecordMasterBus::GetMasterEffectBypass(int index)
{
    return index < 0 ? 0 : m_controller.GetChainBypass(index);
}

bool CLDRecordMasterBus::IsMasterEffectActive(int index)
{
    bool active = false;
    return SUCCEEDED(m_controller.IsChainTargetActive(index, &active)) && active;
}

HRESULT CLDRecordMasterBus::OnChannelCountSet(int channels)
{
    // The loop runs over a copy, so a view that adds or removes itself inside the call cannot
    // invalidate the iterators.
    const std::vector<ILDRecordMasterBusView*> views = m_views;
    for (ILDRecordMasterBusView* view : views)
        (void)view->OnMasterChannelCount(channels);
    return S_OK;
}

HRESULT CLDRecordMasterBus::OnBypassChanged(int bypass, int unit)
{
    const std::vector<ILDRecordMasterBusView*> views = m_views;
    for (ILDRecordMasterBusView* view : views)
        (void)view->OnMasterEffectBypass(bypass, unit);
    return S_OK;
}
