/*
 * Keeps what is known about each drive: its names, the medium in it, and a lock count that others
 * can wait on. The medium's setters store a value and then apply one shared rule that can make a
 * large DVD look absent. The lock count, hold flag and state share one mutex, and an event tells
 * waiters when the drive is free. The list looks drives up and hands them out with shared
 * ownership.
 */
#include "cdr-writer/CTwCsCdrDrive.h"

#include <algorithm>
#include <cstdio>

std::string CTwCsCdrDevice::GetDeviceName() const
{
    // Eight hex digits, the dash and the terminator need 10 bytes; unit 0x1A gives "0000001A-"
    // before the description.
    char id[16];
    std::snprintf(id, sizeof id, "%8.8X-", m_unitId);
    return id + m_description;
}

std::string CTwCsCdrDevice::GetDriveRoot() const
{
    return std::string(1, DriveLetter()) + ":\\";
}

std::string CTwCsCdrDevice::MakeDeviceId(const std::string& text) const
{
    return text + ' ' + DriveLetter();
}

// The two large DVD settings survive a reset. With both sector counts unknown, the rule behind the
// setters does nothing until SetSectors supplies them.
void CTwCsCdrMedia::Reset() noexcept
{
    m_discKind = -1;
    m_discFormat = -1;
    m_erasable = false;
    m_trackCount = -1;
    m_usedSectors = kUnknownSectors;
    m_freeSectors = kUnknownSectors;
    m_inserted = false;
    m_blank = false;
    m_audioDisc = false;
    m_erasableCopy = false;
    m_capability = 0xFFFFFFFFu;
    m_capabilityMask = 0xFFFFFFFFu;
    m_mediaType = -1;
    m_lastSession = 0xFFFFFFFFu;
}

void CTwCsCdrMedia::SetDiscKind(int32_t kind) noexcept
{
    m_discKind = kind;
    ApplyLargeDvdRule();
}

void CTwCsCdrMedia::SetErasable(bool erasable) noexcept
{
    m_erasable = erasable;
    m_erasableCopy = erasable;
    ApplyLargeDvdRule();
}

void CTwCsCdrMedia::SetSectors(uint32_t used, uint32_t free) noexcept
{
    m_usedSectors = used;
    m_freeSectors = free;
    ApplyLargeDvdRule();
}

void CTwCsCdrMedia::SetInserted(bool inserted) noexcept
{
    m_inserted = inserted;
    ApplyLargeDvdRule();
}

// Turning this on does not bring back a medium already hidden; its inserted, blank and kind values
// must be set again.
void CTwCsCdrMedia::SetUseLargeDvdPlusR(bool use) noexcept
{
    m_useLargeDvdPlusR = use;
    ApplyLargeDvdRule();
}

void CTwCsCdrMedia::SetUseLargeDvdMinusR(bool use) noexcept
{
    m_useLargeDvdMinusR = use;
    ApplyLargeDvdRule();
}

bool CTwCsCdrMedia::HasWriteSpeed(uint32_t speed) const noexcept
{
    return std::find(m_writeSpeeds.begin(), m_writeSpeeds.end(), speed) != m_writeSpeeds.end();
}

void CTwCsCdrMedia::ApplyLargeDvdRule() noexcept
{
    // Counts left unknown by a reset are no size: such a medium is never hidden.
    if (m_usedSectors == kUnknownSectors || m_freeSectors == kUnknownSectors)
        return;
    // Added in 64 bits, since two 32-bit counts could wrap and make a large disc look small. A sum
    // equal to the limit counts as large.
    if (uint64_t{m_usedSectors} + m_freeSectors < kLargeDvdSectors)
        return;
    if ((m_mediaType == kDvdMinusR && !m_useLargeDvdMinusR) || (m_mediaType == kDvdPlusR && !m_useLargeDvdPlusR)) {
        // Runs after the caller's own store, so a later SetInserted(true) or SetDiscKind is
        // overridden for as long as the rule applies.
        m_inserted = false;
        m_blank = false;
        m_discKind = kClosed;
    }
}

uint32_t CTwCsCdrMedia::CapacitySectors() const noexcept
{
    if (m_usedSectors == kUnknownSectors || m_freeSectors == kUnknownSectors)
        return 0;
    const uint64_t sum = uint64_t{m_usedSectors} + m_freeSectors;
    // A rewritable DVD that reports too few sectors gets a fixed capacity instead, but only while
    // it is inserted and erasable.
    if ((m_mediaType == kDvdMinusRw || m_mediaType == kDvdPlusRw || m_mediaType == kDvdRam) && sum < kSmallReport &&
        m_inserted && m_erasable)
        return kErasableDvdSectors;
    // Caps the sum, so 0x100000000 becomes 0xFFFFFFFF and not 0.
    return static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFFu));
}

