/*
 * Keeps one percent level in step across a slider, a text and m_level. Every change goes through
 * SetLevel: DoCommand reads the slider after a move, or takes 100 on a reset, and SetLevel then
 * writes slider, member and text in that order, because the text is placed by the thumb's new
 * position.
 */
#include "editing/dialogs/CLDDlgEffectNormalize.h"

#include <cstdio>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::EqualsNoCase;

std::unique_ptr<CZuItem> CLDDlgEffectNormalize::NewChildItem(std::string_view className)
{
    if (EqualsNoCase(className, "CLDDlgEffectNormalizeSlider"))
        return std::make_unique<CLDDlgEffectNormalizeSlider>();
    return nullptr;
}

CLDStageSlider* CLDDlgEffectNormalize::Slider() const
{
    return Child<CLDStageSlider>("EffectLevel");
}

void CLDDlgEffectNormalize::SetLevel(int percent)
{
    if (CLDStageSlider* slider = Slider())
        slider->SetPosition(percent);
    m_level = percent;
    UpdatePercentText();
}

int CLDDlgEffectNormalize::GetSliderLevel() const
{
    const CLDStageSlider* slider = Slider();
    return slider != nullptr ? slider->GetPosition() : 0;
}

void CLDDlgEffectNormalize::UpdatePercentText()
{
    CZuItem* text = SearchChildCItem("PercentText", "CZuItemTextBox", true);
    if (text == nullptr)
        return;
    char value[32];
    std::snprintf(value, sizeof value, "%d %%", m_level);
    text->SetText(value);
    const CLDStageSlider* slider = Slider();
    if (slider == nullptr)
        return;
    // Centre the text over the thumb; both items are children of the dialog's layout.
    const auto thumb = slider->GetThumbRect();
    // Half the difference in width goes to each side: a text 60 wide over a thumb 10 wide starts
    // 25 pixels left of the thumb's left edge.
    const int left = slider->rect.x + thumb.x - (text->rect.w - thumb.w) / 2;
    text->Move(left, text->rect.y);
}

bool CLDDlgEffectNormalize::DoCommand(const CZuCommand& command)
{
    if (EqualsNoCase(command.name, "EffectLevelChange")) {
        SetLevel(GetSliderLevel());
        return true;
    }
    if (EqualsNoCase(command.name, "Reset")) {
        SetLevel(100);
        return true;
    }
    return false;
}
