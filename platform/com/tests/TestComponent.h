#pragma once
// The interface and class that the test component module offers.

#include "platform/com/Unknown.h"

struct ICounter : platform::IUnknown {
    static constexpr platform::IID kIid{0x6B1F0C2E, 0x8D44, 0x4F3A, {0xA1, 0x07, 0x2C, 0x9E, 0x55, 0x10, 0xB3, 0x6D}};
    virtual int32_t Add(int32_t amount) noexcept = 0;

protected:
    ~ICounter() = default;
};

inline constexpr platform::CLSID CLSID_TestCounter{
    0x0E7D3B91, 0x5A26, 0x4C8F, {0x90, 0x3E, 0x71, 0xD2, 0x4B, 0x08, 0xCE, 0x5A}};
