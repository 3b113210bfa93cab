/*
 * Answers the rights questions by asking the file system whether the effective user may write the
 * target, and the version questions from the kernel's release text. The group id only decides
 * whether a question is accepted; both accepted groups get their answer from the same check.
 */
#include "model/helpers/SystemHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

namespace {

TOsVersionInfo ReadOsVersion()
{
    TOsVersionInfo info;
    struct utsname name {};
    if (::uname(&name) == 0) {
        unsigned major = 0, minor = 0, build = 0;
        // One number is enough: "6.8.0-45-generic" gives 6, 8 and 0, while "6.1" leaves the build
        // at 0. If uname or the parse fails, the zeros of the struct stay.
        if (std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build) >= 1) {
            info.majorVersion = major;
            info.minorVersion = minor;
            info.buildNumber = build;
        }
    }
    return info;
}

} // namespace

bool CheckBuiltinGroupMembership(uint32_t rid, bool& isMember, std::string_view target)
{
    isMember = false;
    if ((rid != kAdministratorsRid && rid != kPowerUsersRid) || target.empty())
        return false;
    const std::string path(target);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // AT_EACCESS checks the effective ids; the default would check the real ones. A target that
    // cannot be written still returns true, because the question was answered.
    isMember = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    return true;
}

bool IsAdministratorsMember(bool& isMember, std::string_view target)
{
    return CheckBuiltinGroupMembership(kAdministratorsRid, isMember, target);
}

bool IsPowerUsersMember(bool& isMember, std::string_view target)
{
    return CheckBuiltinGroupMembership(kPowerUsersRid, isMember, target);
}

void IsAdminOrPowerUser(int& out, std::string_view target)
{
    bool member = false;
    if ((IsAdministratorsMember(member, target) && member) || (IsPowerUsersMember(member, target) && member))
        out = 1;
    else
        out = 0;
}

const TOsVersionInfo& GetOsVersionInfo()
{
    // A function-local static is filled exactly once, also when threads race to it.
    static const TOsVersionInfo info = ReadOsVersion();
    return info;
}

bool IsWindowsNTCached()
{
    return GetOsVersionInfo().platformId == kPlatformIdNT;
}

bool IsWindowsNT()
{
    return true;
}
