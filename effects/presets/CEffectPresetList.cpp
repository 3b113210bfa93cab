/*
 * Lists, saves, applies and deletes the presets of the one bound effect unit. Bind comes first: it
 * turns the unit into a key, the key into a built-in and a user folder, and scans both. Records
 * hold bare file names, so Apply joins them with the folder that their builtIn mark selects, while
 * Save and Delete work in the user folder alone. The state itself is written and read by the unit;
 * only the name files are handled here.
 */
#include "effects/presets/CEffectPresetList.h"

#include "effects/chain/CEffectUnit.h"
#include "model/helpers/PathHelpers.h"
#include "platform/com/Guid.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// An empty level leaves the path as it is, so no doubled slash appears.
std::string AppendLevel(std::string folder, const std::string& level)
{
    if (!level.empty())
        folder += "/" + level;
    return folder;
}

} // namespace

// Members are initialised in the order of their declaration, so m_builtInFolder copies the root
// before m_builtInRoot moves it away. Declaring them the other way round would copy a moved-from
// string.
CEffectPresetList::CEffectPresetList(std::string vendorName, std::string hostName, std::string builtInRoot)
    : m_builtInFolder(builtInRoot), m_vendor(std::move(vendorName)), m_host(std::move(hostName)),
      m_builtInRoot(std::move(builtInRoot))
{
}

// Works in place, one '_' for each byte, so the length stays: "A/B: 1" becomes "A_B_ 1".
void CEffectPresetList::MakeFileNameSafe(std::string& text)
{
    for (char& c : text)
        if (std::string_view("\"*./:<>?\\|").find(c) != std::string_view::npos)
            c = '_';
}

std::string CEffectPresetList::FolderLevel(const std::string& name)
{
    // As a folder level, ".." would climb out of the data folder and "." would add nothing.
    if (name == "." || name == "..")
        return {};
    std::string level = name;
    for (char& c : level)
        if (c == '/' || c == '\\')
            c = '_';
    return level;
}

HRESULT CEffectPresetList::ReadNameFile(const std::string& path, TPresetRecord& record)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return E_FAIL;
    std::string name(TPresetRecord::kMaxText, '\0');
    in.read(name.data(), static_cast<std::streamsize>(name.size()));
    // A file shorter than the buffer sets the stream's fail state, which is no error here; gcount
    // tells how many bytes arrived.
    name.resize(static_cast<size_t>(in.gcount()));
    // The line end is kept: "Warm\nrest" gives the five bytes "Warm\n".
    if (size_t end = name.find('\n'); end != std::string::npos)
        name.resize(end + 1);
    record.name = std::move(name);
    return S_OK;
}

HRESULT CEffectPresetList::WriteNameFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return E_FAIL;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the state tested
    // next.
    out.close();
    return out ? S_OK : E_FAIL;
}

