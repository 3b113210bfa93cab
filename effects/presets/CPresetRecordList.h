#pragma once
// The records of a preset list, shared by chain presets and single-effect presets:
// owned records in display order (names in byte order, every built-in preset before
// every user preset, equal names in reverse of their earlier order).
//
// UI thread only.

#include "model/formats/IMtEffectHost.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CPresetRecordList {
public:
    virtual ~CPresetRecordList() = default;

    [[nodiscard]] int GetCount() const noexcept { return static_cast<int>(m_records.size()); }
    // Null for an index outside the list; the list keeps the record.
    [[nodiscard]] TPresetRecord* GetRecord(int index) const noexcept;
    // E_INVALIDARG for null.
    HRESULT AddRecord(std::unique_ptr<TPresetRecord> record);
    HRESULT SortRecords();
    // Both indexes must be valid.
    void Swap(int i, int j) noexcept;
    void Clear() noexcept;
    // The names in list order.
    [[nodiscard]] std::vector<std::string> Names() const;

protected:
    // Takes the record out of the list (null for a bad index).
    std::unique_ptr<TPresetRecord> Take(int index);

private:
    std::vector<std::unique_ptr<TPresetRecord>> m_records;
};

// The user's data folder with the given sub-folders, each created when missing; false
// when the data folder does not exist.
bool MakeUserPresetFolder(std::initializer_list<std::string_view> levels, std::string& out);
