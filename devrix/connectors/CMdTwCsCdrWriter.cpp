/*
 * Burns and erases discs on a CD or DVD writer through the framework. LoadTwCsCdr opens the
 * manager, SelectDevice opens one drive, and StartCheckOut or DoFormatMedia describes source and
 * destination, makes a converter for them and starts it. Events come back through CEvents and are
 * posted to the notifier, while during a write a thread samples the position once a second for
 * GetProgress to turn into times and percentages. m_driveLock covers the selected drive,
 * m_converterLock the converter and its player, m_runLock the pause and stop flags, and
 * m_progressLock the thread's stop flag.
 */
#include "devrix/connectors/CMdTwCsCdrWriter.h"

#include "cdr-writer/CTwCsCdrConverter.h"
#include "cdr-writer/CTwCsCdrObject.h"
#include "cdr-writer/TwCsCdr.h"
#include "devrix/CMdNotifier.h"
#include "devrix/CMdSongInfo.h"
#include "devrix/MdTrace.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/TaskMemory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

using platform::BStr;
using platform::ComPtr;
using platform::Variant;
using namespace platform::twcs;

namespace {

constexpr int32_t kPropWriteSpeed = 11400;
constexpr int32_t kPropWriteMethod = 11401;
constexpr int32_t kPropDsdDisc = 11403;
constexpr int32_t kPropPreGap = 11404;
constexpr int32_t kPropErase = 11410;
constexpr int32_t kPropVolumeName = 11411;
constexpr int32_t kEraseMethod = 8;
constexpr int32_t kPercentView = 64;
constexpr int32_t kTotalView = 128;
constexpr HRESULT kDriveInUse = static_cast<HRESULT>(0x80045501u);
constexpr int32_t kMdErrDriveInUse = 26;

// Uses a steady clock, because writing time is taken as a difference and a change of the system's
// time must not show in it.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives an empty string for a variant that holds no string, so callers need no check of their own.
std::string Text(const Variant& v)
{
    const BStr* s = v.Get<BStr>();
    return s != nullptr ? s->Utf8() : std::string();
}

// Accepts a 32-bit value of either signedness; a variant of another type gives the fallback.
// OnDeviceChanged relies on this to turn away descriptors without a category.
int32_t Number(const Variant& v, int32_t fallback = 0)
{
    if (const int32_t* i = v.Get<int32_t>())
        return *i;
    if (const uint32_t* u = v.Get<uint32_t>())
        return static_cast<int32_t>(*u);
    return fallback;
}

HRESULT Put(ITwCsMedia& media, int32_t id, Variant value) { return media.PutProperty(id, value); }
// A list's own properties (the disc-wide values) through its descriptor side.
HRESULT Put(ITwCsMediaList& list, int32_t id, Variant value)
{
    ComPtr<ITwCsMedia> media;
    HRESULT hr = list.QueryInterface(ITwCsMedia::kIid, media.PutVoid());
    return SUCCEEDED(hr) ? media->PutProperty(id, value) : hr;
}
HRESULT PutItem(ITwCsMediaList& list, int32_t index, int32_t id, Variant value)
{
    return list.PutItemProperty(index, id, value);
}

// The dot is cut off, since FillDsdDisc puts in its own: "a.dsf" gives "dsf", and a path without
// an extension gives an empty string.
std::string Extension(const std::string& path)
{
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

// Writes the scope's enter/leave lines and turns an escaping failure into a result.
template <class Body>
HRESULT Guarded(const char* name, Body&& body) noexcept
{
    CMdTraceScope scope(name);
    // The function is noexcept, so an exception that got past it would end the program; the body
    // therefore runs entirely inside the try.
    try {
        const HRESULT hr = body();
        if (FAILED(hr))
            MdTrace(1, "%s: 0x%08X", name, static_cast<unsigned>(hr));
        return hr;
    } catch (...) {
        MdTrace(0, "%s: unexpected failure", name);
        return E_UNEXPECTED;
    }
}

} // namespace

// The writer's two callback interfaces; the writer detaches itself before it goes, so a
// late framework call finds no writer and does nothing.
class CMdTwCsCdrWriter::CEvents final : public platform::ComObject<ITwCsDeviceCallback, ITwCsConverterCallback> {
public:
    explicit CEvents(CMdTwCsCdrWriter* owner) : m_owner(owner) {}
    // Takes the lock that callbacks hold while they use m_owner, so on return none is still inside
    // the writer. A std::mutex cannot be locked twice by one thread, so this must not be called
    // from within a callback.
    void Detach()
    {
        std::lock_guard lock(m_lock);
        m_owner = nullptr;
    }
    HRESULT OnDeviceChanged(const platform::IID&, platform::IUnknown* media, int32_t eventCode,
                            const Variant&) noexcept override
    {
        // Held through the whole call into the writer and not just the null check, since the
        // writer could otherwise be destroyed between the two.
        std::lock_guard lock(m_lock);
        try {
            if (m_owner != nullptr)
                m_owner->OnDeviceChanged(media, eventCode);
        } catch (...) {
        }
        return S_OK;
    }
    // The CD-R component reports its status in the event code and its event (256 erase,
    // 257 write) in the state.
    HRESULT OnConvertEvent(const BStr&, int32_t status, int32_t event, const Variant&) noexcept override
    {
        std::lock_guard lock(m_lock);
        try {
            if (m_owner != nullptr)
                m_owner->OnConvertEvent(event, status);
        } catch (...) {
        }
        return S_OK;
    }

private:
    std::mutex m_lock;
    CMdTwCsCdrWriter* m_owner;
};

CMdTwCsCdrWriter::CMdTwCsCdrWriter(CMdNotifier& notifier, ManagerMaker makeManager)
    : m_notifier(notifier), m_makeManager(std::move(makeManager)), m_events(platform::MakeCom<CEvents>(this))
{
}

CMdTwCsCdrWriter::~CMdTwCsCdrWriter()
{
    m_events->Detach(); // waits for a callback in flight
    // Comes after the detach, so events raised while the converter and the drive close find no
    // writer.
    UnloadTwCsCdr();
}

// ---------------------------------------------------------------- loading

HRESULT CMdTwCsCdrWriter::LoadTwCsCdr()
{
    return Guarded("CMdTwCsCdrWriter::LoadTwCsCdr", [&]() -> HRESULT {
        // A manager that is already open is kept, along with its registered callback.
        if (m_manager)
            return S_OK;
        if (!m_makeManager)
            return E_FAIL;
        ComPtr<ITwCsManager> manager;
        HRESULT hr = m_makeManager(manager);
        if (FAILED(hr) || !manager)
            return FAILED(hr) ? hr : E_FAIL;
        hr = manager->Open(0, 3, 0, 0);
        if (FAILED(hr))
            return hr;
        // The manager stays in a local until the callback is registered. A failure closes it and
        // leaves m_manager empty, so the next load starts afresh.
        hr = manager->SetDeviceCallback(ITwCsDeviceCallback::kIid, static_cast<ITwCsDeviceCallback*>(m_events.Get()));
        if (FAILED(hr)) {
            (void)manager->Close();
            return hr;
        }
        m_manager = std::move(manager);
        return S_OK;
    });
}

void CMdTwCsCdrWriter::UnloadTwCsCdr()
{
    (void)Guarded("CMdTwCsCdrWriter::UnloadTwCsCdr", [&]() -> HRESULT {
        // The order matters: the progress thread uses the player, so it ends first; then the
        // drive's object and the converter are closed while the manager that made them is still
        // there.
        StopProgressThread();
        {
            std::lock_guard driveLock(m_driveLock);
            (void)SelectCdrObject(nullptr);
            m_selectedMedia.Reset();
        }
        (void)SelectCdrConverter(nullptr, nullptr);
        if (m_manager) {
            (void)m_manager->SetDeviceCallback(ITwCsDeviceCallback::kIid, nullptr);
            (void)m_manager->CloseClass(twcscdr::CLSID_TwCsCdrClass);
            m_manager.Reset();
        }
        return S_OK;
    });
}

// ---------------------------------------------------------------- drives

HRESULT CMdTwCsCdrWriter::GetDeviceList(std::vector<std::string>* drives)
{
    return Guarded("CMdTwCsCdrWriter::GetDeviceList", [&]() -> HRESULT {
        if (drives == nullptr)
            return E_FAIL;
        if (!m_manager)
            return E_FAIL;
        // This descriptor is the search pattern for FindItems. SelectDevice searches with the same
        // two properties, so a name listed here can be found there.
        ComPtr<ITwCsMedia> filter;
        HRESULT hr = m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, filter.PutVoid());
        if (FAILED(hr))
            return hr;
        (void)Put(*filter, twCsProp_Category, int32_t{1});
        (void)Put(*filter, twCsProp_ClassKind, int32_t{twCsKind_CdrWriter});
        ComPtr<ITwCsMediaList> list;
        hr = m_manager->FindItems(ITwCsMedia::kIid, filter.Get(), ITwCsMediaList::kIid, list.PutVoid());
        if (FAILED(hr))
            return hr;
        drives->clear();
        int32_t count = 0;
        if (list)
            (void)list->GetCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            Variant name;
            // An entry whose device id cannot be read is left out, so positions in drives need not
            // match those in the framework's list.
            if (SUCCEEDED(list->GetItemProperty(i, twCsProp_DeviceId, &name)))
                drives->push_back(Text(name));
        }
        return S_OK;
    });
}

