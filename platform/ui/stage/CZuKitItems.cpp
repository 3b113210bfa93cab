#include "platform/ui/stage/CZuKitItems.h"

#include "platform/ui/stage/CZuStage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform::ui::stage {

static std::string LowerName(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void CZuItemCheckBox::OnXMLLoadEnd()
{
    if (const CZuElement* state = FindElement("State"))
        m_checked = EqualsNoCase(state->Attr("checked"), "true");
}

void CZuItemCheckBox::OnClick()
{
    if (!IsEnabled())
        return;
    m_checked = !m_checked;
    if (GetStage() == nullptr)
        return;
    // A command written for the checked state ("...On", or a first text "On") says
    // "Off" once the box is unchecked.
    const auto toOff = [](std::string& text) {
        if (text.size() >= 2 && EqualsNoCase(std::string_view(text).substr(text.size() - 2), "On"))
            text.replace(text.size() - 2, 2, "Off");
    };
    const std::vector<CZuCommand> list = commands;
    for (CZuCommand command : list) {
        command.ints.insert(command.ints.begin(), m_checked ? 1 : 0);
        if (!m_checked) {
            toOff(command.name);
            if (EqualsNoCase(command.texts[0], "On"))
                command.texts[0] = "Off";
        }
        SendCommand(command);
    }
}

void CZuItemValue::OnXMLLoadEnd()
{
    if (const CZuElement* state = FindElement("State"))
        SetValue(std::strtod(state->Attr("value", "0").c_str(), nullptr));
}

void CZuItemValue::SetValue(double value) noexcept
{
    m_value = std::clamp(value, 0.0, 1.0);
}

void CZuItemSlider::OnXMLLoadEnd()
{
    CZuItemValue::OnXMLLoadEnd();
    if (const CZuElement* attr = FindElement("SliderAttr"))
        SetRange(GetNumber(*attr, "min", 0), GetNumber(*attr, "max", 100));
}

int CZuItemRangedValue::GetPos() const noexcept
{
    return m_min + static_cast<int>(GetValue() * (m_max - m_min) + 0.5);
}

void CZuItemRangedValue::SetPos(int position) noexcept
{
    if (m_max <= m_min)
        return SetValue(0.0);
    SetValue(static_cast<double>(std::clamp(position, m_min, m_max) - m_min) / (m_max - m_min));
}

void CZuItemRangedValue::SetRange(int minimum, int maximum) noexcept
{
    const int position = GetPos();
    m_min = minimum;
    m_max = std::max(minimum, maximum);
    SetPos(position);
}

void CZuItemSlider::MoveTo(int x)
{
    if (rect.w <= 0)
        return;
    SetValue(static_cast<double>(x) / rect.w);
    SetPos(GetPos()); // whole positions only
    if (GetStage() == nullptr)
        return;
    for (CZuCommand command : commands) {
        command.texts[0].assign(1, '1');
        SendCommand(command);
    }
}

void CZuItemSlider::OnMouseDown(const CZuMouse& mouse)
{
    if (!IsEnabled())
        return;
    m_dragging = true;
    MoveTo(mouse.at.x);
}

void CZuItemSlider::OnMouseMove(const CZuMouse& mouse)
{
    if (m_dragging)
        MoveTo(mouse.at.x);
}

void CZuItemSlider::OnMouseUp(const CZuMouse& mouse)
{
    if (m_dragging)
        MoveTo(mouse.at.x);
    m_dragging = false;
}

static CZuItemComboBox::Chooser& ComboChooser()
{
    static CZuItemComboBox::Chooser chooser;
    return chooser;
}

void CZuItemComboBox::SetChooser(Chooser chooser)
{
    ComboChooser() = std::move(chooser);
}

void CZuItemComboBox::OnClick()
{
    if (!IsEnabled() || !m_entriesEnabled || GetCount() == 0)
        return;
    const int chosen = ComboChooser() ? ComboChooser()(*this) : (GetSelectedIndex() + 1) % GetCount();
    if (chosen >= 0)
        Choose(chosen);
}

int CZuItemListBox::AddString(std::string text, std::string second)
{
    m_entries.push_back({std::move(text), std::move(second)});
    OnListChanged();
    return GetStringNumber() - 1;
}

void CZuItemListBox::DeleteStringAll()
{
    m_entries.clear();
    m_selected = -1;
    OnListChanged();
}

std::string CZuItemListBox::GetString(int index) const
{
    return index >= 0 && index < GetStringNumber() ? m_entries[static_cast<size_t>(index)].text : std::string();
}

std::string CZuItemListBox::GetSecondString(int index) const
{
    return index >= 0 && index < GetStringNumber() ? m_entries[static_cast<size_t>(index)].second : std::string();
}

void CZuItemListBox::SetString(int index, std::string text)
{
    if (index >= 0 && index < GetStringNumber())
        m_entries[static_cast<size_t>(index)].text = std::move(text);
    OnListChanged();
}

void CZuItemListBox::DeleteString(int index)
{
    if (index < 0 || index >= GetStringNumber())
        return;
    m_entries.erase(m_entries.begin() + index);
    if (m_selected == index)
        m_selected = -1;
    else if (m_selected > index)
        --m_selected;
    OnListChanged();
}

void CZuItemListBox::SelectString(int index, bool notify)
{
    const int selected = index >= 0 && index < GetStringNumber() ? index : -1;
    const bool changed = selected != m_selected;
    m_selected = selected;
    OnListChanged();
    if (notify && changed)
        OnSelectChanged();
}

int CZuItemListBox::String2Index(const std::string& text, std::vector<int>& indices) const
{
    indices.clear();
    for (int i = 0; i < GetStringNumber(); ++i)
        if (m_entries[static_cast<size_t>(i)].text == text)
            indices.push_back(i);
    return static_cast<int>(indices.size());
}

void CZuItemListBox::OnSelectChanged()
{
    const std::vector<CZuCommand> list = commands;
    for (const CZuCommand& command : list)
        SendCommand(command);
}

void CZuItemComboBox::List::OnSelectChanged()
{
    const std::vector<CZuCommand> list = m_owner.commands;
    for (const CZuCommand& command : list)
        m_owner.SendCommand(command);
}

int CZuItemComboBox::FindStringExact(const std::string& text) const
{
    std::vector<int> indices;
    return String2Index(text, indices) > 0 ? indices.front() : -1;
}

void CZuItemComboBox::Choose(int index)
{
    // An entry the list does not hold is no choice (it would clear the selection).
    if (index >= 0 && index < GetCount())
        m_list.SelectString(index, true);
}

void CZuItemTab::OnXMLLoadEnd()
{
    m_titles.clear();
    for (const CZuElement& e : elements) {
        if (EqualsNoCase(e.name, "TabAttr"))
            m_header = std::max(0, GetNumber(e, "header", 0));
        else if (EqualsNoCase(e.name, "Page"))
            m_titles[LowerName(e.Attr("name"))] = e.Attr("title");
    }
    if (!Children().empty())
        ChangePage(Children().front()->name);
}

bool CZuItemTab::ChangePage(std::string_view pageName)
{
    CZuItem* page = SearchChildCItem(pageName, "", false);
    if (page == nullptr || !IsPageEnabled(page->name))
        return false;
    m_page = page->name;
    for (const auto& child : Children())
        child->SetVisible(child.get() == page);
    return true;
}

CZuItem* CZuItemTab::GetCurrentPage() const
{
    return m_page.empty() ? nullptr : SearchChildCItem(m_page, "", false);
}

bool CZuItemTab::EnablePage(std::string_view pageName, bool enabled)
{
    const CZuItem* page = SearchChildCItem(pageName, "", false);
    if (page == nullptr)
        return false;
    const std::string key = LowerName(page->name);
    const auto at = std::find(m_disabled.begin(), m_disabled.end(), key);
    if (enabled && at != m_disabled.end())
        m_disabled.erase(at);
    else if (!enabled && at == m_disabled.end())
        m_disabled.push_back(key);
    UpdateItem();
    return true;
}

bool CZuItemTab::IsPageEnabled(std::string_view pageName) const
{
    return std::find(m_disabled.begin(), m_disabled.end(), LowerName(pageName)) == m_disabled.end();
}

CZuRect CZuItemTab::GetHeaderRect(int index) const noexcept
{
    const int count = static_cast<int>(Children().size());
    if (m_header <= 0 || index < 0 || index >= count)
        return {};
    const int left = rect.w * index / count;
    return {left, 0, rect.w * (index + 1) / count - left, m_header};
}

std::string CZuItemTab::GetPageTitle(const CZuItem& page) const
{
    const auto it = m_titles.find(LowerName(page.name));
    return it != m_titles.end() && !it->second.empty() ? it->second : page.name;
}

void CZuItemTab::OnClickAt(const CZuMouse& mouse)
{
    if (m_header <= 0)
        return OnClick();
    if (!IsEnabled())
        return;
    const auto& pages = Children();
    for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
        if (!GetHeaderRect(i).Contains(mouse.at.x, mouse.at.y))
            continue;
        const std::string name = pages[static_cast<size_t>(i)]->name;
        if (EqualsNoCase(name, m_page) || !ChangePage(name))
            return;
        const std::vector<CZuCommand> list = commands;
        for (CZuCommand command : list) {
            command.texts[1] = name;
            SendCommand(command);
        }
        return;
    }
}