HRESULT CEffectPresetList::LoadFolder(const std::string& folder, int builtIn)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return S_OK;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string file = it->path().filename().string();
        // The length check comes first, as size() - 4 would wrap around for a shorter name.
        if (!it->is_regular_file(ec) || file.size() < 4 || file.compare(file.size() - 4, 4, ".idx") != 0)
            continue;
        auto record = std::make_unique<TPresetRecord>();
        record->file = file;
        // Cutting three characters keeps the dot: "preset.idx" gives "preset." and then
        // "preset.pre".
        record->data = file.substr(0, file.size() - 3) + "pre";
        record->builtIn = builtIn;
        if (FAILED(ReadNameFile(it->path().string(), *record)))
            return E_FAIL;
        if (HRESULT hr = AddRecord(std::move(record)); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CEffectPresetList::Bind(CEffectUnit* unit)
{
    // Stored before the check, so binding null unbinds the unit, and Save and Apply then answer
    // E_FAIL.
    m_unit = unit;
    if (unit == nullptr)
        return E_INVALIDARG;
    const CEffectDescriptor* descriptor = unit->GetDescriptor();
    // Kind 0 is keyed by its class id and kinds 1 to 5 by the unit's name; another kind, or no
    // descriptor (-1), keeps the key of the last binding.
    const int kind = descriptor != nullptr ? descriptor->m_nKind : -1;
    std::string key = m_key;
    if (kind == 0) {
        try {
            key = platform::GuidToString(descriptor->m_clsid);
        } catch (...) {
            return E_FAIL;
        }
        if (key.empty())
            return E_FAIL;
    } else if (kind >= 1 && kind <= 5) {
        key.clear();
        (void)unit->GetName(&key);
    }
    MakeFileNameSafe(key);
    m_key = key;
    Clear();

    // An empty root names no built-in folder (never the file-system root).
    m_builtInFolder = m_builtInRoot.empty() ? std::string() : AppendLevel(m_builtInRoot, m_key);
    if (!m_builtInFolder.empty())
        (void)LoadFolder(m_builtInFolder, 1);

    std::string user;
    const std::string vendor = FolderLevel(m_vendor), host = FolderLevel(m_host);
    if (!GetCommonDataParent(user, false)) {
        // With no user folder Save fails, while the built-in presets stay listed and can be
        // applied.
        m_userFolder.clear();
        (void)SortRecords();
        return E_FAIL;
    }
    std::error_code ec;
    // create_directory makes one level at a time, so parents come first. The key's own folder is
    // not made here; Save makes it when it is needed.
    for (const std::string& level : {vendor, host, std::string("Effect Preset")}) {
        user = AppendLevel(user, level);
        fs::create_directory(user, ec);
    }
    m_userFolder = AppendLevel(user, m_key);
    (void)LoadFolder(m_userFolder, 0);
    return SortRecords();
}

HRESULT CEffectPresetList::Save(const std::string& name)
{
    if (m_unit == nullptr || m_userFolder.empty())
        return E_FAIL;
    std::error_code ec;
    fs::create_directories(m_userFolder, ec);
    std::string dataName = "preset.pre";
    if (FAILED(MakeUniqueFilePath(dataName, m_userFolder + "/")))
        return E_FAIL;
    const std::string data = m_userFolder + "/" + dataName;
    // Both names share one base, which is how LoadFolder finds the state file from the name file.
    const std::string index = data.substr(0, data.size() - 3) + "idx";
    if (HRESULT hr = m_unit->SaveStateFile(data); FAILED(hr)) {
        fs::remove(data, ec);
        return hr;
    }
    // Cut to the length ReadNameFile reads, so a long name looks the same now and after the next
    // Bind.
    const std::string shown = name.substr(0, TPresetRecord::kMaxText);
    if (FAILED(WriteNameFile(index, shown))) {
        fs::remove(index, ec);
        fs::remove(data, ec);
        return E_FAIL;
    }
    auto record = std::make_unique<TPresetRecord>();
    record->name = shown;
    record->file = fs::path(index).filename().string();
    record->data = fs::path(data).filename().string();
    if (HRESULT hr = AddRecord(std::move(record)); FAILED(hr))
        return hr;
    return SortRecords();
}

HRESULT CEffectPresetList::Apply(int index)
{
    const TPresetRecord* record = GetRecord(index);
    if (record == nullptr || m_unit == nullptr)
        return E_FAIL;
    const std::string& folder = record->builtIn != 0 ? m_builtInFolder : m_userFolder;
    return m_unit->LoadStateFile(folder + "/" + record->data);
}

HRESULT CEffectPresetList::Delete(int index)
{
    const TPresetRecord* record = GetRecord(index);
    if (record == nullptr)
        return E_INVALIDARG;
    if (record->builtIn != 0)
        return E_FAIL;
    // The name file lists the preset: when it cannot go, the preset stays, listed.
    std::error_code ec;
    // remove answers false without an error when the file is already gone, and that counts as
    // deleted; only a real error keeps the preset.
    if (!fs::remove(m_userFolder + "/" + record->file, ec) && ec)
        return E_FAIL;
    const std::unique_ptr<TPresetRecord> gone = Take(index);
    fs::remove(m_userFolder + "/" + gone->data, ec);
    return S_OK;
}

int CEffectPresetList::FindBuiltIn(const std::string& file) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (const TPresetRecord* r = GetRecord(i); r->builtIn != 0 && r->file == file)
            return i;
    return -1;
}