// Closes the drive opened before, then opens the given one; a null media only closes. Callers hold
// m_driveLock. m_cdrObject is set at the very end, so a failure leaves it empty and RequireDrive
// reports no drive.
HRESULT CMdTwCsCdrWriter::SelectCdrObject(ITwCsMedia* media)
{
    if (m_cdrObject) {
        ComPtr<ITwCsObject> object;
        if (SUCCEEDED(m_cdrObject.As(object)))
            (void)object->CloseObject();
        m_cdrObject.Reset();
    }
    if (media == nullptr)
        return S_OK;
    if (!m_manager)
        return E_FAIL;
    ComPtr<ITwCsObject> object;
    HRESULT hr = m_manager->GetObject(ITwCsMedia::kIid, media, ITwCsObject::kIid, object.PutVoid());
    if (FAILED(hr) || !object)
        return FAILED(hr) ? hr : E_FAIL;
    hr = object->OpenObject(0);
    // This one code is also stored with the notifier as an error number; other failures go back as
    // the result alone.
    if (hr == kDriveInUse)
        m_notifier.SetLastError(kMdErrDriveInUse);
    if (FAILED(hr))
        return hr;
    ComPtr<ITwCsCdrObject> cdr;
    hr = object.As(cdr);
    if (FAILED(hr)) {
        (void)object->CloseObject();
        return hr;
    }
    // Both settings are worded in the negative: 0 turns the use of that disc kind on, and another
    // value turns it off.
    CBWRegistry app;
    app.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    uint32_t notPlusDl = 0, notMinusDl = 0;
    (void)app.ReadDword("NotUseDvdPRDL", notPlusDl);
    (void)app.ReadDword("NotUseDvdRDL", notMinusDl);
    (void)cdr->SetUseDvdPRDL(notPlusDl == 0 ? 1 : 0);
    (void)cdr->SetUseDvdRDL(notMinusDl == 0 ? 1 : 0);
    m_cdrObject = std::move(cdr);
    return S_OK;
}

// Replaces the converter and its player. The old one is closed under m_converterLock, so a stop or
// a position query on another thread has finished with it by then; with either argument null that
// is all. The new one is prepared outside the lock and published at the end, so other threads see
// both pointers or neither.
HRESULT CMdTwCsCdrWriter::SelectCdrConverter(ITwCsMedia* source, ITwCsMedia* destination)
{
    {
        std::lock_guard lock(m_converterLock);
        if (m_converter) {
            ComPtr<ITwCsConverter> converter;
            if (SUCCEEDED(m_converter.As(converter)))
                (void)converter->CloseConverter();
        }
        m_converter.Reset();
        m_play.Reset();
    }
    if (source == nullptr || destination == nullptr)
        return S_OK;
    if (!m_manager)
        return E_FAIL;
    ComPtr<ITwCsConverter> converter;
    HRESULT hr = m_manager->GetConverter(ITwCsMedia::kIid, source, ITwCsMedia::kIid, destination,
                                         ITwCsConverter::kIid, converter.PutVoid());
    if (FAILED(hr) || !converter)
        return FAILED(hr) ? hr : E_FAIL;
    // The callback is set before the converter opens, so that events have a receiver from the
    // opening on.
    hr = converter->SetConverterCallback(ITwCsConverterCallback::kIid,
                                         static_cast<ITwCsConverterCallback*>(m_events.Get()));
    if (SUCCEEDED(hr))
        hr = converter->OpenConverter(0);
    ComPtr<ITwCsCdrConverter> cdr;
    ComPtr<ITwCsPlayControl> play;
    if (SUCCEEDED(hr))
        hr = converter.As(cdr);
    if (SUCCEEDED(hr))
        hr = converter.As(play);
    // Reached by a failed callback, open or interface query alike: the unfinished converter is
    // closed here and not published.
    if (FAILED(hr)) {
        (void)converter->CloseConverter();
        return hr;
    }
    std::lock_guard lock(m_converterLock);
    m_converter = std::move(cdr);
    m_play = std::move(play);
    return S_OK;
}

