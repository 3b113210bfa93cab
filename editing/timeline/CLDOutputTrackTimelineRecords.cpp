/*
 * Holds the state changes of rows, marks, cursor and time scale and passes them on to whoever
 * watches. The row, mark and cursor setters return early on an equal value and store the new one
 * before calling out, so a callback already reads the new state. Row setters call virtual hooks,
 * through which the observed row type reaches its observers. A geometry change travels on from a
 * row to its marks, which then notify observers of their own.
 */
#include "editing/timeline/CLDOutputTrackTimelineRecords.h"

#include <algorithm>

using Records = CLDOutputTrackTimelineRecords;

// Takes out the first match, so an observer added twice needs two removals; an unknown one is
// ignored.
void Records::CSegmentNotify::RemoveInterface(CSegmentNotifyInterface* observer)
{
    const auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it != m_observers.end())
        m_observers.erase(it);
}

void Records::CMarkNotify::RemoveInterface(CMarkNotifyInterface* observer)
{
    const auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it != m_observers.end())
        m_observers.erase(it);
}

void Records::CMarkNotify::NotifyAll()
{
    // Iterates over a copy because a callback may add or remove observers, which would invalidate
    // iterators into the member list.
    const std::vector<CMarkNotifyInterface*> observers = m_observers;
    for (CMarkNotifyInterface* observer : observers)
        observer->OnMarkChanged(m_payload);
}

void Records::CMark::SetTime(double t)
{
    if (t == m_dTime)
        return;
    m_dTime = t;
    NotifyAll();
}

void Records::CMark::SetRange(double start, double end)
{
    if (start == m_dRangeStart && end == m_dRangeEnd)
        return;
    m_dRangeStart = start;
    m_dRangeEnd = end;
    NotifyAll();
}

Records::CSegmentData::~CSegmentData() = default;

void Records::CSegmentData::SetPosition(double t)
{
    if (t == m_dPosition)
        return;
    m_dPosition = t;
    OnGeometryChanged();
}

void Records::CSegmentData::SetLength(double t)
{
    if (t == m_dLength)
        return;
    m_dLength = t;
    OnGeometryChanged();
}

double Records::CSegmentData::OffsetPosition(double delta)
{
    if (delta != 0)
        SetPosition(m_dPosition + delta);
    return m_dPosition;
}

void Records::CSegmentData::SetGlued(bool glued)
{
    if (glued == m_bGlued)
        return;
    m_bGlued = glued;
    OnGluedChanged();
}

void Records::CSegmentData::SetSelected(bool selected, bool toPrev, bool toNext)
{
    if (selected == m_bSelected)
        return;
    m_bSelected = selected;
    OnSelectedChanged(toPrev, toNext);
}

void Records::CSegmentData::SetFocused(bool focused)
{
    if (focused == m_bFocused)
        return;
    m_bFocused = focused;
    OnFocusedChanged();
}

// Each call passes on a single direction, so the walk cannot turn back. With a head A and glued
// rows B and C, selecting B both ways reaches A because B is glued, and C because C is glued; A,
// not being glued, ends the walk backwards. A neighbour already in the wanted state also ends it,
// through the early return in SetSelected.
void Records::CSegmentData::SpreadSelection(bool toPrev, bool toNext)
{
    if (toPrev && m_bGlued && m_pPrev != nullptr)
        m_pPrev->SetSelected(m_bSelected, true, false);
    if (toNext && m_pNext != nullptr && m_pNext->m_bGlued)
        m_pNext->SetSelected(m_bSelected, false, true);
}

Records::CMark* Records::CSegmentData::GetMark(int i) const noexcept
{
    return i >= 0 && i < GetMarkCount() ? m_aMarks[static_cast<size_t>(i)].get() : nullptr;
}

int Records::CSegmentData::FindMark(const CMark* mark) const noexcept
{
    for (size_t i = 0; i < m_aMarks.size(); ++i)
        if (m_aMarks[i].get() == mark)
            return static_cast<int>(i);
    return -1;
}

void Records::CSegmentData::AddMark(std::unique_ptr<CMark> mark)
{
    if (!mark)
        return;
    m_aMarks.push_back(std::move(mark));
    SortMarks();
}

