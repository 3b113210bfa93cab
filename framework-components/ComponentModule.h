#pragma once
// What each component module shares: its live-object count, class factories over a
// maker function, the registration keys it writes into the machine hive under
// "Software\Classes", and how it makes objects of the framework core beside itself.

#include "platform/Result.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cstdint>

#include <string>
#include <vector>

namespace fwcomp {

using ClassMaker = HRESULT (*)(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept;

// Counts a component object for DllCanUnloadNow while it lives.
class ObjectCount {
public:
    ObjectCount() noexcept;
    ObjectCount(const ObjectCount&) = delete;
    ObjectCount& operator=(const ObjectCount&) = delete;
    ~ObjectCount();
};

// A class factory that calls make; E_OUTOFMEMORY when it cannot be had.
[[nodiscard]] HRESULT OfferClassObject(ClassMaker make, const platform::IID& iid, void** out) noexcept;
// S_OK when no object and no server lock is outstanding.
[[nodiscard]] HRESULT ModuleCanUnloadNow() noexcept;

// One registry value below "Software\Classes" of the machine hive; an empty name is
// the key's default value.
struct ClassesValue {
    std::string key;
    std::string name;
    std::string text;
};
[[nodiscard]] HRESULT WriteClassesValues(const std::vector<ClassesValue>& values) noexcept;
// Removes each key (with what lies below it); keys already missing are fine.
[[nodiscard]] HRESULT RemoveClassesKeys(const std::vector<std::string>& keys) noexcept;
// The keys of an in-process server class: ProgID, version-independent ProgID and
// CLSID with InprocServer32 (threading model "Both"), AppID and TypeLib.
void AddServerClass(std::vector<ClassesValue>& values, const std::string& clsid, const std::string& progId,
                    const std::string& versionIndependent, const std::string& description,
                    const std::string& appId, const std::string& typeLib, const std::string& modulePath);

// Makes an object of the framework core (the media list, the binary item) from the
// core module beside this module. Tests may put another maker in place.
using CoreMaker = HRESULT (*)(const platform::CLSID& clsid, const platform::IID& iid, void** out) noexcept;
void SetCoreMaker(CoreMaker maker) noexcept;
[[nodiscard]] HRESULT MakeCoreObject(const platform::CLSID& clsid, const platform::IID& iid, void** out) noexcept;

// The 32-bit value field of a variant, whatever its integer type (0 for others).
[[nodiscard]] int32_t Int32Of(const platform::Variant& value) noexcept;

// A plug-in class's answer to GetProperty: category 1 (11110) and its kind (11112),
// E_FAIL for any other id.
[[nodiscard]] HRESULT ClassProperty(int32_t propertyId, int32_t kind, platform::Variant* value) noexcept;
// A class's refusal of an operation it lacks: *out cleared, hr returned.
[[nodiscard]] HRESULT Refuse(void** out, HRESULT hr) noexcept;

// This module's file path, for registration.
[[nodiscard]] std::string ThisModulePath();

} // namespace fwcomp
