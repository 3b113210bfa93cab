/*
 * Keeps property bags, lists of them and byte blocks behind COM interfaces, and runs a manager
 * that passes requests on to plug-in classes. For a request the manager reads the class kind from
 * a descriptor, gathers the open classes of that kind and asks them in turn. Drive events run the
 * other way, from the watch to the device classes. Each data object has its own mutex; the manager
 * has two, and m_lifecycle is taken before m_lock. Apart from interface queries and reference
 * counting, classes are called with m_lock released, so a class may route a request from inside
 * such a call.
 */
#include "platform/framework/TwCsCore.h"

#include "platform/com/ModuleLoader.h"
#include "platform/com/TaskMemory.h"
#include "platform/module/Module.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace platform::twcs {

namespace {

// Atomic because objects come and go on several threads. With nothing else alive, a media list
// after SetCount(3) brings this to 4: the list and its three items.
std::atomic<long> g_liveObjects{0};

// Hands a property bag out as two task-memory arrays.
HRESULT CopyOut(const std::map<int32_t, Variant>& properties, int32_t* count, int32_t** ids, Variant** values) noexcept
{
    if (!count || !ids || !values)
        return E_POINTER;
    *count = 0;
    *ids = nullptr;
    *values = nullptr;
    // An empty bag is a success with count 0 and two null arrays, so callers must go by the count
    // before they touch either pointer.
    if (properties.empty())
        return S_OK;
    if (properties.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return E_OUTOFMEMORY;
    // The wrappers own both arrays until Release, so a failed second allocation or a throwing
    // Variant copy leaves the caller's outputs at 0 and null.
    TaskArray<int32_t> outIds(TaskMemNewArray<int32_t>(properties.size()), properties.size());
    TaskArray<Variant> outValues(TaskMemNewArray<Variant>(properties.size()), properties.size());
    if (!outIds.Get() || !outValues.Get())
        return E_OUTOFMEMORY;
    try {
        // The map is walked in ascending id and one index fills both arrays. A bag filled with 5=a
        // and then 2=b comes out as ids {2, 5} and values {b, a}, count 2.
        size_t i = 0;
        for (const auto& [id, value] : properties) {
            outIds[i] = id;
            outValues[i] = value;
            ++i;
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    *count = static_cast<int32_t>(properties.size());
    *ids = outIds.Release();
    *values = outValues.Release();
    return S_OK;
}

// Takes no lock; the callers hold the mutex that guards the map. The value is cleared before the
// search, so a missing id gives E_FAIL and an empty value, not the caller's former content.
HRESULT Lookup(const std::map<int32_t, Variant>& properties, int32_t id, Variant* value) noexcept
{
    if (!value)
        return E_POINTER;
    value->Clear();
    const auto found = properties.find(id);
    if (found == properties.end())
        return E_FAIL;
    try {
        *value = found->second;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Needs the caller's lock as Lookup does. An id already present gets the new value. The exception
// has to be caught here, since one that left a noexcept function would end the process.
HRESULT Store(std::map<int32_t, Variant>& properties, int32_t id, const Variant& value) noexcept
{
    try {
        properties.insert_or_assign(id, value);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace

long LiveCoreObjects() noexcept
{
    return g_liveObjects.load();
}

// Core objects hold this as a member, so the count follows their lifetime and is also put right
// when a later member fails to construct.
CoreObjectCount::CoreObjectCount() noexcept
{
    ++g_liveObjects;
}

CoreObjectCount::~CoreObjectCount()
{
    --g_liveObjects;
}

// A failed read and a value of another type both end in E_INVALIDARG; kind is written only on
// success.
HRESULT ClassKindOf(ITwCsMedia* media, int32_t& kind) noexcept
{
    if (!media)
        return E_POINTER;
    Variant value;
    if (FAILED(media->GetProperty(twCsProp_ClassKind, &value)) || !value.Get<int32_t>())
        return E_INVALIDARG;
    kind = *value.Get<int32_t>();
    return S_OK;
}

// ---- media descriptor

HRESULT CTwCsMedia::GetProperty(int32_t propertyId, Variant* value) noexcept
{
    std::lock_guard lock(m_lock);
    return Lookup(m_properties, propertyId, value);
}

HRESULT CTwCsMedia::GetAllProperties(int32_t* count, int32_t** propertyIds, Variant** values) noexcept
{
    std::lock_guard lock(m_lock);
    return CopyOut(m_properties, count, propertyIds, values);
}

HRESULT CTwCsMedia::PutProperty(int32_t propertyId, const Variant& value) noexcept
{
    std::lock_guard lock(m_lock);
    return Store(m_properties, propertyId, value);
}

HRESULT CTwCsMedia::Clone(const IID& riid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        ComPtr<CTwCsMedia> copy = MakeCom<CTwCsMedia>();
        {
            // The lock guards the map being read. The new copy needs none, as no other thread can
            // reach it before QueryInterface hands it out.
            std::lock_guard lock(m_lock);
            copy->m_properties = m_properties;
        }
        return copy->QueryInterface(riid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsMedia::ClearProperties() noexcept
{
    std::lock_guard lock(m_lock);
    m_properties.clear();
    return S_OK;
}

// Reads the source through its interface alone, so any implementation will do. The new map is
// built aside and swapped in last, so a failure leaves the old properties in place.
HRESULT CTwCsMedia::CopyFrom(const IID& /*riid*/, ITwCsMedia* source) noexcept
{
    if (!source)
        return E_POINTER;
    if (source == static_cast<ITwCsMedia*>(this))
        return S_OK;
    // Read through the interface first (the source takes its own lock), then replace.
    int32_t count = 0;
    int32_t* ids = nullptr;
    Variant* values = nullptr;
    if (const HRESULT hr = source->GetAllProperties(&count, &ids, &values); FAILED(hr))
        return hr;
    // A negative count is taken as 0; cast directly, it would become a huge size_t.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    TaskArray<int32_t> ownedIds(ids, n);
    TaskArray<Variant> ownedValues(values, n);
    try {
        std::map<int32_t, Variant> copy;
        for (size_t i = 0; i < ownedIds.Size() && i < ownedValues.Size(); ++i)
            copy.insert_or_assign(ownedIds[i], std::move(ownedValues[i]));
        // The lock is taken only now: if it were held while the source is read, two descriptors
        // copying from each other on two threads could each wait for the other's mutex. As copy is
        // declared before lock, the old properties are destroyed after the mutex is released.
        std::lock_guard lock(m_lock);
        m_properties.swap(copy);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// ---- media list

ComPtr<CTwCsMedia> CTwCsMediaList::Item(int32_t index, bool append)
{
    // The result is a counted reference, so an item stays valid for its user even if SetCount
    // drops it from the list meanwhile. With two items and append set, index 2 creates a third,
    // while index 3 gives null. Creating an item can throw, so the callers keep this inside a try.
    std::lock_guard lock(m_lock);
    if (index < 0)
        return {};
    const auto at = static_cast<size_t>(index);
    if (append && at == m_items.size())
        m_items.push_back(MakeCom<CTwCsMedia>());
    if (at >= m_items.size())
        return {};
    return m_items[at];
}

// Replaces every item with a new, empty one, even when the count stays the same; 0 empties the
// list. Whoever still holds a former item keeps a descriptor that is no longer part of the list.
HRESULT CTwCsMediaList::SetCount(int32_t count) noexcept
{
    if (count < 0)
        return E_INVALIDARG;
    try {
        std::vector<ComPtr<CTwCsMedia>> items;
        items.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            items.push_back(MakeCom<CTwCsMedia>());
        // The new items are complete before the lock is taken, so a failed allocation leaves the
        // list unchanged.
        std::lock_guard lock(m_lock);
        m_items.swap(items);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CTwCsMediaList::GetCount(int32_t* count) noexcept
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *count = static_cast<int32_t>(m_items.size());
    return S_OK;
}

HRESULT CTwCsMediaList::GetItem(int32_t index, const IID& riid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        // Hands out the stored item, not a copy: what the client writes through it shows up in the
        // list.
        const ComPtr<CTwCsMedia> item = Item(index, false);
        if (!item)
            return E_INVALIDARG;
        return item->QueryInterface(riid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsMediaList::GetItemProperty(int32_t index, int32_t propertyId, Variant* value) noexcept
{
    if (!value)
        return E_POINTER;
    // Cleared here as well, because an index outside the list returns before Lookup could do it.
    value->Clear();
    try {
        const ComPtr<CTwCsMedia> item = Item(index, false);
        if (!item)
            return E_INVALIDARG;
        return item->GetProperty(propertyId, value);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsMediaList::PutItemProperty(int32_t index, int32_t propertyId, const Variant& value) noexcept
{
    try {
        // Appending lets a client fill the list from index 0 upwards without SetCount. Item has
        // released the list's lock on return, so the list's mutex and an item's are not held
        // together.
        const ComPtr<CTwCsMedia> item = Item(index, true);
        if (!item)
            return E_INVALIDARG;
        return item->PutProperty(propertyId, value);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsMediaList::GetProperty(int32_t propertyId, Variant* value) noexcept
{
    std::lock_guard lock(m_lock);
    return Lookup(m_properties, propertyId, value);
}

HRESULT CTwCsMediaList::GetAllProperties(int32_t* count, int32_t** propertyIds, Variant** values) noexcept
{
    std::lock_guard lock(m_lock);
    return CopyOut(m_properties, count, propertyIds, values);
}

HRESULT CTwCsMediaList::PutProperty(int32_t propertyId, const Variant& value) noexcept
{
    std::lock_guard lock(m_lock);
    return Store(m_properties, propertyId, value);
}

HRESULT CTwCsMediaList::Clone(const IID& riid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        ComPtr<CTwCsMediaList> copy = MakeCom<CTwCsMediaList>();
        std::vector<ComPtr<CTwCsMedia>> items;
        {
            // Properties and item pointers are taken at the same moment. The items are copied
            // afterwards, each under its own lock, so one changed in between is cloned with its
            // newer values.
            std::lock_guard lock(m_lock);
            copy->m_properties = m_properties;
            items = m_items;
        }
        for (const ComPtr<CTwCsMedia>& item : items) {
            ComPtr<CTwCsMedia> twin = MakeCom<CTwCsMedia>();
            if (const HRESULT hr = twin->CopyFrom(ITwCsMedia::kIid, item.Get()); FAILED(hr))
                return hr;
            copy->m_items.push_back(std::move(twin));
        }
        return static_cast<ITwCsMediaList*>(copy.Get())->QueryInterface(riid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsMediaList::ClearProperties() noexcept
{
    // Only the list's own bag is emptied; the items and their properties stay.
    std::lock_guard lock(m_lock);
    m_properties.clear();
    return S_OK;
}

HRESULT CTwCsMediaList::CopyFrom(const IID& /*riid*/, ITwCsMedia* source) noexcept
{
    if (!source)
        return E_POINTER;
    if (source == static_cast<ITwCsMedia*>(this))
        return S_OK;
    int32_t count = 0;
    int32_t* ids = nullptr;
    Variant* values = nullptr;
    if (const HRESULT hr = source->GetAllProperties(&count, &ids, &values); FAILED(hr))
        return hr;
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    TaskArray<int32_t> ownedIds(ids, n);
    TaskArray<Variant> ownedValues(values, n);
    try {
        std::map<int32_t, Variant> copy;
        for (size_t i = 0; i < ownedIds.Size() && i < ownedValues.Size(); ++i)
            copy.insert_or_assign(ownedIds[i], std::move(ownedValues[i]));
        std::vector<ComPtr<CTwCsMedia>> items;
        ComPtr<ITwCsMediaList> list;
        // A plain descriptor as source leaves list null, and this object keeps its items. An empty
        // list as source is different: it empties this one too.
        if (SUCCEEDED(source->QueryInterface(ITwCsMediaList::kIid, list.PutVoid())) && list) {
            int32_t itemCount = 0;
            if (const HRESULT hr = list->GetCount(&itemCount); FAILED(hr))
                return hr;
            for (int32_t i = 0; i < itemCount; ++i) {
                ComPtr<ITwCsMedia> item;
                // The source may shrink after GetCount. The copy then ends with the error, and
                // nothing in this object has changed yet.
                if (const HRESULT hr = list->GetItem(i, ITwCsMedia::kIid, item.PutVoid()); FAILED(hr))
                    return hr;
                ComPtr<CTwCsMedia> twin = MakeCom<CTwCsMedia>();
                if (const HRESULT hr = twin->CopyFrom(ITwCsMedia::kIid, item.Get()); FAILED(hr))
                    return hr;
                items.push_back(std::move(twin));
            }
        }
        // All reading is done, so properties and items change together under one lock.
        std::lock_guard lock(m_lock);
        m_properties.swap(copy);
        if (list)
            m_items.swap(items);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// ---- binary item

HRESULT CTwCsBinaryItem::SetData(uint32_t size, const uint8_t* bytes) noexcept
{
    if (size && !bytes)
        return E_POINTER;
    try {
        // Size 0 with a null pointer is allowed and stores an empty block, since null plus 0 is a
        // valid empty range. The bytes are copied before the lock, so a failed allocation keeps
        // the old data.
        std::vector<uint8_t> data(bytes, bytes + size);
        std::lock_guard lock(m_lock);
        m_data.swap(data);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CTwCsBinaryItem::GetData(uint32_t* size, uint8_t** bytes) noexcept
{
    if (!size || !bytes)
        return E_POINTER;
    *size = 0;
    *bytes = nullptr;
    std::lock_guard lock(m_lock);
    if (m_data.empty())
        return S_OK;
    // The caller gets a block of its own, to be freed with CoTaskMemFree, and a later SetData does
    // not touch it. The size below fits uint32_t because m_data is filled only by SetData, which
    // takes its size in that type.
    auto* copy = static_cast<uint8_t*>(CoTaskMemAlloc(m_data.size()));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, m_data.data(), m_data.size());
    *size = static_cast<uint32_t>(m_data.size());
    *bytes = copy;
    return S_OK;
}

HRESULT CTwCsBinaryItem::GetProperty(int32_t propertyId, Variant* value) noexcept
{
    std::lock_guard lock(m_lock);
    return Lookup(m_properties, propertyId, value);
}

HRESULT CTwCsBinaryItem::PutProperty(int32_t propertyId, const Variant& value) noexcept
{
    std::lock_guard lock(m_lock);
    return Store(m_properties, propertyId, value);
}

// ---- manager

CTwCsManager::~CTwCsManager()
{
    // The watch goes first, because its callback holds a bare this and reads m_classes. After a
    // Close there is nothing left for either step.
    StopDeviceWatch();
    CloseAll(m_classes);
}

void CTwCsManager::StartDeviceWatch() noexcept
{
    // One watch serves all device classes, so later registrations return here. After a failed
    // start m_watch is still null, and the next registration tries again.
    if (m_watch)
        return;
    try {
        {
            std::lock_guard lock(m_lock);
            const bool devices = std::any_of(m_classes.begin(), m_classes.end(), [](const LoadedClass& c) {
                ComPtr<ITwCsClassDevices> d;
                return SUCCEEDED(c.cls->QueryInterface(ITwCsClassDevices::kIid, d.PutVoid()));
            });
            if (!devices)
                return;
        }
        std::unique_ptr<IDeviceEventSource> source = m_makeSource ? m_makeSource() : MakeUdevDeviceSource();
        if (!source)
            return;
        auto watch = std::make_unique<CDeviceWatch>(
            CDriveNotices::Filter(), [this](const DeviceEvent& e) { ForwardNotices(e); }, std::move(source));
        // Seeding must come before Start: from then on m_notices belongs to the watch's thread. If
        // Enumerate fails, the watch still starts, just without the drives already present.
        std::vector<DeviceInfo> present;
        if (SUCCEEDED(watch->Enumerate(present)))
            m_notices.Seed(present);
        if (FAILED(watch->Start()))
            return;
        m_watch = std::move(watch);
    } catch (...) {
        // Without the watch the classes still work; they learn of no drive changes.
    }
}

void CTwCsManager::StopDeviceWatch() noexcept
{
    // Call this without m_lock. ForwardNotices takes that lock on the watch's thread, so waiting
    // for the thread while holding it would block both.
    if (m_watch)
        m_watch->Stop();
    m_watch.reset();
}

void CTwCsManager::ForwardNotices(const DeviceEvent& event) noexcept
{
    try {
        const std::vector<DriveNotice> notices = m_notices.Translate(event);
        if (notices.empty())
            return;
        // The references collected here keep the classes alive while they are called below without
        // the lock.
        std::vector<ComPtr<ITwCsClassDevices>> devices;
        {
            std::lock_guard lock(m_lock);
            for (const LoadedClass& c : m_classes) {
                ComPtr<ITwCsClassDevices> d;
                if (SUCCEEDED(c.cls->QueryInterface(ITwCsClassDevices::kIid, d.PutVoid())) && d)
                    devices.push_back(std::move(d));
            }
        }
        // The last argument points into the local notices vector, so a class may use the volume
        // only during the call.
        for (const DriveNotice& n : notices)
            for (const auto& d : devices)
                (void)d->OnWindowMessage(twCsDeviceChangeMessage, n.change, reinterpret_cast<intptr_t>(&n.volume));
    } catch (...) {
        // A notice that cannot be handed on is dropped.
    }
}

void CTwCsManager::CloseAll(std::vector<LoadedClass>& classes) noexcept
{
    // The last opened closes first; the device callback is taken back before, so that
    // no class keeps the client alive.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
        (void)HandCallback(it->cls.Get(), ITwCsDeviceCallback::kIid, nullptr);
        (void)it->cls->CloseClass();
    }
    classes.clear();
}

// S_FALSE for a class without device support counts as success, so callers that test with FAILED
// pass over it. cls must not be null.
HRESULT CTwCsManager::HandCallback(ITwCsClass* cls, const IID& riid, IUnknown* callback) noexcept
{
    ComPtr<ITwCsClassDevices> devices;
    if (FAILED(cls->QueryInterface(ITwCsClassDevices::kIid, devices.PutVoid())) || !devices)
        return S_FALSE;
    return devices->SetDeviceCallback(riid, callback);
}

std::vector<CTwCsManager::LoadedClass> CTwCsManager::DiscoverModules() const
{
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    // A missing or unreadable folder ends the loop through ec, with no error to the caller: Open
    // then succeeds without plug-in modules.
    for (std::filesystem::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The prefix has 7 characters and the suffix 3, so a length above 10 demands something
        // between them: "libTwCsA.so" with 11 passes, "libTwCs.so" with 10 does not.
        if (name.size() <= 10 || name.rfind("libTwCs", 0) != 0 || name.substr(name.size() - 3) != ".so" ||
            name == kTwCsCoreModule)
            continue;
        // A separate code, because an error in ec would end the whole loop instead of skipping
        // this one entry.
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            paths.push_back(it->path());
    }
    // Directory order is unspecified. Sorting fixes the order in which classes are opened and
    // later asked, and decides which of two modules with the same CLSID is kept: the first by
    // path.
    std::sort(paths.begin(), paths.end());

    std::vector<LoadedClass> classes;
    for (const auto& path : paths) {
        std::unique_ptr<Module> probe;
        if (FAILED(Module::Load(path, probe)))
            continue;
        auto* info = probe->Function<TwCsGetClassInfoFn>("TwCsGetClassInfo");
        CLSID clsid = GUID_NULL;
        int32_t category = 0;
        int32_t kind = 0;
        if (!info || FAILED(info(0, &clsid, &category, &kind)) || category != 1)
            continue;
        if (std::any_of(classes.begin(), classes.end(), [&](const auto& c) { return c.clsid == clsid; }))
            continue;
        ComPtr<ITwCsClass> cls;
        if (FAILED(CreateInstanceFromDll(path, clsid, nullptr, 1, ITwCsClass::kIid, cls.PutVoid())) || !cls)
            continue;
        // A class that will not open is left out; the other modules still load.
        if (FAILED(cls->OpenClass(0)))
            continue;
        classes.push_back({clsid, kind, std::move(cls)});
    }
    return classes;
}

HRESULT CTwCsManager::Open(int32_t /*reserved1*/, int32_t /*mode*/, int32_t /*reserved2*/,
                           int32_t /*reserved3*/) noexcept
{
    try {
        // Held to the end, so two Open calls cannot both discover modules. The second one then
        // finds m_open set and returns S_OK without a new scan.
        std::lock_guard lifecycle(m_lifecycle);
        {
            std::lock_guard lock(m_lock);
            if (m_open)
                return S_OK;
        }
        std::vector<LoadedClass> classes = DiscoverModules();
        {
            std::lock_guard lock(m_lock);
            m_classes = std::move(classes);
            m_open = true;
        }
        // Comes after m_classes is filled, since that is where it looks for a device class. A
        // watch that cannot start does not make Open fail.
        StartDeviceWatch();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsManager::Close() noexcept
{
    std::lock_guard lifecycle(m_lifecycle);
    // Stopped before the classes close, and before m_lock is taken, for the reason given by
    // StopDeviceWatch's use of the watch thread.
    StopDeviceWatch();
    std::vector<LoadedClass> classes;
    ComPtr<IUnknown> callback;
    {
        std::lock_guard lock(m_lock);
        if (!m_open)
            return S_FALSE;
        classes.swap(m_classes);
        // Moved to a local so that the client's object is released after m_lock is free. The next
        // Open begins without a callback.
        callback = std::move(m_callback);
        m_open = false;
    }
    CloseAll(classes);
    return S_OK;
}

HRESULT CTwCsManager::RegisterClass(const CLSID& clsid, int32_t kind, ITwCsClass* cls) noexcept
{
    if (!cls)
        return E_POINTER;
    try {
        // Keeps Close and other registrations out while m_lock is dropped for OpenClass, so the
        // checks for an open manager and a duplicate CLSID still hold when the class is added.
        std::lock_guard lifecycle(m_lifecycle);
        IID callbackIid;
        ComPtr<IUnknown> callback;
        {
            std::lock_guard lock(m_lock);
            if (!m_open)
                return E_UNEXPECTED;
            if (std::any_of(m_classes.begin(), m_classes.end(), [&](const auto& c) { return c.clsid == clsid; }))
                return E_INVALIDARG;
            callbackIid = m_callbackIid;
            callback = m_callback;
        }
        if (const HRESULT hr = cls->OpenClass(0); FAILED(hr))
            return hr;
        // A callback set earlier reaches the late class here. If the class refuses it, the
        // registration still goes ahead.
        if (callback)
            (void)HandCallback(cls, callbackIid, callback.Get());
        {
            std::lock_guard lock(m_lock);
            m_classes.push_back({clsid, kind, ComPtr<ITwCsClass>(cls)});
        }
        StartDeviceWatch();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsManager::ClassesOf(int32_t kind, std::vector<ComPtr<ITwCsClass>>& out) const
{
    out.clear();
    std::lock_guard lock(m_lock);
    if (!m_open)
        return E_UNEXPECTED;
    // With classes of kinds 1, 2 and 2, kind 2 gives the last two in opening order and kind 0 all
    // three. Kind 5 gives S_OK and an empty list, which Route turns into E_FAIL.
    for (const auto& c : m_classes)
        if (kind == 0 || c.kind == kind)
            out.push_back(c.cls);
    return S_OK;
}

std::vector<CLSID> CTwCsManager::OpenClasses() const
{
    std::lock_guard lock(m_lock);
    std::vector<CLSID> ids;
    for (const auto& c : m_classes)
        ids.push_back(c.clsid);
    return ids;
}

HRESULT CTwCsManager::Route(ITwCsMedia* routeBy, std::vector<ComPtr<ITwCsClass>>& out) const
{
    {
        // Checked first so that a closed manager answers E_UNEXPECTED whatever the descriptor
        // holds. ClassesOf checks again, because Close may run while the descriptor is read
        // without the lock.
        std::lock_guard lock(m_lock);
        if (!m_open)
            return E_UNEXPECTED;
    }
    int32_t kind = 0;
    if (const HRESULT hr = ClassKindOf(routeBy, kind); FAILED(hr))
        return hr;
    if (const HRESULT hr = ClassesOf(kind, out); FAILED(hr))
        return hr;
    // No class of the kind: nothing can answer the descriptor.
    return out.empty() ? E_FAIL : S_OK;
}

HRESULT CTwCsManager::GetObject(const IID& riidSource, ITwCsMedia* source, const IID& riidObject,
                                void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        std::vector<ComPtr<ITwCsClass>> classes;
        HRESULT hr = Route(source, classes);
        // Each class of the kind in turn (several file classes share one) until one
        // gives an object.
        for (const auto& cls : classes) {
            // When Route fails, classes is empty and its error is returned as it is. Otherwise the
            // last class asked sets the code: E_INVALIDARG from one class, then S_OK without an
            // object from the next, ends as E_FAIL.
            hr = cls->GetObject(riidSource, source, riidObject, out);
            if (SUCCEEDED(hr) && *out)
                return hr;
            *out = nullptr;
            if (SUCCEEDED(hr))
                hr = E_FAIL;
        }
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsManager::GetConverter(const IID& riidSource, ITwCsMedia* source, const IID& riidDestination,
                                   ITwCsMedia* destination, const IID& riidConverter, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        std::vector<ComPtr<ITwCsClass>> classes;
        // The destination's class kind picks the classes here; the source is only passed along.
        HRESULT hr = Route(destination, classes);
        for (const auto& cls : classes) {
            hr = cls->GetConverter(riidSource, source, riidDestination, destination, riidConverter, out);
            if (SUCCEEDED(hr) && *out)
                return hr;
            *out = nullptr;
            if (SUCCEEDED(hr))
                hr = E_FAIL;
        }
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsManager::FindItems(const IID& riidFilter, ITwCsMedia* filter, const IID& riidList, void** list) noexcept
{
    if (!list)
        return E_POINTER;
    *list = nullptr;
    try {
        std::vector<ComPtr<ITwCsClass>> classes;
        HRESULT hr = Route(filter, classes);
        for (const auto& cls : classes) {
            ComPtr<ITwCsClassDevices> devices;
            // Classes without device support are skipped, but their query result stays in hr and
            // is returned if no later class changes it.
            hr = cls->QueryInterface(ITwCsClassDevices::kIid, devices.PutVoid());
            if (FAILED(hr) || !devices)
                continue;
            hr = devices->EnumObjects(riidFilter, filter, riidList, list);
            if (SUCCEEDED(hr) && *list)
                return hr;
            *list = nullptr;
            if (SUCCEEDED(hr))
                hr = E_FAIL;
        }
        // A query that succeeds with a null interface leaves a success code in hr; without this
        // the caller would see success and no list.
        return FAILED(hr) ? hr : E_FAIL;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsManager::SetDeviceCallback(const IID& riid, IUnknown* callback) noexcept
{
    try {
        std::vector<ComPtr<ITwCsClass>> classes;
        {
            std::lock_guard lock(m_lock);
            if (!m_open)
                return E_UNEXPECTED;
            // Stored as well as handed out, so that RegisterClass can pass it to classes that join
            // later. A null callback withdraws the former one.
            m_callbackIid = riid;
            m_callback = ComPtr<IUnknown>(callback);
            for (const auto& c : m_classes)
                classes.push_back(c.cls);
        }
        HRESULT result = S_OK;
        // Every class is offered the callback even after one has failed; the first failure is what
        // the caller gets.
        for (const auto& cls : classes)
            if (const HRESULT hr = HandCallback(cls.Get(), riid, callback); FAILED(hr) && SUCCEEDED(result))
                result = hr;
        return result;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsManager::CreateMedia(int32_t kind, const IID& riid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (!m_open)
            return E_UNEXPECTED;
    }
    try {
        // The temporary gives up its reference at the end of the statement, so the object lives on
        // only through the one QueryInterface took for the caller.
        if (kind == twCsMedia_Single)
            return MakeCom<CTwCsMedia>()->QueryInterface(riid, out);
        if (kind == twCsMedia_List)
            return static_cast<ITwCsMediaList*>(MakeCom<CTwCsMediaList>().Get())->QueryInterface(riid, out);
        return E_INVALIDARG;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsManager::CloseClass(const CLSID& clsid) noexcept
{
    std::lock_guard lifecycle(m_lifecycle);
    std::vector<LoadedClass> closing;
    {
        std::lock_guard lock(m_lock);
        if (!m_open)
            return E_UNEXPECTED;
        const auto found =
            std::find_if(m_classes.begin(), m_classes.end(), [&](const auto& c) { return c.clsid == clsid; });
        if (found == m_classes.end())
            return S_FALSE;
        try {
            // If the vector cannot allocate, it throws before the entry is moved, so the class
            // stays registered and open.
            closing.push_back(std::move(*found));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        m_classes.erase(found);
    }
    // Runs without m_lock but still under m_lifecycle, so the same CLSID cannot be registered
    // again until this class has closed.
    CloseAll(closing);
    return S_OK;
}

} // namespace platform::twcs
