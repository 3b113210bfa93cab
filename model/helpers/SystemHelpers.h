#pragma once
// Rights and system-version questions of the program, in their Linux meaning.
//
// The administrator and power-user questions ask whether the effective user may write
// a given target (a folder or file that the caller wants to change), which is what the
// program needed those rights for. The version questions answer as for the newest
// system the program knows: the NT line (platform id 2).

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint32_t kAdministratorsRid = 544;
inline constexpr uint32_t kPowerUsersRid = 547;
inline constexpr uint32_t kPlatformIdNT = 2;

// isMember = whether the effective user may write the existing target, for the groups
// kAdministratorsRid and kPowerUsersRid. False (isMember false) for another group, an
// empty target or one that cannot be looked at.
bool CheckBuiltinGroupMembership(uint32_t rid, bool& isMember, std::string_view target);
bool IsAdministratorsMember(bool& isMember, std::string_view target);
bool IsPowerUsersMember(bool& isMember, std::string_view target);
// out = 1 when either question above says yes for the target, else 0.
void IsAdminOrPowerUser(int& out, std::string_view target);

struct TOsVersionInfo {
    uint32_t majorVersion = 0; // of the running kernel
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint32_t platformId = kPlatformIdNT;
    std::string servicePack;
};

// The version, read once per process (any thread may ask first).
[[nodiscard]] const TOsVersionInfo& GetOsVersionInfo();
// True: the system is of the NT line.
[[nodiscard]] bool IsWindowsNTCached();
[[nodiscard]] bool IsWindowsNT();
