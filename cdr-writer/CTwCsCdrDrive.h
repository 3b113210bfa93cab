#pragma once
// The component's picture of each recorder: what the drive is (device record), what
// is in it (media record) and its job state, lock count and unlock event (drive
// record). Sectors are 2048-byte data sectors.
//
// Drive records are shared (std::shared_ptr): objects, converters and delay threads
// keep their own reference, so a rebuild of the drive list never frees a record under
// a holder, and a refresh can update a record in place by unit id. The records do not
// lock their fields; the class, object and converter locks order their use. The lock
// count and the unlock event are the cross-thread part and guard themselves.

#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTwCsCdrDevice final {
public:
    // Drive classes of the disc writer.
    enum : int32_t { kReadOnlyCd = 1, kWriteOnce = 2, kRewriter = 3, kDvdRom = 4, kOther = 5 };

    void SetUnitId(uint32_t unitId) noexcept { m_unitId = unitId; }
    void SetDriveClass(int32_t driveClass) noexcept { m_driveClass = driveClass; }
    void SetCapabilities(uint32_t capabilities) noexcept { m_capabilities = capabilities; }
    void SetDescription(std::string description) { m_description = std::move(description); }
    void SetMediumTypes(std::vector<uint32_t> types) { m_mediumTypes = std::move(types); }

    [[nodiscard]] uint32_t UnitId() const noexcept { return m_unitId; }
    [[nodiscard]] int32_t DriveClass() const noexcept { return m_driveClass; }
    [[nodiscard]] uint32_t Capabilities() const noexcept { return m_capabilities; }
    [[nodiscard]] const std::string& Description() const noexcept { return m_description; }
    [[nodiscard]] const std::vector<uint32_t>& MediumTypes() const noexcept { return m_mediumTypes; }

    // The drive letter (the unit id's low byte) as an upper-case ASCII character.
    [[nodiscard]] char DriveLetter() const noexcept { return static_cast<char>(m_unitId & 0xFF); }
    // The letter minus 'A'.
    [[nodiscard]] int32_t DriveIndex() const noexcept { return static_cast<int32_t>(m_unitId & 0xFF) - 'A'; }
    // "%8.8X-%s" of the unit id and the description.
    [[nodiscard]] std::string GetDeviceName() const;
    // "%c:\" of the letter.
    [[nodiscard]] std::string GetDriveRoot() const;
    // "%s %c" of text (the class's CLSID text) and the letter.
    [[nodiscard]] std::string MakeDeviceId(const std::string& text) const;

private:
    uint32_t m_unitId = 0;
    int32_t m_driveClass = 0;
    uint32_t m_capabilities = 0;
    std::string m_description;
    std::vector<uint32_t> m_mediumTypes;
};

class CTwCsCdrMedia final {
public:
    // Disc kinds and the medium types the large-DVD and capacity rules look at.
    enum : int32_t { kClosed = 1, kAppendable = 2, kBlank = 3 };
    enum : int32_t { kDvdMinusR = 7, kDvdMinusRw = 8, kDvdPlusR = 9, kDvdPlusRw = 10, kDvdRam = 11 };
    static constexpr uint32_t kUnknownSectors = 0xFFFFFFFFu;
    // Media at or above this many sectors are the large (dual-layer) ones.
    static constexpr uint64_t kLargeDvdSectors = 2400000;
    // The capacity given to an erasable DVD that reports less than kSmallReport sectors.
    static constexpr uint32_t kErasableDvdSectors = 2290000;
    static constexpr uint32_t kSmallReport = 1000000;

    // Every number to -1 and every flag to false; the write speeds and the two
    // use-large flags stay.
    void Reset() noexcept;

