#pragma once
// The kind of drive a path lies on, from the mount table: the mount with the longest
// mount point that holds the path decides. Network file systems are remote, CD and
// DVD file systems optical, tmpfs and ramfs RAM disks, a block device that reports
// itself removable is removable, anything else on a device is fixed.

#include <functional>
#include <string>
#include <string_view>

enum class DriveType { Unknown, NoRoot, Removable, Fixed, Remote, CdRom, RamDisk };

// Whether the block device (e.g. "/dev/sdb1") is removable; the default reads
// /sys/block/<disk>/removable.
using RemovableProbe = std::function<bool(const std::string& device)>;

// `mounts` is in the form of /proc/self/mounts ("device mountpoint type options 0 0").
// A relative or empty path has no root.
[[nodiscard]] DriveType GetDriveTypeOfPath(std::string_view path, std::string_view mounts,
                                           const RemovableProbe& removable = {});
// The same with the running system's mount table.
[[nodiscard]] DriveType GetDriveTypeOfPath(std::string_view path);