HRESULT CMdTwCsCdrWriter::SelectDevice(const std::string& drive)
{
    return Guarded("CMdTwCsCdrWriter::SelectDevice", [&]() -> HRESULT {
        // The old selection is dropped before anything can fail. Whatever goes wrong below, the
        // getters then report that no drive is selected instead of answering for the previous one.
        std::lock_guard driveLock(m_driveLock);
        (void)SelectCdrObject(nullptr);
        m_selectedMedia.Reset();
        m_audioSectorBytes = 0;
        if (!m_manager)
            return E_FAIL;
        ComPtr<ITwCsMedia> filter;
        HRESULT hr = m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, filter.PutVoid());
        if (FAILED(hr))
            return hr;
        (void)Put(*filter, twCsProp_Category, int32_t{1});
        (void)Put(*filter, twCsProp_ClassKind, int32_t{twCsKind_CdrWriter});
        ComPtr<ITwCsMediaList> list;
        hr = m_manager->FindItems(ITwCsMedia::kIid, filter.Get(), ITwCsMediaList::kIid, list.PutVoid());
        if (FAILED(hr))
            return hr;
        int32_t count = 0;
        if (list)
            (void)list->GetCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            Variant name;
            if (FAILED(list->GetItemProperty(i, twCsProp_DeviceId, &name)) || Text(name) != drive)
                continue;
            ComPtr<ITwCsMedia> media;
            hr = list->GetItem(i, ITwCsMedia::kIid, media.PutVoid());
            if (FAILED(hr))
                return hr;
            hr = SelectCdrObject(media.Get());
            if (FAILED(hr))
                return hr;
            // Set only after the object has opened, which keeps m_cdrObject and m_selectedMedia
            // both set or both empty.
            m_selectedMedia = std::move(media);
            int32_t dataBytes = 0, audioBytes = 0;
            // Kept for the time estimates, which read it without m_driveLock. When the drive does
            // not tell its sector sizes, the 0 set above stays and the estimates count no time for
            // audio data.
            if (SUCCEEDED(m_cdrObject->GetSectorPerBytes(&dataBytes, &audioBytes)))
                m_audioSectorBytes = audioBytes;
            return S_OK;
        }
        // No listed writer has this name; the separate code tells this from the E_FAIL of a
        // manager that is not loaded.
        return E_POINTER;
    });
}

// Guards the use of m_cdrObject and m_selectedMedia. Callers hold m_driveLock, so the answer stays
// true while they go on to use the two.
HRESULT CMdTwCsCdrWriter::RequireDrive() const
{
    if (m_cdrObject && m_selectedMedia)
        return S_OK;
    MdTrace(1, "drive_not_selected!");
    return E_FAIL;
}

HRESULT CMdTwCsCdrWriter::GetSelectedDevice(std::string* drive)
{
    return Guarded("CMdTwCsCdrWriter::GetSelectedDevice", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (drive == nullptr)
            return E_FAIL;
        if (FAILED(RequireDrive()))
            return E_FAIL;
        Variant name;
        const HRESULT hr = m_selectedMedia->GetProperty(twCsProp_DeviceId, &name);
        if (SUCCEEDED(hr))
            *drive = Text(name);
        return hr;
    });
}

HRESULT CMdTwCsCdrWriter::SetWriteSpeed(int32_t speed)
{
    return Guarded("CMdTwCsCdrWriter::SetWriteSpeed", [&]() -> HRESULT {
        // The speed ends up as a divisor in the estimates for a DSD disc, so zero and negative
        // values are refused and the previous speed stays.
        if (speed <= 0)
            return E_FAIL;
        m_writeSpeed = speed;
        return S_OK;
    });
}

HRESULT CMdTwCsCdrWriter::SetWriteMethod(int32_t method)
{
    // The device has mapped its own values already: 1 or 2 arrive here.
    if (method != 1 && method != 2)
        return E_FAIL;
    m_writeMethod = method;
    return S_OK;
}

// ---------------------------------------------------------------- media

int32_t CMdTwCsCdrWriter::DeviceMediaType(int32_t framework) noexcept
{
    // EstimatePhases switches on these results, so a new number here needs a case there. Codes
    // that are not listed become 13, which GetSupportedMediaType leaves out of its set.
    switch (framework) {
    case 4: return 1;
    case 8: return 2;
    case 32: return 8;
    case 64: return 4;
    case 128: return 5;
    case 256: return 6;
    case 512: return 7;
    default: return 13;
    }
}

// Turns the framework's one-bit states into an index: 1, 2 and 4 become 0, 1 and 2. Anything else,
// 0 included, becomes 3.
int32_t CMdTwCsCdrWriter::DeviceMediaState(int32_t framework) noexcept
{
    switch (framework) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return 3;
    }
}

// Returns the framework's own code, before DeviceMediaType maps it; the format and writability
// checks compare these raw numbers. The caller holds m_driveLock.
HRESULT CMdTwCsCdrWriter::FrameworkMediaType(int32_t* type)
{
    if (FAILED(RequireDrive()))
        return E_FAIL;
    return m_cdrObject->GetMediaType(type);
}

HRESULT CMdTwCsCdrWriter::DiscType(int32_t* type)
{
    if (FAILED(RequireDrive()))
        return E_FAIL;
    return m_cdrObject->GetDiscType(type);
}

HRESULT CMdTwCsCdrWriter::GetMediaType(int32_t* type)
{
    return Guarded("CMdTwCsCdrWriter::GetMediaType", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (type == nullptr)
            return E_FAIL;
        int32_t raw = 0;
        const HRESULT hr = FrameworkMediaType(&raw);
        if (SUCCEEDED(hr))
            *type = DeviceMediaType(raw);
        return hr;
    });
}

HRESULT CMdTwCsCdrWriter::GetMediaState(int32_t* state)
{
    return Guarded("CMdTwCsCdrWriter::GetMediaState", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (state == nullptr)
            return E_FAIL;
        if (FAILED(RequireDrive()))
            return E_FAIL;
        int32_t raw = 0;
        const HRESULT hr = m_cdrObject->GetMediaState(&raw);
        if (SUCCEEDED(hr))
            *state = DeviceMediaState(raw);
        return hr;
    });
}

HRESULT CMdTwCsCdrWriter::GetSupportedWriteSpeeds(std::vector<uint32_t>* speeds)
{
    return Guarded("CMdTwCsCdrWriter::GetSupportedWriteSpeeds", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (speeds == nullptr)
            return E_FAIL;
        int32_t media = 0;
        HRESULT hr = FrameworkMediaType(&media);
        if (FAILED(hr))
            return hr;
        int32_t count = 0;
        int32_t* values = nullptr;
        hr = m_cdrObject->GetSupportedWriteSpeeds(media, &count, &values);
        if (FAILED(hr))
            return hr;
        speeds->clear();
        // Entries of -1 are passed over, so speeds can end up shorter than count, or empty, while
        // the call still succeeds.
        for (int32_t i = 0; i < count; ++i)
            if (values[i] != -1)
                speeds->push_back(static_cast<uint32_t>(values[i]));
        // After a success the array belongs to this side and has to be freed here.
        platform::CoTaskMemFree(values);
        return S_OK;
    });
}

HRESULT CMdTwCsCdrWriter::GetSupportedMediaType(int32_t* types)
{
    return Guarded("CMdTwCsCdrWriter::GetSupportedMediaType", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (types == nullptr)
            return E_FAIL;
        if (FAILED(RequireDrive()))
            return E_FAIL;
        int32_t count = 0;
        int32_t* values = nullptr;
        const HRESULT hr = m_cdrObject->GetSupportedMediaTypes(&count, &values);
        if (FAILED(hr))
            return hr;
        // The device's answer is a set of its media-type bits.
        int32_t mask = 0;
        // Bit n stands for device type n: framework types 4, 8 and 64 map to 1, 2 and 4, giving 2
        // + 4 + 16 = 22. Type 32 is left out although it has a mapping, so bit 8 stays clear.
        for (int32_t i = 0; i < count; ++i) {
            const int32_t device = DeviceMediaType(values[i]);
            if (values[i] != 32 && device != 13)
                mask |= 1 << device;
        }
        platform::CoTaskMemFree(values);
        *types = mask;
        return S_OK;
    });
}

