/*
 * Keeps the timeline's selection as separate lists and values, and derives from them where a move
 * would put the selected rows. The lists are stored as given and not checked against each other,
 * so the writer has to keep them consistent. The move targets combine the rows with the heads and
 * rely on the closing row count in the heads.
 */
#include "editing/CLDElementSelectInfo.h"

#include <algorithm>

namespace {

// A list never set and one set to empty look alike to the caller: null with count 0.
const int32_t* Array(const std::vector<int32_t>& v, bool set, int32_t* count) noexcept
{
    if (count != nullptr)
        *count = set ? static_cast<int32_t>(v.size()) : 0;
    return set && !v.empty() ? v.data() : nullptr;
}

} // namespace

void CLDElementSelectInfo::SetSelectedRows(std::vector<int32_t> rows)
{
    m_rows = std::move(rows);
    m_rowsSet = true;
    // Told last, so that the observer can read the new rows. The setters of elements, heads and
    // flags are silent; their values must be stored earlier to be seen in this callback.
    if (m_observer != nullptr)
        m_observer->OnSelectedElementsChanged();
}

const int32_t* CLDElementSelectInfo::GetSelectedRows(int32_t* count) const noexcept
{
    return Array(m_rows, m_rowsSet, count);
}

void CLDElementSelectInfo::SetSelectedElements(std::vector<int32_t> elements)
{
    m_elements = std::move(elements);
    m_elementsSet = true;
}

const int32_t* CLDElementSelectInfo::GetSelectedElements(int32_t* count) const noexcept
{
    return Array(m_elements, m_elementsSet, count);
}

void CLDElementSelectInfo::SetElementHeads(std::vector<int32_t> heads)
{
    m_heads = std::move(heads);
    m_headsSet = true;
}

const int32_t* CLDElementSelectInfo::GetElementHeads(int32_t* count) const noexcept
{
    return Array(m_heads, m_headsSet, count);
}

int32_t CLDElementSelectInfo::FindElementOfRow(int32_t row) const noexcept
{
    // With heads 0, 3, 5 row 3 gives 1, row 4 lies inside an element and gives -1, and row 5
    // matches the closing entry and gives 2.
    const auto it = std::find(m_heads.begin(), m_heads.end(), row);
    return it == m_heads.end() ? -1 : static_cast<int32_t>(it - m_heads.begin());
}

int32_t CLDElementSelectInfo::GetElementHead(int32_t element) const noexcept
{
    return element >= 0 && element < static_cast<int32_t>(m_heads.size()) ? m_heads[static_cast<size_t>(element)] : -1;
}

void CLDElementSelectInfo::SetSelectionFlags(bool canMoveEarlier, bool canMoveLater) noexcept
{
    m_canMoveEarlier = canMoveEarlier;
    m_canMoveLater = canMoveLater;
}

void CLDElementSelectInfo::GetSelectionFlags(bool* canMoveEarlier, bool* canMoveLater) const noexcept
{
    if (canMoveEarlier != nullptr)
        *canMoveEarlier = m_canMoveEarlier;
    if (canMoveLater != nullptr)
        *canMoveLater = m_canMoveLater;
}

void CLDElementSelectInfo::SetCurrentRow(int32_t row)
{
    m_currentRow = row;
    if (m_observer != nullptr)
        m_observer->OnCurrentElementChanged();
}

void CLDElementSelectInfo::SetCursorPosition(double time, int32_t element, int32_t row) noexcept
{
    m_cursor = time;
    m_cursorElement = element;
    m_cursorRow = row;
}

double CLDElementSelectInfo::GetCursorPosition(int32_t* element, int32_t* row) const noexcept
{
    if (element != nullptr)
        *element = m_cursorElement;
    if (row != nullptr)
        *row = m_cursorRow;
    return m_cursor;
}

void CLDElementSelectInfo::ComputeSelectionFlags(const std::vector<int32_t>& selected, int32_t elementCount,
                                                 bool* canMoveEarlier, bool* canMoveLater) noexcept
{
    bool earlier = true;
    bool later = true;
    if (!selected.empty()) {
        const int32_t first = selected.front();
        const int32_t last = selected.back();
        // A matching span alone does not prove a run: 0, 3, 2 spans 2 with three entries, so the
        // loop checks each step.
        bool run = last - first == static_cast<int32_t>(selected.size()) - 1;
        for (size_t i = 1; run && i < selected.size(); ++i)
            run = selected[i] == selected[i - 1] + 1;
        if (run && first == 0)
            earlier = false;
        if (run && last == elementCount - 1)
            later = false;
    }
    if (canMoveEarlier != nullptr)
        *canMoveEarlier = earlier;
    if (canMoveLater != nullptr)
        *canMoveLater = later;
}

int32_t CLDElementSelectInfo::GetMoveEarlierTarget() const noexcept
{
    if (m_rows.empty())
        return -1;
    const int32_t e = FindElementOfRow(m_rows.front());
    // For the first element the index becomes -1, which GetElementHead answers with -1.
    return e < 0 ? -1 : GetElementHead(e - 1);
}

int32_t CLDElementSelectInfo::GetMoveLaterTarget() const noexcept
{
    if (m_rows.empty())
        return -1;
    // With heads 0, 3, 5 and rows 0 to 2 selected, row 3 is head 1 and the target is head 2, row
    // 5, the end. With rows 3 and 4 selected nothing follows the closing entry: -1.
    const int32_t e = FindElementOfRow(m_rows.back() + 1);
    return e < 0 ? -1 : GetElementHead(e + 1);
}
