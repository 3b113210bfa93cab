/*
 * Resolves a device path to its kernel name, follows that name's sysfs "device" link to the real
 * node, then climbs the parent directories until one has a "subsystem" link ending in "usb" or the
 * sysfs root is reached.
 */
#include "disc-writer/UsbDrive.h"

#include <algorithm>
#include <system_error>

namespace burn {

namespace fs = std::filesystem;

namespace {

bool InUsbSubsystem(const fs::path& node)
{
    std::error_code ec;
    const fs::path link = fs::read_symlink(node / "subsystem", ec);
    return !ec && link.filename() == "usb";
}

} // namespace

bool IsUsbBlockDevice(const std::string& devicePath, const fs::path& sysRoot)
{
    std::error_code ec;
    fs::path device = fs::weakly_canonical(devicePath, ec);
    if (ec || device.filename().empty())
        return false;
    const fs::path root = fs::canonical(sysRoot, ec);
    if (ec)
        return false;
    fs::path node = fs::canonical(root / "class" / "block" / device.filename() / "device", ec);
    if (ec)
        return false;
    // Walk up from the drive's node to the sysfs root.
    const auto under = [&root](const fs::path& p) {
        // Holds strictly below root: for root itself both paths run out together, n is the end,
        // and the climb stops.
        const auto [r, n] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
        return r == root.end() && n != p.end();
    };
    for (; under(node); node = node.parent_path())
        if (InUsbSubsystem(node))
            return true;
    return false;
}

} // namespace burn