    // Setters of the disc kind, the erasable flag, the inserted flag and the two
    // use-large flags apply the large-DVD rule (below); the others store.
    void SetDiscKind(int32_t kind) noexcept;
    void SetDiscFormat(int32_t format) noexcept { m_discFormat = format; }
    // Sets both copies of the flag.
    void SetErasable(bool erasable) noexcept;
    void SetTrackCount(int32_t count) noexcept { m_trackCount = count; }
    void SetUsedSectors(uint32_t used) noexcept { m_usedSectors = used; }
    void SetFreeSectors(uint32_t free) noexcept { m_freeSectors = free; }
    // Both counts at once, as a refresh learns them; applies the rule.
    void SetSectors(uint32_t used, uint32_t free) noexcept;
    void SetInserted(bool inserted) noexcept;
    void SetBlank(bool blank) noexcept { m_blank = blank; }
    void SetAudioDisc(bool audio) noexcept { m_audioDisc = audio; }
    void SetCapability(uint32_t capability, uint32_t mask) noexcept
    {
        m_capability = capability;
        m_capabilityMask = mask;
    }
    void SetMediaType(int32_t type) noexcept { m_mediaType = type; }
    void SetLastSession(uint32_t session) noexcept { m_lastSession = session; }
    void SetWriteSpeeds(std::vector<uint32_t> speeds) { m_writeSpeeds = std::move(speeds); }
    void SetUseLargeDvdPlusR(bool use) noexcept;
    void SetUseLargeDvdMinusR(bool use) noexcept;

    [[nodiscard]] int32_t DiscKind() const noexcept { return m_discKind; }
    [[nodiscard]] int32_t DiscFormat() const noexcept { return m_discFormat; }
    [[nodiscard]] int32_t TrackCount() const noexcept { return m_trackCount; }
    [[nodiscard]] uint32_t UsedSectors() const noexcept { return m_usedSectors; }
    [[nodiscard]] uint32_t Capability() const noexcept { return m_capability; }
    [[nodiscard]] uint32_t CapabilityMask() const noexcept { return m_capabilityMask; }
    [[nodiscard]] int32_t MediaType() const noexcept { return m_mediaType; }
    [[nodiscard]] uint32_t LastSession() const noexcept { return m_lastSession; }
    [[nodiscard]] bool UseLargeDvdPlusR() const noexcept { return m_useLargeDvdPlusR; }
    [[nodiscard]] bool UseLargeDvdMinusR() const noexcept { return m_useLargeDvdMinusR; }
    [[nodiscard]] std::vector<uint32_t> WriteSpeeds() const { return m_writeSpeeds; }
    [[nodiscard]] bool HasWriteSpeed(uint32_t speed) const noexcept;

    // Predicates; each is false when no medium is inserted.
    [[nodiscard]] bool IsInserted() const noexcept { return m_inserted; }
    [[nodiscard]] bool IsBlank() const noexcept { return m_inserted && m_blank; }
    [[nodiscard]] bool IsAudio() const noexcept { return m_inserted && m_audioDisc; }
    [[nodiscard]] bool IsErasable() const noexcept { return m_inserted && m_erasable; }
    [[nodiscard]] bool IsWritable() const noexcept
    {
        return m_inserted && (m_erasable || m_blank || m_discKind == kAppendable);
    }
    [[nodiscard]] bool IsClosedData() const noexcept { return m_inserted && !m_blank && m_discKind != kAppendable; }
    [[nodiscard]] bool IsAppendableData() const noexcept
    {
        return m_inserted && !m_blank && !m_audioDisc && m_discKind == kAppendable;
    }

    // Used + free sectors (0 while either is unknown); an inserted erasable DVD-RW,
    // DVD+RW or DVD-RAM that reports fewer than kSmallReport counts kErasableDvdSectors.
    [[nodiscard]] uint32_t CapacitySectors() const noexcept;
    [[nodiscard]] uint32_t FreeSectors() const noexcept { return m_freeSectors; }

private:
    // Hides a large DVD-R or DVD+R whose use-large flag is off: clears inserted and
    // blank and makes the disc closed. Only once both sector counts are known.
    void ApplyLargeDvdRule() noexcept;

    int32_t m_discKind = -1;
    int32_t m_discFormat = -1;
    bool m_erasable = false;
    int32_t m_trackCount = -1;
    uint32_t m_usedSectors = kUnknownSectors;
    uint32_t m_freeSectors = kUnknownSectors;
    bool m_inserted = false;
    bool m_blank = false;
    bool m_audioDisc = false;
    bool m_erasableCopy = false;
    uint32_t m_capability = 0xFFFFFFFFu;
    uint32_t m_capabilityMask = 0xFFFFFFFFu;
    int32_t m_mediaType = -1;
    uint32_t m_lastSession = 0xFFFFFFFFu;
    std::vector<uint32_t> m_writeSpeeds;
    bool m_useLargeDvdPlusR = true;
    bool m_useLargeDvdMinusR = true;
};

