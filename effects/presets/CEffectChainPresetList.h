#pragma once
// The chain presets on disk: the "Preset" sub-folders of the built-in folder and of the
// user's own "EffectChain Preset" folder, one record each (the song reader fills in
// the names, the song writer adds new ones). The list reads no preset content itself.
//
// UI thread only.

#include "effects/presets/CPresetRecordList.h"

#include <string>

class CEffectChainPresetList final : public CPresetRecordList, public IMtEffectPresetList {
public:
    // Loads the list: with userOnly the presets of the folder alone (as user presets);
    // else the built-in presets of the folder (none when it is missing, empty or not
    // given) and the user's presets. E_FAIL (list empty) when a user-only folder cannot
    // be listed or the user's data folder does not exist.
    HRESULT SetFolder(const std::string& folder, int userOnly);
    // The folder new presets go to; E_FAIL while the list has none.
    HRESULT GetFolder(std::string& out) const;
    // Deletes a user preset's files and folder (sub-folders stay) and its record.
    // E_INVALIDARG for a bad index, E_FAIL for a built-in preset.
    HRESULT Delete(int index);

    // For the song reader and writer.
    [[nodiscard]] std::string GetFolder() const override { return m_folder; }
    [[nodiscard]] int GetCount() const override { return CPresetRecordList::GetCount(); }
    [[nodiscard]] TPresetRecord* GetItem(int index) override { return GetRecord(index); }
    void Add(std::unique_ptr<TPresetRecord> record) override { (void)AddRecord(std::move(record)); }
    void Sort() override { (void)SortRecords(); }

    static constexpr const char* kChainFile = "Preset.chn";

private:
    HRESULT LoadFolder(const std::string& folder, int builtIn);
    // Deletes the files directly in the folder; sub-folders and failures are left alone.
    static void DeleteFolderFiles(const std::string& folder);
    std::string m_folder;
};
