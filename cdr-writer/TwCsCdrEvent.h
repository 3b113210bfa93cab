#pragma once
// Device-change parsing of the CD-R class: the volume notices that the framework core
// forwards (drives and media coming and going) become device events for one drive,
// which the update steps carry out and the class reports to the framework.
//
// OnDeviceChange runs on the core's notice thread and OnDeviceEvent also on the
// asynchronous device-event thread; one re-entrant lock makes them exclusive. No
// exception leaves either: a failing step is logged and its event dropped.

#include "cdr-writer/TwCsCdrUpdate.h"
#include "platform/framework/TwCs.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// The notice header and its volume form, as the core builds them.
using TwCsDeviceNoticeHeader = platform::twcs::TwCsDeviceNoticeHeader;
using TwCsVolumeNotice = platform::twcs::TwCsVolumeNotice;

class CTwCsCdrEvent : public CTwCsCdrUpdate {
public:
    static constexpr uint32_t kDeviceChangeMessage = platform::twcs::twCsDeviceChangeMessage;
    static constexpr uint32_t kDeviceArrival = platform::twcs::twCsDeviceArrival;
    static constexpr uint32_t kDeviceRemoveComplete = platform::twcs::twCsDeviceRemoveComplete;
    static constexpr uint32_t kDeviceTypeVolume = platform::twcs::twCsDeviceTypeVolume;
    static constexpr uint16_t kVolumeMedia = platform::twcs::twCsVolumeMedia;
    static constexpr uint16_t kVolumeNet = platform::twcs::twCsVolumeNet;
    // Device events.
    enum : int32_t { kDriveArrived = 1, kDriveRemoved = 2, kMediaArrived = 3, kMediaRemoved = 4 };

    explicit CTwCsCdrEvent(TwCsCdrPartners partners = {}) : CTwCsCdrUpdate(std::move(partners)) {}

    // header may be null (then only the log line is written).
    void OnDeviceChange(uint32_t wParam, const TwCsDeviceNoticeHeader* header) noexcept;
    void OnDeviceEvent(int32_t driveIndex, int32_t event) noexcept override;
    void ReleaseDevices() noexcept override;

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
