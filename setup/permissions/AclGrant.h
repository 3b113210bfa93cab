#pragma once
// Adds one group's full-access entry to a file's or folder's POSIX access lists.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace setup {

inline constexpr int32_t kAclNullArgument = -1;
inline constexpr int32_t kAclNoMemory = -3;
inline constexpr int32_t kAclEntryFailed = -6;
inline constexpr int32_t kAclInvalid = -7;
inline constexpr int32_t kAclKeyFailed = -10;
inline constexpr int32_t kAclNoGroup = -11;
inline constexpr int32_t kAclRefused = -12;

// The group named by the machine setting, or "audio".
[[nodiscard]] std::string PermitGroupName();
// The group's id; false when there is no such group.
[[nodiscard]] bool LookUpGroup(const std::string& name, gid_t& gid);

// True when the path is a file that can be loaded or run, or a folder that directly
// holds one (execute bits, or an ELF header).
[[nodiscard]] bool HoldsLoadableCode(const std::filesystem::path& path);

// Adds (or widens) the group's entry: read, write and, for folders, search; folders get
// it in their default list too. 0 on success, a negative code above, or the positive
// errno of the failed read or change.
[[nodiscard]] int32_t GrantGroupAccess(const std::filesystem::path& path, gid_t gid);

} // namespace setup
