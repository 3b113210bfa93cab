/*
 * Turns device-change notices into arrival and removal events of one drive, applies them and
 * reports those that changed something. A notice is logged, parsed into a drive index and a kind,
 * and passed on as one or two events to HandleEvent, which OnDeviceEvent enters directly. Removed
 * media of a drive that is not idle goes to the delayed events instead. One lock is held
 * throughout, callback included, so notices, posted events and the release of the devices do not
 * overlap.
 */
#include "cdr-writer/TwCsCdrEvent.h"

#include "cdr-writer/CTwCsCdrDrive.h"
#include "cdr-writer/TwCsCdrTrace.h"

#include <bit>
#include <cstddef>

namespace {

using twcscdr::FormatText;
using twcscdr::TraceRaw;

void RawLine(const std::string& text)
{
    TraceRaw(text.c_str());
    TraceRaw("\n");
}

// Null for a code without a name; the caller then logs the number itself.
const char* WParamName(uint32_t wParam) noexcept
{
    switch (wParam) {
    case 23: return "DBT_QUERYCHANGECONFIG";
    case 24: return "DBT_CONFIGCHANGED";
    case 25: return "DBT_CONFIGCHANGECANCELED";
    case 0x8000: return "DBT_DEVICEARRIVAL";
    case 0x8001: return "DBT_DEVICEQUERYREMOVE";
    case 0x8002: return "DBT_DEVICEQUERYREMOVEFAILED";
    case 0x8003: return "DBT_DEVICEREMOVEPENDING";
    case 0x8004: return "DBT_DEVICEREMOVECOMPLETE";
    case 0x8005: return "DBT_DEVICETYPESPECIFIC";
    default: return nullptr;
    }
}

} // namespace

void CTwCsCdrEvent::PrintDeviceChangeLog(uint32_t wParam, const TwCsDeviceNoticeHeader* header)
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrEvent::PrintDeviceChangeLog");
    const char* name = WParamName(wParam);
    RawLine(name ? std::string(name) : FormatText("wParam = 0x%08x", wParam));
    if (!header)
        return;
    RawLine(FormatText("pDevbh->dbch_devicetype = 0x%8.8X", header->deviceType));
    if (header->deviceType != kDeviceTypeVolume)
        return;
    // The cast holds only for volume notices, hence the type check before it: the fields behind
    // the common header depend on the device type.
    const auto* volume = reinterpret_cast<const TwCsVolumeNotice*>(header);
    RawLine(FormatText("pDevbv->dbcv_unitmask = 0x%8.8X", volume->unitMask));
    // Compared as a whole, not bit by bit, so a value that combines both flags is logged as a bare
    // number.
    const int flags = volume->flags;
    const std::string text = flags == kVolumeMedia ? FormatText("%d%s", flags, "(DBTF_MEDIA)")
                             : flags == kVolumeNet ? FormatText("%d%s", flags, "(DBTF_NET)")
                                                   : FormatText("%d", flags);
    RawLine("pDevbv->dbcv_flags = " + text);
}

CTwCsCdrEvent::Parsed CTwCsCdrEvent::ParseDeviceChange(const TwCsDeviceNoticeHeader* header)
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrEvent::ParseDeviceChange");
    Parsed parsed;
    if (!header || header->deviceType != kDeviceTypeVolume)
        return parsed;
    parsed.volume = true;
    const auto* volume = reinterpret_cast<const TwCsVolumeNotice*>(header);
    // For a network volume driveIndex stays -1, which makes OnDeviceChange drop the notice.
    if (volume->flags == kVolumeNet)
        return parsed;
    // Media and drive exclude each other here: any flag value but the media one, such as 0, means
    // the drive itself.
    parsed.media = volume->flags == kVolumeMedia;
    parsed.newDrive = !parsed.media;
    if (volume->unitMask == 0) {
        // No drive named: nothing to handle.
        twcscdr::TraceLine(2, "UnitNumber: none in the unit mask");
        parsed.media = parsed.newDrive = false;
        return parsed;
    }
    // The lowest set bit names the drive: mask 0x8 gives index 3 and drive 'D', and mask 0x18
    // gives 3 as well. A zero mask has no such bit and was turned away above.
    parsed.driveIndex = std::countr_zero(volume->unitMask);
    CTwCsCdrDevice device;
    device.SetUnitId(static_cast<uint32_t>('A' + parsed.driveIndex));
    twcscdr::TraceLine(2, "UnitNumber = %d, Drive = %s", parsed.driveIndex, device.GetDriveRoot().c_str());
    return parsed;
}

