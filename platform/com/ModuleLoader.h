#pragma once
// Objects made from modules found by path, without any registration: the module is
// loaded by absolute path and asked for the class object through its own
// "DllGetClassObject". Every module loaded so stays in one process-wide cache of this
// deliverable until the deliverable unloads (or Clear), so objects made from it never
// outlive its code.

#include "platform/Result.h"
#include "platform/com/ComModule.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform {

// The modules loaded through CreateInstanceFromDll, each holding one load reference.
// Guarded by its own lock; safe to use from any thread.
class CLoadedModuleCache final {
public:
    [[nodiscard]] static CLoadedModuleCache& Instance() noexcept;

    CLoadedModuleCache() = default;
    CLoadedModuleCache(const CLoadedModuleCache&) = delete;
    CLoadedModuleCache& operator=(const CLoadedModuleCache&) = delete;
    ~CLoadedModuleCache() { Clear(); }

    // Unloads every module (objects made from them must be gone) and empties the cache.
    void Clear() noexcept;
    [[nodiscard]] size_t Size() const noexcept;

    // Makes an object of clsid from the module at path, as iid. See CreateInstanceFromDll.
    [[nodiscard]] HRESULT CreateInstance(const std::filesystem::path& path, const CLSID& clsid, IUnknown* outer,
                                         const IID& iid, void** out) noexcept;

private:
    struct Entry {
        std::unique_ptr<ComModule> module;
        bool madeObject = false; // an object exists or existed: never unload before Clear
        int busy = 0;            // creations running outside the lock
    };
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<Entry>> m_entries;
};

// Loads the module at path (absolute) once per process and makes an object of clsid
// through its class factory, asked for iid; *out receives it. E_FAIL when the module
// does not load or has no "DllGetClassObject" (it is unloaded again); otherwise the
// module's own result. A module that never made an object is unloaded again when the
// creation fails; one that did stays loaded. clsContext is accepted and not used.
[[nodiscard]] HRESULT CreateInstanceFromDll(const std::filesystem::path& path, const CLSID& clsid, IUnknown* outer,
                                             uint32_t clsContext, const IID& iid, void** out) noexcept;

// The same for the module named fileName in the folder of the loaded object that
// contains moduleAddress (any function or variable of the calling module; null: the
// program's own folder, whichever library calls). E_FAIL when
// that folder cannot be found or fileName is not a plain file name.
[[nodiscard]] HRESULT CreateInstanceBesideModule(const void* moduleAddress, std::string_view fileName,
                                                  const CLSID& clsid, IUnknown* outer, uint32_t clsContext,
                                                  const IID& iid, void** out) noexcept;

} // namespace platform
