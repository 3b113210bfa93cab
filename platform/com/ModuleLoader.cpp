/*
 * Creates objects from libraries given by path and keeps those libraries loaded in one
 * process-wide list. Each creation loads the module, finds or adds its entry under the lock, then
 * calls the module's factory without the lock, so module code can itself use the cache. The busy
 * count keeps failing creations on other threads from dropping the entry in that gap, and
 * madeObject keeps it until Clear once a creation has succeeded. The beside-module variant builds
 * an absolute path first and then goes the same way.
 */
#include "platform/com/ModuleLoader.h"

#include "platform/module/Module.h"

#include <algorithm>

namespace platform {

CLoadedModuleCache& CLoadedModuleCache::Instance() noexcept
{
    static CLoadedModuleCache cache;
    return cache;
}

void CLoadedModuleCache::Clear() noexcept
{
    std::vector<std::unique_ptr<Entry>> entries;
    {
        std::lock_guard lock(m_lock);
        entries.swap(m_entries);
    }
    // Unloaded outside the lock: a module's own teardown may load through the cache.
    entries.clear();
}

size_t CLoadedModuleCache::Size() const noexcept
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

HRESULT CLoadedModuleCache::CreateInstance(const std::filesystem::path& path, const CLSID& clsid, IUnknown* outer,
                                           const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        Entry* entry = nullptr;
        std::unique_ptr<ComModule> loaded;
        std::unique_ptr<Entry> dropped;
        // Loaded outside the lock, as a module's start-up may itself load modules. A
        // missing entry point unloads the module at once (ComModule::Load).
        if (FAILED(ComModule::Load(path, loaded)))
            return E_FAIL;
        {
            std::lock_guard lock(m_lock);
            const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                            [&](const auto& e) { return e->module->SameModule(*loaded); });
            if (found != m_entries.end()) {
                entry = found->get();
            } else {
                m_entries.push_back(std::make_unique<Entry>());
                // The entry lives on the heap, so this pointer survives the vector growing or
                // losing other entries while the lock is released.
                entry = m_entries.back().get();
                entry->module = std::move(loaded);
            }
            ++entry->busy;
        }
        // A second load of a cached module only gives back the reference it took.
        loaded.reset();

        ComPtr<IClassFactory> factory;
        HRESULT hr = entry->module->GetClassObject(clsid, IClassFactory::kIid, factory.PutVoid());
        // Success without a factory becomes an error here, as the next step would call through a
        // null pointer.
        if (SUCCEEDED(hr) && !factory)
            hr = E_POINTER;
        if (SUCCEEDED(hr))
            hr = factory->CreateInstance(outer, iid, out);
        // The factory's code lives in the module, so it must go before busy drops: from then on
        // another thread may unload the module.
        factory.Reset();

        std::lock_guard lock(m_lock);
        --entry->busy;
        if (SUCCEEDED(hr)) {
            entry->madeObject = true;
        } else if (!entry->madeObject && entry->busy == 0) {
            // Only the last running creation may drop the entry. If two fail together, the first
            // leaves busy at 1 and the second removes it. The place is searched again since the
            // vector may have changed meanwhile.
            const auto at = std::find_if(m_entries.begin(), m_entries.end(),
                                         [&](const auto& e) { return e.get() == entry; });
            dropped = std::move(*at);
            m_entries.erase(at);
        }
        // dropped unloads after the lock is left (destroyed after the guard).
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CreateInstanceFromDll(const std::filesystem::path& path, const CLSID& clsid, IUnknown* outer,
                               uint32_t /*clsContext*/, const IID& iid, void** out) noexcept
{
    return CLoadedModuleCache::Instance().CreateInstance(path, clsid, outer, iid, out);
}

HRESULT CreateInstanceBesideModule(const void* moduleAddress, std::string_view fileName, const CLSID& clsid,
                                    IUnknown* outer, uint32_t clsContext, const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        const std::filesystem::path name(fileName);
        // "sub/a.so" differs from its filename "a.so" and is refused; "." and ".." equal their own
        // filename, so they need separate tests. An absolute name must not pass, as joining it
        // would replace the folder.
        if (name.empty() || name != name.filename() || name == "." || name == "..")
            return E_FAIL;
        const std::filesystem::path folder = moduleAddress != nullptr ? ModuleFolderOf(moduleAddress) : ProgramFolder();
        if (folder.empty())
            return E_FAIL;
        return CreateInstanceFromDll(folder / name, clsid, outer, clsContext, iid, out);
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace platform