void Records::CSegmentData::SortMarks()
{
    std::vector<std::unique_ptr<CMark>> sorted;
    sorted.reserve(m_aMarks.size());
    for (auto& mark : m_aMarks) {
        // Stops at the first strictly later mark, which keeps equal times in their existing order:
        // 100, 300, 200 puts 200 before 300.
        const auto at = std::find_if(sorted.begin(), sorted.end(),
                                     [&](const std::unique_ptr<CMark>& m) { return m->m_dTime > mark->m_dTime; });
        sorted.insert(at, std::move(mark));
    }
    m_aMarks = std::move(sorted);
}

std::unique_ptr<Records::CMark> Records::CSegmentData::RemoveMarkAtTime(double t, bool deleteIt)
{
    for (size_t i = 0; i < m_aMarks.size(); ++i) {
        // The match is exact, without tolerance, so t must be the stored value itself.
        if (m_aMarks[i]->m_dTime == t) {
            std::unique_ptr<CMark> mark = std::move(m_aMarks[i]);
            m_aMarks.erase(m_aMarks.begin() + static_cast<std::ptrdiff_t>(i));
            // The result is then null, just as when no mark matched.
            if (deleteIt)
                mark.reset();
            return mark;
        }
    }
    return nullptr;
}

int Records::CSegmentData::RemoveMark(CMark* mark, std::unique_ptr<CMark>* keep)
{
    const int index = FindMark(mark);
    if (index < 0)
        return -1;
    std::unique_ptr<CMark> taken = std::move(m_aMarks[static_cast<size_t>(index)]);
    m_aMarks.erase(m_aMarks.begin() + index);
    if (keep != nullptr)
        *keep = std::move(taken);
    return index;
}

void Records::CSegmentData::UpdateMarkRanges()
{
    for (auto& mark : m_aMarks) {
        // Must be read before SetRange overwrites it, or the shift would come out as zero. A row
        // moving from 1000 to 1500 takes its mark from 1800 to 2300. A mark's range must therefore
        // already start at the row's old position.
        const double oldStart = mark->m_dRangeStart;
        mark->SetRange(m_dPosition, m_dPosition + m_dLength);
        mark->SetTime(mark->m_dTime + (m_dPosition - oldStart));
    }
}

void Records::CSegmentDataEx::OnGluedChanged()
{
    for (CSegmentNotifyInterface* observer : std::vector<CSegmentNotifyInterface*>(m_observers))
        observer->OnGluedChanged();
}

void Records::CSegmentDataEx::OnSelectedChanged(bool toPrev, bool toNext)
{
    // Neighbouring rows change and notify before this row's own observers hear of it.
    SpreadSelection(toPrev, toNext);
    for (CSegmentNotifyInterface* observer : std::vector<CSegmentNotifyInterface*>(m_observers))
        observer->OnSelectedChanged(toPrev, toNext);
}

void Records::CSegmentDataEx::OnFocusedChanged()
{
    for (CSegmentNotifyInterface* observer : std::vector<CSegmentNotifyInterface*>(m_observers))
        observer->OnFocusedChanged();
}

void Records::CSegmentDataEx::OnGeometryChanged()
{
    for (CSegmentNotifyInterface* observer : std::vector<CSegmentNotifyInterface*>(m_observers))
        observer->OnGeometryChanged();
    // Runs after the observers, which therefore still see the marks at their old times.
    UpdateMarkRanges();
}

void Records::CSegmentDataEx::OnIndexChanged()
{
    for (CSegmentNotifyInterface* observer : std::vector<CSegmentNotifyInterface*>(m_observers))
        observer->OnIndexChanged();
}

void Records::CCursor::SetTime(double t, bool notify)
{
    if (t == m_dTime)
        return;
    // Stored even without notify, so a later notifying call with the same time stays silent.
    m_dTime = t;
    if (notify)
        for (CCursorCallback* callback : std::vector<CCursorCallback*>(m_callbacks))
            callback->OnCursorMoved(t);
}

bool Records::CTimeScale::SetScale(int p, int s) noexcept
{
    if (p == P && s == S)
        return false;
    if (p <= 0 || R <= 0)
        return false;
    // At R 44100 and p 1, s 88200 gives 2 and is taken, while 22050 gives 0.5 and is refused with
    // P and S untouched.
    const double zoom = static_cast<double>(s) / R / p;
    if (zoom < 1 || zoom > 16)
        return false;
    P = p;
    S = s;
    return true;
}