void CZuItemScrollView::SetMapSize(int w, int h)
{
    m_map = {std::max(0, w), std::max(0, h)};
    SetScrollPosition(m_left, m_top);
}

void CZuItemScrollView::SetScrollPosition(int left, int top)
{
    const CZuRect v = GetVisibleRect();
    left = std::clamp(left, 0, std::max(0, m_map.x - v.w));
    top = std::clamp(top, 0, std::max(0, m_map.y - v.h));
    if (left == m_left && top == m_top)
        return;
    m_left = left;
    m_top = top;
    OnVisibleChanged();
}

void CZuItemScrollView::SetScrollBar(int bar, int mode, int /*range*/) noexcept
{
    if (bar == 0 || bar == 1)
        m_bars[bar] = mode;
}

CZuItemListView* CZuItemListViewElement::GetList() const noexcept
{
    return dynamic_cast<CZuItemListView*>(GetParent());
}

int CZuItemListViewElement::GetIndex() const noexcept
{
    const CZuItemListView* list = GetList();
    return list == nullptr ? -1 : list->IndexOf(this);
}

void CZuItemListViewElement::OnClickAt(const CZuMouse& mouse)
{
    if (CZuItemListView* list = GetList())
        list->OnLineClicked(GetIndex(), mouse.at.x);
}

