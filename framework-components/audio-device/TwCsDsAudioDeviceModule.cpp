// The exports of libTwCsDsAudioDevice.so: the framework's class information, the class
// object of the device class, and registration.
#include "framework-components/ComponentModule.h"
#include "framework-components/audio-device/CTwCsDsAudioDevice.h"

#include "platform/com/ClassFactory.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const platform::CLSID* clsid,
                                                                            const platform::IID* iid, void** out)
{
    // The ids are passed on by reference below, so a null pointer has to be turned away before it
    // is dereferenced.
    if (!clsid || !iid || !out)
        return E_POINTER;
    return twcsaudio::AudioDeviceClassObject(*clsid, *iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return fwcomp::ModuleCanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    // Building the path string can throw, and an exception must not leave an extern "C" export.
    // Whatever is thrown reaches the caller as E_OUTOFMEMORY.
    try {
        return twcsaudio::RegisterAudioDeviceServer(fwcomp::ThisModulePath());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return twcsaudio::UnregisterAudioDeviceServer();
}

extern "C" __attribute__((visibility("default"))) HRESULT TwCsGetClassInfo(int32_t reserved, platform::CLSID* clsid,
                                                                           int32_t* category, int32_t* kind)
{
    return twcsaudio::AudioDeviceClassInfo(reserved, clsid, category, kind);
}

// extern "C" names carry no parameter types, so the linker would not notice a changed signature.
// These checks turn a mismatch with the declared function types into a compile error.
static_assert(std::is_same_v<decltype(TwCsGetClassInfo), TwCsGetClassInfoFn>);
static_assert(std::is_same_v<decltype(DllGetClassObject), DllGetClassObjectFn>);
