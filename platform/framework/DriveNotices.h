#pragma once
// The kernel's events of optical drives (block devices with ID_CDROM=1) as the volume
// notices that device classes parse: "add" and "remove" are a drive arriving and
// leaving, a "change" that reports a medium change (DISK_MEDIA_CHANGE=1, or
// ID_CDROM_MEDIA that differs from before) is a medium arriving or leaving. Drives are
// named by the letters the disc writer hands out. Not locked: the watcher thread owns it.

#include "platform/devicewatch/DeviceWatch.h"
#include "platform/framework/TwCs.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform::twcs {

struct DriveNotice {
    uint32_t change = 0; // twCsDeviceArrival or twCsDeviceRemoveComplete
    TwCsVolumeNotice volume{};
};

class CDriveNotices final {
public:
    // The devices the watch follows.
    [[nodiscard]] static DeviceFilter Filter();

    // The drives present at the start and whether each holds a medium.
    void Seed(const std::vector<DeviceInfo>& devices);
    // The notices of one event (none for a device without a node or a letter).
    [[nodiscard]] std::vector<DriveNotice> Translate(const DeviceEvent& event);

private:
    std::map<std::string, bool> m_media; // node: a medium is in
};

} // namespace platform::twcs
