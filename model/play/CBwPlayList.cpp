#include "model/play/CBwPlayList.h"

#include <algorithm>
#include <cmath>

#include "model/play/CBWMtPlayListVisitor.h"

CBwPlayList::CBwPlayList() = default;

CBwPlayList::~CBwPlayList() = default;

void CBwPlayList::Accept(CBWMtPlayListVisitor& visitor)
{
    visitor.VisitPlayList(*this);
}

HRESULT CBwPlayList::AddSection(double start, double end)
{
    CBwSection section;
    section.start = start;
    section.end = end;
    m_sections.push_back(std::move(section));
    m_current = static_cast<int>(m_sections.size()) - 1;
    m_sectionsChanged = true;
    return S_OK;
}

void CBwPlayList::RemoveAllSections() noexcept
{
    m_sections.clear();
    m_current = -1;
}

HRESULT CBwPlayList::GetSectionTimes(int i, double& start, double& end) const
{
    if (!Valid(i))
        return E_INVALIDARG;
    start = m_sections[static_cast<size_t>(i)].start;
    end = m_sections[static_cast<size_t>(i)].end;
    return S_OK;
}

HRESULT CBwPlayList::GetSectionLength(int i, double& length) const
{
    if (!Valid(i))
        return E_INVALIDARG;
    length = m_sections[static_cast<size_t>(i)].end - m_sections[static_cast<size_t>(i)].start;
    return S_OK;
}

HRESULT CBwPlayList::GetItemStart(double& start, int i) const
{
    const int k = Resolve(i);
    if (!Valid(k))
        return E_FAIL;
    start = m_sections[static_cast<size_t>(k)].start;
    return S_OK;
}

HRESULT CBwPlayList::GetItemEnd(double& end, int i) const
{
    const int k = Resolve(i);
    if (!Valid(k))
        return E_FAIL;
    end = m_sections[static_cast<size_t>(k)].end;
    return S_OK;
}

HRESULT CBwPlayList::GetItemCount(int& count) const
{
    count = static_cast<int>(m_sections.size());
    return S_OK;
}

HRESULT CBwPlayList::GetItemCountAndRewind(int& count)
{
    count = static_cast<int>(m_sections.size());
    m_current = 0;
    return S_OK;
}

HRESULT CBwPlayList::GetTotalLength(int64_t& length) const
{
    double total = 0.0;
    for (const CBwSection& s : m_sections)
        total += s.end - s.start;
    length = static_cast<int64_t>(total);
    return S_OK;
}

HRESULT CBwPlayList::GetCurrentIndex(int& index) const
{
    index = m_current;
    return S_OK;
}

HRESULT CBwPlayList::SetSectionName(int i, const std::string& text)
{
    if (!Valid(i))
        return E_INVALIDARG;
    m_sections[static_cast<size_t>(i)].name = text;
    return S_OK;
}

HRESULT CBwPlayList::SetSectionArtist(int i, const std::string& text)
{
    if (!Valid(i))
        return E_INVALIDARG;
    m_sections[static_cast<size_t>(i)].artist = text;
    return S_OK;
}

HRESULT CBwPlayList::SetSectionGenre(int i, const std::string& text)
{
    if (!Valid(i))
        return E_INVALIDARG;
    m_sections[static_cast<size_t>(i)].genre = text;
    return S_OK;
}

std::string CBwPlayList::GetSectionName(int i) const
{
    return Valid(i) ? m_sections[static_cast<size_t>(i)].name : std::string();
}

std::string CBwPlayList::GetSectionArtist(int i) const
{
    return Valid(i) ? m_sections[static_cast<size_t>(i)].artist : std::string();
}

std::string CBwPlayList::GetSectionGenre(int i) const
{
    return Valid(i) ? m_sections[static_cast<size_t>(i)].genre : std::string();
}

int32_t CBwPlayList::GetSectionValue(int i) const
{
    return Valid(i) ? m_sections[static_cast<size_t>(i)].value : 0;
}

void CBwPlayList::SetSectionValue(int i, int32_t value)
{
    if (Valid(i))
        m_sections[static_cast<size_t>(i)].value = value;
}

HRESULT CBwPlayList::FindSection(double position, int& index) const
{
    for (size_t i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].start <= position && position <= m_sections[i].end) {
            index = static_cast<int>(i);
            return S_OK;
        }
    }
    index = -1;
    return E_INVALIDARG;
}

HRESULT CBwPlayList::SplitSectionAt(double position, int& newIndex)
{
    int i = -1;
    const HRESULT hr = FindSection(position, i);
    if (FAILED(hr))
        return hr;
    CBwSection copy = m_sections[static_cast<size_t>(i)];
    copy.start = position + 1;
    m_sections[static_cast<size_t>(i)].end = position;
    m_sections.insert(m_sections.begin() + i + 1, std::move(copy));
    newIndex = i + 1;
    return S_OK;
}

HRESULT CBwPlayList::JoinSectionAt(double position)
{
    int i = -1;
    const HRESULT hr = FindSection(position, i);
    if (FAILED(hr))
        return hr;
    if (!Valid(i + 1))
        return E_INVALIDARG;
    CBwSection& first = m_sections[static_cast<size_t>(i)];
    const CBwSection& next = m_sections[static_cast<size_t>(i) + 1];
    if (next.start != first.end + 1)
        return E_FAIL;
    first.end = next.end;
    m_sections.erase(m_sections.begin() + i + 1);
    if (m_current > i)
        --m_current;
    return S_OK;
}

