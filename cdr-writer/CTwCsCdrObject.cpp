/*
 * Answers a client's questions about one recorder and the disc in it, and carries out its lock,
 * unlock and eject requests. SetDrive and SetAccess hand in the shared drive record and the access
 * object; methods that need one of them fail with E_FAIL until it is set. OpenObject then takes
 * the drive marker and reads the medium afresh, and CloseObject gives the marker back. Most calls
 * run through Locked, which holds the object's lock, and the getters translate the record's codes
 * through small tables into the values clients see.
 */
#include "cdr-writer/CTwCsCdrObject.h"

#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrModule.h"
#include "cdr-writer/TwCsCdrTrace.h"
#include "cdr-writer/TwCsCdrVolume.h"
#include "model/helpers/CTwCsException.h"
#include "platform/com/TaskMemory.h"

#include <algorithm>
#include <array>
#include <utility>

using platform::BStr;
using platform::Variant;
using platform::twcs::ITwCsMedia;
using twcscdr::TraceLine;

namespace {

// Linear search for the first pair whose left side is code. On a miss it answers false and leaves
// out as it was, so the mapping getters below return S_OK with the caller's variable unchanged.
template <size_t N>
bool Lookup(const std::array<std::pair<int32_t, int32_t>, N>& table, int32_t code, int32_t& out) noexcept
{
    for (const auto& [from, to] : table)
        if (from == code) {
            out = to;
            return true;
        }
    return false;
}

// Left is the drive class of the device record, right the value given to clients. The numbering is
// shifted, not equal: class 1 (kReadOnlyCd) becomes 2, and class 5 (kOther) becomes 1.
constexpr std::array<std::pair<int32_t, int32_t>, 5> kDriveTypes{{{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 1}}};
// Keyed by the medium type codes that both the media record and the device's supported list use. A
// code with no row, such as 4, is not the same as kMediaUnknown: the lookup fails and nothing is
// written.
constexpr std::array<std::pair<int32_t, int32_t>, 13> kMediaTypes{{
    {1, CTwCsCdrObject::kMediaCdRom}, {2, CTwCsCdrObject::kMediaCdR}, {3, CTwCsCdrObject::kMediaCdRw},
    {6, CTwCsCdrObject::kMediaDvdRom}, {7, CTwCsCdrObject::kMediaDvdMinusR}, {8, CTwCsCdrObject::kMediaDvdMinusRw},
    {9, CTwCsCdrObject::kMediaDvdPlusR}, {10, CTwCsCdrObject::kMediaDvdPlusRw},
    // DVD-RAM and the other kinds are reported as unknown.
    {11, CTwCsCdrObject::kMediaUnknown}, {12, CTwCsCdrObject::kMediaUnknown}, {13, CTwCsCdrObject::kMediaUnknown},
    {14, CTwCsCdrObject::kMediaUnknown}, {5, CTwCsCdrObject::kMediaUnknown},
}};
// Turns the disc kinds into single bits: blank (3) gives 0x1, appendable (2) gives 0x2, closed (1)
// gives 0x4.
constexpr std::array<std::pair<int32_t, int32_t>, 3> kMediaStates{{{3, 0x1}, {2, 0x2}, {1, 0x4}}};

// The object's own properties, which it answers from its drive and medium.
constexpr int32_t twCsProp_DriveType = 11137;
constexpr int32_t twCsProp_MediaState = 11138;
constexpr int32_t twCsProp_MediaType = 11139;
constexpr int32_t twCsProp_CapacityBytes = 11126;
constexpr int32_t twCsProp_AvailableBytes = 11127;

// GetAllProperties returns the properties in this order. An id added here also needs a case in
// GetProperty, or its value stays empty.
constexpr std::array<int32_t, 7> kPropertyIds{platform::twcs::twCsProp_Category, platform::twcs::twCsProp_ClassKind,
                                              twCsProp_DriveType,  twCsProp_MediaState,
                                              twCsProp_MediaType,  twCsProp_CapacityBytes,
                                              twCsProp_AvailableBytes};

// Copies a list into a new task-memory array (null for an empty one).
template <typename T>
HRESULT ToTaskArray(const std::vector<T>& values, int32_t* count, int32_t** out) noexcept
{
    *count = 0;
    *out = nullptr;
    // An empty list is a success with count 0 and a null array, so callers must go by the count
    // and not take null for a failure.
    if (values.empty())
        return S_OK;
    int32_t* array = platform::TaskMemNewArray<int32_t>(values.size());
    if (!array)
        return E_OUTOFMEMORY;
    // The outputs are set only after the array is filled, so a failed allocation leaves them at 0
    // and null.
    for (size_t i = 0; i < values.size(); ++i)
        array[i] = static_cast<int32_t>(values[i]);
    *count = static_cast<int32_t>(values.size());
    *out = array;
    return S_OK;
}

} // namespace

