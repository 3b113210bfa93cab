#pragma once
// Whether a block device (an optical drive such as /dev/sr0) sits on a USB bus, read
// from sysfs: the device's node or one of its parents belongs to the usb subsystem.

#include <filesystem>
#include <string>

namespace burn {

// devicePath may be a link (/dev/cdrom); sysRoot is "/sys" except in tests. Any
// failure to resolve the device answers false.
[[nodiscard]] bool IsUsbBlockDevice(const std::string& devicePath,
                                    const std::filesystem::path& sysRoot = "/sys");

} // namespace burn