HRESULT CMdTwCsCdrWriter::IsMediaInserted(int32_t* inserted)
{
    return Guarded("CMdTwCsCdrWriter::IsMediaInserted", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (inserted == nullptr)
            return E_FAIL;
        if (FAILED(RequireDrive()))
            return E_FAIL;
        return m_cdrObject->IsMediaInserted(inserted);
    });
}

HRESULT CMdTwCsCdrWriter::IsNeedMediaFormat(int32_t* need, int32_t* rewritable, int32_t* blank)
{
    return Guarded("CMdTwCsCdrWriter::IsNeedMediaFormat", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        int32_t media = 0, disc = 0;
        HRESULT hr = FrameworkMediaType(&media);
        if (SUCCEEDED(hr))
            hr = DiscType(&disc);
        if (FAILED(hr))
            return hr;
        // Types 8, 32, 128 and 512 count as rewritable, and disc type 1 as blank. A format is
        // needed only for a rewritable disc that is not blank: media type 8 with disc type 1 gives
        // need 0, rewritable 1 and blank 1. A caller may pass null for answers it does not want.
        const bool rw = media == 8 || media == 32 || media == 128 || media == 512;
        if (rewritable != nullptr)
            *rewritable = rw ? 1 : 0;
        if (blank != nullptr)
            *blank = disc == 1 ? 1 : 0;
        if (need != nullptr)
            *need = disc != 1 && rw ? 1 : 0;
        return S_OK;
    });
}

HRESULT CMdTwCsCdrWriter::IsWritableMedia(int32_t* writable)
{
    return Guarded("CMdTwCsCdrWriter::IsWritableMedia", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (writable == nullptr)
            return E_FAIL;
        // Answers for CDs only: type 4 has to be blank, while type 8 passes in any state. DVD
        // types give 0 here and are judged by IsWritableDvd.
        int32_t media = 0, disc = 0;
        HRESULT hr = FrameworkMediaType(&media);
        if (SUCCEEDED(hr))
            hr = DiscType(&disc);
        if (FAILED(hr))
            return hr;
        *writable = (media == 4 && disc == 1) || media == 8 ? 1 : 0;
        return S_OK;
    });
}

HRESULT CMdTwCsCdrWriter::IsWritableDvd(int32_t* writable)
{
    return Guarded("CMdTwCsCdrWriter::IsWritableDvd", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (writable == nullptr)
            return E_FAIL;
        int32_t media = 0, disc = 0;
        HRESULT hr = FrameworkMediaType(&media);
        if (SUCCEEDED(hr))
            hr = DiscType(&disc);
        int32_t count = 0;
        int32_t* values = nullptr;
        if (SUCCEEDED(hr))
            hr = m_cdrObject->GetSupportedMediaTypes(&count, &values);
        if (FAILED(hr))
            return hr;
        // The drive must list the medium among the types it supports; on top of that, types 64 and
        // 256 have to be blank, while 128 and 512 pass as they are. The search reads the array, so
        // it has to come before the free.
        const bool supported = std::find(values, values + count, media) != values + count;
        platform::CoTaskMemFree(values);
        *writable = supported && (((media == 64 || media == 256) && disc == 1) || media == 128 || media == 512) ? 1 : 0;
        return S_OK;
    });
}

HRESULT CMdTwCsCdrWriter::GetSectors(int64_t* total, int32_t* bytesPerSector)
{
    return Guarded("CMdTwCsCdrWriter::GetTotalSector", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (total == nullptr || bytesPerSector == nullptr)
            return E_FAIL;
        if (FAILED(RequireDrive()))
            return E_FAIL;
        // The outputs are written only after all three queries succeed; Estimate relies on this to
        // keep its own zeros when one fails.
        int32_t sectors = 0, dataBytes = 0, audioBytes = 0, media = 0;
        HRESULT hr = m_cdrObject->GetTotalSector(&sectors);
        if (SUCCEEDED(hr))
            hr = m_cdrObject->GetSectorPerBytes(&dataBytes, &audioBytes);
        if (SUCCEEDED(hr))
            hr = m_cdrObject->GetMediaType(&media);
        if (FAILED(hr))
            return hr;
        *total = sectors;
        // CDs hold audio sectors; DVDs data sectors.
        *bytesPerSector = media == 4 || media == 8 ? audioBytes : dataBytes;
        return S_OK;
    });
}

HRESULT CMdTwCsCdrWriter::EjectMedia()
{
    return Guarded("CMdTwCsCdrWriter::EjectMedia", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (FAILED(RequireDrive()))
            return E_FAIL;
        return m_cdrObject->EjectMedia();
    });
}

// Uses m_cdrObject without asking RequireDrive, so it may run only where that check has passed
// under m_driveLock, as in StartCheckOut. On failure adjusted is left as it was.
HRESULT CMdTwCsCdrWriter::AdjustCDText(const std::string& text, std::string* adjusted)
{
    BStr out;
    const HRESULT hr = m_cdrObject->AdjustCDText(0, BStr::FromUtf8(text), 0, &out);
    if (FAILED(hr))
        return hr;
    *adjusted = out.Utf8();
    return S_OK;
}

HRESULT CMdTwCsCdrWriter::IsExceedCDTextMaxLength(CMdSongInfo& song, int32_t* exceeds)
{
    return Guarded("CMdTwCsCdrWriter::IsExceedCDTextMaxLenght", [&]() -> HRESULT {
        std::lock_guard driveLock(m_driveLock);
        if (exceeds == nullptr)
            return E_FAIL;
        if (FAILED(RequireDrive()))
            return E_FAIL;
        const int32_t count = song.GetTrackCount();
        // Entry 0 of both arrays is the album and entry i + 1 is track i, so titles and artists
        // pair by index and have count + 1 entries each.
        platform::BStrArray titles, artists;
        titles.push_back(BStr::FromUtf8(song.GetAlbumName()));
        artists.push_back(BStr::FromUtf8(song.GetAlbumArtist()));
        for (int32_t i = 0; i < count; ++i) {
            titles.push_back(BStr::FromUtf8(song.GetTrackTitle(i)));
            artists.push_back(BStr::FromUtf8(song.GetTrackArtist(i)));
        }
        return m_cdrObject->IsExceedCDTextMaxLenght(Variant(std::move(titles)), Variant(std::move(artists)), exceeds);
    });
}

// ---------------------------------------------------------------- writing