CTwCsCdrObject::CTwCsCdrObject(platform::Clock& clock) : m_clock(clock)
{
    twcscdr::ObjectMade();
}

// The marker, both interfaces and the access reference go before ObjectGone is called, so the
// object is reported gone only once it has let go of them. The drive reference is dropped
// afterwards with the remaining members.
CTwCsCdrObject::~CTwCsCdrObject()
{
    m_marker.reset();
    m_manager.Reset();
    m_source.Reset();
    m_access.reset();
    twcscdr::ObjectGone();
}

bool CTwCsCdrObject::MapDriveType(int32_t driveClass, int32_t& out) noexcept
{
    return Lookup(kDriveTypes, driveClass, out);
}

bool CTwCsCdrObject::MapMediaType(int32_t mediumType, int32_t& out) noexcept
{
    return Lookup(kMediaTypes, mediumType, out);
}

bool CTwCsCdrObject::MapMediaState(int32_t discKind, int32_t& out) noexcept
{
    return Lookup(kMediaStates, discKind, out);
}

// The lock is taken inside the guarded body, so when the body throws it is released during
// unwinding, before the guard deals with the exception. Calls nest on one thread: GetAllProperties
// calls GetProperty, which calls GetDriveType, and each takes m_lock again, so that lock has to be
// recursive.
template <typename Body>
HRESULT CTwCsCdrObject::Locked(const char* scope, Body&& body) noexcept
{
    return twcscdr::TwCsCdrGuard(scope, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        return body();
    });
}

// The reference is good only while m_drive keeps the record, so callers use it under m_lock, where
// SetDrive cannot swap the drive.
CTwCsCdrDrive& CTwCsCdrObject::DriveOrThrow() const
{
    if (!m_drive)
        ThrowTwCsException(E_FAIL);
    return *m_drive;
}

CTwCsCdrAccess& CTwCsCdrObject::AccessOrThrow() const
{
    if (!m_access)
        ThrowTwCsException(E_FAIL);
    return *m_access;
}

// The common gate of the getters that make sense only with a disc in the drive. A large DVD hidden
// by its use-large flag has its inserted flag cleared, so it is refused here just like an empty
// drive.
const CTwCsCdrMedia& CTwCsCdrObject::InsertedMedia() const
{
    const CTwCsCdrMedia& media = DriveOrThrow().Media();
    if (!media.IsInserted())
        ThrowTwCsException(twcscdr::TW_E_CDR_MEDIA_NOT_INSERTED, twcscdr::kKeyMediaNotInserted);
    return media;
}

