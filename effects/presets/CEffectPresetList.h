#pragma once
// The presets of one effect unit: pairs of a name file ("<base>.idx", the display name
// without a line end) and a state file ("<base>.pre", the unit's own state file) in a
// folder named by the effect's key, built-in ones below the built-in root and the
// user's below "<data>/<vendor>/<host>/Effect Preset/<key>". Records use `path` for
// the name file's name and `folder` for the state file's name (no folder part).
//
// UI thread only. The list keeps a plain pointer to the bound unit: bind it again or
// drop the list before the unit goes.

#include "effects/presets/CPresetRecordList.h"

#include <string>

class CEffectUnit;

class CEffectPresetList final : public CPresetRecordList {
public:
    CEffectPresetList(std::string vendorName, std::string hostName, std::string builtInRoot);

    // Binds the unit and lists its presets. E_FAIL when a DirectX unit's class cannot
    // be named or the user's data folder does not exist (built-in presets only then).
    HRESULT Bind(CEffectUnit* unit);
    // Saves the unit's state as a new user preset: the state file first, then the name
    // file; when either fails nothing of the preset stays on disk.
    HRESULT Save(const std::string& name);
    // E_FAIL for a bad index or no unit, else the unit's answer.
    HRESULT Apply(int index);
    // E_INVALIDARG for a bad index, E_FAIL for a built-in preset.
    HRESULT Delete(int index);
    // The first built-in preset whose name file is `file`; -1 for none.
    [[nodiscard]] int FindBuiltIn(const std::string& file) const;

    [[nodiscard]] const std::string& GetKey() const noexcept { return m_key; }
    [[nodiscard]] const std::string& GetUserFolder() const noexcept { return m_userFolder; }
    [[nodiscard]] const std::string& GetBuiltInFolder() const noexcept { return m_builtInFolder; }

    // Every byte of `"*./:<>?\|` becomes '_'.
    static void MakeFileNameSafe(std::string& text);
    // A name used as one folder level: separators become '_'; "", "." and ".." add none.
    [[nodiscard]] static std::string FolderLevel(const std::string& name);

private:
    HRESULT LoadFolder(const std::string& folder, int builtIn);
    // One line of at most 259 bytes into the record's name; a line end within them stays.
    static HRESULT ReadNameFile(const std::string& path, TPresetRecord& record);
    // The text, without a line end, as the whole file.
    static HRESULT WriteNameFile(const std::string& path, const std::string& text);

    std::string m_key;
    std::string m_userFolder;
    std::string m_builtInFolder;
    std::string m_vendor;
    std::string m_host;
    CEffectUnit* m_unit = nullptr;
    std::string m_builtInRoot;
};
