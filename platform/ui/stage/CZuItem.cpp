#include "platform/ui/stage/CZuItem.h"

#include "platform/ui/stage/CZuStage.h"

#include <algorithm>
#include <cctype>

namespace platform::ui::stage {

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

static std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string CZuElement::Attr(const std::string& lowerName, const std::string& fallback) const
{
    auto it = attributes.find(lowerName);
    return it == attributes.end() ? fallback : it->second;
}

void CZuItem::OnClick()
{
    if (!m_enabled || m_stage == nullptr)
        return;
    for (const CZuCommand& command : commands)
        m_stage->DispatchCommand(command);
}

void CZuItem::Show(bool visible) noexcept
{
    m_visible = visible;
    if (!visible)
        m_fadeTotal = 0;
}

std::string CZuItem::GetText() const
{
    auto it = textByMode.find(Lower(m_mode));
    if (it == textByMode.end())
        it = textByMode.find("");
    return it == textByMode.end() ? std::string() : it->second;
}

std::string CZuItem::GetImage() const
{
    auto it = images.find(Lower(m_mode));
    if (it == images.end())
        it = images.find("");
    return it == images.end() ? std::string() : it->second;
}

void CZuItem::SetDepth(int depth) noexcept
{
    m_depth = std::clamp(depth, 0, 255);
}

void CZuItem::StartFadeIn(int ms) noexcept
{
    m_visible = true;
    if (ms <= 0) {
        m_depth = 255;
        m_fadeTotal = 0;
        return;
    }
    m_depth = 0;
    m_fadeTotal = ms;
    m_fadeDone = 0;
}

void CZuItem::AdvanceFade(int ms) noexcept
{
    if (m_fadeTotal > 0 && ms > 0) {
        m_fadeDone = std::min(m_fadeTotal, m_fadeDone + ms);
        m_depth = static_cast<int>(255LL * m_fadeDone / m_fadeTotal);
        if (m_fadeDone >= m_fadeTotal)
            m_fadeTotal = 0;
    }
    for (auto& child : m_children)
        child->AdvanceFade(ms);
}

CZuItem* CZuItem::AddChild(std::unique_ptr<CZuItem> child)
{
    child->m_parent = this;
    child->m_stage = m_stage;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

bool CZuItem::RemoveChild(const CZuItem* child)
{
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == child; });
    if (it == m_children.end())
        return false;
    m_children.erase(it);
    return true;
}

bool CZuItem::Matches(std::string_view itemName, std::string_view itemClass) const noexcept
{
    return EqualsNoCase(name, itemName) && (itemClass.empty() || EqualsNoCase(className, itemClass));
}

CZuItem* CZuItem::FindChild(std::string_view itemName, std::string_view itemClass, bool recursive) const
{
    for (const auto& child : m_children) {
        if (child->Matches(itemName, itemClass))
            return child.get();
        if (recursive)
            if (CZuItem* found = child->FindChild(itemName, itemClass, true))
                return found;
    }
    return nullptr;
}

void CZuItem::FindChildren(std::string_view itemName, std::string_view itemClass, bool recursive,
                           std::vector<CZuItem*>& out) const
{
    for (const auto& child : m_children) {
        if (child->Matches(itemName, itemClass))
            out.push_back(child.get());
        if (recursive)
            child->FindChildren(itemName, itemClass, true, out);
    }
}

CZuRect CZuItem::StageRect() const noexcept
{
    CZuRect r = rect;
    for (const CZuItem* p = m_parent; p != nullptr; p = p->m_parent) {
        r.x += p->rect.x;
        r.y += p->rect.y;
    }
    return r;
}

} // namespace platform::ui::stage
