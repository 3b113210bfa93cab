#pragma once
// Small helpers the host's scanners use: a path split into drive, folders and file
// name, and registry subkey enumeration by index (root 1 the user's hive, 2 the
// machine's; the classes root does not exist here and fails).

#include "fxhost/base/BwString.h"

#include <cstdint>
#include <vector>

namespace fxhost {

class BwPath {
public:
    void Parse(std::u16string_view path);
    // Drive and folders as "C:\a\b" (or "\a\b" without a drive); no file name.
    [[nodiscard]] BW_WSTRING GetFolder() const;
    [[nodiscard]] const BW_WSTRING& GetFileName() const noexcept { return m_file; }
    [[nodiscard]] char16_t Drive() const noexcept { return m_drive; }
    [[nodiscard]] size_t FolderCount() const noexcept { return m_folders.size(); }

private:
    char16_t m_drive = 0;
    std::vector<std::u16string> m_folders; // ".." marks a parent folder
    BW_WSTRING m_file;
};

[[nodiscard]] bool BwRegEnumSubKey(int32_t root, std::u16string_view keyPath, int32_t index, BW_WSTRING& name);

} // namespace fxhost
