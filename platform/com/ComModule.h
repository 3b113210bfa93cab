#pragma once
// A module (.so) that offers classes through its "DllGetClassObject" entry point,
// loaded by absolute path. Objects made from it run the module's code: keep the
// ComModule alive while any of them lives.

#include "platform/Result.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/module/Module.h"

#include <filesystem>
#include <memory>

namespace platform {

class ComModule final {
public:
    // E_INVALIDARG for a relative path; E_FAIL when the module does not load or does
    // not export the entry point.
    [[nodiscard]] static HRESULT Load(const std::filesystem::path& path, std::unique_ptr<ComModule>& out);

    [[nodiscard]] HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** out) const noexcept;
    // Makes an object of class clsid through its class factory, as interface T.
    template <class T>
    [[nodiscard]] HRESULT CreateInstance(const CLSID& clsid, ComPtr<T>& out) const noexcept
    {
        out.Reset();
        ComPtr<IClassFactory> factory;
        const HRESULT hr = GetClassObject(clsid, IClassFactory::kIid, factory.PutVoid());
        if (FAILED(hr))
            return hr;
        if (!factory)
            return E_POINTER;
        return factory->CreateInstance(nullptr, T::kIid, out.PutVoid());
    }

    // True when both were loaded from the same object.
    [[nodiscard]] bool SameModule(const ComModule& other) const noexcept
    {
        return m_module->Handle() == other.m_module->Handle();
    }

private:
    ComModule(std::unique_ptr<Module> module, DllGetClassObjectFn* entry) noexcept
        : m_module(std::move(module)), m_entry(entry) {}
    std::unique_ptr<Module> m_module;
    DllGetClassObjectFn* m_entry;
};

} // namespace platform
