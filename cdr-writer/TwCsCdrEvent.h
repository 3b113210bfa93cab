#pragma once
// Device-change parsing of the CD-R class: the volume notices that the framework core
// forwards (drives and media coming and going) become device events for one drive,
// which the update steps carry out and the class reports to the framework.
//
// OnDeviceChange runs on the core's notice thread and OnDeviceEvent also on the
// asynchronous device-event thread; one re-entrant lock makes them exclusive. No
// exception leaves either: a failing step is logged and its event dropped.

#include "cdr-writer/TwCsCdrUpdate.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// The notice header and its volume form, as the core builds them.
struct TwCsDeviceNoticeHeader {
    uint32_t size;
    uint32_t deviceType; // kDeviceTypeVolume for a volume
    uint32_t reserved;
};
struct TwCsVolumeNotice {
    TwCsDeviceNoticeHeader header;
    uint32_t unitMask; // bit n: drive letter 'A' + n
    uint16_t flags;    // kVolumeMedia, kVolumeNet, or 0 for a drive
};
static_assert(sizeof(TwCsDeviceNoticeHeader) == 12);
static_assert(sizeof(TwCsVolumeNotice) == 20 && offsetof(TwCsVolumeNotice, unitMask) == 12 &&
              offsetof(TwCsVolumeNotice, flags) == 16);

class CTwCsCdrEvent : public CTwCsCdrUpdate {
public:
    static constexpr uint32_t kDeviceChangeMessage = 537;
    static constexpr uint32_t kDeviceArrival = 0x8000;
    static constexpr uint32_t kDeviceRemoveComplete = 0x8004;
    static constexpr uint32_t kDeviceTypeVolume = 2;
    static constexpr uint16_t kVolumeMedia = 1;
    static constexpr uint16_t kVolumeNet = 2;
    // Device events.
    enum : int32_t { kDriveArrived = 1, kDriveRemoved = 2, kMediaArrived = 3, kMediaRemoved = 4 };

    explicit CTwCsCdrEvent(TwCsCdrPartners partners = {}) : CTwCsCdrUpdate(std::move(partners)) {}

    // header may be null (then only the log line is written).
    void OnDeviceChange(uint32_t wParam, const TwCsDeviceNoticeHeader* header) noexcept;
    void OnDeviceEvent(int32_t driveIndex, int32_t event) noexcept override;

    struct Parsed {
        bool volume = false;
        bool media = false;
        bool newDrive = false;
        int32_t driveIndex = -1; // the lowest drive of the mask; -1 when none
    };
    [[nodiscard]] static Parsed ParseDeviceChange(const TwCsDeviceNoticeHeader* header);
    static void PrintDeviceChangeLog(uint32_t wParam, const TwCsDeviceNoticeHeader* header);

protected:
    // Orders device-event handling against the class's own use of the drive list.
    [[nodiscard]] std::recursive_mutex& EventLock() noexcept { return m_lock; }
    // The class: the drive's device ID, and the report to the framework.
    [[nodiscard]] virtual std::string GetDeviceID(int32_t driveIndex) = 0;
    virtual void OnDeviceEventCallback(int32_t driveIndex, const std::string& deviceId, int32_t event) = 0;

private:
    void HandleEvent(int32_t driveIndex, int32_t event);

    std::recursive_mutex m_lock;
};
