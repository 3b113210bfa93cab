/*
 * Keeps the bookkeeping that a component module needs to be loaded, registered and unloaded. Live
 * objects and server locks are counted in two process-wide atomics, and the module may go only
 * when both are zero. OfferClassObject wraps a maker function in a factory, which is itself
 * counted as a live object. Registration builds a flat list of values with AddServerClass and
 * writes it with WriteClassesValues; RemoveClassesKeys takes the keys away again. Objects of the
 * framework core come through MakeCoreObject, which a replaceable maker can divert.
 */
#include "framework-components/ComponentModule.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/framework/TwCs.h"
#include "platform/registry/Registry.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>

namespace fwcomp {
namespace {

// Changed only by ObjectCount, so a class takes part by holding one as a member.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
// Null means that MakeCoreObject loads from the core module. Atomic, so it can be replaced while
// another thread reads it.
std::atomic<CoreMaker> g_coreMaker{nullptr};

constexpr const char* kClasses = "Software\\Classes\\";

// Aggregation is not offered: no component object forwards to an outer one.
class CFactory final : public platform::ComObject<platform::IClassFactory> {
public:
    explicit CFactory(ClassMaker make) noexcept : m_make(make) {}
    HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The outer object was refused above, so the maker is always given null. It returns the
        // object's first reference through out.
        return m_make(nullptr, iid, out);
    }
    HRESULT LockServer(bool lock) noexcept override
    {
        // Locks are counted, not flagged: after two calls with true, two with false are needed
        // before the module may unload.
        g_locks += lock ? 1 : -1;
        return S_OK;
    }

private:
    // Makes the factory count as a live object, so the module stays loaded while a client holds
    // only the factory.
    ObjectCount m_count;
    ClassMaker m_make;
};

} // namespace

ObjectCount::ObjectCount() noexcept
{
    ++g_objects;
}

ObjectCount::~ObjectCount()
{
    --g_objects;
}

HRESULT OfferClassObject(ClassMaker make, const platform::IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        // The temporary pointer owns the factory until the end of this statement. QueryInterface
        // adds the caller's reference before that; if it fails, the factory is destroyed here.
        return platform::MakeCom<CFactory>(make)->QueryInterface(iid, out);
    } catch (...) {
        // An exception must not leave a noexcept function, as that would end the process.
        return E_OUTOFMEMORY;
    }
}

HRESULT ModuleCanUnloadNow() noexcept
{
    return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

HRESULT WriteClassesValues(const std::vector<ClassesValue>& values) noexcept
{
    try {
        // Stops at the first failure and does not undo the values already written.
        for (const ClassesValue& v : values) {
            platform::RegistryKey key;
            HRESULT hr = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, kClasses + v.key, key);
            // The size includes the terminating null, as registry strings are stored with it:
            // "Both" is written as 5 bytes.
            if (SUCCEEDED(hr))
                hr = key.SetValue(v.name, platform::REG_SZ, v.text.c_str(), static_cast<uint32_t>(v.text.size() + 1));
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RemoveClassesKeys(const std::vector<std::string>& keys) noexcept
{
    try {
        platform::RegistryKey classes;
        HRESULT hr = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, "Software\\Classes", classes);
        // Without the parent key there is nothing to remove, which counts as success. Missing keys
        // are passed over below in the same way, so removal can be repeated.
        if (hr == platform::E_REG_NOT_FOUND)
            return S_OK;
        if (FAILED(hr))
            return hr;
        for (const std::string& k : keys) {
            hr = classes.DeleteSubKey(k);
            if (FAILED(hr) && hr != platform::E_REG_NOT_FOUND)
                return hr;
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void AddServerClass(std::vector<ClassesValue>& v, const std::string& clsid, const std::string& progId,
                    const std::string& versionIndependent, const std::string& description,
                    const std::string& appId, const std::string& typeLib, const std::string& modulePath)
{
    // Entries are appended, so the caller may have put its own in v first. With progId "A.B.1" and
    // versionIndependent "A.B", both lead to the same clsid, and "A.B\CurVer" names "A.B.1".
    v.push_back({progId, "", description});
    v.push_back({progId + "\\CLSID", "", clsid});
    v.push_back({versionIndependent, "", description});
    v.push_back({versionIndependent + "\\CLSID", "", clsid});
    v.push_back({versionIndependent + "\\CurVer", "", progId});
    const std::string c = "CLSID\\" + clsid;
    v.push_back({c, "", description});
    v.push_back({c, "AppID", appId});
    v.push_back({c + "\\ProgID", "", progId});
    v.push_back({c + "\\VersionIndependentProgID", "", versionIndependent});
    v.push_back({c + "\\InprocServer32", "", modulePath});
    v.push_back({c + "\\InprocServer32", "ThreadingModel", "Both"});
    if (!typeLib.empty())
        v.push_back({c + "\\TypeLib", "", typeLib});
}

// Tries the types in turn and converts without a range check: a uint32_t of 0xFFFFFFFF becomes -1,
// and an int64_t keeps its low 32 bits. True becomes -1, the COM value for a true VARIANT_BOOL.
int32_t Int32Of(const platform::Variant& v) noexcept
{
    if (const auto* i = v.Get<int32_t>())
        return *i;
    if (const auto* u = v.Get<uint32_t>())
        return static_cast<int32_t>(*u);
    if (const auto* l = v.Get<int64_t>())
        return static_cast<int32_t>(*l);
    if (const auto* b = v.Get<bool>())
        return *b ? -1 : 0;
    return 0;
}

HRESULT ClassProperty(int32_t propertyId, int32_t kind, platform::Variant* value) noexcept
{
    if (!value)
        return E_POINTER;
    // Cleared before the id is examined, so an unknown id leaves an empty variant behind along
    // with E_FAIL.
    value->Clear();
    if (propertyId == platform::twcs::twCsProp_Category)
        *value = platform::Variant(int32_t{1});
    else if (propertyId == platform::twcs::twCsProp_ClassKind)
        *value = platform::Variant(kind);
    else
        return E_FAIL;
    return S_OK;
}

HRESULT Refuse(void** out, HRESULT hr) noexcept
{
    if (out)
        *out = nullptr;
    return hr;
}

void SetCoreMaker(CoreMaker maker) noexcept
{
    // Passing null restores loading from the core module.
    g_coreMaker = maker;
}

HRESULT MakeCoreObject(const platform::CLSID& clsid, const platform::IID& iid, void** out) noexcept
{
    // Read once into a local, so a concurrent SetCoreMaker cannot turn it null between the test
    // and the call.
    if (CoreMaker maker = g_coreMaker.load())
        return maker(clsid, iid, out);
    // The address of this very function tells the loader which module to look beside.
    return platform::CreateInstanceBesideModule(reinterpret_cast<const void*>(&MakeCoreObject),
                                                 platform::twcs::kTwCsCoreModule, clsid, nullptr, 1, iid, out);
}

std::string ThisModulePath()
{
    // dladdr finds the file that contains this function, which is the library and not the program
    // when the code is linked into one. The name can be relative to the working directory, hence
    // the conversion to an absolute path. The result is empty when the lookup fails.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ThisModulePath), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).string();
    return {};
}

} // namespace fwcomp
