/*
 * Rewrites the front of a plug-in path between a machine folder and a portable macro. Collapsing
 * tries the common root and then the local one, and a path under neither comes back unchanged with
 * success. Expanding picks the macro the path starts with and asks the folder source for its
 * value. Both take their folders from the caller's object or a shared stateless default, and
 * assign the path last, so a failure leaves it as it was.
 */
#include "effects/units/PathMacros.h"

#include "platform/module/Module.h"

#include <string_view>

namespace {

constexpr std::string_view kCommonFiles = "$COMMONFILES$";
constexpr std::string_view kProgramFiles = "$PROGRAMFILES$";
constexpr std::string_view kExeDir = "$EXEDIR$";

std::string WithoutTrailingSlash(std::string folder)
{
    // A lone "/" is kept, since the loop stops at one character; RestAfterRoot then refuses it as
    // a root.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The rest of path after root when root is a whole-folder prefix of it ("/usr/lib"
// is one of "/usr/lib/vst/x.so" but not of "/usr/lib64/x.so").
bool RestAfterRoot(const std::string& path, const std::string& root, std::string& rest)
{
    // The rest keeps its leading slash: "/usr/lib/vst/x.so" under "/usr/lib/" gives "/vst/x.so",
    // ready to follow a macro. A path equal to the root is no match.
    const std::string folder = WithoutTrailingSlash(root);
    if (folder.empty() || folder == "/" || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
        return false;
    rest = path.substr(folder.size());
    return true;
}

// What follows a macro, with stored backslashes read as separators.
std::string Tail(std::string_view rest)
{
    std::string tail(rest);
    for (char& c : tail)
        if (c == '\\')
            c = '/';
    return tail;
}

CSystemPathMacroFolders g_system;

} // namespace

bool CSystemPathMacroFolders::CommonFiles(std::string& folder)
{
    folder = "/usr/lib";
    return true;
}

bool CSystemPathMacroFolders::ProgramFiles(std::string& folder)
{
    folder = "/usr/local/lib";
    return true;
}

bool CSystemPathMacroFolders::ProgramFolder(std::string& folder)
{
    // An exception while finding the folder counts as not found, which expansion reports as
    // E_FAIL.
    try {
        folder = platform::ProgramFolder().string();
        return !folder.empty();
    } catch (...) {
        return false;
    }
}

HRESULT CollapsePathMacros(std::string* path, IPathMacroFolders* folders)
{
    if (path == nullptr)
        return E_INVALIDARG;
    try {
        IPathMacroFolders& f = folders != nullptr ? *folders : g_system;
        std::string root, rest;
        if (!f.CommonFiles(root))
            return E_FAIL;
        if (RestAfterRoot(*path, root, rest)) {
            *path = std::string(kCommonFiles) + rest;
            return S_OK;
        }
        if (!f.ProgramFiles(root))
            return E_FAIL;
        if (RestAfterRoot(*path, root, rest))
            *path = std::string(kProgramFiles) + rest;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ExpandPathMacros(std::string* path, IPathMacroFolders* folders)
{
    if (path == nullptr)
        return E_INVALIDARG;
    try {
        IPathMacroFolders& f = folders != nullptr ? *folders : g_system;
        const std::string_view p(*path);
        std::string folder;
        std::string_view macro;
        bool found = false;
        if (p.starts_with(kCommonFiles)) {
            macro = kCommonFiles;
            found = f.CommonFiles(folder);
        } else if (p.starts_with(kProgramFiles)) {
            macro = kProgramFiles;
            found = f.ProgramFiles(folder);
        } else if (p.starts_with(kExeDir)) {
            macro = kExeDir;
            found = f.ProgramFolder(folder);
        } else {
            return S_OK;
        }
        // With the folder "/opt/app/", "$EXEDIR$\fx\a.so" becomes "/opt/app/fx/a.so": the folder's
        // trailing slash goes, as the tail brings its own.
        if (!found || folder.empty())
            return E_FAIL;
        *path = WithoutTrailingSlash(folder) + Tail(p.substr(macro.size()));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
