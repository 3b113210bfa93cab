/*
 * Implements stage items that set themselves up from their layout elements once loading ends: a
 * meter that works out its bar rectangles, a button that puts its children in a row, and a volume
 * control that ties a mute button and a slider to a back end. Volume and mute changes go to the
 * back end first and are then read back by UpdateEnable, so the children show what the back end
 * reports. The text measure is shared by all icon buttons and guarded by a lock.
 */
#include "shell/stage/CZuCustomItems.h"

#include "platform/ui/stage/CZuStage.h"
#include "shell/stage/CZuStageCustom.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace platform::ui::stage;

namespace {

// Held while g_measure runs, so a measure function must not call SetTextMeasure: the thread would
// lock the mutex twice.
std::mutex g_measureLock;
std::function<int(const std::string&, const CZuFont&)> g_measure;

int MeasureText(const std::string& text, const CZuFont& font)
{
    std::lock_guard lock(g_measureLock);
    if (g_measure)
        return g_measure(text, font);
    // Ten bytes at size 20 give 10 * 20 * 6 / 10 = 120. The count is in bytes, so a character of
    // several bytes counts more than once.
    return static_cast<int>(text.size()) * font.size * 6 / 10;
}

constexpr int kTextMargin = 4;

} // namespace

void CZuItemLevelMeter::OnXMLLoadEnd()
{
    for (const CZuElement& e : elements) {
        if (EqualsNoCase(e.name, "MeterAttr")) {
            m_vertical = EqualsNoCase(e.Attr("direct"), "Vertical");
            const int step = GetNumber(e, "step", 5);
            // Layout divides by the step, so zero and negative values fall back to 5.
            m_step = step > 0 ? std::min(step, 1000) : 5;
        } else if (EqualsNoCase(e.name, "MeterFace")) {
            const std::string file = e.Attr("file");
            if (file.empty())
                continue;
            (EqualsNoCase(e.Attr("state"), "On") ? m_lit : m_unlit) = file;
        }
    }
}

bool CZuItemLevelMeter::Layout(const CZuRect& r, CZuRect& lit, CZuRect& unlit, CZuRect& peak) const
{
    lit = unlit = peak = {};
    if (m_lit.empty() || m_unlit.empty())
        return false;
    const int level = std::clamp(m_level, 0, 100);
    const int peakValue = std::clamp(m_peak, 0, 100);
    if (m_vertical) {
        const int h = r.h;
        const int f = h * (100 - level) / 100;
        int top = r.y + f;
        // Moves the top down to a whole cell counted from the bottom. With r.y = 0, h = 100, step
        // 5 and level 43, top goes from 57 to 60 and the lit bar is 40 high.
        top += (r.y + h - top) % m_step;
        lit = {r.x, top, r.w, r.y + h - top};
        unlit = {r.x, r.y, r.w, top - r.y};
        if (peakValue > level) {
            const int e = h * (100 - peakValue) / 100;
            peak = {r.x, r.y + e + (h - e) % m_step, r.w, m_step};
        }
    } else {
        const int w = r.w;
        // Rounds up to the next cell, unlike the vertical bar: for w = 100 and step 5, level 43
        // gives 43 + 5 - 3 = 45 and level 0 still gives 5. The minimum keeps level 100 at 100
        // instead of 105.
        const int litWidth = std::min(w, w * level / 100 + m_step - (w * level / 100) % m_step);
        lit = {r.x, r.y, litWidth, r.h};
        unlit = {r.x + litWidth, r.y, w - litWidth, r.h};
        if (peakValue > level) {
            const int e = w * peakValue / 100;
            // The peak cell ends at a cell border: with r.x = 0, w = 100 and step 5, peak 72 gives
            // end 70 and a cell from 65 to 70.
            const int end = r.x + e - e % m_step;
            peak = {end - m_step, r.y, m_step, r.h};
        }
    }
    return true;
}

std::vector<CZuPaintPart> CZuItemLevelMeter::GetPaintParts() const
{
    CZuRect lit, unlit, peak;
    if (!Layout(StageRect(), lit, unlit, peak))
        return {};
    std::vector<CZuPaintPart> parts{{unlit, m_unlit, "#20262c"}, {lit, m_lit, "#3fb57a"}};
    if (peak.w > 0 && peak.h > 0)
        parts.push_back({peak, m_lit, "#e0c040"});
    return parts;
}

void CZuItemIconButton::SetTextMeasure(std::function<int(const std::string&, const CZuFont&)> measure)
{
    std::lock_guard lock(g_measureLock);
    g_measure = std::move(measure);
}

void CZuItemIconButton::OnXMLLoadEnd()
{
    // Cleared so that loading again does not list the children twice.
    m_entries.clear();
    for (const CZuElement& e : elements) {
        if (EqualsNoCase(e.name, "ChildItem")) {
            Entry entry{EqualsNoCase(e.Attr("type"), "text"), e.Attr("name"), e.Attr("classname")};
            if (!entry.name.empty() && !entry.className.empty())
                m_entries.push_back(std::move(entry));
        } else if (EqualsNoCase(e.name, "Arrange")) {
            m_align = e.Attr("align");
            m_marginLeft = GetNumber(e, "left", 0);
            m_marginRight = GetNumber(e, "right", 0);
        }
    }
    ArrangeChildren();
}