std::string CMdTwCsCdrWriter::VolumeLabel(const std::string& title)
{
    // An ASCII title has one byte per character and can be cut at 32 bytes without splitting one.
    // Other titles are cut to 16 characters, counted as UTF-8 sequences below.
    const bool ascii = std::all_of(title.begin(), title.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii)
        return title.substr(0, 32);
    std::string label;
    size_t characters = 0;
    for (size_t i = 0; i < title.size() && characters < 16;) {
        size_t length = 1;
        // The lead byte tells how long the UTF-8 sequence is: 0xE3 announces three bytes, so a
        // label of sixteen such characters takes 48 bytes.
        const auto lead = static_cast<unsigned char>(title[i]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // A sequence that would run past the end of the title is dropped, so a last character that
        // is cut off does not get into the label.
        if (i + length > title.size())
            break;
        label.append(title, i, length);
        i += length;
        ++characters;
    }
    return label;
}

// Adds what a DSD disc needs beyond the common part of FillLists: the disc-wide values, a path on
// the disc for each track and, as the item at index count, a description file that lists the
// tracks. Source and destination items pair by index, so both lists must already have count + 1
// items.
HRESULT CMdTwCsCdrWriter::FillDsdDisc(CMdSongInfo& song, ITwCsMediaList& source, ITwCsMediaList& destination,
                                      int32_t count)
{
    (void)Put(destination, twCsProp_MediaKind, int32_t{270});
    (void)Put(destination, twCsProp_MediaSubKind, int32_t{274});
    (void)Put(destination, kPropVolumeName, BStr::FromUtf8(VolumeLabel(song.GetAlbumName())));
    (void)Put(destination, kPropDsdDisc, int32_t{1});

    // The disc's folder: the project title, else the album title, by the output names'
    // folder rule (only dots is empty), so it can never name a place outside the disc.
    std::string folder = CMdSongInfo::CleanFolderName(song.GetProjectTitle());
    if (folder.empty())
        folder = CMdSongInfo::CleanFolderName(song.GetAlbumName());
    if (folder.empty())
        folder = "NewProject";
    const std::string base = song.GetDiscBaseFolder();
    std::string description = base + folder + ".ddp";
    std::string lines;
    for (int32_t i = 0; i < count; ++i) {
        std::string file;
        (void)song.GetTrackFileName(i, &file);
        char number[16];
        // The running number starts at 1 and keeps tracks with equal titles apart: the first
        // track, with the name part Dawn and a .dsf file, becomes 01-Dawn.dsf.
        std::snprintf(number, sizeof number, "%02d", static_cast<int>(i + 1));
        const std::string name = std::string(number) + "-" + CMdSongInfo::MakeNamePart(song.GetTrackTitle(i)) + "." +
                                 Extension(file);
        // The description names each file relative to its own place, with forward slashes and CR
        // LF line ends, while the disc item takes a backslash path under DSD_DISC. Both are built
        // from the same folder and name, and have to stay in step.
        lines += "./" + folder + "/" + name + "\r\n";
        (void)PutItem(destination, i, twCsProp_FilePath, BStr::FromUtf8("\\DSD_DISC\\" + folder + "\\" + name));
    }
    if (song.GetImageReady() == 0) {
        // Binary mode keeps the line ends exactly as built above.
        std::ofstream out(description, std::ios::binary | std::ios::trunc);
        out << lines;
        // The flush comes before the check, so that a write error held back by buffering shows in
        // the stream's state. Only a file that passed is recorded as created.
        out.flush();
        if (!out) {
            MdTrace(0, "CMdTwCsCdrWriter: %s cannot be written", description.c_str());
            return E_FAIL;
        }
        song.RecordCreatedFile(description);
    } else {
        // With the image ready nothing is written; the description that belongs to it is looked up
        // in the base folder instead.
        description.clear();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
            const std::string name = entry.path().filename().string();
            // The length is tested first so that the prefix and the ending cannot overlap: for the
            // folder Night, Night.ddp passes with 5 + 4 characters. The first match in directory
            // order is taken; without one, both description items get an empty path.
            if (name.size() >= folder.size() + 4 && name.compare(0, folder.size(), folder) == 0 &&
                name.compare(name.size() - 4, 4, ".ddp") == 0) {
                description = entry.path().string();
                break;
            }
        }
    }
    const std::string descriptionName =
        description.empty() ? std::string() : std::filesystem::path(description).filename().string();
    (void)PutItem(source, count, twCsProp_FilePath, BStr::FromUtf8(description));
    (void)PutItem(destination, count, twCsProp_FilePath,
                  BStr::FromUtf8(description.empty() ? std::string() : "\\DSD_DISC\\" + descriptionName));
    return S_OK;
}

HRESULT CMdTwCsCdrWriter::FillLists(CMdSongInfo& song, ITwCsMediaList& source, ITwCsMediaList& destination)
{
    const int32_t count = song.GetTrackCount();
    const bool dsd = (song.GetFlags() & MD_TARGET_DSD_DISC) != 0;
    // A DSD disc needs one item more than there are tracks, for the description file that
    // FillDsdDisc puts at index count.
    HRESULT hr = source.SetCount(dsd ? count + 1 : count);
    if (SUCCEEDED(hr))
        hr = destination.SetCount(dsd ? count + 1 : count);
    if (FAILED(hr))
        return hr;
    // File names come first, so a track without one ends the filling before any text is adjusted.
    for (int32_t i = 0; i < count; ++i) {
        std::string file;
        hr = song.GetTrackFileName(i, &file);
        if (FAILED(hr))
            return hr;
        (void)PutItem(source, i, twCsProp_FilePath, BStr::FromUtf8(file));
    }
    for (int32_t i = 0; i < count; ++i) {
        std::string title, artist;
        // Texts go through the drive's own adjustment before they are stored, and a single failure
        // ends the filling and with it the start of the write.
        if (FAILED(hr = AdjustCDText(song.GetTrackTitle(i), &title))) {
            MdTrace(0, "CMdTwCsCdrWriter: track title of %d not adjusted", static_cast<int>(i));
            return hr;
        }
        if (FAILED(hr = AdjustCDText(song.GetTrackArtist(i), &artist))) {
            MdTrace(0, "CMdTwCsCdrWriter: track artist of %d not adjusted", static_cast<int>(i));
            return hr;
        }
        (void)PutItem(destination, i, twCsProp_DisplayName, BStr::FromUtf8(title));
        (void)PutItem(destination, i, twCsProp_Artist, BStr::FromUtf8(artist));
        (void)PutItem(destination, i, kPropPreGap, int32_t{0});
    }
    std::string album, albumArtist;
    if (FAILED(hr = AdjustCDText(song.GetAlbumName(), &album))) {
        MdTrace(0, "CMdTwCsCdrWriter: album title not adjusted");
        return hr;
    }
    if (FAILED(hr = AdjustCDText(song.GetAlbumArtist(), &albumArtist))) {
        MdTrace(0, "CMdTwCsCdrWriter: album artist not adjusted");
        return hr;
    }
    (void)Put(destination, twCsProp_DisplayName, BStr::FromUtf8(album));
    (void)Put(destination, twCsProp_Artist, BStr::FromUtf8(albumArtist));
    if ((song.GetFlags() & MD_TARGET_CDR) != 0) {
        (void)Put(destination, twCsProp_MediaKind, int32_t{264});
        (void)Put(destination, twCsProp_MediaSubKind, int32_t{256});
    }
    if (dsd)
        return FillDsdDisc(song, source, destination, count);
    return S_OK;
}

