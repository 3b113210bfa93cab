#pragma once
// What the component module offers as a whole: its class information for the
// framework core, its object map and its registration. The exports of libTwCsCdr.so
// (TwCsCdrModule.cpp) call these; tests call them in-process.
//
// Registration writes the keys HKEY_CLASSES_ROOT would hold into the machine hive
// under "Software\Classes". Nothing reads them on Linux: the framework core finds
// plug-ins by file and learns the class through TwCsGetClassInfo.

#include "platform/Result.h"
#include "platform/com/Unknown.h"

#include <cstdint>
#include <string>

namespace twcscdr {

// Makes an instance of one class of the object map; outer (may be null) is the
// aggregating object. Classes whose maker is not set are not available.
using ClassMaker = HRESULT (*)(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept;

struct ObjectMapEntry {
    const platform::CLSID* clsid;
    const char* progId;      // "TwCsCdr.TwCsCdrClass.1"
    const char* description; // "TwCsCdrClass Class"
    ClassMaker make;
};

// The three classes in order: class, object, converter.
[[nodiscard]] ObjectMapEntry* ObjectMap(size_t& count) noexcept;
// Sets the maker of one class (null: not available); false for a CLSID not in the map.
bool SetClassMaker(const platform::CLSID& clsid, ClassMaker make) noexcept;

// Class information: the CLSID of the CD-R class, category 1, kind 11, whatever reserved.
[[nodiscard]] HRESULT GetClassInfo(int32_t reserved, platform::CLSID* clsid, int32_t* category,
                                   int32_t* kind) noexcept;
// The class factory of a class of the map; CLASS_E_CLASSNOTAVAILABLE otherwise.
[[nodiscard]] HRESULT GetClassObject(const platform::CLSID& clsid, const platform::IID& iid, void** out) noexcept;
// S_OK when no object and no server lock is outstanding.
[[nodiscard]] HRESULT CanUnloadNow() noexcept;
// Counts the component's live objects (the classes call these).
void ObjectMade() noexcept;
void ObjectGone() noexcept;

// Writes the AppID keys, then the keys of each class with modulePath as its server.
// The first failure is returned.
[[nodiscard]] HRESULT RegisterServer(const std::string& modulePath) noexcept;
// Removes the class keys and ProgIDs, then the AppID keys; the AppID and CLSID
// parents stay.
[[nodiscard]] HRESULT UnregisterServer() noexcept;

} // namespace twcscdr
