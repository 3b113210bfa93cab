#pragma once
// The file importer (libTwCdbImport.so, class TwCdbFileImport): puts the folders and
// files that the output back end has written into the content database, keeps them up
// to date, renames and removes them. Created registration-free from the program
// folder through the module's DllGetClassObject.
//
// Every method returns S_OK when the operation succeeded and S_FALSE when it failed
// (never a failure HRESULT); *result receives 0 or the failure's code, and the failing
// step's code and message are kept for GetLastError. Paths use "/" as separator. A
// null text pointer is a null argument.

#include "platform/Result.h"
#include "platform/com/BStr.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cstdint>

namespace fwcomp {

struct ITwCdbFileImport : platform::IUnknown {
    static constexpr platform::IID kIid{
        0x961F3095, 0xD157, 0x40D9, {0xBE, 0xC4, 0x93, 0x2C, 0xAC, 0x4C, 0x26, 0xA3}};
    using BStr = platform::BStr;
    using Variant = platform::Variant;
    virtual HRESULT OpenDB(int32_t dbScope, int32_t* result) noexcept = 0;
    virtual HRESULT CloseDB(int32_t* result) noexcept = 0;
    virtual HRESULT Import(const BStr* file, const BStr* owner, int32_t override, int32_t propCount,
                           const int32_t* propId, const BStr* propValue, int32_t* result) noexcept = 0;
    virtual HRESULT Update(const BStr* file, const BStr* owner, int32_t override, int32_t exact, int32_t propCount,
                           const int32_t* propId, const BStr* propValue, int32_t* result) noexcept = 0;
    virtual HRESULT Delete(const BStr* file, const BStr* owner, int32_t override, int32_t exact,
                           int32_t* result) noexcept = 0;
    virtual HRESULT Rename(const BStr* oldname, const BStr* newname, int32_t exact, int32_t* result) noexcept = 0;
    // The stored code and a copy of the message (empty when none); both are cleared.
    virtual HRESULT GetLastError(int32_t* code, BStr* message, int32_t* result) noexcept = 0;
    virtual HRESULT ImportBy(const BStr* file, const BStr* owner, int32_t override, int32_t specCount,
                             const int32_t* specId, const Variant* specValue, int32_t propCount, const int32_t* propId,
                             const BStr* propValue, int32_t* result) noexcept = 0;
    virtual HRESULT ImportTmp(const BStr* file, const BStr* owner, int32_t override, int32_t kind, int32_t propCount,
                              const int32_t* propId, const BStr* propValue, int32_t* result) noexcept = 0;
    virtual HRESULT ImportAnywhere(const BStr* file, const BStr* owner, int32_t override, int32_t specCount,
                                   const int32_t* specId, const Variant* specValue, int32_t propCount,
                                   const int32_t* propId, const BStr* propValue, int32_t* result) noexcept = 0;
    // Properties added to every secondary parent object created from now on.
    virtual HRESULT SetContainerProperty(int32_t propCount, const int32_t* propId, const BStr* propValue,
                                         int32_t* result) noexcept = 0;

protected:
    ~ITwCdbFileImport() = default;
};

struct ITwCdbFileImport2 : ITwCdbFileImport {
    static constexpr platform::IID kIid{
        0x23FB9262, 0x29DD, 0x4CCA, {0xB4, 0x39, 0x50, 0x8F, 0xBC, 0x2E, 0x33, 0x9A}};
    virtual HRESULT UpdateWithSpecID(const BStr* file, const BStr* owner, int32_t override, int32_t exact,
                                     int32_t specCount, const int32_t* specId, const Variant* specValue,
                                     int32_t propCount, const int32_t* propId, const BStr* propValue,
                                     int32_t* result) noexcept = 0;

protected:
    ~ITwCdbFileImport2() = default;
};

} // namespace fwcomp
