/*
 * Holds the component's class map, its unload counters and its registry entries. A class request
 * finds the CLSID in the map and wraps the maker stored there in a factory, whose CreateInstance
 * later calls that maker. Objects and server locks are counted apart, and unloading is agreed to
 * only when both counts are zero. Registration and removal walk the same map, so a class added
 * there is covered by both.
 */
#include "cdr-writer/TwCsCdr.h"

#include "cdr-writer/CTwCsCdrClass.h"
#include "cdr-writer/CTwCsCdrConverter.h"
#include "cdr-writer/CTwCsCdrObject.h"
#include "cdr-writer/TwCsCdrModule.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/framework/TwCs.h"
#include "platform/registry/Registry.h"

#include <array>
#include <atomic>
#include <new>

namespace twcscdr {
namespace {

using platform::RegistryHive;
using platform::RegistryKey;

// Each ObjectMade needs exactly one ObjectGone; a missed one keeps the count off zero and the
// module loaded.
std::atomic<int> g_objects{0};
// Shared by the factories of all classes: a lock taken through one holds the whole module.
std::atomic<int> g_locks{0};

// Not const, since SetClassMaker exchanges makers at run time.
std::array g_map{
    ObjectMapEntry{&CLSID_TwCsCdrClass, "TwCsCdr.TwCsCdrClass.1", "TwCsCdrClass Class", &CTwCsCdrClass::Make},
    ObjectMapEntry{&CLSID_TwCsCdrObject, "TwCsCdr.TwCsCdrObject.1", "TwCsCdrObject Class", &CTwCsCdrObject::Make},
    ObjectMapEntry{&CLSID_TwCsCdrConverter, "TwCsCdr.TwCsCdrConverter.1", "TwCsCdrConverter Class", &CTwCsCdrConverter::Make},
};

ObjectMapEntry* Find(const platform::CLSID& clsid) noexcept
{
    for (ObjectMapEntry& e : g_map)
        if (*e.clsid == clsid)
            return &e;
    return nullptr;
}

// One factory per class; an outer object is handed on, so the class decides about
// aggregation.
class CClassFactory final : public platform::ComObject<platform::IClassFactory> {
public:
    // The maker is copied, so a later SetClassMaker affects only factories requested after it.
    explicit CClassFactory(ClassMaker make) noexcept : m_make(make) {}
    HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // out was cleared first, so the caller finds null if the maker fails without writing to
        // it.
        return m_make(outer, iid, out);
    }
    HRESULT LockServer(bool lock) noexcept override
    {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }

private:
    ClassMaker m_make;
};

constexpr const char* kClasses = "Software\\Classes\\";

HRESULT SetText(const std::string& path, std::string_view name, const std::string& text) noexcept
{
    try {
        RegistryKey key;
        HRESULT hr = RegistryKey::Create(RegistryHive::LocalMachine, kClasses + path, key);
        if (FAILED(hr))
            return hr;
        // The length includes the closing zero, as REG_SZ data expects: "Both" is stored as 5
        // bytes.
        return key.SetValue(name, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Cuts the last dot and what follows: "TwCsCdr.TwCsCdrClass.1" becomes "TwCsCdr.TwCsCdrClass". A
// name without a dot comes back whole, as rfind then gives npos.
std::string VersionIndependent(const std::string& progId)
{
    return progId.substr(0, progId.rfind('.'));
}

} // namespace

ObjectMapEntry* ObjectMap(size_t& count) noexcept
{
    count = g_map.size();
    return g_map.data();
}

bool SetClassMaker(const platform::CLSID& clsid, ClassMaker make) noexcept
{
    ObjectMapEntry* entry = Find(clsid);
    if (!entry)
        return false;
    // A null maker is allowed and makes GetClassObject answer as if the class were not in the map.
    entry->make = make;
    return true;
}

HRESULT GetClassInfo(int32_t /*reserved*/, platform::CLSID* clsid, int32_t* category, int32_t* kind) noexcept
{
    if (!clsid || !category || !kind)
        return E_POINTER;
    *clsid = CLSID_TwCsCdrClass;
    *category = 1;
    *kind = platform::twcs::twCsKind_CdrWriter;
    return S_OK;
}

HRESULT GetClassObject(const platform::CLSID& clsid, const platform::IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const ObjectMapEntry* entry = Find(clsid);
    if (!entry || !entry->make)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The nothrow form is needed because an exception in this noexcept function would end the
    // process.
    auto* factory = new (std::nothrow) CClassFactory(entry->make);
    if (!factory)
        return E_OUTOFMEMORY;
    platform::ComPtr<CClassFactory> owner;
    // Attach takes over the reference the factory was born with, and QueryInterface adds the
    // caller's own. When the interface is refused, the release by owner on return frees the
    // factory.
    owner.Attach(factory);
    return owner->QueryInterface(iid, out);
}

HRESULT CanUnloadNow() noexcept
{
    return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

void ObjectMade() noexcept
{
    ++g_objects;
}

void ObjectGone() noexcept
{
    --g_objects;
}

HRESULT RegisterServer(const std::string& modulePath) noexcept
{
    try {
        const std::string appId = platform::GuidToString(APPID_TwCsCdr);
        const std::string typeLib = platform::GuidToString(LIBID_TwCsCdrLib);
        // A failure returns at once and leaves the keys written so far in place.
        if (HRESULT hr = SetText("AppID\\" + appId, "", "TwCsCdr"); FAILED(hr))
            return hr;
        if (HRESULT hr = SetText("AppID\\TwCsCdr.TWCS", "AppID", appId); FAILED(hr))
            return hr;
        for (const ObjectMapEntry& e : g_map) {
            const std::string clsid = platform::GuidToString(*e.clsid);
            const std::string progId = e.progId;
            const std::string vi = VersionIndependent(progId);
            const std::string classKey = "CLSID\\" + clsid;
            {
                // The class key is written afresh.
                RegistryKey classes;
                // A failed open is passed over, since there is then no old key to remove and
                // SetText creates the path. The block closes the handle before the new values are
                // written.
                if (SUCCEEDED(RegistryKey::Open(RegistryHive::LocalMachine, "Software\\Classes", classes)))
                    (void)classes.DeleteSubKey(classKey);
            }
            // All twelve writes run, in this order, before the first result is examined. If the
            // third fails, the other nine are still made and the third one's code is returned.
            const HRESULT results[] = {
                SetText(progId, "", e.description),
                SetText(progId + "\\CLSID", "", clsid),
                SetText(vi, "", e.description),
                SetText(vi + "\\CLSID", "", clsid),
                SetText(vi + "\\CurVer", "", progId),
                SetText(classKey, "", e.description),
                SetText(classKey, "AppID", appId),
                SetText(classKey + "\\ProgID", "", progId),
                SetText(classKey + "\\VersionIndependentProgID", "", vi),
                SetText(classKey + "\\InprocServer32", "", modulePath),
                SetText(classKey + "\\InprocServer32", "ThreadingModel", "Both"),
                SetText(classKey + "\\TypeLib", "", typeLib),
            };
            // A failure for one class also ends the loop, so the classes after it in the map are
            // not written.
            for (HRESULT hr : results)
                if (FAILED(hr))
                    return hr;
        }
        // There is no type library to register on this platform.
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterServer() noexcept
{
    try {
        RegistryKey classes;
        // Without the parent key there is nothing to remove, which counts as success.
        if (FAILED(RegistryKey::Open(RegistryHive::LocalMachine, "Software\\Classes", classes)))
            return S_OK;
        // The results of the deletions are ignored, so a key that is already gone does not keep
        // the remaining ones from being removed after a partial registration.
        for (const ObjectMapEntry& e : g_map) {
            (void)classes.DeleteSubKey(e.progId);
            (void)classes.DeleteSubKey(VersionIndependent(e.progId));
            (void)classes.DeleteSubKey("CLSID\\" + platform::GuidToString(*e.clsid));
        }
        (void)classes.DeleteSubKey("AppID\\" + platform::GuidToString(APPID_TwCsCdr));
        (void)classes.DeleteSubKey("AppID\\TwCsCdr.TWCS");
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace twcscdr
