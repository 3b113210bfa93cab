/*
 * Holds the records of a preset list in one vector that owns them. AddRecord only appends, so
 * callers sort once after adding; an index is just a position and changes with a sort or a
 * removal. A separate function builds the user's preset folder level by level.
 */
#include "effects/presets/CPresetRecordList.h"

#include "model/helpers/PathHelpers.h"

#include <algorithm>
#include <filesystem>

TPresetRecord* CPresetRecordList::GetRecord(int index) const noexcept
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return m_records[static_cast<size_t>(index)].get();
}

HRESULT CPresetRecordList::AddRecord(std::unique_ptr<TPresetRecord> record)
{
    if (!record)
        return E_INVALIDARG;
    try {
        // If the vector cannot grow, it stays unchanged and the parameter still owns the record,
        // which is freed on return.
        m_records.push_back(std::move(record));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CPresetRecordList::SortRecords()
{
    // Insertion sort that also moves past equal names, so records of one name end in
    // reverse of their order before the sort.
    for (size_t i = 1; i < m_records.size(); ++i)
        for (size_t j = i; j-- > 0;) {
            // Only a strictly smaller name ends the walk: B, A1, A2, where both A's have one name,
            // ends as A2, A1, B.
            if (m_records[j]->name < m_records[j + 1]->name)
                break;
            std::swap(m_records[j], m_records[j + 1]);
        }
    // A stable partition keeps the name order within both groups.
    std::stable_partition(m_records.begin(), m_records.end(), [](const auto& r) { return r->builtIn != 0; });
    return S_OK;
}

void CPresetRecordList::Swap(int i, int j) noexcept
{
    std::swap(m_records[static_cast<size_t>(i)], m_records[static_cast<size_t>(j)]);
}

void CPresetRecordList::Clear() noexcept
{
    m_records.clear();
    m_records.shrink_to_fit();
}

std::vector<std::string> CPresetRecordList::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_records.size());
    for (const auto& r : m_records)
        names.push_back(r->name);
    return names;
}

std::unique_ptr<TPresetRecord> CPresetRecordList::Take(int index)
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    auto it = m_records.begin() + index;
    // Moved out first, as erase would otherwise destroy the record.
    std::unique_ptr<TPresetRecord> record = std::move(*it);
    m_records.erase(it);
    return record;
}

bool MakeUserPresetFolder(std::initializer_list<std::string_view> levels, std::string& out)
{
    out.clear();
    std::string folder;
    if (!GetCommonDataParent(folder, false))
        return false;
    std::error_code ec;
    for (std::string_view level : levels) {
        folder += '/';
        folder += level;
        // Errors are ignored, so true tells only that the data folder exists, not that each level
        // could be made.
        std::filesystem::create_directory(folder, ec);
    }
    out = folder;
    return true;
}
