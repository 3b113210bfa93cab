// A framework plug-in module for the core's tests, built three times: two file
// classes (variant 0 takes paths ending ".a", variant 1 ".b") and one audio-device
// class with two devices (variant 2).
#include "platform/com/ClassFactory.h"
#include "platform/framework/testing/ScriptedClass.h"

#ifndef TWCS_TEST_PLUGIN_VARIANT
#error "TWCS_TEST_PLUGIN_VARIANT names the plug-in built"
#endif

namespace {

using namespace platform;
using namespace platform::twcs;

constexpr int kVariant = TWCS_TEST_PLUGIN_VARIANT;
// Only the last byte differs between the builds, so each module answers to a class id of its own.
constexpr CLSID kClsid{0x7A1C0E52, 0x3B90, 0x4F17, {0x8E, 0x2D, 0x50, 0x61, 0xA4, 0x13, 0x9C, uint8_t(kVariant)}};

// Builds a new script on each call. The reported kind and the objects' behaviour both come from
// here, so they agree.
fakes::ClassScript Script()
{
    fakes::ClassScript script;
    if (kVariant == 0) {
        script = {twCsKind_DsfFile, "A", ".a", {}};
    } else if (kVariant == 1) {
        script = {twCsKind_DsfFile, "B", ".b", {}};
    } else {
        script = {twCsKind_AudioDevice, "Device", "", {}};
        // Each device is a property list of its own: display name and class kind.
        for (const char* name : {"Speakers", "Headphones"})
            script.devices.push_back({{twCsProp_DisplayName, Variant(BStr::FromUtf8(name))},
                                      {twCsProp_ClassKind, Variant(int32_t{twCsKind_AudioDevice})}});
    }
    return script;
}

class Factory final : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) noexcept override
    {
        // Once out is known to be usable it is cleared, so a refused aggregation leaves null
        // rather than a stale pointer.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The temporary reference ends with this statement. What QueryInterface stores in out
        // keeps the object alive, and an interface it lacks leaves nothing behind.
        return MakeCom<fakes::ScriptedClass>(Script())->QueryInterface(iid, out);
    }
    HRESULT LockServer(bool) noexcept override { return S_OK; }
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT TwCsGetClassInfo(int32_t, CLSID* clsid, int32_t* category,
                                                                           int32_t* kind)
{
    // All three are checked before the first write, so a refused call changes none of them.
    if (!clsid || !category || !kind)
        return E_POINTER;
    *clsid = kClsid;
    *category = 1;
    *kind = Script().kind;
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                                            void** out)
{
    if (!clsid || !iid || !out)
        return E_POINTER;
    *out = nullptr;
    // The module serves one class; any other id is refused before a factory is made.
    if (!(*clsid == kClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    return MakeCom<Factory>()->QueryInterface(*iid, out);
}