class CTwCsCdrDrive final {
public:
    // Job states of the drive.
    enum : uint32_t { kStateEraseQuick = 0, kStateEraseFull = 1, kStateWriteB = 2, kStateWriteA = 3, kStateIdle = 4 };

    explicit CTwCsCdrDrive(platform::Clock& clock = platform::SystemClock()) noexcept;
    // Wakes any waiter of the unlock event; holders share the record, so none can
    // still wait when it goes.
    ~CTwCsCdrDrive();
    CTwCsCdrDrive(const CTwCsCdrDrive&) = delete;
    CTwCsCdrDrive& operator=(const CTwCsCdrDrive&) = delete;

    [[nodiscard]] CTwCsCdrDevice& Device() noexcept { return m_device; }
    [[nodiscard]] const CTwCsCdrDevice& Device() const noexcept { return m_device; }
    [[nodiscard]] CTwCsCdrMedia& Media() noexcept { return m_media; }
    [[nodiscard]] const CTwCsCdrMedia& Media() const noexcept { return m_media; }
    // The drive's own lock (recursive), for callers that change the records together.
    [[nodiscard]] std::recursive_mutex& Lock() noexcept { return m_lock; }

    [[nodiscard]] uint32_t State() const noexcept;
    void SetState(uint32_t state) noexcept;
    [[nodiscard]] int32_t LockCount() const noexcept;
    [[nodiscard]] bool Hold() const noexcept;
    void SetHold(bool hold) noexcept;
    // Adds one; a count above 0 resets the unlock event. Answers the count.
    int32_t IncrementLock() noexcept;
    // Takes one; at 0 or below without hold, sets the unlock event and makes the
    // count 0. Answers the count.
    int32_t DecrementLock() noexcept;
    // Waits without limit for the unlock event; true when it was set.
    [[nodiscard]] bool WaitForUnlockSignaled() noexcept;
    [[nodiscard]] bool IsUnlockSignaled() const noexcept { return m_unlocked.IsSet(); }
    // Wakes every waiter of the unlock event, whatever the count (closing the class).
    void SignalUnlock() noexcept { m_unlocked.Set(); }
    // True when the medium's write speeds hold speed (false for an empty list).
    [[nodiscard]] bool IsSupportedWriteSpeed(uint32_t speed) const noexcept { return m_media.HasWriteSpeed(speed); }

private:
    platform::Clock& m_clock;
    CTwCsCdrDevice m_device;
    CTwCsCdrMedia m_media;
    std::recursive_mutex m_lock;
    mutable std::mutex m_countLock; // state, lock count and hold
    uint32_t m_state = kStateIdle;
    int32_t m_lockCount = 0;
    bool m_hold = false;
    platform::Event m_unlocked{platform::EventReset::Manual};
};

using CTwCsCdrDrivePtr = std::shared_ptr<CTwCsCdrDrive>;

// The class's ordered list of drives. Not locked: the class's lock orders its use.
class CTwCsCdrDriveList final {
public:
    [[nodiscard]] CTwCsCdrDrivePtr FindByDriveIndex(int32_t index) const;
    [[nodiscard]] CTwCsCdrDrivePtr FindByUnitId(uint32_t unitId) const;
    // The device of a drive, sharing the drive record's life.
    [[nodiscard]] std::shared_ptr<CTwCsCdrDevice> DeviceByDriveIndex(int32_t index) const;
    [[nodiscard]] std::shared_ptr<CTwCsCdrDevice> DeviceAt(size_t position) const;
    [[nodiscard]] CTwCsCdrDrivePtr DriveAt(size_t position) const;
    // The first drive whose lock count is above 0.
    [[nodiscard]] CTwCsCdrDrivePtr FirstLockedDrive() const;
    // The device id of the drive at position; false past the end.
    [[nodiscard]] bool DeviceIdAt(size_t position, const std::string& text, std::string& id) const;
    void Add(CTwCsCdrDrivePtr drive);
    // Drops the first drive of that index from the list (holders keep it alive).
    void RemoveByDriveIndex(int32_t index);
    void Clear() noexcept { m_drives.clear(); }
    [[nodiscard]] size_t Count() const noexcept { return m_drives.size(); }

private:
    std::vector<CTwCsCdrDrivePtr> m_drives;
};
