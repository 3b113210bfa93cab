/*
 * Gives a configured group read and write access to a file or folder through POSIX access lists. A
 * caller gets the name from PermitGroupName, turns it into an id with LookUpGroup and passes that
 * to GrantGroupAccess. HoldsLoadableCode is a separate question the caller asks beforehand; the
 * grant does not repeat it. The functions share no state, and the grant reports 0, an errno value
 * or one of the kAcl codes.
 */
#include "setup/permissions/AclGrant.h"

#include "platform/registry/Registry.h"

#include <acl/libacl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsKey = "Software\\Quenvar Corporation\\Aclward";
constexpr const char* kGroupValue = "PermitGroup";
constexpr const char* kDefaultGroup = "audio";

struct AclFree {
    void operator()(void* object) const noexcept { acl_free(object); }
};
using AclHolder = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

bool IsLoadableFile(const fs::path& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a program counts as one.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        return true;
    }
    char magic[4] = {};
    std::ifstream in(path, std::ios::binary);
    // Shared libraries often lack the execute bit, so the ELF signature is tested too. The literal
    // is split because E is a hex digit and would otherwise become part of the \x7f escape.
    return in.read(magic, sizeof magic) && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// Adds the group's entry to acl (replacing the list object when libacl grows it).
int32_t AddGroupEntry(AclHolder& acl, gid_t gid, bool directory)
{
    acl_t raw = acl.get();
    acl_entry_t found = nullptr;
    acl_entry_t entry = nullptr;
    // The loop steps once more after a match; found keeps its own handle, so that step does not
    // lose it.
    for (int more = acl_get_entry(raw, ACL_FIRST_ENTRY, &entry); more == 1 && found == nullptr;
         more = acl_get_entry(raw, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        // ACL_GROUP marks a named group. The owning group has a different tag and carries no id to
        // compare.
        if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP) {
            continue;
        }
        auto* qualifier = static_cast<gid_t*>(acl_get_qualifier(entry));
        if (qualifier != nullptr && *qualifier == gid) {
            found = entry;
        }
        acl_free(qualifier);
    }
    if (found == nullptr) {
        const int created = acl_create_entry(&raw, &found);
        // Creating an entry may move the list, after which the old pointer is no longer ours to
        // free. The holder therefore gives it up and takes the new one, before the error check so
        // that failure paths free the right object.
        acl.release();
        acl.reset(raw);
        if (created != 0 || acl_set_tag_type(found, ACL_GROUP) != 0 || acl_set_qualifier(found, &gid) != 0) {
            return kAclEntryFailed;
        }
    }
    acl_permset_t permissions = nullptr;
    // Rights are added to those the entry already has. A folder also needs execute, without which
    // the group could not enter it.
    if (acl_get_permset(found, &permissions) != 0 || acl_add_perm(permissions, ACL_READ) != 0 ||
        acl_add_perm(permissions, ACL_WRITE) != 0 || (directory && acl_add_perm(permissions, ACL_EXECUTE) != 0) ||
        acl_set_permset(found, permissions) != 0) {
        return kAclEntryFailed;
    }
    raw = acl.get();
    // The mask caps every named group: with a mask of r-- the new entry would still only allow
    // reading. Recalculating may add a mask entry and move the list, hence the second handover.
    if (acl_calc_mask(&raw) != 0) {
        return kAclEntryFailed;
    }
    acl.release();
    acl.reset(raw);
    return acl_valid(acl.get()) == 0 ? 0 : kAclInvalid;
}

} // namespace

std::string PermitGroupName()
{
    (void)platform::SetRegistryFolderName("Quenvar Corporation");
    platform::RegistryKey key;
    uint32_t type = platform::REG_NONE;
    std::vector<uint8_t> data;
    if (SUCCEEDED(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kSettingsKey, key)) &&
        SUCCEEDED(key.GetValue(kGroupValue, type, data)) && type == platform::REG_SZ) {
        std::string name(data.begin(), data.end());
        // Cuts the data at its first zero byte, so "audio" stored with its terminator becomes five
        // characters and not six.
        name.resize(std::strlen(name.c_str()));
        if (!name.empty()) {
            return name;
        }
    }
    return kDefaultGroup;
}

bool LookUpGroup(const std::string& name, gid_t& gid)
{
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* result = nullptr;
    while (true) {
        const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
        // The group's strings and members must fit the buffer, so it doubles from 16 KiB and the
        // lookup repeats, giving up once 1 MiB is still too small.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown group is reported as error 0 with a null result, so both have to be tested.
        // gid is left untouched on failure.
        if (error != 0 || result == nullptr) {
            return false;
        }
        gid = result->gr_gid;
        return true;
    }
}

bool HoldsLoadableCode(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        return IsLoadableFile(path);
    }
    fs::directory_iterator it(path, ec);
    if (ec) {
        return true; // what cannot be looked at is not opened up
    }
    for (const fs::directory_entry& entry : it) {
        // Only direct entries count; a subfolder is not a regular file and is passed over.
        if (IsLoadableFile(entry.path())) {
            return true;
        }
    }
    return false;
}

int32_t GrantGroupAccess(const fs::path& path, gid_t gid)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno;
    }
    const bool directory = S_ISDIR(info.st_mode);
    AclHolder access(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    if (!access) {
        return errno == ENOMEM ? kAclNoMemory : errno;
    }
    if (const int32_t result = AddGroupEntry(access, gid, directory); result != 0) {
        return result;
    }
    // The default list is what new entries in the folder inherit. It is written before the access
    // list, so a failure here leaves the folder's own access unchanged.
    if (directory) {
        AclHolder inherited(acl_get_file(path.c_str(), ACL_TYPE_DEFAULT));
        if (!inherited) {
            return errno == ENOMEM ? kAclNoMemory : errno;
        }
        if (acl_entries(inherited.get()) <= 0) {
            // No default list yet: start from the folder's own list.
            inherited.reset(acl_dup(access.get()));
            // The copy supplies the owner, group and other entries that a valid list needs, and it
            // already contains the new group, so the next call finds that entry instead of
            // creating one.
            if (!inherited) {
                return kAclNoMemory;
            }
        }
        if (const int32_t result = AddGroupEntry(inherited, gid, true); result != 0) {
            return result;
        }
        if (acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, inherited.get()) != 0) {
            return errno;
        }
    }
    return acl_set_file(path.c_str(), ACL_TYPE_ACCESS, access.get()) == 0 ? 0 : errno;
}

} // namespace setup
