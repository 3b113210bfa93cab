/*
 * Keeps the registered input views, paints the level meter and passes monitor commands to a
 * play/record manager. The manager is chosen anew on each call, the DSD one in project mode 2 and
 * otherwise the PCM one, so a change of mode needs no notice here.
 */
#include "shell/prefs/ui/CLDControllerConfigBasic.h"

#include "shell/controllers/ILDProject.h"
#include "shell/prefs/LevelScale.h"
#include "shell/prefs/ui/PageSupport.h"
#include "shell/stage/StageEngines.h"

#include <QPainter>
#include <QRect>

#include <algorithm>

HRESULT CLDControllerConfigBasic::LoadLevelMeterBitmaps()
{
    // Makes GetLevelMeterSize answer 200 by 10 instead of 0 by 0; DrawLevelMeter does not look at
    // it.
    m_bitmaps = true;
    return S_OK;
}

HRESULT CLDControllerConfigBasic::AddInputView(CLDViewInput* view)
{
    // Null and repeated views are ignored. The pointers are not owned, so a view must be removed
    // before it is destroyed.
    if (view != nullptr && std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
    return S_OK;
}

HRESULT CLDControllerConfigBasic::RemoveInputView(CLDViewInput* view)
{
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    return S_OK;
}

void CLDControllerConfigBasic::GetLevelSliderRange(int& low, int& high)
{
    low = 1;
    high = 100;
}

void CLDControllerConfigBasic::GetLevelMeterSize(int& width, int& height)
{
    width = m_bitmaps ? kMeterWidth : 0;
    height = m_bitmaps ? kMeterHeight : 0;
}

void CLDControllerConfigBasic::DrawLevelMeter(QPainter& painter, const QRect& rect, float level)
{
    int lit = static_cast<int>(LevelToMeterPosition(level) * static_cast<float>(rect.width()));
    // The bar grows in steps of 5 pixels: 104 becomes 100. The clamp then keeps the dark remainder
    // from getting a negative width.
    lit -= lit % 5;
    lit = std::clamp(lit, 0, rect.width());
    painter.fillRect(QRect(rect.left(), rect.top(), lit, rect.height()), QColor(0x3C, 0xC8, 0x50));
    painter.fillRect(QRect(rect.left() + lit, rect.top(), rect.width() - lit, rect.height()), QColor(0x30, 0x30, 0x30));
}

IStagePlayRecordManager* CLDControllerConfigBasic::CurrentManager() const
{
    const bool dsd = m_project != nullptr && m_project->GetMode() == 2;
    return dsd ? m_dsd : m_pcm;
}

HRESULT CLDControllerConfigBasic::RestartInputMonitor()
{
    IStagePlayRecordManager* manager = CurrentManager();
    if (manager == nullptr)
        return E_FAIL;
    return manager->StartMonitor(true) >= 0 ? S_OK : E_FAIL;
}

HRESULT CLDControllerConfigBasic::StopAndWait()
{
    // Having no manager is a success here, as nothing runs, while RestartInputMonitor fails
    // without one.
    if (IStagePlayRecordManager* manager = CurrentManager())
        manager->StopRecordOrMonitor();
    return S_OK;
}

HRESULT CLDControllerConfigBasic::GetAutoDetectTrackBoundary(int& on)
{
    int stored = on;
    on = ReadPrefNumber("Settings", "AutoDetectTrackBoundary", stored);
    return S_OK;
}

HRESULT CLDControllerConfigBasic::OpenDriverSettingsPage(QWidget*, bool, int& index, int, int)
{
    index = -1;
    return E_FAIL;
}

HRESULT CLDControllerConfigBasic::GetAsioDsdDriverNames(std::vector<std::string>& names)
{
    ReadAsioDsdDriverNames(names);
    return S_OK;
}