HRESULT CBwPlayList::RemoveSectionsWithin(double start, double end)
{
    for (size_t i = m_sections.size(); i-- > 0;) {
        const CBwSection& s = m_sections[i];
        if (s.start < start || s.end > end)
            continue;
        const double length = s.end - s.start + 1;
        for (size_t k = i + 1; k < m_sections.size(); ++k) {
            m_sections[k].start -= length;
            m_sections[k].end -= length;
        }
        m_sections.erase(m_sections.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (m_current >= static_cast<int>(m_sections.size()))
        m_current = static_cast<int>(m_sections.size()) - 1;
    return S_OK;
}

HRESULT CBwPlayList::MoveSections(const int* indices, int count, int target)
{
    const int size = static_cast<int>(m_sections.size());
    if (indices == nullptr || count <= 0 || target < 0 || target > size)
        return E_INVALIDARG;
    // The indices must be valid and ascending (no index twice).
    for (int k = 0; k < count; ++k)
        if (!Valid(indices[k]) || (k > 0 && indices[k] <= indices[k - 1]))
            return E_INVALIDARG;
    std::vector<CBwSection> block;
    int below = 0;
    for (int k = count; k-- > 0;) {
        block.insert(block.begin(), std::move(m_sections[static_cast<size_t>(indices[k])]));
        m_sections.erase(m_sections.begin() + indices[k]);
        if (indices[k] < target)
            ++below;
    }
    m_sections.insert(m_sections.begin() + (target - below), std::make_move_iterator(block.begin()),
                      std::make_move_iterator(block.end()));
    return RepackSections(0, size - 1);
}

HRESULT CBwPlayList::RepackSections(int from, int to)
{
    if (!Valid(from) || !Valid(to))
        return E_INVALIDARG;
    for (int i = from; i <= to; ++i) {
        CBwSection& s = m_sections[static_cast<size_t>(i)];
        const double length = s.end - s.start;
        s.start = i == 0 ? 0.0 : m_sections[static_cast<size_t>(i) - 1].end + 1;
        s.end = s.start + length;
    }
    return S_OK;
}

std::unique_ptr<CBwSectionList> CBwPlayList::CloneSections() const
{
    return std::make_unique<CBwSectionList>(m_sections);
}

HRESULT CBwPlayList::RestoreSections(const CBwSectionList& snapshot)
{
    m_sections = snapshot.Sections();
    if (m_current >= static_cast<int>(m_sections.size()))
        m_current = static_cast<int>(m_sections.size()) - 1;
    return S_OK;
}

HRESULT CBwPlayList::SetName(const std::string& text)
{
    m_name = text;
    return S_OK;
}

HRESULT CBwPlayList::GetName(std::string& text) const
{
    text = m_name;
    return S_OK;
}

HRESULT CBwPlayList::SetArtist(const std::string& text)
{
    m_artist = text;
    return S_OK;
}

HRESULT CBwPlayList::GetArtist(std::string& text) const
{
    text = m_artist;
    return S_OK;
}

HRESULT CBwPlayList::SetGenre(const std::string& text)
{
    m_genre = text;
    return S_OK;
}

HRESULT CBwPlayList::GetGenre(std::string& text) const
{
    text = m_genre;
    return S_OK;
}

int CBwPlayList::GetDiscCount() const noexcept
{
    return m_discs.GetCount();
}

int CBwPlayList::AddDisc(int32_t firstSection, const std::string& name, const std::string& artist,
                         const std::string& third, int32_t selected)
{
    CBwDisc disc;
    disc.firstSection = firstSection;
    disc.name = name;
    disc.artist = artist;
    disc.third = third;
    disc.selected = selected;
    return m_discs.Add(disc);
}

HRESULT CBwPlayList::SetDiscStart(int disc, int32_t firstSection)
{
    return m_discs.SetStart(disc, firstSection);
}

HRESULT CBwPlayList::GetDiscName(int disc, std::string& text) const
{
    const CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    text = d->name;
    return S_OK;
}

HRESULT CBwPlayList::GetDiscArtist(int disc, std::string& text) const
{
    const CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    text = d->artist;
    return S_OK;
}

HRESULT CBwPlayList::GetDiscSelected(int disc, int32_t& selected) const
{
    const CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    selected = d->selected;
    return S_OK;
}

HRESULT CBwPlayList::SetDiscName(int disc, const std::string& text)
{
    CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    d->name = text;
    return S_OK;
}

HRESULT CBwPlayList::SetDiscArtist(int disc, const std::string& text)
{
    CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    d->artist = text;
    return S_OK;
}

HRESULT CBwPlayList::SetDiscSelected(int disc, int32_t selected)
{
    CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    d->selected = selected;
    return S_OK;
}

void CBwPlayList::ClearDiscs() noexcept
{
    m_discs.Clear();
}

int CBwPlayList::DiscIndex(int disc) const noexcept
{
    const CBwDisc* d = m_discs.Get(disc);
    for (int i = 0; d != nullptr && i < m_discs.GetCount(); ++i)
        if (m_discs.Get(i) == d)
            return i;
    return -1;
}

HRESULT CBwPlayList::GetDiscRange(int disc, int32_t& first, int32_t& last) const
{
    const int i = DiscIndex(disc);
    if (i < 0) {
        first = last = -1;
        return E_FAIL;
    }
    first = m_discs.Get(i)->firstSection;
    if (i + 1 < m_discs.GetCount())
        last = m_discs.Get(i + 1)->firstSection - 1;
    else
        last = m_sections.empty() ? 0 : static_cast<int32_t>(m_sections.size()) - 1;
    return S_OK;
}

HRESULT CBwPlayList::GetDiscInfo(int disc, std::string& name, std::string& artist, std::string& third,
                                 int32_t& selected, int32_t& first, int32_t& last) const
{
    const CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr) {
        first = last = -1;
        return E_FAIL;
    }
    name = d->name;
    artist = d->artist;
    third = d->third;
    selected = d->selected;
    return GetDiscRange(disc, first, last);
}