HRESULT CTwCsCdrObject::Make(platform::IUnknown*, const platform::IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        // The smart pointer holds the first reference while QueryInterface adds the caller's. If
        // the interface is not supported, leaving the block releases the new object and out
        // carries no object.
        platform::ComPtr<CTwCsCdrObject> made = platform::MakeCom<CTwCsCdrObject>();
        return static_cast<platform::twcs::ITwCsObject*>(made.Get())->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Replaces the drive and puts this object's two use-large flags into its media record. The record
// is shared, so other holders of the same drive see these flags too, and the setters apply the
// large-DVD rule at once.
HRESULT CTwCsCdrObject::SetDrive(CTwCsCdrDrivePtr drive) noexcept
{
    if (!drive)
        return E_FAIL;
    std::lock_guard lock(m_lock);
    m_drive = std::move(drive);
    m_drive->Media().SetUseLargeDvdPlusR(m_useLargeDvdPlusR);
    m_drive->Media().SetUseLargeDvdMinusR(m_useLargeDvdMinusR);
    return S_OK;
}

HRESULT CTwCsCdrObject::SetAccess(std::shared_ptr<CTwCsCdrAccess> access) noexcept
{
    if (!access)
        return E_FAIL;
    std::lock_guard lock(m_lock);
    m_access = std::move(access);
    return S_OK;
}

// ---- ITwCsObject ----

HRESULT CTwCsCdrObject::SetObjectCsManager(const platform::IID&, platform::IUnknown* manager) noexcept
{
    // The old manager is dropped first, so a null manager simply clears it, and a manager without
    // the wanted interface leaves none set.
    m_manager.Reset();
    if (!manager)
        return S_OK;
    return manager->QueryInterface(platform::twcs::ITwCsManager::kIid, m_manager.PutVoid());
}

HRESULT CTwCsCdrObject::SetObjectSource(const platform::IID&, ITwCsMedia* source) noexcept
{
    return Locked("CTwCsCdrObject::SetObjectSource", [&]() -> HRESULT {
        if (!source)
            ThrowTwCsException(E_POINTER);
        // A source is accepted only if it names the same drive as the record. For drive D the unit
        // id's low byte is 0x44, so DriveIndex is 3 and the property must be an int32 of 3; a
        // value of another type is refused as well.
        const CTwCsCdrDrive& drive = DriveOrThrow();
        Variant index;
        ThrowIfFailed(source->GetProperty(platform::twcs::twCsProp_DriveIndex, &index));
        const auto* value = index.Get<int32_t>();
        if (!value || *value != drive.Device().DriveIndex())
            ThrowTwCsException(E_FAIL);
        // Reached only after the checks, so a source for the wrong drive leaves the earlier one in
        // place. The object keeps its own clone, not the caller's source.
        m_source.Reset();
        if (FAILED(source->Clone(ITwCsMedia::kIid, m_source.PutVoid())))
            ThrowTwCsException(E_FAIL);
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::OpenObject(int32_t) noexcept
{
    return Locked("CTwCsCdrObject::OpenObject", [&]() -> HRESULT {
        m_useLargeDvdPlusR = true;
        m_useLargeDvdMinusR = true;
        const CTwCsCdrDrive& drive = DriveOrThrow();
        // A held marker is what open means for this object, so a second OpenObject without
        // CloseObject between is refused before the marker or the medium is touched.
        if (m_marker)
            ThrowTwCsException(twcscdr::TW_E_CDR_ALREADY_OPEN, twcscdr::kKeyAlreadyOpen);
        // The marker is made from the unit id, so it stands for one drive. It is held until
        // CloseObject or the destructor.
        m_marker = twcscdr::TakeDriveMarker(twcscdr::kObjectMarkerName, drive.Device().UnitId(),
                                            twcscdr::kKeyAlreadyExists);
        ReadMediumAgain();
        return S_OK;
    });
}

void CTwCsCdrObject::ReadMediumAgain()
{
    // A client that opens the drive asks about the disc in it now: a drive that tells of no
    // disc change (a recorder without hardware, whose disc is changed behind its back) would
    // otherwise answer for the disc it last reported. Not while a job writes or erases it.
    CTwCsCdrDrive& drive = DriveOrThrow();
    // Fetched before anything is cleared, so a missing access object throws while the media record
    // is still whole.
    CTwCsCdrAccess& access = AccessOrThrow();
    // Clearing and refilling happen under the drive's own lock, because other objects share the
    // record; whoever takes the same lock never meets it half filled.
    std::lock_guard lock(drive.Lock());
    // A busy drive is not an error: the open still succeeds and the object answers from the medium
    // as last recorded.
    if (drive.State() != CTwCsCdrDrive::kStateIdle)
        return;
    // Must come before the read, so that GetMediaByUnit does not go by the disc already known for
    // this unit.
    access.ForgetKnownDisc(drive.Device().UnitId());
    // Reset marks the drive as having no medium. The result of the read below is ignored, so a
    // read that fills in nothing leaves an empty drive and not the previous disc. The write speeds
    // survive the reset.
    drive.Media().Reset();
    (void)access.GetMediaByUnit(drive.Device().UnitId(), drive.Media());
}

HRESULT CTwCsCdrObject::CloseObject() noexcept
{
    // Only the marker goes; drive, access and source stay, so the object can be opened again
    // without being set up anew. Closing an object that is not open succeeds.
    return Locked("CTwCsCdrObject::CloseObject", [&]() -> HRESULT {
        m_marker.reset();
        return S_OK;
    });
}

// ---- ITwCsItem ----

HRESULT CTwCsCdrObject::GetProperty(int32_t propertyId, Variant* value) noexcept
{
    if (!value)
        return E_POINTER;
    *value = Variant();
    std::lock_guard lock(m_lock);
    // Starts at 0 because the mapping getters succeed without writing when a code has no table
    // row; such a property is then reported as 0.
    int32_t i = 0;
    double d = 0;
    HRESULT hr = S_OK;
    switch (propertyId) {
    case 11110: *value = Variant(int32_t{1}); return S_OK;
    case 11112: *value = Variant(int32_t{platform::twcs::twCsKind_CdrWriter}); return S_OK;
    case twCsProp_DriveType: hr = GetDriveType(&i); break;
    case twCsProp_MediaState: hr = GetMediaState(&i); break;
    case twCsProp_MediaType: hr = GetMediaType(&i); break;
    case twCsProp_CapacityBytes: hr = GetCapacityBytes(&d); break;
    case twCsProp_AvailableBytes: hr = GetAvailableBytes(&d); break;
    default: return platform::twcs::TWCS_E_NOTSUPPORTED;
    }
    // Every failure of a getter becomes E_FAIL here, so through this path a missing medium cannot
    // be told from a missing drive. The value stays the empty variant set at the start.
    if (FAILED(hr))
        return E_FAIL;
    *value = propertyId == twCsProp_CapacityBytes || propertyId == twCsProp_AvailableBytes ? Variant(d) : Variant(i);
    return S_OK;
}

HRESULT CTwCsCdrObject::GetAllProperties(int32_t* count, int32_t** propertyIds, Variant** values) noexcept
{
    return Locked("CTwCsCdrObject::GetProperty", [&]() -> HRESULT {
        if (!count || !propertyIds || !values)
            return E_POINTER;
        *count = 0;
        *propertyIds = nullptr;
        *values = nullptr;
        int32_t* ids = platform::TaskMemNewArray<int32_t>(kPropertyIds.size());
        Variant* vars = platform::TaskMemNewArray<Variant>(kPropertyIds.size());
        // Either allocation may have failed alone, so both arrays are given back before the error
        // is answered.
        if (!ids || !vars) {
            platform::TaskMemDeleteArray(ids, kPropertyIds.size());
            platform::TaskMemDeleteArray(vars, kPropertyIds.size());
            return E_OUTOFMEMORY;
        }
        HRESULT last = S_OK;
        // A property that fails does not stop the loop; its variant stays empty and the rest are
        // still read. The method answers the result of the last id only, available bytes. Without
        // a medium that is E_FAIL, although the arrays and the count of 7 have been handed over.
        for (size_t n = 0; n < kPropertyIds.size(); ++n) {
            ids[n] = kPropertyIds[n];
            last = GetProperty(kPropertyIds[n], &vars[n]);
        }
        *count = static_cast<int32_t>(kPropertyIds.size());
        *propertyIds = ids;
        *values = vars;
        return last;
    });
}

// ---- ITwCsCdrObject ----

HRESULT CTwCsCdrObject::LockDrive() noexcept
{
    return Locked("CTwCsCdrObject::LockDrive", [&]() -> HRESULT {
        HoldDrive(DriveOrThrow(), AccessOrThrow());
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::UnlockDrive(int32_t half) noexcept
{
    return Locked("CTwCsCdrObject::UnlockDrive", [&]() -> HRESULT {
        // Unlocking without a drive, or with a lock count of 0, succeeds without doing anything,
        // so a surplus unlock releases nothing and does not need the access object.
        if (!m_drive || m_drive->LockCount() == 0)
            return S_OK;
        ReleaseDrive(*m_drive, AccessOrThrow(), half != 0);
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetDeviceName(BStr* name) noexcept
{
    return Locked("CTwCsCdrObject::GetDeviceName", [&]() -> HRESULT {
        if (!name)
            return E_POINTER;
        *name = BStr::FromUtf8(DriveOrThrow().Device().GetDeviceName());
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetDriveRoot(BStr* root) noexcept
{
    return Locked("CTwCsCdrObject::GetDriveRoot", [&]() -> HRESULT {
        if (!root)
            return E_POINTER;
        *root = BStr::FromUtf8(DriveOrThrow().Device().GetDriveRoot());
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetSupportedMediaTypes(int32_t* count, int32_t** types) noexcept
{
    return Locked("CTwCsCdrObject::GetSupportedMediaTypes", [&]() -> HRESULT {
        if (!count || !types)
            return E_POINTER;
        const std::vector<uint32_t>& kinds = DriveOrThrow().Device().MediumTypes();
        // The result is made full length with zeros first, so each entry keeps the position of its
        // source and an unmapped type stays 0. Types {2, 4, 9} come out as kMediaCdR, 0,
        // kMediaDvdPlusR. An empty list gives a null array, which the loop then never touches.
        ThrowIfFailed(ToTaskArray(std::vector<int32_t>(kinds.size(), 0), count, types));
        for (size_t i = 0; i < kinds.size(); ++i) {
            int32_t mapped = 0;
            if (MapMediaType(static_cast<int32_t>(kinds[i]), mapped)) {
                (*types)[i] = mapped;
                TraceLine(2, "MediaType[%d] = 0x%04X", static_cast<int>(i), static_cast<unsigned>(mapped));
            }
        }
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetSupportedWriteSpeeds(int32_t, int32_t* count, int32_t** speeds) noexcept
{
    return Locked("CTwCsCdrObject::GetSupportedWriteSpeeds", [&]() -> HRESULT {
        if (!count || !speeds)
            return E_POINTER;
        // No inserted medium is required. The list is the one last stored in the record, and it is
        // kept when the medium is reset, so it can be filled while the drive is empty. The first
        // parameter has no influence.
        return ToTaskArray(DriveOrThrow().Media().WriteSpeeds(), count, speeds);
    });
}

HRESULT CTwCsCdrObject::GetDriveType(int32_t* type) noexcept
{
    return Locked("CTwCsCdrObject::GetDriveType", [&]() -> HRESULT {
        if (!type)
            return E_POINTER;
        // A class with no table row still answers S_OK and leaves *type alone, so callers should
        // set it beforehand.
        if (MapDriveType(DriveOrThrow().Device().DriveClass(), *type))
            TraceLine(2, "DriveType = 0x%04X", static_cast<unsigned>(*type));
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetMediaType(int32_t* type) noexcept
{
    return Locked("CTwCsCdrObject::GetMediaType", [&]() -> HRESULT {
        if (!type)
            return E_POINTER;
        // The recorded type is -1 while unknown; that has no row, so *type is then left alone, as
        // in GetDriveType.
        if (MapMediaType(InsertedMedia().MediaType(), *type))
            TraceLine(2, "MediaType = 0x%04X", static_cast<unsigned>(*type));
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetMediaState(int32_t* state) noexcept
{
    return Locked("CTwCsCdrObject::GetMediaState", [&]() -> HRESULT {
        if (!state)
            return E_POINTER;
        if (MapMediaState(InsertedMedia().DiscKind(), *state))
            TraceLine(2, "MediaState = 0x%04X", static_cast<unsigned>(*state));
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetDiscType(int32_t* type) noexcept
{
    return Locked("CTwCsCdrObject::GetDiscType", [&]() -> HRESULT {
        if (!type)
            return E_POINTER;
        const CTwCsCdrMedia& media = InsertedMedia();
        // The order matters: IsClosedData does not look at the audio flag, so a closed audio disc
        // passes both tests and must be caught as audio first. For an inserted medium one of the
        // four branches always applies, since a disc that is neither blank nor audio is either
        // appendable or not.
        if (media.IsBlank()) {
            *type = twCdrDisc_Blank;
            TraceLine(2, "DiscType = twCdrDisc_Blank");
        } else if (media.IsAudio()) {
            *type = twCdrDisc_CDDA;
            TraceLine(2, "DiscType = twCdrDisc_CDDA");
        } else if (media.IsClosedData()) {
            *type = twCdrDisc_DataDisc;
            TraceLine(2, "DiscType = twCdrDisc_DataDisc");
        } else if (media.IsAppendableData()) {
            *type = twCdrDisc_NonClosedDataDisc;
            TraceLine(2, "DiscType = twCdrDisc_NonClosedDataDisc");
        }
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetSupportedCDTextCodePages(int32_t* count, int32_t** pages) noexcept
{
    return Locked("CTwCsCdrObject::GetSupportedCDTextCodePages", [&]() -> HRESULT {
        if (!count || !pages)
            return E_POINTER;
        AccessOrThrow().GetSupportedCDTextCodePages(*count, *pages);
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::IsSupportedCDTextCodePage(int32_t* supported, int32_t codePage) noexcept
{
    return Locked("CTwCsCdrObject::IsSupportedCDTextCodePage", [&]() -> HRESULT {
        if (!supported)
            return E_POINTER;
        *supported = AccessOrThrow().IsSupportedCDTextCodePage(codePage) ? 1 : 0;
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::EjectMedia() noexcept
{
    return Locked("CTwCsCdrObject::EjectMedia", [&]() -> HRESULT {
        CTwCsCdrDrive& drive = DriveOrThrow();
        CTwCsCdrAccess& access = AccessOrThrow();
        const uint32_t unit = drive.Device().UnitId();
        // Each round waits, releases the drive, asks for the eject and looks whether the medium is
        // gone. The wait comes before the limit check, so there are at most kEjectRounds attempts,
        // and giving up takes one more wait. The object's lock is held throughout, so other locked
        // calls on this object block until the loop ends.
        for (int round = 1;; ++round) {
            m_clock.Sleep(kEjectWaitMs);
            if (round > kEjectRounds)
                ThrowTwCsException(E_FAIL);
            ReleaseDrive(drive, access, true);
            access.MoveMedium(unit, true);
            if (!access.IsMediaExistsByUnit(unit))
                break;
        }
        // Reached only when the medium is gone. The record is emptied here so that later getters
        // see no disc at once; after a failed eject it keeps describing the disc.
        drive.Media().Reset();
        ReleaseDrive(drive, access, false);
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetAvailableBytes(double* bytes) noexcept
{
    return Locked("CTwCsCdrObject::GetAvailableBytes", [&]() -> HRESULT {
        if (!bytes)
            return E_POINTER;
        *bytes = InsertedMedia().FreeSectors() * 2048.0;
        // Only the trace is cut to 32 bits; the caller gets the full value. The multiplication is
        // done in double because a DVD exceeds 32 bits: 2295104 free sectors are 4700372992 bytes.
        TraceLine(2, "BytesAvail = %d", static_cast<int>(static_cast<int64_t>(*bytes)));
        return S_OK;
    });
}

// An erasable DVD that reports fewer than 1000000 sectors counts as 2290000, which gives
// 4689920000 bytes. While the used or free count is unknown the answer is 0.
HRESULT CTwCsCdrObject::GetCapacityBytes(double* bytes) noexcept
{
    return Locked("CTwCsCdrObject::GetCapacityBytes", [&]() -> HRESULT {
        if (!bytes)
            return E_POINTER;
        *bytes = InsertedMedia().CapacitySectors() * 2048.0;
        TraceLine(2, "BytesCapacity = %d", static_cast<int>(static_cast<int64_t>(*bytes)));
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetSectorPerBytes(int32_t* dataCd, int32_t* audioCd) noexcept
{
    return Locked("CTwCsCdrObject::GetSectorPerBytes", [&]() -> HRESULT {
        // Either pointer may be null and is then skipped, so a client can ask for one size alone.
        // The sizes are fixed: 2048 bytes of user data in a data sector, 2352 bytes in an audio
        // sector. No drive is needed.
        if (dataCd) {
            *dataCd = 2048;
            TraceLine(2, "BytesDataCd = %d", *dataCd);
        }
        if (audioCd) {
            *audioCd = 2352;
            TraceLine(2, "BytesAudioCd = %d", *audioCd);
        }
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetTotalSector(int32_t* sectors) noexcept
{
    return Locked("CTwCsCdrObject::GetTotalSector", [&]() -> HRESULT {
        if (!sectors)
            return E_POINTER;
        *sectors = static_cast<int32_t>(InsertedMedia().CapacitySectors());
        return S_OK;
    });
}

// The count is narrowed to a signed number, so an unknown free count of 0xFFFFFFFF is answered as
// -1, whereas GetTotalSector answers 0 for an unknown capacity.
HRESULT CTwCsCdrObject::GetFreeSector(int32_t* sectors) noexcept
{
    return Locked("CTwCsCdrObject::GetFreeSector", [&]() -> HRESULT {
        if (!sectors)
            return E_POINTER;
        *sectors = static_cast<int32_t>(InsertedMedia().FreeSectors());
        return S_OK;
    });
}

// Reads the record directly and not through InsertedMedia, because an empty drive is a proper
// answer of 0 here. The three queries that follow fail without a medium.
HRESULT CTwCsCdrObject::IsMediaInserted(int32_t* inserted) noexcept
{
    return Locked("CTwCsCdrObject::IsMediaInserted", [&]() -> HRESULT {
        if (!inserted)
            return E_POINTER;
        *inserted = DriveOrThrow().Media().IsInserted() ? 1 : 0;
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::IsFormattableMedia(int32_t* formattable) noexcept
{
    return Locked("CTwCsCdrObject::IsFormattableMedia", [&]() -> HRESULT {
        if (!formattable)
            return E_POINTER;
        *formattable = InsertedMedia().IsErasable() ? 1 : 0;
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::IsWritableMedia(int32_t* writable) noexcept
{
    return Locked("CTwCsCdrObject::IsWritableMedia", [&]() -> HRESULT {
        if (!writable)
            return E_POINTER;
        *writable = InsertedMedia().IsWritable() ? 1 : 0;
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::IsBlankMedia(int32_t* blank) noexcept
{
    return Locked("CTwCsCdrObject::IsBlankMedia", [&]() -> HRESULT {
        if (!blank)
            return E_POINTER;
        *blank = InsertedMedia().IsBlank() ? 1 : 0;
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetVolumeName(BStr* name) noexcept
{
    return Locked("CTwCsCdrObject::GetVolumeName", [&]() -> HRESULT {
        if (!name)
            return E_POINTER;
        const CTwCsCdrDevice& device = DriveOrThrow().Device();
        if (device.GetDriveRoot().empty())
            ThrowTwCsException(E_FAIL);
        // Raised to at least 0 before the cast, since a negative length would turn into a huge
        // size_t and switch the limit off. The limit counts UTF-16 units.
        const auto limit = static_cast<size_t>(std::max(AccessOrThrow().GetMaxVolumeNameLength(), 0));
        // A label that cannot be read leaves the name empty, as for a medium without one.
        std::u16string label(BStr::FromUtf8(twcscdr::MediumLabel(device.DriveLetter())).View());
        if (label.size() > limit) {
            label.resize(limit);
            // A cut may fall inside a surrogate pair. With a limit of 11 and a pair in units 11
            // and 12, resizing leaves the high half at the end, and dropping it gives 10 units. A
            // limit of 0 empties the label, hence the check before back().
            if (!label.empty() && label.back() >= 0xD800 && label.back() <= 0xDBFF)
                label.pop_back(); // never half a character
        }
        *name = BStr(label);
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetMaxFileNameLength(int32_t* length) noexcept
{
    return Locked("CTwCsCdrObject::GetMaxFileNameLength", [&]() -> HRESULT {
        if (!length)
            return E_POINTER;
        *length = AccessOrThrow().GetMaxFileNameLength();
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::GetMaxVolumeNameLength(int32_t* length) noexcept
{
    return Locked("CTwCsCdrObject::GetMaxVolumeNameLength", [&]() -> HRESULT {
        if (!length)
            return E_POINTER;
        *length = AccessOrThrow().GetMaxVolumeNameLength();
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::AdjustVolumeName(const BStr& name, BStr* adjusted) noexcept
{
    return Locked("CTwCsCdrObject::AdjustVolumeName", [&]() -> HRESULT {
        if (!adjusted)
            return E_POINTER;
        *adjusted = BStr::FromUtf8(AccessOrThrow().AdjustVolumeName(name.Utf8()));
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::AdjustFileName(const BStr& name, BStr* adjusted) noexcept
{
    return Locked("CTwCsCdrObject::AdjustFileName", [&]() -> HRESULT {
        if (!adjusted)
            return E_POINTER;
        *adjusted = BStr::FromUtf8(AccessOrThrow().AdjustFileName(name.Utf8()));
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::AdjustCDText(int32_t category, const BStr& text, int32_t codePage, BStr* adjusted) noexcept
{
    return Locked("CTwCsCdrObject::AdjustFileName", [&]() -> HRESULT {
        if (!adjusted)
            return E_POINTER;
        std::string out;
        const bool fits = AccessOrThrow().AdjustCDText(category, text.Utf8(), codePage, out);
        *adjusted = BStr::FromUtf8(out);
        // The adjusted text is handed over in both cases. S_FALSE is a success code, so a caller
        // that only tests for failure will not notice that the text did not fit.
        return fits ? S_OK : S_FALSE;
    });
}

HRESULT CTwCsCdrObject::IsExceedCDTextMaxLenght(const Variant& titles, const Variant& performers,
                                                int32_t* exceed) noexcept
{
    return Locked("CTwCsCdrObject::IsExceedCDTextMaxLenght", [&]() -> HRESULT {
        const auto* first = titles.Get<platform::BStrArray>();
        const auto* second = performers.Get<platform::BStrArray>();
        // A variant that does not hold a string array gives a null pointer here, so a wrong type
        // is answered with E_POINTER just like a missing output.
        if (!first || !second || !exceed)
            return E_POINTER;
        // Titles and performers are matched by position, and the loop below indexes both arrays by
        // the size of the first, so unequal lengths must be refused before it.
        if (first->size() != second->size())
            ThrowTwCsException(E_FAIL);
        std::vector<std::string> a, b;
        for (size_t i = 0; i < first->size(); ++i) {
            a.push_back((*first)[i].Utf8());
            b.push_back((*second)[i].Utf8());
        }
        *exceed = AccessOrThrow().IsExceedCDTextMaxLenght(a, b) ? 1 : 0;
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::SetUseDvdPRDL(int32_t use) noexcept
{
    return Locked("CTwCsCdrObject::AdjustFileName", [&]() -> HRESULT {
        // Remembered in the object even when no drive is set; SetDrive passes it on later. With a
        // drive, switching it off hides an inserted DVD+R of 2400000 sectors or more, and the
        // getters that need a medium then fail.
        m_useLargeDvdPlusR = use != 0;
        if (m_drive)
            m_drive->Media().SetUseLargeDvdPlusR(m_useLargeDvdPlusR);
        return S_OK;
    });
}

HRESULT CTwCsCdrObject::SetUseDvdRDL(int32_t use) noexcept
{
    return Locked("CTwCsCdrObject::AdjustFileName", [&]() -> HRESULT {
        // The same for DVD-R media; the two flags are independent of each other.
        m_useLargeDvdMinusR = use != 0;
        if (m_drive)
            m_drive->Media().SetUseLargeDvdMinusR(m_useLargeDvdMinusR);
        return S_OK;
    });
}
