#pragma once
// Our media framework core: the manager, media descriptors, media lists and binary
// items. The core module libTwCs.so offers them through its DllGetClassObject; the
// classes are also usable in-process (tests, a module that links the core).

#include "platform/framework/TwCs.h"

#include "platform/com/ComPtr.h"
#include "platform/devicewatch/DeviceWatch.h"
#include "platform/framework/DriveNotices.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <vector>

namespace platform::twcs {

// Core objects alive in this module, for DllCanUnloadNow.
[[nodiscard]] long LiveCoreObjects() noexcept;

class CoreObjectCount {
public:
    CoreObjectCount() noexcept;
    CoreObjectCount(const CoreObjectCount&) = delete;
    CoreObjectCount& operator=(const CoreObjectCount&) = delete;
    ~CoreObjectCount();
};

// A media descriptor. Safe to use from several threads.
class CTwCsMedia final : public ComObject<ITwCsMedia> {
public:
    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override;
    HRESULT GetAllProperties(int32_t* count, int32_t** propertyIds, Variant** values) noexcept override;
    HRESULT PutProperty(int32_t propertyId, const Variant& value) noexcept override;
    HRESULT Clone(const IID& riid, void** out) noexcept override;
    HRESULT ClearProperties() noexcept override;
    HRESULT CopyFrom(const IID& riid, ITwCsMedia* source) noexcept override;

private:
    CoreObjectCount m_count;
    mutable std::mutex m_lock;
    std::map<int32_t, Variant> m_properties;
};

// A list of media descriptors, which is a descriptor too: its own properties (the
// disc-wide settings of a list of tracks, say) beside its items. A clone copies both.
// Safe to use from several threads.
class CTwCsMediaList final : public ComObject<ITwCsMediaList, ITwCsMedia> {
public:
    HRESULT SetCount(int32_t count) noexcept override;
    HRESULT GetCount(int32_t* count) noexcept override;
    HRESULT GetItem(int32_t index, const IID& riid, void** out) noexcept override;
    HRESULT GetItemProperty(int32_t index, int32_t propertyId, Variant* value) noexcept override;
    HRESULT PutItemProperty(int32_t index, int32_t propertyId, const Variant& value) noexcept override;

    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override;
    HRESULT GetAllProperties(int32_t* count, int32_t** propertyIds, Variant** values) noexcept override;
    HRESULT PutProperty(int32_t propertyId, const Variant& value) noexcept override;
    HRESULT Clone(const IID& riid, void** out) noexcept override;
    HRESULT ClearProperties() noexcept override;
    // The source's properties, and its items when it is a list too.
    HRESULT CopyFrom(const IID& riid, ITwCsMedia* source) noexcept override;

private:
    // The item at index, or nullptr outside the list; with append, index == count adds one.
    ComPtr<CTwCsMedia> Item(int32_t index, bool append);
    CoreObjectCount m_count;
    std::mutex m_lock;
    std::vector<ComPtr<CTwCsMedia>> m_items;
    std::map<int32_t, Variant> m_properties;
};

// Bytes and properties. Safe to use from several threads.
class CTwCsBinaryItem final : public ComObject<ITwCsBinaryItem> {
public:
    HRESULT SetData(uint32_t size, const uint8_t* bytes) noexcept override;
    HRESULT GetData(uint32_t* size, uint8_t** bytes) noexcept override;
    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override;
    HRESULT PutProperty(int32_t propertyId, const Variant& value) noexcept override;

private:
    CoreObjectCount m_count;
    std::mutex m_lock;
    std::vector<uint8_t> m_data;
    std::map<int32_t, Variant> m_properties;
};

// The manager. Its plug-in classes are the modules "libTwCs*.so" of pluginFolder (the
// core's own module excepted) and the classes registered in code. While a device class
// is open, a watch of the optical drives hands their notices to every device class on
// its own thread.
class CTwCsManager final : public ComObject<ITwCsManager> {
public:
    // Where the drive events come from; empty = the kernel's (libudev).
    using DeviceSourceMaker = std::function<std::unique_ptr<IDeviceEventSource>()>;

    explicit CTwCsManager(std::filesystem::path pluginFolder, DeviceSourceMaker makeSource = {})
        : m_folder(std::move(pluginFolder)), m_makeSource(std::move(makeSource))
    {
    }

    HRESULT Open(int32_t reserved1, int32_t mode, int32_t reserved2, int32_t reserved3) noexcept override;
    HRESULT Close() noexcept override;
    HRESULT RegisterClass(const CLSID& clsid, int32_t kind, ITwCsClass* cls) noexcept override;
    HRESULT GetObject(const IID& riidSource, ITwCsMedia* source, const IID& riidObject, void** out) noexcept override;
    HRESULT GetConverter(const IID& riidSource, ITwCsMedia* source, const IID& riidDestination,
                         ITwCsMedia* destination, const IID& riidConverter, void** out) noexcept override;
    HRESULT FindItems(const IID& riidFilter, ITwCsMedia* filter, const IID& riidList, void** list) noexcept override;
    HRESULT SetDeviceCallback(const IID& riid, IUnknown* callback) noexcept override;
    HRESULT CreateMedia(int32_t kind, const IID& riid, void** out) noexcept override;
    HRESULT CloseClass(const CLSID& clsid) noexcept override;

    // The CLSIDs of the open classes, in the order they are asked.
    [[nodiscard]] std::vector<CLSID> OpenClasses() const;

private:
    ~CTwCsManager() override;

    struct LoadedClass {
        CLSID clsid;
        int32_t kind;
        ComPtr<ITwCsClass> cls;
    };
    // The classes of kind (all of them for kind 0); E_UNEXPECTED before Open.
    HRESULT ClassesOf(int32_t kind, std::vector<ComPtr<ITwCsClass>>& out) const;
    // The classes of routeBy's class kind: E_UNEXPECTED before Open, E_INVALIDARG
    // without a kind, E_FAIL when no class has it.
    HRESULT Route(ITwCsMedia* routeBy, std::vector<ComPtr<ITwCsClass>>& out) const;
    [[nodiscard]] std::vector<LoadedClass> DiscoverModules() const;
    // Hands callback to cls when it is a device class.
    static HRESULT HandCallback(ITwCsClass* cls, const IID& riid, IUnknown* callback) noexcept;
    static void CloseAll(std::vector<LoadedClass>& classes) noexcept;
    // Under the lifecycle lock: starts the drive watch once a device class is open.
    void StartDeviceWatch() noexcept;
    void StopDeviceWatch() noexcept;
    // On the watch's thread.
    void ForwardNotices(const DeviceEvent& event) noexcept;

    CoreObjectCount m_count;
    const std::filesystem::path m_folder;
    std::mutex m_lifecycle; // Open, Close and registration run one at a time
    mutable std::mutex m_lock;
    bool m_open = false;
    std::vector<LoadedClass> m_classes;
    IID m_callbackIid = GUID_NULL;
    ComPtr<IUnknown> m_callback;
    DeviceSourceMaker m_makeSource;
    CDriveNotices m_notices; // the watch's thread only
    std::unique_ptr<CDeviceWatch> m_watch;
};

// The class kind of a descriptor (twCsProp_ClassKind as VT_I4); E_INVALIDARG without one.
[[nodiscard]] HRESULT ClassKindOf(ITwCsMedia* media, int32_t& kind) noexcept;

} // namespace platform::twcs