void CTwCsCdrEvent::OnDeviceChange(uint32_t wParam, const TwCsDeviceNoticeHeader* header) noexcept
{
    (void)twcscdr::TwCsCdrGuard("CTwCsCdrEvent::OnDeviceChange", [&] {
        std::lock_guard lock(m_lock);
        PrintDeviceChangeLog(wParam, header);
        // Other codes end here, after they have been logged.
        if (wParam != kDeviceArrival && wParam != kDeviceRemoveComplete)
            return;
        const Parsed p = ParseDeviceChange(header);
        if (!p.volume || p.driveIndex < 0)
            return;
        if (wParam == kDeviceArrival) {
            // The drive comes first, so that the drive list is refreshed before the media step
            // looks at it. The media step follows for a new drive too, as it may already hold a
            // disc.
            if (p.newDrive)
                HandleEvent(p.driveIndex, kDriveArrived);
            HandleEvent(p.driveIndex, kMediaArrived);
            return;
        }
        uint32_t state = 0;
        // Without a state for the drive the removal is dropped.
        if (!DriveState(p.driveIndex, state))
            return;
        if (p.media) {
            // A drive at work keeps its media event for later, so the removal is not applied in
            // the middle of a job.
            if (state == CTwCsCdrDrive::kStateIdle)
                HandleEvent(p.driveIndex, kMediaRemoved);
            else
                (void)AddToDelayDeviceEvent(p.driveIndex, kMediaRemoved);
        } else {
            // Media goes before its drive, and without the idle test, since the drive itself has
            // gone.
            HandleEvent(p.driveIndex, kMediaRemoved);
            HandleEvent(p.driveIndex, kDriveRemoved);
        }
    });
}

void CTwCsCdrEvent::OnDeviceEvent(int32_t driveIndex, int32_t event) noexcept
{
    (void)twcscdr::TwCsCdrGuard("CTwCsCdrEvent::OnDeviceEvent", [&] {
        std::lock_guard lock(m_lock);
        HandleEvent(driveIndex, event);
    });
}

void CTwCsCdrEvent::HandleEvent(int32_t driveIndex, int32_t event)
{
    switch (event) {
    case kMediaArrived: {
        const std::string id = GetDeviceID(driveIndex);
        // An arrival that brought nothing new is checked against the drive: with no disc inside it
        // is reported as a removal, with a disc inside not at all.
        if (NewMediaArrived(driveIndex))
            OnDeviceEventCallback(driveIndex, id, kMediaArrived);
        else if (!IsMediaInsertedByIndex(driveIndex))
            OnDeviceEventCallback(driveIndex, id, kMediaRemoved);
        break;
    }
    case kMediaRemoved: {
        const std::string id = GetDeviceID(driveIndex);
        if (MediaRemoved(driveIndex))
            OnDeviceEventCallback(driveIndex, id, kMediaRemoved);
        break;
    }
    case kDriveArrived:
        // The list must be refreshed before the drive is looked up in it, and the ID is asked for
        // last.
        UpdateDriveList();
        if (NewDriveConnected(driveIndex))
            OnDeviceEventCallback(driveIndex, GetDeviceID(driveIndex), kDriveArrived);
        break;
    case kDriveRemoved: {
        // The ID is fetched while the drive is still listed, because the callback needs it after
        // the list has been updated.
        const std::string id = GetDeviceID(driveIndex);
        if (DriveDisconnected(driveIndex)) {
            UpdateDriveList();
            OnDeviceEventCallback(driveIndex, id, kDriveRemoved);
        }
        break;
    }
    default:
        break;
    }
}

// Waits for an event in progress on another thread before the base class releases the devices; the
// thread that handles the event can enter again.
void CTwCsCdrEvent::ReleaseDevices() noexcept
{
    // A notice may arrive on the core's thread while the class closes.
    std::lock_guard lock(m_lock);
    CTwCsCdrUpdate::ReleaseDevices();
}