void CZuItemListViewElement::SetColumnText(std::string_view column, std::string text)
{
    m_texts[LowerName(column)] = std::move(text);
}

std::string CZuItemListViewElement::GetColumnText(std::string_view column) const
{
    auto it = m_texts.find(LowerName(column));
    return it == m_texts.end() ? std::string() : it->second;
}

void CZuItemListViewElement::SetDIB(std::string_view column, std::string file)
{
    m_images[LowerName(column)] = std::move(file);
}

std::string CZuItemListViewElement::GetColumnImage(std::string_view column) const
{
    auto it = m_images.find(LowerName(column));
    return it == m_images.end() ? std::string() : it->second;
}

void CZuItemListView::OnXMLLoadEnd()
{
    m_columns.clear();
    for (const CZuElement& e : elements) {
        if (EqualsNoCase(e.name, "Column"))
            m_columns.push_back({e.Attr("name"), std::max(0, GetNumber(e, "width", 80))});
        else if (EqualsNoCase(e.name, "ListAttr")) {
            m_lineHeight = std::max(1, GetNumber(e, "line", 20));
            m_headerHeight = std::max(0, GetNumber(e, "header", 20));
        }
    }
}

int CZuItemListView::GetColumnWidth(std::string_view column) const
{
    for (const CZuListColumn& c : m_columns)
        if (EqualsNoCase(c.name, column))
            return c.width;
    return 0;
}

