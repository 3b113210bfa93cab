/*
 * Connects the media framework to the CD recorders: it lists the drives, makes an object or a
 * converter bound to one drive, and reports drive changes to the client. OpenClass fills the drive
 * list and starts the asynchronous device events; CloseClass gives back the drive locks and ends
 * them. Requests name a drive through a descriptor whose device ID is parsed to a drive index and
 * looked up in the list, so they find a drive only after the list has been filled. The event lock
 * guards that list and is taken again by nested calls on the same thread.
 */
#include "cdr-writer/CTwCsCdrClass.h"

#include "cdr-writer/CTwCsCdrConverter.h"
#include "cdr-writer/CTwCsCdrObject.h"
#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrModule.h"
#include "cdr-writer/TwCsCdrTrace.h"
#include "cdr-writer/TwCsCdrVolume.h"
#include "model/helpers/CTwCsException.h"

using platform::BStr;
using platform::ComPtr;
using platform::Variant;
using platform::twcs::ITwCsMedia;
using platform::twcs::ITwCsMediaList;
using twcscdr::TwCsCdrGuard;

namespace {

// Only a signed 32-bit value counts. A failed read and a value of another type both give false and
// leave out untouched, so callers can't tell a missing property from a mistyped one.
bool ReadInt(ITwCsMedia& media, int32_t id, int32_t& out) noexcept
{
    Variant v;
    if (FAILED(media.GetProperty(id, &v)))
        return false;
    if (const auto* i = v.Get<int32_t>()) {
        out = *i;
        return true;
    }
    return false;
}

} // namespace

CTwCsCdrClass::CTwCsCdrClass(TwCsCdrPartners partners) : CTwCsCdrEvent(std::move(partners))
{
    // The count and the trace bridge are taken here and given back in the destructor; each must
    // stay paired with its counterpart.
    twcscdr::ObjectMade();
    twcscdr::TraceBridgeLoadW(twcscdr::kTwCsCdrLogName, 0);
}

CTwCsCdrClass::~CTwCsCdrClass()
{
    // Cleared before the devices close, so that an event that comes in while the asynchronous
    // thread is being ended finds no callback and returns.
    m_callback = nullptr;
    CloseDevices();
    twcscdr::TraceBridgeUnload();
    twcscdr::ObjectGone();
}

HRESULT CTwCsCdrClass::Make(platform::IUnknown*, const platform::IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        // Instances are made plainly; an outer object is not taken up.
        ComPtr<CTwCsCdrClass> made = platform::MakeCom<CTwCsCdrClass>();
        // QueryInterface takes the caller's own reference. The local one goes on return, so an
        // unsupported iid also destroys the new instance.
        return made->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

std::string CTwCsCdrClass::ClassIdText()
{
    return platform::GuidToString(twcscdr::CLSID_TwCsCdrClass);
}

bool CTwCsCdrClass::ParseDeviceId(const std::string& id, int32_t& driveIndex)
{
    // The text up to the first blank has to equal the CLSID text exactly, and at least one
    // character must follow the blank.
    const size_t blank = id.find(' ');
    if (blank == std::string::npos || blank + 1 >= id.size())
        return false;
    if (id.compare(0, blank, ClassIdText()) != 0)
        return false;
    const char letter = id[blank + 1];
    // The index is the distance from 'A', so 'B' gives 1 and 'D' gives 3. 'A' and characters
    // ordered before it are refused, which keeps the result above zero.
    if (letter <= 'A')
        return false;
    driveIndex = letter - 'A';
    return true;
}

// ---- device machinery ----

bool CTwCsCdrClass::OpenDevices()
{
    // The asynchronous thread takes the event lock: start it without holding it.
    CTwCsCdrEvent::OpenDevices();
    std::lock_guard lock(EventLock());
    UpdateDriveList();
    // Two parallel arrays, one entry per drive: each listed drive is reported once as if its
    // medium had just arrived, so the client gets a first event for drives present from the start.
    std::vector<int32_t> indexes, events;
    for (size_t i = 0; i < Drives()->Count(); ++i) {
        indexes.push_back(Drives()->DriveAt(i)->Device().DriveIndex());
        events.push_back(kMediaArrived);
    }
    // The result is dropped on purpose: opening succeeds even when the first events could not be
    // queued, and an empty list queues nothing.
    if (!indexes.empty())
        (void)ExecuteAsyncDeviceEvent(static_cast<int32_t>(indexes.size()), indexes.data(), events.data());
    return true;
}

void CTwCsCdrClass::CloseDevices()
{
    {
        std::lock_guard lock(EventLock());
        try {
            // Each pass asks again for the first locked drive and stops when there is none. The
            // pass therefore has to clear both the hold and the whole lock count of the drive it
            // got, or the same drive could come back for ever.
            while (CTwCsCdrDriveList* drives = Drives()) {
                const CTwCsCdrDrivePtr drive = drives->FirstLockedDrive();
                if (!drive)
                    break;
                // The access layer may be absent; the bookkeeping of the drive is still cleared
                // then.
                if (Access())
                    Access()->UnlockUnit(drive->Device().UnitId(), false);
                drive->SetHold(false);
                while (drive->LockCount() > 0)
                    drive->DecrementLock();
            }
        } catch (const CTwCsException& e) {
            // An exception ends the unlocking but not the close: the base class still ends its
            // thread below, and nothing thrown here reaches the destructor, which also calls this
            // method.
            twcscdr::TraceException(e);
        } catch (...) {
        }
    }
    // The asynchronous thread takes the event lock: end it without holding it.
    CTwCsCdrEvent::CloseDevices();
}

std::string CTwCsCdrClass::GetDeviceID(int32_t driveIndex)
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrClass::GetDeviceID");
    std::lock_guard lock(EventLock());
    // Before the list exists, and for a drive that is not in it, the answer is an empty string
    // rather than an error.
    if (!Drives())
        return {};
    const CTwCsCdrDrivePtr drive = Drives()->FindByDriveIndex(driveIndex);
    return drive ? drive->Device().MakeDeviceId(ClassIdText()) : std::string();
}

