#pragma once
// Stored plug-in paths: a leading system or local plug-in root is written as a macro
// so that a project survives a move to a machine whose roots lie elsewhere, and the
// macros are replaced by the running machine's folders when a path is used.
//
//   "$COMMONFILES$"  the system plug-in root (default /usr/lib), collapsed first
//   "$PROGRAMFILES$" the local plug-in root (default /usr/local/lib), collapsed second
//   "$EXEDIR$"       the folder of the running program, expanded only
//
// Roots compare case-sensitively and only as whole folder names. A backslash stored
// after a macro is read as a separator; Windows drive paths are left as they stand.
// Any thread.

#include "platform/Result.h"

#include <string>

class IPathMacroFolders {
public:
    virtual ~IPathMacroFolders() = default;
    // Each false when the folder cannot be found.
    virtual bool CommonFiles(std::string& folder) = 0;
    virtual bool ProgramFiles(std::string& folder) = 0;
    virtual bool ProgramFolder(std::string& folder) = 0;
};

// The running machine's folders.
class CSystemPathMacroFolders final : public IPathMacroFolders {
public:
    bool CommonFiles(std::string& folder) override;
    bool ProgramFiles(std::string& folder) override;
    bool ProgramFolder(std::string& folder) override;
};

// Null folders: the running machine's. E_INVALIDARG for a null path; E_FAIL when a
// needed folder cannot be found (the path stays as it was).
[[nodiscard]] HRESULT CollapsePathMacros(std::string* path, IPathMacroFolders* folders = nullptr);
[[nodiscard]] HRESULT ExpandPathMacros(std::string* path, IPathMacroFolders* folders = nullptr);