void CZuItemListView::InsertLines(int index, int count)
{
    if (count <= 0)
        return;
    index = std::clamp(index, 0, GetLineCount());
    for (int i = 0; i < count; ++i) {
        auto* line = static_cast<CZuItemListViewElement*>(AddChild(NewElement()));
        m_lines.insert(m_lines.begin() + index + i, line);
    }
    if (m_editLine >= index)
        m_editLine += count;
    LayoutLines();
    OnLinesCreated(index, count);
}

void CZuItemListView::DeleteLine(int index)
{
    if (index < 0 || index >= GetLineCount())
        return;
    if (m_editLine == index)
        m_editLine = -1;
    else if (m_editLine > index)
        --m_editLine;
    CZuItemListViewElement* line = m_lines[static_cast<size_t>(index)];
    m_lines.erase(m_lines.begin() + index);
    RemoveChild(line);
    LayoutLines();
}

void CZuItemListView::DeleteAllLines()
{
    while (!m_lines.empty())
        DeleteLine(GetLineCount() - 1);
}

CZuItemListViewElement* CZuItemListView::GetLine(int index) const noexcept
{
    return index < 0 || index >= GetLineCount() ? nullptr : m_lines[static_cast<size_t>(index)];
}

int CZuItemListView::IndexOf(const CZuItemListViewElement* line) const noexcept
{
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i] == line)
            return static_cast<int>(i);
    return -1;
}

CZuRect CZuItemListView::GetLineRect(int index) const noexcept
{
    int width = 0;
    for (const CZuListColumn& c : m_columns)
        width += c.width;
    return {0, index * m_lineHeight, std::max(width, rect.w), m_lineHeight};
}

void CZuItemListView::LayoutLines()
{
    for (int i = 0; i < GetLineCount(); ++i)
        m_lines[static_cast<size_t>(i)]->SetRect(GetLineRect(i));
    const CZuRect last = GetLineRect(GetLineCount());
    SetMapSize(last.w, last.y);
}

std::string CZuItemListView::ColumnAt(int x) const
{
    int left = 0;
    for (const CZuListColumn& c : m_columns) {
        if (x >= left && x < left + c.width)
            return c.name;
        left += c.width;
    }
    return {};
}

CZuRect CZuItemListView::GetCellStageRect(int line, std::string_view column) const
{
    const CZuItemListViewElement* element = GetLine(line);
    if (element == nullptr)
        return {};
    const CZuRect r = element->StageRect();
    int left = 0;
    for (const CZuListColumn& c : m_columns) {
        if (EqualsNoCase(c.name, column))
            return {r.x + left, r.y, c.width, r.h};
        left += c.width;
    }
    return {};
}

void CZuItemListView::OnLineClicked(int line, int x)
{
    if (line >= 0 && line == m_lastClicked && !IsTextEditMode())
        (void)DoTextEditMode(line, ColumnAt(x));
    m_lastClicked = line;
}

bool CZuItemListView::DoTextEditMode(int line, std::string_view column)
{
    CZuItemListViewElement* element = GetLine(line);
    if (element == nullptr || !element->IsColumnEditable(column))
        return false;
    m_editLine = line;
    m_editColumn = std::string(column);
    return true;
}

void CZuItemListView::EndEdit(bool commit, const std::string& text)
{
    const int line = m_editLine;
    const std::string column = m_editColumn;
    m_editLine = -1;
    m_editColumn.clear();
    if (!commit)
        return;
    if (CZuItemListViewElement* element = GetLine(line)) {
        element->SetColumnText(column, text);
        OnLineTextChanged(line, column, text);
    }
}

} // namespace platform::ui::stage

namespace platform::ui::stage {

bool CZuItemListView::SetColumnWidth(std::string_view column, int width)
{
    for (CZuListColumn& c : m_columns)
        if (EqualsNoCase(c.name, column)) {
            c.width = std::max(0, width);
            return true;
        }
    return false;
}

} // namespace platform::ui::stage