size_t CTwCsCdrClass::GetDeviceIDs(std::vector<std::string>& ids)
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrClass::GetDeviceIDs");
    // EnumObjects calls this with the event lock already held, so the lock has to stay one that
    // the same thread can take again.
    std::lock_guard lock(EventLock());
    ids.clear();
    if (!Drives())
        return 0;
    const std::string text = ClassIdText();
    // An ID is added for each drive even when it is empty. Skipping one would shift the later
    // entries, and EnumObjects pairs ids[i] with DriveAt(i).
    for (size_t i = 0; i < Drives()->Count(); ++i) {
        std::string id;
        (void)Drives()->DeviceIdAt(i, text, id);
        twcscdr::TraceRaw(twcscdr::FormatText("DeviceID[%d]: %s\n", static_cast<int>(i), id.c_str()).c_str());
        ids.push_back(std::move(id));
    }
    return ids.size();
}

void CTwCsCdrClass::OnDeviceEventCallback(int32_t driveIndex, const std::string& deviceId, int32_t event)
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrClass::OnDeviceEventCallback");
    // Read once into a local, so the null test and the later call use the same pointer even if
    // another thread replaces the callback in between.
    platform::twcs::ITwCsDeviceCallback* callback = m_callback.load();
    if (!callback)
        return;
    ComPtr<ITwCsMedia> media;
    HRESULT hr = MakeCoreObject(Partners(), platform::twcs::CLSID_TwCsMedia, ITwCsMedia::kIid, media.PutVoid());
    // A maker that reports success without delivering an object is treated as a failure, because
    // the calls below use the pointer.
    if (SUCCEEDED(hr) && !media)
        hr = E_POINTER;
    // The first failure sticks: each later step is skipped, and the code traced at the end is that
    // of the step that failed.
    if (SUCCEEDED(hr))
        hr = media->PutProperty(platform::twcs::twCsProp_Category, Variant(int32_t{1}));
    if (SUCCEEDED(hr))
        hr = media->PutProperty(platform::twcs::twCsProp_ClassKind, Variant(int32_t{platform::twcs::twCsKind_CdrWriter}));
    if (SUCCEEDED(hr))
        hr = media->PutProperty(platform::twcs::twCsProp_DeviceId, Variant(BStr::FromUtf8(deviceId)));
    if (SUCCEEDED(hr))
        hr = media->PutProperty(platform::twcs::twCsProp_DriveIndex, Variant(driveIndex));
    // The client is not told about the event at all when its descriptor is incomplete; the trace
    // line is the one sign of it.
    if (FAILED(hr)) {
        twcscdr::TraceLine(0, "OnDeviceEventCallback: descriptor failed 0x%08X", static_cast<unsigned>(hr));
        return;
    }
    (void)callback->OnDeviceChanged(ITwCsMedia::kIid, media.Get(), event, Variant(int32_t{0}));
}

