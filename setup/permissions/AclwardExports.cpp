// The two exports of libAclward.so.

#include "setup/permissions/Aclward.h"

#include "platform/registry/Registry.h"
#include "setup/permissions/AclGrant.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The canonical target, or empty when it is refused.
fs::path Target(const char* text)
{
    const fs::path path(text);
    // Tested on the text as given, because weakly_canonical could turn "shared" into an absolute
    // path below the current folder.
    if (!path.is_absolute()) {
        return {};
    }
    std::error_code ec;
    // Resolves links and ".." in the part of the path that exists, so "/usr/.." or a link to "/"
    // is seen as the root and refused.
    const fs::path canonical = fs::weakly_canonical(path, ec);
    if (ec || canonical == canonical.root_path()) {
        return {};
    }
    return canonical;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t Aclward_Permit(const char* subKey)
{
    if (subKey == nullptr) {
        return setup::kAclNullArgument;
    }
    try {
        gid_t gid = 0;
        // The group comes first: when it is missing, the call ends before the key is created.
        if (!setup::LookUpGroup(setup::PermitGroupName(), gid)) {
            return setup::kAclNoGroup;
        }
        platform::RegistryKey key;
        if (FAILED(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, subKey, key))) {
            return setup::kAclKeyFailed;
        }
        // The machine settings are one file; writers replace it inside its folder and
        // lock a file beside it, so all three are opened up.
        const fs::path hive = Target(platform::RegistryHivePath(platform::RegistryHive::LocalMachine).c_str());
        if (hive.empty() || setup::HoldsLoadableCode(hive.parent_path())) {
            return setup::kAclRefused;
        }
        // The folder goes first and must take the entry; the settings file and its lock file are
        // skipped while absent. The first failure ends the loop, and entries added before it stay.
        for (const fs::path& target : {hive.parent_path(), hive, fs::path(hive.string() + ".lock")}) {
            std::error_code ec;
            if (target != hive.parent_path() && !fs::exists(target, ec)) {
                continue;
            }
            if (const int32_t result = setup::GrantGroupAccess(target, gid); result != 0) {
                return result;
            }
        }
        return 0;
    } catch (...) {
        return setup::kAclNoMemory;
    }
}

extern "C" __attribute__((visibility("default"))) int32_t Aclward_FolderPermit(const char* path)
{
    if (path == nullptr) {
        return setup::kAclNullArgument;
    }
    try {
        gid_t gid = 0;
        if (!setup::LookUpGroup(setup::PermitGroupName(), gid)) {
            return setup::kAclNoGroup;
        }
        const fs::path target = Target(path);
        if (target.empty()) {
            return setup::kAclRefused;
        }
        std::error_code ec;
        // Reached by absolute paths alone, so a missing one gives 0, while a missing relative one
        // has already given -12.
        if (!fs::exists(target, ec)) {
            return 0;
        }
        if (setup::HoldsLoadableCode(target)) {
            return setup::kAclRefused;
        }
        const int32_t result = setup::GrantGroupAccess(target, gid);
        // Three outcomes: 0 becomes 1, a negative code such as -6 passes through, and a positive
        // errno such as 13 becomes 0.
        return result == 0 ? 1 : (result < 0 ? result : 0);
    } catch (...) {
        return setup::kAclNoMemory;
    }
}
