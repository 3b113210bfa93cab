#pragma once
// Creates filters and property pages by class id, only from classes compiled into the
// program and registered here: it never loads a module, so no stored class id can
// make the program run code it does not already contain.

#include "platform/com/Unknown.h"

#include <mutex>
#include <vector>

namespace platform::fg {

// Makes a new object with one reference, or null.
using ClassMaker = IUnknown* (*)() noexcept;

class ClassRegistry final {
public:
    // The process's registry.
    [[nodiscard]] static ClassRegistry& Instance() noexcept;

    // Replaces an earlier maker of the same class.
    void Register(const CLSID& clsid, ClassMaker maker);
    void Unregister(const CLSID& clsid) noexcept;
    [[nodiscard]] bool IsRegistered(const CLSID& clsid) const noexcept;
    // REGDB_E_CLASSNOTREG for a class not registered, E_OUTOFMEMORY when the maker
    // gives null, else the object's answer to iid.
    [[nodiscard]] HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** out) const noexcept;

private:
    struct Entry {
        CLSID clsid;
        ClassMaker maker;
    };
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

} // namespace platform::fg