HRESULT CMdTwCsCdrWriter::StartCheckOut(CMdSongInfo& song)
{
    return Guarded("CMdTwCsCdrWriter::StartCheckOut", [&]() -> HRESULT {
        {
            // Waits as long as Pause holds the run back. A stop wins over a pause: StopCheckOut
            // sets m_stopped and wakes the wait, which then ends in E_ABORT. The inner scope frees
            // m_runLock before the preparation, so Pause and StopCheckOut are not held up by it.
            std::unique_lock lock(m_runLock);
            m_runChanged.wait(lock, [&] { return m_runEvent || m_stopped; });
            if (m_stopped)
                return E_ABORT;
        }
        // Estimate calls getters that lock m_driveLock again on this thread, so it has to be a
        // recursive lock. It is held until the converter exists, so that no other thread can
        // change the drive while the lists are being filled for it.
        std::unique_lock driveLock(m_driveLock);
        if (FAILED(RequireDrive()) || !m_manager)
            return E_FAIL;
        // Only the address is kept. GetProgress reads the song through it from now on, so the song
        // has to outlive those calls.
        m_song = &song;
        m_flags = song.GetFlags();
        Estimate(song);
        // Copied from the selected descriptor to the destination, so that the converter is made
        // for this very drive.
        Variant kind, name, index;
        (void)m_selectedMedia->GetProperty(twCsProp_ClassKind, &kind);
        (void)m_selectedMedia->GetProperty(twCsProp_DeviceId, &name);
        (void)m_selectedMedia->GetProperty(twCsProp_DriveIndex, &index);

        ComPtr<ITwCsMediaList> source, destination;
        HRESULT hr = m_manager->CreateMedia(twCsMedia_List, ITwCsMediaList::kIid, source.PutVoid());
        if (SUCCEEDED(hr))
            hr = m_manager->CreateMedia(twCsMedia_List, ITwCsMediaList::kIid, destination.PutVoid());
        ComPtr<ITwCsMedia> sourceMedia, destinationMedia;
        if (SUCCEEDED(hr))
            hr = source.As(sourceMedia);
        if (SUCCEEDED(hr))
            hr = destination.As(destinationMedia);
        if (FAILED(hr))
            return hr;
        (void)Put(*sourceMedia, twCsProp_Category, int32_t{1});
        (void)Put(*sourceMedia, twCsProp_ClassKind, int32_t{twCsKind_CdrWriter});
        (void)Put(*destinationMedia, twCsProp_Category, int32_t{1});
        (void)Put(*destinationMedia, twCsProp_ClassKind, kind);
        (void)Put(*destinationMedia, twCsProp_DeviceId, name);
        (void)Put(*destinationMedia, twCsProp_DriveIndex, index);
        (void)Put(*destinationMedia, kPropWriteSpeed, m_writeSpeed);
        (void)Put(*destinationMedia, kPropWriteMethod, m_writeMethod);
        hr = FillLists(song, *source, *destination);
        if (SUCCEEDED(hr))
            hr = SelectCdrConverter(sourceMedia.Get(), destinationMedia.Get());
        if (FAILED(hr))
            return hr;
        // Holding the drive any longer would block other threads for as long as Play takes, among
        // them a GetProgress that has to estimate anew.
        driveLock.unlock();
        // Runs before Play because it clears the completion flags and the last position; the first
        // events of this write would otherwise meet those of the previous one.
        StartProgressThread();
        // Set before Play, so that a progress query during the start already counts as writing; a
        // failed start takes it back.
        m_writing = true;
        hr = m_play->Play();
        if (FAILED(hr)) {
            m_writing = false;
            StopProgressThread();
        }
        return hr;
    });
}

HRESULT CMdTwCsCdrWriter::StopCheckOut()
{
    {
        std::lock_guard lock(m_runLock);
        // Set even when nothing is playing, so that a StartCheckOut still waiting comes to an end.
        // The flag stays up until ClearStates, and until then a further StartCheckOut returns
        // E_ABORT.
        m_stopped = true;
        m_runChanged.notify_all();
    }
    return Guarded("CMdTwCsCdrWriter::StopCheckOut", [&]() -> HRESULT {
        std::lock_guard lock(m_converterLock);
        // Without a player there is nothing to stop, which counts as success. The lock keeps the
        // player from being replaced during the call.
        return m_play ? m_play->Stop() : S_OK;
    });
}

HRESULT CMdTwCsCdrWriter::EndWriting()
{
    StopProgressThread();
    return S_OK;
}

// Holds back only a StartCheckOut that has not passed its wait yet; a write that is already
// playing goes on.
HRESULT CMdTwCsCdrWriter::Pause(bool pause)
{
    std::lock_guard lock(m_runLock);
    m_runEvent = !pause;
    m_runChanged.notify_all();
    return S_OK;
}

// Has to run between a stop and the next write. The inner scope frees m_runLock before Pause,
// which takes the same lock.
void CMdTwCsCdrWriter::ClearStates()
{
    m_writing = false;
    {
        std::lock_guard lock(m_runLock);
        m_stopped = false;
    }
    (void)Pause(false);
}

// Erasing is run as a conversion too: the destination is a clone of the selected drive's
// descriptor with the erase method and flag added, so the selected one keeps its values. No
// progress thread is started, as GetFormatProgress asks the player itself.
HRESULT CMdTwCsCdrWriter::DoFormatMedia()
{
    return Guarded("CMdTwCsCdrWriter::DoFormatMedia", [&]() -> HRESULT {
        std::unique_lock driveLock(m_driveLock);
        if (FAILED(RequireDrive()) || !m_manager)
            return E_FAIL;
        // Records posted during the erase carry these flags, so the target of an earlier write
        // must not remain in them.
        m_flags = 0;
        m_formatProgress = 0;
        ComPtr<ITwCsMedia> source, destination;
        HRESULT hr = m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, source.PutVoid());
        if (SUCCEEDED(hr))
            hr = m_selectedMedia->Clone(ITwCsMedia::kIid, destination.PutVoid());
        if (FAILED(hr))
            return hr;
        (void)Put(*source, twCsProp_ClassKind, int32_t{twCsKind_CdrWriter});
        (void)Put(*destination, twCsProp_ClassKind, int32_t{twCsKind_CdrWriter});
        (void)Put(*destination, kPropWriteMethod, kEraseMethod);
        (void)Put(*destination, kPropErase, int32_t{1});
        hr = SelectCdrConverter(source.Get(), destination.Get());
        if (FAILED(hr))
            return hr;
        driveLock.unlock();
        return m_play->Play();
    });
}

int32_t CMdTwCsCdrWriter::GetFormatProgress()
{
    // The lock keeps the choice of view and the reading of the position together, since
    // ProgressLoop switches the same player between two views. Without a player, or when a query
    // fails, the last value is returned.
    std::lock_guard lock(m_converterLock);
    if (!m_play)
        return m_formatProgress.load();
    int64_t percent = 0;
    if (SUCCEEDED(m_play->SetTimeFormat(kPercentView)) && SUCCEEDED(m_play->GetPosition(&percent)))
        m_formatProgress = static_cast<int32_t>(std::clamp<int64_t>(percent, 0, 100));
    return m_formatProgress.load();
}

// ---------------------------------------------------------------- callbacks

