/*
 * Keeps a sorted vector of discs in which Add is the one place that inserts. SetStart takes a disc
 * out and sends it through Add again, so order and uniqueness rest on a single search. Lookups go
 * through Resolve, where -1 stands for m_current.
 */
#include "model/play/CBwDiscList.h"

#include <algorithm>

int CBwDiscList::Add(const CBwDisc& disc)
{
    if (disc.firstSection < 0)
        return -1;
    // The first disc at or after the new section serves as both duplicate test and insertion
    // point: 7 into 0, 5, 9 lands at index 2.
    auto at = std::find_if(m_discs.begin(), m_discs.end(),
                           [&](const CBwDisc& d) { return d.firstSection >= disc.firstSection; });
    if (at != m_discs.end() && at->firstSection == disc.firstSection)
        return E_FAIL;
    at = m_discs.insert(at, disc);
    m_current = static_cast<int>(at - m_discs.begin());
    return m_current;
}

int CBwDiscList::Resolve(int index) const noexcept
{
    const int i = index == -1 ? m_current : index;
    return i >= 0 && i < GetCount() ? i : -1;
}

CBwDisc* CBwDiscList::Get(int index) noexcept
{
    const int i = Resolve(index);
    return i < 0 ? nullptr : &m_discs[static_cast<size_t>(i)];
}

const CBwDisc* CBwDiscList::Get(int index) const noexcept
{
    const int i = Resolve(index);
    return i < 0 ? nullptr : &m_discs[static_cast<size_t>(i)];
}

HRESULT CBwDiscList::SetStart(int index, int32_t firstSection)
{
    const int i = Resolve(index);
    if (i < 0 || firstSection < 0)
        return E_FAIL;
    if (m_discs[static_cast<size_t>(i)].firstSection == firstSection)
        return S_OK;
    // Moving onto another disc's first section would leave two discs on one section.
    for (const CBwDisc& d : m_discs)
        if (d.firstSection == firstSection)
            return E_FAIL;
    // Add makes the moved disc current, whichever was current before.
    CBwDisc moved = std::move(m_discs[static_cast<size_t>(i)]);
    m_discs.erase(m_discs.begin() + i);
    moved.firstSection = firstSection;
    return Add(moved) >= 0 ? S_OK : E_FAIL;
}

void CBwDiscList::Clear() noexcept
{
    m_discs.clear();
    m_current = -1;
}