// ---- ITwCsClass ----

HRESULT CTwCsCdrClass::OpenClass(int32_t) noexcept
{
    return TwCsCdrGuard("CTwCsCdrClass::OpenClass", [&]() -> HRESULT {
        OpenDevices();
        return S_OK;
    });
}

HRESULT CTwCsCdrClass::CloseClass() noexcept
{
    return TwCsCdrGuard("CTwCsCdrClass::CloseClass", [&]() -> HRESULT {
        CloseDevices();
        return S_OK;
    });
}

HRESULT CTwCsCdrClass::GetProperty(int32_t propertyId, Variant* value) noexcept
{
    if (!value)
        return E_POINTER;
    *value = Variant();
    try {
        // The value was emptied above, so an unknown property answers E_FAIL with an empty Variant
        // and not with what the caller had in it.
        switch (propertyId) {
        case platform::twcs::twCsProp_Category: *value = Variant(int32_t{1}); return S_OK;
        case platform::twcs::twCsProp_ClassKind:
            *value = Variant(int32_t{platform::twcs::twCsKind_CdrWriter});
            return S_OK;
        case platform::twcs::twCsProp_ClassId: *value = Variant(BStr::FromUtf8(ClassIdText())); return S_OK;
        default: return E_FAIL;
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

int32_t CTwCsCdrClass::DriveIndexOf(ITwCsMedia& media)
{
    Variant id;
    if (FAILED(media.GetProperty(platform::twcs::twCsProp_DeviceId, &id)))
        ThrowTwCsException(E_FAIL);
    const auto* text = id.Get<BStr>();
    if (!text)
        ThrowTwCsException(E_FAIL);
    int32_t index = 0;
    if (!ParseDeviceId(text->Utf8(), index))
        ThrowTwCsException(E_INVALIDARG);
    // The value read is not used; the call only tests whether the descriptor has an integer drive
    // index. If not, the index from the device ID is written into the caller's descriptor.
    // CTwCsCdrConverter::SetConverterDestination reads that property and fails without it, so this
    // must run before the converter is made.
    int32_t present = 0;
    if (!ReadInt(media, platform::twcs::twCsProp_DriveIndex, present))
        ThrowIfFailed(media.PutProperty(platform::twcs::twCsProp_DriveIndex, Variant(index)));
    return index;
}

HRESULT CTwCsCdrClass::GetObject(const platform::IID&, ITwCsMedia* source, const platform::IID& riidObject,
                                 void** out) noexcept
{
    return TwCsCdrGuard("CTwCsCdrClass::GetObject", [&]() -> HRESULT {
        // Cleared ahead of the checks, so that an early failure does not leave a stale pointer
        // with the caller.
        if (out)
            *out = nullptr;
        if (!source)
            return E_INVALIDARG;
        // A source without a class kind is taken as it is.
        Variant v;
        if (SUCCEEDED(source->GetProperty(platform::twcs::twCsProp_ClassKind, &v))) {
            // A class kind that is present but not a signed 32-bit integer is refused like a
            // foreign kind; only a failed read lets the source through.
            const auto* k = v.Get<int32_t>();
            if (!k || *k != platform::twcs::twCsKind_CdrWriter)
                return E_FAIL;
        }
        const int32_t index = DriveIndexOf(*source);
        CreateObject(source, index, riidObject, out);
        return S_OK;
    });
}

void CTwCsCdrClass::CreateObject(ITwCsMedia* source, int32_t driveIndex, const platform::IID& iid, void** out)
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrClass::CreateObject");
    std::lock_guard lock(EventLock());
    // The lookup and the set-up below run under one lock, so the list can't change between them
    // for code that respects the event lock.
    const CTwCsCdrDrivePtr drive = Drives() ? Drives()->FindByDriveIndex(driveIndex) : nullptr;
    if (!drive)
        ThrowTwCsException(twcscdr::TW_E_CDR_DRIVE_NOT_FOUND, twcscdr::kKeyDriveNotFound);
    ComPtr<CTwCsCdrObject> object = platform::MakeCom<CTwCsCdrObject>(DeviceClock());
    ThrowIfFailed(object->SetDrive(drive));
    ThrowIfFailed(object->SetAccess(SharedAccess()));
    ThrowIfFailed(object->SetObjectSource(ITwCsMedia::kIid, source));
    // Asked for last: out is filled only once the object is fully set up, and if a step above
    // throws, the ComPtr releases the half-made object.
    ThrowIfFailed(object->QueryInterface(iid, out));
}

HRESULT CTwCsCdrClass::GetConverter(const platform::IID&, ITwCsMedia* source, const platform::IID&,
                                    ITwCsMedia* destination, const platform::IID& riidConverter, void** out) noexcept
{
    return TwCsCdrGuard("CTwCsCdrClass::GetConverter", [&]() -> HRESULT {
        if (out)
            *out = nullptr;
        if (!source || !destination)
            return E_INVALIDARG;
        int32_t kind = 0;
        // Stricter than GetObject: both descriptors have to state the CD-R writer kind, and a
        // missing one is refused.
        if (!ReadInt(*source, platform::twcs::twCsProp_ClassKind, kind) || kind != platform::twcs::twCsKind_CdrWriter)
            return E_FAIL;
        if (!ReadInt(*destination, platform::twcs::twCsProp_ClassKind, kind) ||
            kind != platform::twcs::twCsKind_CdrWriter)
            return E_FAIL;
        // The drive comes from the destination, since that is where the writing happens; the
        // source's device ID is not read.
        const int32_t index = DriveIndexOf(*destination);
        CreateConverter(source, index, destination, riidConverter, out);
        return S_OK;
    });
}

void CTwCsCdrClass::CreateConverter(ITwCsMedia* source, int32_t driveIndex, ITwCsMedia* destination,
                                    const platform::IID& iid, void** out)
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrClass::CreateConverter");
    std::lock_guard lock(EventLock());
    const CTwCsCdrDrivePtr drive = Drives() ? Drives()->FindByDriveIndex(driveIndex) : nullptr;
    if (!drive)
        ThrowTwCsException(twcscdr::TW_E_CDR_DRIVE_NOT_FOUND, twcscdr::kKeyDriveNotFound);
    ComPtr<CTwCsCdrConverter> converter = platform::MakeCom<CTwCsCdrConverter>(DeviceClock());
    // The drive has to be set before the destination: SetConverterDestination compares the
    // descriptor's drive index with this drive and fails when there is none.
    ThrowIfFailed(converter->SetDrive(drive));
    ThrowIfFailed(converter->SetAccess(SharedAccess()));
    ThrowIfFailed(converter->SetConverterSource(ITwCsMedia::kIid, source));
    ThrowIfFailed(converter->SetConverterDestination(ITwCsMedia::kIid, destination));
    ThrowIfFailed(static_cast<platform::twcs::ITwCsConverter*>(converter.Get())->QueryInterface(iid, out));
}

HRESULT CTwCsCdrClass::GetReader(const platform::IID&, ITwCsMedia*, const platform::IID&, void** out) noexcept
{
    if (out)
        *out = nullptr;
    // Readers are not offered: the call fails for any arguments, after clearing the result
    // pointer.
    return E_FAIL;
}

HRESULT CTwCsCdrClass::GetWriter(const platform::IID&, ITwCsMedia*, const platform::IID&, void** out) noexcept
{
    if (out)
        *out = nullptr;
    return E_FAIL;
}

// ---- ITwCsClassDevices ----

HRESULT CTwCsCdrClass::EnumObjects(const platform::IID&, ITwCsMedia* filter, const platform::IID& riidList,
                                   void** list) noexcept
{
    return TwCsCdrGuard("CTwCsCdrClass::EnumObjects", [&]() -> HRESULT {
        if (!filter || !list)
            return E_INVALIDARG;
        *list = nullptr;
        int32_t kind = 0;
        if (!ReadInt(*filter, platform::twcs::twCsProp_ClassKind, kind) || kind != platform::twcs::twCsKind_CdrWriter)
            return E_FAIL;
        ComPtr<ITwCsMediaList> items;
        ThrowIfFailed(MakeCoreObject(Partners(), platform::twcs::CLSID_TwCsMediaList, ITwCsMediaList::kIid,
                                     items.PutVoid()));
        if (!items)
            ThrowTwCsException(E_POINTER);
        // Held from collecting the IDs to the last item, so that position i means the same drive
        // in ids and in the drive list.
        std::lock_guard lock(EventLock());
        std::vector<std::string> ids;
        const auto count = static_cast<int32_t>(GetDeviceIDs(ids));
        // The count is set before the items, which are then filled by index from 0 to count - 1.
        ThrowIfFailed(items->SetCount(count));
        for (int32_t i = 0; i < count; ++i) {
            const CTwCsCdrDrivePtr drive = Drives() ? Drives()->DriveAt(static_cast<size_t>(i)) : nullptr;
            if (!drive)
                ThrowTwCsException(E_FAIL);
            const CTwCsCdrDevice& device = drive->Device();
            // The display name of the drive's root: the medium's label, else the
            // drive's description, and the letter.
            std::string display = twcscdr::MediumLabel(device.DriveLetter());
            if (display.empty())
                display = device.Description();
            // A medium labelled MUSIC in drive D is shown as "MUSIC (D:)"; without a label the
            // description takes its place.
            display += std::string(" (") + device.DriveLetter() + ":)";
            ThrowIfFailed(items->PutItemProperty(i, platform::twcs::twCsProp_Category, Variant(int32_t{1})));
            ThrowIfFailed(items->PutItemProperty(i, platform::twcs::twCsProp_ClassKind,
                                                 Variant(int32_t{platform::twcs::twCsKind_CdrWriter})));
            ThrowIfFailed(items->PutItemProperty(i, platform::twcs::twCsProp_DeviceId,
                                                 Variant(BStr::FromUtf8(ids[static_cast<size_t>(i)]))));
            ThrowIfFailed(items->PutItemProperty(i, platform::twcs::twCsProp_DriveIndex, Variant(device.DriveIndex())));
            ThrowIfFailed(
                items->PutItemProperty(i, platform::twcs::twCsProp_DisplayName, Variant(BStr::FromUtf8(display))));
        }
        // The list is handed out only when complete. A failure on one drive throws and leaves the
        // caller with null instead of a partial list.
        ThrowIfFailed(items->QueryInterface(riidList, list));
        return S_OK;
    });
}

HRESULT CTwCsCdrClass::SetDeviceCallback(const platform::IID&, platform::IUnknown* callback) noexcept
{
    return TwCsCdrGuard("CTwCsCdrClass::SetDeviceCallback", [&]() -> HRESULT {
        // Null is accepted but changes nothing: a callback set earlier stays in use.
        if (!callback)
            return S_OK;
        // The old callback is dropped before the new one is queried, so an object without the
        // wanted interface leaves the class with no callback.
        m_callback = nullptr;
        ComPtr<platform::twcs::ITwCsDeviceCallback> asked;
        const HRESULT hr = callback->QueryInterface(platform::twcs::ITwCsDeviceCallback::kIid, asked.PutVoid());
        if (FAILED(hr))
            return hr;
        m_callback = asked.Get(); // whoever set it keeps it alive
        return S_OK;
    });
}

HRESULT CTwCsCdrClass::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept
{
    return TwCsCdrGuard("CTwCsCdrClass::OnWindowMessage", [&]() -> HRESULT {
        // For this message wParam carries the event code and lParam points to the notice header;
        // other messages must not have lParam read that way.
        if (message == kDeviceChangeMessage) {
            twcscdr::TraceRaw("WM_DEVICECHANGE\n");
            OnDeviceChange(static_cast<uint32_t>(wParam), reinterpret_cast<const TwCsDeviceNoticeHeader*>(lParam));
        } else if (message == kDevModeChangeMessage) {
            twcscdr::TraceRaw("WM_DEVMODECHANGE\n");
        }
        return S_OK;
    });
}
