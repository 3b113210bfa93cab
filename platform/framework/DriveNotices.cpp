/*
 * Remembers for each drive node whether a medium is in, and uses that map twice: its keys are the
 * set from which drive letters are worked out, its values tell a real medium change from a
 * repeated report. Seed replaces the map with the starting state; Translate then updates it event
 * by event, so events must arrive in order.
 */
#include "platform/framework/DriveNotices.h"

#include "platform/devicewatch/DriveLetters.h"

namespace platform::twcs {
namespace {

bool Property(const DeviceInfo& device, const char* name, const char* value)
{
    const auto it = device.properties.find(name);
    return it != device.properties.end() && it->second == value;
}

DriveNotice Notice(uint32_t change, char letter, uint16_t flags)
{
    DriveNotice n;
    n.change = change;
    n.volume.header.size = sizeof(TwCsVolumeNotice);
    n.volume.header.deviceType = twCsDeviceTypeVolume;
    // Expects a letter from 'A' up: 'E' gives 1 << 4, or 0x10.
    n.volume.unitMask = 1u << (letter - 'A');
    n.volume.flags = flags;
    return n;
}

} // namespace

DeviceFilter CDriveNotices::Filter()
{
    return DeviceFilter{"block", {{"ID_CDROM", "1"}}};
}

void CDriveNotices::Seed(const std::vector<DeviceInfo>& devices)
{
    m_media.clear();
    for (const DeviceInfo& d : devices)
        if (!d.devNode.empty())
            m_media[d.devNode] = Property(d, "ID_CDROM_MEDIA", "1");
}

std::vector<DriveNotice> CDriveNotices::Translate(const DeviceEvent& event)
{
    const DeviceInfo& device = event.device;
    if (device.devNode.empty())
        return {};
    const bool medium = Property(device, "ID_CDROM_MEDIA", "1");
    const bool known = m_media.count(device.devNode) != 0;
    const bool before = known && m_media[device.devNode];
    // Stored before the letter lookup so that a new drive is in the list. A known drive keeps its
    // old state here; a change updates it further down.
    if (event.action == DeviceAction::Add || (event.action == DeviceAction::Change && !known))
        m_media[device.devNode] = medium;
    std::vector<std::string> present;
    for (const auto& [node, in] : m_media)
        present.push_back(node);
    const char letter = DriveLetterFor(device.devNode, present);
    // Erased only after the lookup, which still needs the leaving drive among the nodes present.
    if (event.action == DeviceAction::Remove)
        m_media.erase(device.devNode);
    if (!letter)
        return {};
    switch (event.action) {
    case DeviceAction::Add: return {Notice(twCsDeviceArrival, letter, 0)};
    case DeviceAction::Remove: return {Notice(twCsDeviceRemoveComplete, letter, 0)};
    case DeviceAction::Change:
        // With DISK_MEDIA_CHANGE=1 a disc swapped for another is reported even though the state
        // stays true. Without it, only a flip counts: false to true becomes an arrival. A drive
        // not seen before counts as empty.
        if (!Property(device, "DISK_MEDIA_CHANGE", "1") && medium == before)
            return {};
        m_media[device.devNode] = medium;
        return {Notice(medium ? twCsDeviceArrival : twCsDeviceRemoveComplete, letter, twCsVolumeMedia)};
    }
    return {};
}

} // namespace platform::twcs