void CMdTwCsCdrWriter::OnConvertEvent(int32_t event, int32_t status)
{
    // A kind of -1 means that nothing is posted; statuses without a case below end up there.
    int32_t kind = -1, code = 0;
    // GetProgress raises m_dataComplete once the data is out, and the exchange lets a single write
    // event through, which is posted as code 19 whatever its status. Without calls to GetProgress
    // this code is not posted.
    if (event == 257 && m_dataComplete && !m_completionReported.exchange(true)) {
        kind = kMdNotifyDisc;
        code = 19;
    } else if (event == 256) {
        kind = kMdNotifyFormat;
        switch (status) {
        case 5: code = 18; break;
        case 53: code = 14; break;
        case 54: code = 15; break;
        case 64: code = 17; break;
        case 65: code = 16; break;
        default: kind = -1;
        }
    } else if (event == 257) {
        kind = kMdNotifyDisc;
        switch (status) {
        case 55: case 66: code = 9; break;
        case 56: case 67: code = 10; break;
        // The component reports a write's progress with status 0 (57 and 68 are kept);
        // once the disc is being finished, progress no longer takes it back to writing.
        case 0: case 57: case 68: code = 11; kind = m_completionReported ? -1 : kind; break;
        case 64: code = 12; break;
        case 5: code = 13; break;
        default: kind = -1;
        }
    }
    MdTrace(2, "CMdTwCsCdrWriter: event %d, status %d", static_cast<int>(event), static_cast<int>(status));
    if (kind >= 0)
        (void)m_notifier.PostRecord({kind, code, m_flags});
}

void CMdTwCsCdrWriter::OnDeviceChanged(platform::IUnknown* media, int32_t change)
{
    ComPtr<ITwCsMedia> descriptor;
    if (media == nullptr || FAILED(media->QueryInterface(ITwCsMedia::kIid, descriptor.PutVoid())))
        return;
    Variant category, kind, name;
    (void)descriptor->GetProperty(twCsProp_Category, &category);
    (void)descriptor->GetProperty(twCsProp_ClassKind, &kind);
    // Only writers are passed on. A descriptor without a category reads as 0 and is turned away as
    // well.
    if (Number(category) != 1 || Number(kind) != twCsKind_CdrWriter)
        return;
    (void)descriptor->GetProperty(twCsProp_DeviceId, &name);
    // Changes 1 to 4 are posted as 0 to 3 and any other code as 0: a 3 becomes 2, and a 7 becomes
    // 0.
    const int32_t posted = change >= 1 && change <= 4 ? change - 1 : 0;
    (void)m_notifier.PostDeviceChange(posted, Text(name));
}

// ---------------------------------------------------------------- progress

CMdTwCsCdrWriter::PhaseTimes CMdTwCsCdrWriter::EstimatePhases(int32_t type, double bytes, int64_t totalSectors,
                                                              uint32_t fastest) noexcept
{
    // The results are seconds. For type 4 with 4,000,000,000 bytes and a fastest speed of 8, the
    // lead-in is 15 and the close 80 + 170 = 250, which the division turns into 1 and 31. Below 1
    // GiB the close starts from a fixed 920 instead.
    const bool large = bytes >= 1073741824.0;
    PhaseTimes t;
    bool divide = true;
    switch (type) {
    case 1: t = {20, 3}; divide = false; break;
    case 2: t = {35, 40}; divide = false; break;
    case 4: t = {15, large ? static_cast<int32_t>(bytes * 2e-8 + 170) : 920}; break;
    case 5: t = {122, large ? static_cast<int32_t>(bytes * 1.75e-8 + 155) : 220}; break;
    case 6:
        t.leadIn = 10;
        // Above 3,000,000 sectors the close gets shorter the more data there is: 4,000,000,000
        // bytes leave 4,547,991,552, which gives 3206 before the division by speed.
        if (totalSectors <= 3000000)
            t.close = large ? 240 : 520;
        else
            t.close = static_cast<int32_t>((8547991552.0 - bytes) / 1418240.0);
        break;
    case 7: t = {72, 10}; break;
    case 8: t = {6, 10}; break;
    default: t = {35, 25}; divide = false; break;
    }
    // The integer division can bring a short phase to 0, such as a lead-in of 6 at speed 8. Types
    // 1, 2 and the default are fixed times and skip it, as does an unknown speed, which arrives as
    // 0.
    if (divide && fastest > 1) {
        t.leadIn /= static_cast<int32_t>(fastest);
        t.close /= static_cast<int32_t>(fastest);
    }
    return t;
}

void CMdTwCsCdrWriter::Estimate(CMdSongInfo& song)
{
    // Gives a result even when the drive does not answer: an unknown medium counts as type 1,
    // unknown sectors stay 0, and an empty speed list gives 0, which leaves the phases undivided.
    int32_t type = 1;
    if (FAILED(GetMediaType(&type)))
        type = 1;
    int64_t sectors = 0;
    int32_t sectorBytes = 0;
    (void)GetSectors(&sectors, &sectorBytes);
    std::vector<uint32_t> speeds;
    (void)GetSupportedWriteSpeeds(&speeds);
    const uint32_t fastest = speeds.empty() ? 0 : *std::max_element(speeds.begin(), speeds.end());
    const PhaseTimes t = EstimatePhases(type, static_cast<double>(song.GetTotalBytes()), sectors, fastest);
    m_leadInSeconds = t.leadIn;
    m_closeSeconds = t.close;
    m_estimatedTotal = t.leadIn + t.close;
}

void CMdTwCsCdrWriter::StartProgressThread()
{
    // A thread that is still running has to be joined first, since assigning to a joinable
    // std::thread ends the program. The join also makes sure that no sample is written while the
    // values below are reset.
    StopProgressThread();
    m_startTick = 0;
    m_position = 0;
    m_remaining = 0;
    m_timeLeft = m_allProgress = m_allTimeLeft = 0;
    m_dataComplete = false;
    m_completionReported = false;
    m_progressStopEvent = false;
    m_progressThread = std::thread([this] { ProgressLoop(); });
}

void CMdTwCsCdrWriter::StopProgressThread()
{
    if (m_progressThread.joinable()) {
        {
            // The flag is set under the lock the loop waits with, so the wake-up cannot fall
            // between the loop's check and its sleep and be missed.
            std::lock_guard lock(m_progressLock);
            m_progressStopEvent = true;
        }
        m_progressWake.notify_all();
        // The caller must not hold m_converterLock here, as the loop may need it to finish its
        // last sample.
        m_progressThread.join();
    }
    // Back to 0 even when no thread was running, so that the next GetProgress makes a new estimate
    // and measures from a new starting total.
    m_estimatedTotal = m_leadInSeconds = m_closeSeconds = m_initialTotal = m_peakProgress = 0;
}

