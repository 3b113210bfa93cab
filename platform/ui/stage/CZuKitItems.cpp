#include "platform/ui/stage/CZuKitItems.h"

#include "platform/ui/stage/CZuStage.h"

#include <algorithm>
#include <cstdlib>

namespace platform::ui::stage {

static const CZuElement* FindElement(const CZuItem& item, std::string_view name)
{
    for (const CZuElement& e : item.elements)
        if (EqualsNoCase(e.name, name))
            return &e;
    return nullptr;
}

void CZuItemCheckBox::OnLoaded()
{
    if (const CZuElement* state = FindElement(*this, "State"))
        m_checked = EqualsNoCase(state->Attr("checked"), "true");
}

void CZuItemCheckBox::OnClick()
{
    if (!IsEnabled())
        return;
    m_checked = !m_checked;
    if (GetStage() == nullptr)
        return;
    for (CZuCommand command : commands) {
        command.ints.insert(command.ints.begin(), m_checked ? 1 : 0);
        GetStage()->DispatchCommand(command);
    }
}

void CZuItemValue::OnLoaded()
{
    if (const CZuElement* state = FindElement(*this, "State"))
        SetValue(std::strtod(state->Attr("value", "0").c_str(), nullptr));
}

void CZuItemValue::SetValue(double value) noexcept
{
    m_value = std::clamp(value, 0.0, 1.0);
}

void CZuItemTab::OnLoaded()
{
    if (!Children().empty())
        ChangePage(Children().front()->name);
}

bool CZuItemTab::ChangePage(std::string_view pageName)
{
    CZuItem* page = FindChild(pageName, "", false);
    if (page == nullptr)
        return false;
    m_page = page->name;
    for (const auto& child : Children())
        child->Show(child.get() == page);
    return true;
}

CZuItem* CZuItemTab::GetCurrentPage() const
{
    return m_page.empty() ? nullptr : FindChild(m_page, "", false);
}

} // namespace platform::ui::stage
