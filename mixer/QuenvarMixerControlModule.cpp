// The mixer control module's entry points: the class object of the mixer control and its
// registration.
#include "mixer/CWendalMixerDevice.h"
#include "platform/com/ClassFactory.h"
#include "platform/registry/Registry.h"

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <new>

namespace {

using mixer::CWendalMixerDevice;

// Holds the balance of LockServer calls. Both counters are atomic because clients on different
// threads may create, release and lock at the same time.
std::atomic<int> g_locks{0};
std::atomic<int> g_objects{0};

// Counts the module's live objects so that it is not unloaded under them.
class CModuleMixerDevice final : public CWendalMixerDevice {
public:
    // The count rises in the body, after the base is built. If making the mixer system or the base
    // throws, the destructor does not run and the count stays right.
    CModuleMixerDevice() : CWendalMixerDevice(platform::audio::MakeAlsaMixerSystem()) { ++g_objects; }
    ~CModuleMixerDevice() override { --g_objects; }
};

// Factories are not counted in g_objects, so a client that keeps only a factory holds the module
// in memory with LockServer.
class CMixerFactory final : public platform::ComObject<platform::IClassFactory> {
public:
    HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // An outer object would need an inner IUnknown that delegates to it, which this class does
        // not offer.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        try {
            platform::ComPtr<CWendalMixerDevice> device = platform::MakeCom<CModuleMixerDevice>();
            // QueryInterface takes the caller's reference, and the ComPtr drops its own on return.
            // If the interface is unknown, that drop destroys the new object and g_objects falls
            // back.
            return static_cast<mixer::IQuenvarMixerControl*>(device.Get())->QueryInterface(iid, out);
        } catch (...) {
            // Any exception ends here, since none may leave a noexcept method; all are reported as
            // lack of memory, whatever the cause.
            return E_OUTOFMEMORY;
        }
    }
    HRESULT LockServer(bool lock) noexcept override
    {
        // Locks nest: after two locks and one unlock the count is 1 and the module stays loaded.
        g_locks += lock ? 1 : -1;
        return S_OK;
    }
};

std::string ModulePath()
{
    Dl_info info{};
    // Looking up an address inside this module finds the module's own file, not the host program.
    // The loader may report a relative name, so it is made absolute: "./m.so" loaded from /opt/a
    // becomes "/opt/a/./m.so". A failed lookup gives an empty string.
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).string();
    return {};
}

HRESULT SetText(const std::string& path, std::string_view name, const std::string& text)
{
    platform::RegistryKey key;
    HRESULT hr = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, path, key);
    if (FAILED(hr))
        return hr;
    // The size counts the closing zero byte, as REG_SZ expects: "Apartment" has 9 characters and
    // is written as 10 bytes, an empty text as 1.
    return key.SetValue(name, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

constexpr platform::GUID kLibId{0x09D58982, 0x3853, 0x494F, {0x99, 0x8B, 0xF4, 0xB8, 0xA8, 0xB8, 0x80, 0xD2}};
constexpr const char* kClasses = "Software\\Classes\\";
// The two ProgIDs differ (the version-independent one is spelt so); both are kept as they
// have always been registered.
constexpr const char* kVersionedProgId = "QuenvarMixerControl.WendalMixerDevice.1";
constexpr const char* kProgId = "QuenvarMixerCotnrol.WendalMixerDevice";
constexpr const char* kName = "WendalMixerDevice Class";

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const platform::CLSID* clsid,
                                                                            const platform::IID* iid, void** out)
{
    if (!clsid || !iid || !out)
        return E_POINTER;
    *out = nullptr;
    if (!(*clsid == mixer::CLSID_QuenvarMixerControl))
        return CLASS_E_CLASSNOTAVAILABLE;
    // The nothrow form returns null instead of throwing, so no exception crosses this C entry
    // point.
    platform::ComPtr<CMixerFactory> factory(new (std::nothrow) CMixerFactory());
    if (!factory)
        return E_OUTOFMEMORY;
    factory->Release(); // the ComPtr holds the one reference
    return factory->QueryInterface(*iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    // Both counts must be zero, as unloading would remove code that a live object or a locked
    // factory still needs.
    return g_locks.load() == 0 && g_objects.load() == 0 ? S_OK : S_FALSE;
}

// Registers the class under the machine hive's "Software\Classes".
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    try {
        const std::string clsid = platform::GuidToString(mixer::CLSID_QuenvarMixerControl);
        const std::string base = kClasses;
        const std::string classKey = base + "CLSID\\" + clsid;
        const std::string curVer = std::string(kProgId) + ".1";
        // The initialisers run in order and all of them run, even after one fails, so a failure
        // can leave a partial registration. An empty value name sets the key's default value.
        const HRESULT results[] = {
            SetText(base + kVersionedProgId, "", kName),
            SetText(base + kVersionedProgId + "\\CLSID", "", clsid),
            SetText(base + kProgId, "", kName),
            SetText(base + kProgId + "\\CLSID", "", clsid),
            SetText(base + kProgId + "\\CurVer", "", curVer),
            SetText(classKey, "", kName),
            SetText(classKey + "\\ProgID", "", curVer),
            SetText(classKey + "\\VersionIndependentProgID", "", kProgId),
            SetText(classKey + "\\Programmable", "", ""),
            SetText(classKey + "\\InprocServer32", "", ModulePath()),
            SetText(classKey + "\\InprocServer32", "ThreadingModel", "Apartment"),
            SetText(classKey + "\\TypeLib", "", platform::GuidToString(kLibId)),
        };
        // Reports the first failure in the order of the list.
        for (HRESULT hr : results)
            if (FAILED(hr))
                return hr;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    try {
        platform::RegistryKey classes;
        // If the key cannot be opened there is nothing to delete, and the call succeeds. Delete
        // results are dropped too, so unregistering twice returns S_OK both times.
        if (FAILED(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, "Software\\Classes", classes)))
            return S_OK;
        (void)classes.DeleteSubKey(std::string("CLSID\\") + platform::GuidToString(mixer::CLSID_QuenvarMixerControl));
        (void)classes.DeleteSubKey(kVersionedProgId);
        (void)classes.DeleteSubKey(kProgId);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}
