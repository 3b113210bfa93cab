/*
 * Classifies a path by scanning a mount table and then testing the winning entry. The scan keeps
 * the device and type of the longest mount point that holds the path; the type is tested first,
 * and the device is asked whether it is removable only if the type settles nothing. Table and
 * probe are parameters, so the decision can run without the real system.
 */
#include "shell/common/ui/DriveType.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr std::array<std::string_view, 14> kRemoteTypes = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs",
                                                           "fuse.sshfs", "afs", "ceph", "glusterfs", "9p",
                                                           "davfs", "fuse.davfs2", "fuse.rclone"};

// Undoes the octal escapes of the mount table (a blank is "\040").
std::string Unescape(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash, and a first digit of at most 3 keeps the
        // value within one byte.
        if (field[i] == '\\' && i + 3 < field.size() + 0 && field[i + 1] >= '0' && field[i + 1] <= '3') {
            // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool Holds(const std::string& mountPoint, const std::string& path)
{
    // The root needs its own case: in "/usr" the character after the prefix is "u", not a slash.
    if (mountPoint == "/")
        return true;
    // The prefix must end at a path boundary, so "/mnt/nas" holds "/mnt/nas/a" but not
    // "/mnt/nasty".
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

bool SysfsRemovable(const std::string& device)
{
    std::string name = std::filesystem::path(device).filename().string();
    // Partition names end in digits (sdb1) or "p" and digits (mmcblk0p1, nvme0n1p2).
    std::filesystem::path disk = std::filesystem::path("/sys/class/block") / name;
    std::error_code ec;
    // The class entry is a link into the device tree, where a partition's folder lies inside its
    // disk's folder; the disk has the "removable" file.
    if (std::filesystem::exists(disk / "partition", ec))
        disk = std::filesystem::canonical(disk, ec).parent_path();
    std::ifstream in(disk / "removable");
    int flag = 0;
    // A missing or unreadable file counts as not removable.
    return in >> flag && flag == 1;
}

} // namespace

DriveType GetDriveTypeOfPath(std::string_view path, std::string_view mounts, const RemovableProbe& removable)
{
    if (path.empty() || path.front() != '/')
        return DriveType::NoRoot;
    // Purely textual: "/mnt/../home" becomes "/home", but symbolic links are not followed.
    const std::string wanted = std::filesystem::path(path).lexically_normal().string();
    std::istringstream lines{std::string(mounts)};
    std::string line;
    std::string bestPoint;
    std::string bestDevice;
    std::string bestType;
    bool found = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, point, type;
        if (!(fields >> device >> point >> type))
            continue;
        point = Unescape(point);
        // On equal length the later line wins, since a later mount on the same point covers the
        // earlier one.
        if (Holds(point, wanted) && (!found || point.size() >= bestPoint.size())) {
            bestPoint = point;
            bestDevice = Unescape(device);
            bestType = type;
            found = true;
        }
    }
    if (!found)
        return DriveType::Unknown;
    for (const std::string_view remote : kRemoteTypes)
        if (bestType == remote)
            return DriveType::Remote;
    if (bestType == "iso9660" || bestType == "udf")
        return DriveType::CdRom;
    if (bestType == "tmpfs" || bestType == "ramfs")
        return DriveType::RamDisk;
    if (bestDevice.rfind("/dev/", 0) == 0 && (removable ? removable(bestDevice) : SysfsRemovable(bestDevice)))
        return DriveType::Removable;
    return DriveType::Fixed;
}

DriveType GetDriveTypeOfPath(std::string_view path)
{
    // If the table cannot be read the text stays empty, and an absolute path gives Unknown.
    std::ifstream in("/proc/self/mounts");
    std::ostringstream mounts;
    mounts << in.rdbuf();
    return GetDriveTypeOfPath(path, mounts.str());
}