// Looks the children up afresh on each call, so hidden ones take no room and the row closes up. It
// has to be called again after a child's text or visibility changes.
void CZuItemIconButton::ArrangeChildren()
{
    struct Placed {
        CZuItem* item;
        int width;
    };
    // Widths are collected first, because centring and right alignment need the total before the
    // first child is placed.
    std::vector<Placed> placed;
    int total = 0;
    for (const Entry& entry : m_entries) {
        CZuItem* child = SearchChildCItem(entry.name, entry.className, false);
        if (child == nullptr || !child->IsVisible())
            continue;
        int width = child->rect.w;
        if (entry.text) {
            if (child->GetLook() != Look::TextBox)
                continue;
            width = MeasureText(child->GetText(), child->font) + 2 * kTextMargin;
        }
        placed.push_back({child, width});
        total += width;
    }
    // For a button 200 wide and children totalling 100, centring starts at 50 and ignores the
    // margins; right alignment with a right margin of 10 starts at 90. Other alignments start at
    // the left margin.
    int x = m_marginLeft;
    if (EqualsNoCase(m_align, "center"))
        x = (rect.w - total) / 2;
    else if (EqualsNoCase(m_align, "right"))
        x = rect.w - m_marginRight - total;
    for (const Placed& p : placed) {
        p.item->rect.x = x;
        p.item->rect.w = p.width;
        x += p.width;
    }
}

CZuItemVolumeControl::~CZuItemVolumeControl()
{
    // Withdraws the registration made in OnXMLLoadEnd, so that the stage does not keep a pointer
    // to a destroyed item.
    if (m_observing && GetStage() != nullptr)
        GetStage()->RemoveCommandObserver(this);
}

void CZuItemVolumeControl::OnXMLLoadEnd()
{
    if (GetStage() != nullptr && !m_observing) {
        GetStage()->AddCommandObserver("MasterVolume", this);
        m_observing = true;
    }
    UpdateEnable();
}

void CZuItemVolumeControl::SetBackend(IVolumeBackend* backend)
{
    m_backend = backend;
    UpdateEnable();
}

CZuItemValue* CZuItemVolumeControl::Slider() const
{
    // Null when the child is missing or is not a CZuItemValue, so callers test the result.
    return dynamic_cast<CZuItemValue*>(SearchChildCItem("MasterVolumeLevel", "CZuItemSlider", false));
}

// A fixed back end wins over the stage's. The result is null when neither exists or the stage is
// not a CZuStageCustom.
IVolumeBackend* CZuItemVolumeControl::Backend() const
{
    if (m_backend != nullptr)
        return m_backend;
    auto* stage = dynamic_cast<CZuStageCustom*>(GetStage());
    return stage != nullptr ? stage->ManagerWithoutMaking().GetPlaybackVolumeControl() : nullptr;
}

// Without an available back end the control shows mute off and volume 0 and is disabled. The
// slider holds a fraction of kMaximum, so level 65535 is 1.0.
void CZuItemVolumeControl::UpdateEnable()
{
    IVolumeBackend* backend = Backend();
    const bool available = backend != nullptr && backend->IsAvailable();
    if (CZuItem* mute = SearchChildCItem("VolumeMute", "CZuItemButton", false))
        mute->SetMode(available && backend->GetMute() ? "On" : "Off");
    if (CZuItemValue* slider = Slider())
        slider->SetValue(available ? backend->GetVolume() / static_cast<double>(kMaximum) : 0.0);
    SetEnable(available);
}

void CZuItemVolumeControl::SetVolume(int level)
{
    IVolumeBackend* backend = Backend();
    // The enabled state dates from the last UpdateEnable, so a back end that has become available
    // since then is not used until that runs again.
    if (!IsEnabled() || backend == nullptr)
        return;
    backend->SetVolume(std::clamp(level, 0, kMaximum));
    UpdateEnable();
}

void CZuItemVolumeControl::SetMute(bool mute)
{
    IVolumeBackend* backend = Backend();
    if (!IsEnabled() || backend == nullptr)
        return;
    backend->SetMute(mute);
    UpdateEnable();
}

void CZuItemVolumeControl::ToggleMute()
{
    if (IVolumeBackend* backend = Backend())
        SetMute(!backend->GetMute());
}

// True means that there is a slider and the control is enabled, not that the level changed: at
// 65535 it still returns true.
bool CZuItemVolumeControl::VolumeUp()
{
    const CZuItemValue* slider = Slider();
    if (slider == nullptr || !IsEnabled())
        return false;
    // Rounded rather than cut, since the fraction times 65535 can land just below the whole level.
    // From 63000 a step would reach 67096 and is held at 65535.
    const int position = static_cast<int>(std::lround(slider->GetValue() * kMaximum));
    SetVolume(std::min(kMaximum, position + kStep));
    return true;
}

bool CZuItemVolumeControl::VolumeDown()
{
    const CZuItemValue* slider = Slider();
    if (slider == nullptr || !IsEnabled())
        return false;
    const int position = static_cast<int>(std::lround(slider->GetValue() * kMaximum));
    // From 3000 a step down would give -1096 and is held at 0.
    SetVolume(std::max(0, position - kStep));
    return true;
}

bool CZuItemVolumeControl::OnCommand(const CZuCommand& command)
{
    if (EqualsNoCase(command.name, "MuteOn"))
        SetMute(true);
    else if (EqualsNoCase(command.name, "MuteOff"))
        SetMute(false);
    else if (EqualsNoCase(command.name, "VolUp"))
        (void)VolumeUp();
    else if (EqualsNoCase(command.name, "VolDown"))
        (void)VolumeDown();
    else if (EqualsNoCase(command.name, "VolChange")) {
        // Another first text leaves the volume alone, yet the command still counts as handled.
        if (command.texts[0] == "1")
            if (const CZuItemValue* slider = Slider())
                SetVolume(static_cast<int>(std::lround(slider->GetValue() * kMaximum)));
    } else
        return false;
    return true;
}
