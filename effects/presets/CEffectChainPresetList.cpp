/*
 * Scans a folder for chain presets and keeps one record for each sub-folder whose name contains
 * "Preset". SetFolder empties the list, fills it through LoadFolder and sorts it, and what it
 * stores in m_folder is the place GetFolder then gives for new presets. The builtIn mark set
 * during the scan later decides whether Delete may touch the preset's files.
 */
#include "effects/presets/CEffectChainPresetList.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

HRESULT CEffectChainPresetList::LoadFolder(const std::string& folder, int builtIn)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return E_FAIL;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        // The match is case-sensitive and may sit anywhere in the name: "My Preset 3" is taken,
        // "preset3" is not.
        if (!it->is_directory(ec) || name.find("Preset") == std::string::npos)
            continue;
        auto record = std::make_unique<TPresetRecord>();
        record->data = folder + "/" + name;
        record->file = record->data + "/" + kChainFile;
        record->builtIn = builtIn;
        if (HRESULT hr = AddRecord(std::move(record)); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CEffectChainPresetList::SetFolder(const std::string& folder, int userOnly)
{
    Clear();
    if (userOnly != 0) {
        if (HRESULT hr = LoadFolder(folder, 0); FAILED(hr))
            return hr;
        m_folder = folder;
        return SortRecords();
    }
    // A missing or empty built-in folder lists no factory presets; the user's own
    // presets are listed all the same.
    if (!folder.empty())
        (void)LoadFolder(folder, 1);
    std::string user;
    if (!MakeUserPresetFolder({"Quenvar Corporation", "Marovane Loomdeck", "EffectChain Preset"}, user)) {
        m_folder.clear();
        return E_FAIL;
    }
    m_folder = user;
    (void)LoadFolder(m_folder, 0);
    return SortRecords();
}

HRESULT CEffectChainPresetList::GetFolder(std::string& out) const
{
    out = m_folder;
    return m_folder.empty() ? E_FAIL : S_OK;
}

HRESULT CEffectChainPresetList::Delete(int index)
{
    const TPresetRecord* record = GetRecord(index);
    if (record == nullptr)
        return E_INVALIDARG;
    if (record->builtIn != 0)
        return E_FAIL;
    // Taking the record out keeps its path alive for the two removals below; it is freed on
    // return.
    const std::unique_ptr<TPresetRecord> gone = Take(index);
    DeleteFolderFiles(gone->data);
    std::error_code ec;
    fs::remove(gone->data, ec); // fails, harmlessly, while a sub-folder remains
    return S_OK;
}

void CEffectChainPresetList::DeleteFolderFiles(const std::string& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    // The paths are collected first, so that nothing is removed while the iterator still walks the
    // folder.
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (!it->is_directory(ec))
            files.push_back(it->path());
    }
    for (const fs::path& file : files)
        fs::remove(file, ec);
}
