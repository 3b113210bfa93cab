// Burnwick's module entry points: the class object of the writer and its registration.
#include "disc-writer/CPrimoCdrDataWriter.h"
#include "platform/com/ClassFactory.h"
#include "platform/registry/Registry.h"

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <new>

namespace {

// Counts the LockServer calls still open, over all factory objects of the module. It is atomic
// because clients may lock and unlock from different threads.
std::atomic<int> g_locks{0};

// Each DllGetClassObject call makes its own factory, so the object holds no state and the lock
// count belongs to the module.
class CWriterFactory final : public platform::ComObject<platform::IClassFactory> {
public:
    HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // An outer object is refused, with *out already null so that the client finds no stale
        // pointer.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        platform::ComPtr<CPrimoCdrDataWriter> writer;
        const HRESULT hr = CPrimoCdrDataWriter::Create(writer);
        if (FAILED(hr))
            return hr;
        // The local ComPtr drops its reference on return, so the one QueryInterface hands out
        // keeps the writer alive. If the interface is unknown, the writer goes with the ComPtr.
        return writer->QueryInterface(iid, out);
    }
    HRESULT LockServer(bool lock) noexcept override
    {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }
};

// Asks the loader which file holds this very function, so the answer is this module's path even
// when another program has loaded it. Empty if the loader cannot tell.
std::string ModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).string();
    return {};
}

HRESULT SetText(platform::RegistryHive hive, const std::string& path, std::string_view name, const std::string& text)
{
    platform::RegistryKey key;
    HRESULT hr = platform::RegistryKey::Create(hive, path, key);
    if (FAILED(hr))
        return hr;
    // The size includes the terminating zero, as REG_SZ data does: "Both" is stored as 5 bytes.
    return key.SetValue(name, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

constexpr const char* kClasses = "Software\\Classes\\";
constexpr const char* kProgId = "Burnwick.PrimoCdrDataWriterMV";
constexpr const char* kName = "PrimoCdrDataWriterMV Class";

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const platform::CLSID* clsid,
                                                                            const platform::IID* iid, void** out)
{
    if (!clsid || !iid || !out)
        return E_POINTER;
    *out = nullptr;
    if (!(*clsid == CLSID_PrimoCdrDataWriterMV))
        return CLASS_E_CLASSNOTAVAILABLE;
    platform::ComPtr<CWriterFactory> factory(new (std::nothrow) CWriterFactory());
    if (!factory)
        return E_OUTOFMEMORY;
    factory->Release(); // the ComPtr holds the one reference
    return factory->QueryInterface(*iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return g_locks.load() == 0 && !CEngineHost::InUse() ? S_OK : S_FALSE;
}

// Registers the class under the machine hive's "Software\Classes".
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    using platform::RegistryHive;
    const std::string clsid = platform::GuidToString(CLSID_PrimoCdrDataWriterMV);
    const std::string base = kClasses;
    // The versioned name, "Burnwick.PrimoCdrDataWriterMV.1"; the name without a version points to
    // it through CurVer.
    const std::string ver = std::string(kProgId) + ".1";
    const std::string classKey = base + "CLSID\\" + clsid;
    // The initialisers run in order and all of them run, so a failed value does not keep the later
    // ones from being tried. The first failure is what the caller gets, and values already written
    // stay.
    const HRESULT results[] = {
        SetText(RegistryHive::LocalMachine, base + ver, "", kName),
        SetText(RegistryHive::LocalMachine, base + ver + "\\CLSID", "", clsid),
        SetText(RegistryHive::LocalMachine, base + kProgId, "", kName),
        SetText(RegistryHive::LocalMachine, base + kProgId + "\\CLSID", "", clsid),
        SetText(RegistryHive::LocalMachine, base + kProgId + "\\CurVer", "", ver),
        SetText(RegistryHive::LocalMachine, classKey, "", kName),
        SetText(RegistryHive::LocalMachine, classKey + "\\ProgID", "", ver),
        SetText(RegistryHive::LocalMachine, classKey + "\\VersionIndependentProgID", "", kProgId),
        SetText(RegistryHive::LocalMachine, classKey + "\\InprocServer32", "", ModulePath()),
        SetText(RegistryHive::LocalMachine, classKey + "\\InprocServer32", "ThreadingModel", "Both"),
        SetText(RegistryHive::LocalMachine, classKey + "\\TypeLib", "", platform::GuidToString(LIBID_BURNWICKLib)),
    };
    for (HRESULT hr : results)
        if (FAILED(hr))
            return hr;
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    platform::RegistryKey classes;
    // A Classes key that cannot be opened counts as nothing registered. The results of the
    // deletions are dropped too, so a second unregistration also succeeds.
    if (FAILED(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, "Software\\Classes", classes)))
        return S_OK;
    (void)classes.DeleteSubKey(std::string("CLSID\\") + platform::GuidToString(CLSID_PrimoCdrDataWriterMV));
    (void)classes.DeleteSubKey(std::string(kProgId) + ".1");
    (void)classes.DeleteSubKey(kProgId);
    return S_OK;
}