CTwCsCdrDrive::CTwCsCdrDrive(platform::Clock& clock) noexcept : m_clock(clock) {}

CTwCsCdrDrive::~CTwCsCdrDrive()
{
    m_unlocked.Set();
}

uint32_t CTwCsCdrDrive::State() const noexcept
{
    std::lock_guard lock(m_countLock);
    return m_state;
}

void CTwCsCdrDrive::SetState(uint32_t state) noexcept
{
    std::lock_guard lock(m_countLock);
    m_state = state;
}

int32_t CTwCsCdrDrive::LockCount() const noexcept
{
    std::lock_guard lock(m_countLock);
    return m_lockCount;
}

bool CTwCsCdrDrive::Hold() const noexcept
{
    std::lock_guard lock(m_countLock);
    return m_hold;
}

// Clearing the hold does not signal the event; a later DecrementLock that reaches zero or below
// does.
void CTwCsCdrDrive::SetHold(bool hold) noexcept
{
    std::lock_guard lock(m_countLock);
    m_hold = hold;
}

int32_t CTwCsCdrDrive::IncrementLock() noexcept
{
    std::lock_guard lock(m_countLock);
    // The event changes under the same mutex as the count, so a concurrent DecrementLock cannot
    // leave the two out of step.
    if (++m_lockCount > 0)
        m_unlocked.Reset();
    return m_lockCount;
}

int32_t CTwCsCdrDrive::DecrementLock() noexcept
{
    std::lock_guard lock(m_countLock);
    // Without a hold, 1 drops to 0 and wakes waiters, and a surplus call is brought back from -1
    // to 0. With a hold, the event stays as it was and the count is not corrected.
    if (--m_lockCount <= 0 && !m_hold) {
        m_unlocked.Set();
        m_lockCount = 0;
    }
    return m_lockCount;
}

bool CTwCsCdrDrive::WaitForUnlockSignaled() noexcept
{
    // Waits without the mutex; holding it would keep DecrementLock from ever signalling. The drive
    // may be locked again before the caller goes on.
    return m_unlocked.Wait(platform::kInfinite, m_clock);
}

CTwCsCdrDrivePtr CTwCsCdrDriveList::FindByDriveIndex(int32_t index) const
{
    for (const auto& d : m_drives)
        if (d->Device().DriveIndex() == index)
            return d;
    return nullptr;
}

CTwCsCdrDrivePtr CTwCsCdrDriveList::FindByUnitId(uint32_t unitId) const
{
    for (const auto& d : m_drives)
        if (d->Device().UnitId() == unitId)
            return d;
    return nullptr;
}

std::shared_ptr<CTwCsCdrDevice> CTwCsCdrDriveList::DeviceByDriveIndex(int32_t index) const
{
    CTwCsCdrDrivePtr d = FindByDriveIndex(index);
    // The pointer aims at the device inside the drive but shares the drive's ownership, so the
    // whole drive lives as long as the device is held.
    return d ? std::shared_ptr<CTwCsCdrDevice>(d, &d->Device()) : nullptr;
}

std::shared_ptr<CTwCsCdrDevice> CTwCsCdrDriveList::DeviceAt(size_t position) const
{
    CTwCsCdrDrivePtr d = DriveAt(position);
    return d ? std::shared_ptr<CTwCsCdrDevice>(d, &d->Device()) : nullptr;
}

CTwCsCdrDrivePtr CTwCsCdrDriveList::DriveAt(size_t position) const
{
    return position < m_drives.size() ? m_drives[position] : nullptr;
}

CTwCsCdrDrivePtr CTwCsCdrDriveList::FirstLockedDrive() const
{
    for (const auto& d : m_drives)
        if (d->LockCount() > 0)
            return d;
    return nullptr;
}

bool CTwCsCdrDriveList::DeviceIdAt(size_t position, const std::string& text, std::string& id) const
{
    if (position >= m_drives.size())
        return false;
    id = m_drives[position]->Device().MakeDeviceId(text);
    return true;
}

void CTwCsCdrDriveList::Add(CTwCsCdrDrivePtr drive)
{
    // Keeping null out lets the searches use each entry unchecked.
    if (drive)
        m_drives.push_back(std::move(drive));
}

void CTwCsCdrDriveList::RemoveByDriveIndex(int32_t index)
{
    const auto it = std::find_if(m_drives.begin(), m_drives.end(),
                                 [index](const auto& d) { return d->Device().DriveIndex() == index; });
    // Drops the first match only; the drive itself lives on while others still hold it.
    if (it != m_drives.end())
        m_drives.erase(it);
}