void CMdTwCsCdrWriter::ProgressLoop()
{
    std::unique_lock lock(m_progressLock);
    // The wait doubles as the one-second clock: it gives false on a timeout, which means take a
    // sample, and true as soon as the stop flag is up.
    while (!m_progressWake.wait_for(lock, std::chrono::milliseconds(1000), [&] { return m_progressStopEvent; })) {
        int64_t total = 0, position = 0, percent = 0;
        {
            // Held for the whole sample: the player must not be closed between two queries, and
            // the view set here must still apply when the position is read.
            std::lock_guard converter(m_converterLock);
            if (!m_play)
                continue;
            (void)m_play->SetTimeFormat(kTotalView);
            (void)m_play->GetDuration(&total);
            (void)m_play->GetPosition(&position);
            (void)m_play->SetTimeFormat(kPercentView);
            (void)m_play->GetPosition(&percent);
        }
        const int64_t now = NowMs();
        // The start moves along until a position shows, so the time of the lead-in does not count
        // into the writing rate.
        if (position == 0)
            m_startTick = now;
        m_position = static_cast<int32_t>(std::clamp<int64_t>(percent, 0, 100));
        double remaining = 0;
        // A DSD disc is timed by the chosen speed: 692,000 units left at speed 4 give 692000 /
        // 2768 = 250 seconds. Other discs are timed by the pace so far: 25 of 100 units after 60
        // seconds give (4 - 1) × 60 = 180 seconds.
        if ((m_flags & MD_TARGET_DSD_DISC) != 0) {
            remaining = static_cast<double>(total - position) / (std::max(m_writeSpeed, 1) * 692.0);
        } else if (position > 0) {
            remaining = (static_cast<double>(total) / static_cast<double>(position) - 1.0) *
                        static_cast<double>(now - m_startTick) / 1000.0;
        }
        m_remaining = static_cast<int32_t>(std::max(remaining, 0.0));
    }
}

double CMdTwCsCdrWriter::DataSeconds(CMdSongInfo& song, double bytes) const
{
    (void)song;
    // A DSD disc with 1,418,240,000 bytes at speed 4 takes 1000 / 4 = 250 seconds. Other discs
    // count 300 sectors a second: 705,600,000 bytes in sectors of 2352 are 300,000 sectors, so
    // 1000 seconds.
    if ((m_flags & MD_TARGET_DSD_DISC) != 0)
        return bytes / (std::max(m_writeSpeed, 1) * 1418240.0);
    // No sector size read: no estimate rather than a division by zero.
    const int32_t sectorBytes = m_audioSectorBytes.load();
    return sectorBytes > 0 ? bytes / sectorBytes / 300.0 : 0.0;
}

void CMdTwCsCdrWriter::GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* allProgress, int32_t* allTimeLeft)
{
    // Null outputs are pointed at throwaway slots, so the code below can write to all four without
    // checks.
    int32_t dummy[4] = {};
    progress = progress ? progress : &dummy[0];
    timeLeft = timeLeft ? timeLeft : &dummy[1];
    allProgress = allProgress ? allProgress : &dummy[2];
    allTimeLeft = allTimeLeft ? allTimeLeft : &dummy[3];
    *progress = *timeLeft = *allProgress = *allTimeLeft = 0;
    // Before the first StartCheckOut there is no song, and all four values stay 0.
    if (m_song == nullptr)
        return;
    CMdSongInfo& song = *m_song;
    if (m_estimatedTotal == 0)
        Estimate(song);
    int32_t index = 0, after = 0;
    song.GetDiscPosition(&index, &after);
    const double laterBytes = static_cast<double>(song.GetBytesOfDiscsAfter());
    const int32_t sectorBytes = m_audioSectorBytes.load();
    // Time for the discs after this one: this disc's lead-in and close once for each, plus their
    // data at 300 sectors a second, or no data time when the sector size is unknown.
    const double laterTime = static_cast<double>(m_estimatedTotal) * after +
                             (sectorBytes > 0 ? laterBytes / sectorBytes / 300.0 : 0.0);
    // Each disc counts for an equal share of the whole. With index 1 and one disc after it, the
    // share is 1/3 and finished is 33.3.
    const double share = 1.0 / (after + index + 1);
    const double finished = index * share * 100.0;
    const double dataTime = DataSeconds(song, static_cast<double>(song.GetTotalBytes()));
    if (m_writing) {
        const int32_t position = m_position.load();
        double left = 0;
        // No position yet means the lead-in is still running. Each call takes one second off, so
        // the countdown keeps time only if the caller asks once a second; it stops at 0.
        if (position == 0) {
            m_leadInSeconds = std::max(m_leadInSeconds - 1, 0);
            left = dataTime + m_closeSeconds + m_leadInSeconds;
        } else if (position >= 100) {
            // The data is out and the disc is being closed. Unless the target is a CD-R, this lets
            // OnConvertEvent report that stage. The close then counts down by one per call, like
            // the lead-in.
            if ((m_flags & MD_TARGET_CDR) == 0)
                m_dataComplete = true;
            m_closeSeconds = std::max(m_closeSeconds - 1, 0);
            left = m_closeSeconds;
        } else {
            // m_remaining covers the data alone, so the close is added.
            left = m_remaining.load() + m_closeSeconds;
        }
        m_timeLeft = static_cast<int32_t>(left);
        m_allTimeLeft = static_cast<int32_t>(laterTime + left);
        // The first estimate of a run becomes the whole that progress is measured against: with
        // 281 at the start and 140 left, p is 14100 / 281 = 50. m_peakProgress keeps the highest
        // value so far, since an estimate that grows would otherwise move the progress back.
        if (m_initialTotal == 0)
            m_initialTotal = m_timeLeft;
        if (m_initialTotal > 0) {
            const int32_t p = std::clamp((m_initialTotal - m_timeLeft) * 100 / m_initialTotal, 0, 100);
            m_peakProgress = std::max(m_peakProgress, p);
        }
        // At 25 percent of the middle disc of three, 25 / 3 + 33.3 + 0.5 is rounded down to 42.
        m_allProgress = static_cast<int32_t>(std::floor(share * m_peakProgress + finished + 0.5));
    } else {
        // No write is running, so lead-in, data and close all still lie ahead, and the whole run
        // stands at the discs already finished.
        m_timeLeft = static_cast<int32_t>(dataTime + m_estimatedTotal);
        m_position = 0;
        m_allProgress = static_cast<int32_t>(std::floor(finished + 0.5));
        m_allTimeLeft = static_cast<int32_t>(m_timeLeft + laterTime);
    }
    *progress = m_peakProgress;
    *timeLeft = m_timeLeft;
    *allProgress = m_allProgress;
    *allTimeLeft = m_allTimeLeft;
    MdTrace(2, "CMdTwCsCdrWriter: Progress = %d, TimeLeft = %d, AllProgress = %d, AllTimeLeft = %d", *progress,
            *timeLeft, *allProgress, *allTimeLeft);
}

// ---------------------------------------------------------------- program

CMdTwCsCdrWriter::ManagerMaker MdTwCsManagerFrom(const std::string& folder)
{
    // The folder is copied into the maker, which can then be called at any later time. A library
    // that is not there gives E_FAIL without an attempt to load it.
    return [folder](ComPtr<ITwCsManager>& out) -> HRESULT {
        const std::filesystem::path path = std::filesystem::path(folder) / "libTwCs.so";
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            return E_FAIL;
        return platform::CreateInstanceFromDll(path, CLSID_TwCsManager, nullptr, 1, ITwCsManager::kIid,
                                                out.PutVoid());
    };
}
