/*
 * Picks the folders for lock files and sockets and vets names for use in them. Both lookups clear
 * the result first, so a failure leaves an empty path. The per-user folder is created on demand; a
 * machine-wide one must exist already.
 */
#include "platform/ipc/IpcFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

bool IsFolder(const char* path)
{
    struct stat st{};
    return path && path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

HRESULT UserRuntimeFolder(std::filesystem::path& out)
{
    out.clear();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = IsFolder(runtime) ? std::string(runtime) + "/QVLD"
                                                 : "/tmp/QVLD-" + std::to_string(geteuid());
    // An existing folder passes here and is judged below: mode 0750, for instance, leaves 050
    // under the mask 077 and is refused.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return E_FAIL;
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0)
        return E_FAIL;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return E_ACCESSDENIED;
    out = folder;
    return S_OK;
}

HRESULT MachineLockFolder(std::filesystem::path& out)
{
    out.clear();
    if (const char* dir = std::getenv("QVLD_MACHINE_LOCK_DIR"); dir && *dir) {
        // No fallback here: locks in different folders would not exclude each other.
        if (!IsFolder(dir))
            return E_FAIL;
        out = dir;
        return S_OK;
    }
    for (const char* dir : {"/run/lock", "/var/lock", "/tmp"}) {
        if (IsFolder(dir)) {
            out = dir;
            return S_OK;
        }
    }
    return E_FAIL;
}

bool IsSafeIpcName(std::string_view name) noexcept
{
    if (name.empty() || name.size() > 200 || name.front() == '.' || name.find("..") != std::string_view::npos)
        return false;
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

} // namespace platform
