#pragma once
// The module object behind the settings exports of a driver module: one per
// process, created at the first export call and kept until the library unloads.

#include "driver-modules/driver_module.h"

#include <cstdint>

class CBWAudioDriverModule {
public:
    virtual ~CBWAudioDriverModule() = default;
    virtual void GetGuid(DriverGuid& out) const = 0;
    [[nodiscard]] virtual const char16_t* GetName() const = 0;
    [[nodiscard]] virtual const char16_t* GetTypeName() const = 0;
    // True when the record now holds settings this module can open.
    [[nodiscard]] virtual bool GetDefaultSheet(DriverPropertyRecord& record) = 0;
    virtual void GetPropertySize(int32_t& width, int32_t& height) = 0;
    // parent: the host's QWidget, or null to validate the record without a page.
    virtual void CreateProperty(void* parent, int32_t x, int32_t y, DriverPropertyRecord& record) = 0;
    virtual void DestroyProperty(DriverPropertyRecord& record) = 0;
};

// The settings pages' nominal size, which the host uses to centre them.
inline constexpr int32_t kDriverPageWidth = 100;
inline constexpr int32_t kDriverPageHeight = 100;
