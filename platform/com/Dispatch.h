#pragma once
// The late-bound calling interface of dual interfaces. Nothing scripts objects here: the
// interface keeps the table shape of dual interfaces (its four calls come before their
// own methods) and objects answer them with E_NOTIMPL.

#include "platform/com/Unknown.h"

#include <cstdint>

namespace platform {

struct IDispatch : IUnknown {
    static constexpr IID kIid{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    [[nodiscard]] virtual HRESULT GetTypeInfoCount(uint32_t* count) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetIDsOfNames(const IID& iid, const char16_t** names, uint32_t count,
                                                uint32_t locale, int32_t* ids) noexcept = 0;
    [[nodiscard]] virtual HRESULT Invoke(int32_t id, const IID& iid, uint32_t locale, uint16_t flags, void* params,
                                         void* result, void* exception, uint32_t* argError) noexcept = 0;

protected:
    ~IDispatch() = default;
};

} // namespace platform
