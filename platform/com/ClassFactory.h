#pragma once
// Class objects: a module that offers classes exports one C entry point,
// "DllGetClassObject", which hands out the class object (normally an IClassFactory)
// of a class identifier. The entry point's signature is ABI.

#include "platform/com/Unknown.h"

namespace platform {

struct IClassFactory : IUnknown {
    static constexpr IID kIid{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // Makes a new object and asks it for iid. outer must be nullptr (no aggregation:
    // CLASS_E_NOAGGREGATION otherwise).
    [[nodiscard]] virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) noexcept = 0;
    [[nodiscard]] virtual HRESULT LockServer(bool lock) noexcept = 0;

protected:
    ~IClassFactory() = default;
};

} // namespace platform

extern "C" {
// CLASS_E_CLASSNOTAVAILABLE for a class the module does not offer.
using DllGetClassObjectFn = HRESULT(const platform::CLSID* clsid, const platform::IID* iid, void** out);
}
