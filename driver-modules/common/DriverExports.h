/*
 * Turns a module object into a flat C interface: one macro expands to functions that check their
 * pointers, forward to the object and turn the result into plain C types. The MODULE expression is
 * evaluated anew in each call and inside the try block, so an exception thrown while the object is
 * first created is caught as well. A caught exception becomes 0 from the functions that report
 * success, an empty string from the name functions, and nothing visible from the void ones. A host
 * therefore cannot tell an exception from an ordinary refusal.
 */
#pragma once
// Defines the eleven exports of a driver module over its module object and device
// functions. Every export catches everything: no exception crosses into the host.
// Used once per module library, in its exports file.

#include "driver-modules/driver_module.h"

// The extern "C" linkage keeps the plain function names, by which a host can look them up in the
// loaded library, and the default visibility exports them even when the library is built with
// hidden symbols. Such names cannot be overloaded, so a second use of the macro in one library
// would define them twice. In the functions below a null record makes GetDefaultSheet and
// CreateDevice return 0 and the property calls do nothing. GetPropertySize fills local variables
// first, so the caller's width and height stay unchanged if the module throws, and either pointer
// may be null.
#define DRIVER_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// MODULE: an expression giving the module object (a CBWAudioDriverModule&) that
// also has CreateDevice, Play, Stop and DestroyDevice.
#define DEFINE_DRIVER_MODULE_EXPORTS(MODULE)                                                                         \
    DRIVER_MODULE_EXPORT DriverGuid* GetGuid(DriverGuid* out)                                                        \
    {                                                                                                                \
        try {                                                                                                        \
            if (out != nullptr)                                                                                      \
                (MODULE).GetGuid(*out);                                                                              \
        } catch (...) {                                                                                              \
        }                                                                                                            \
        return out;                                                                                                  \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT const char16_t* GetName()                                                                   \
    {                                                                                                                \
        try {                                                                                                        \
            return (MODULE).GetName();                                                                               \
        } catch (...) {                                                                                              \
            return u"";                                                                                              \
        }                                                                                                            \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT const char16_t* GetTypeName()                                                               \
    {                                                                                                                \
        try {                                                                                                        \
            return (MODULE).GetTypeName();                                                                           \
        } catch (...) {                                                                                              \
            return u"";                                                                                              \
        }                                                                                                            \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT uint8_t GetDefaultSheet(DriverPropertyRecord* record)                                       \
    {                                                                                                                \
        try {                                                                                                        \
            return record != nullptr && (MODULE).GetDefaultSheet(*record) ? 1 : 0;                                   \
        } catch (...) {                                                                                              \
            return 0;                                                                                                \
        }                                                                                                            \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT void GetPropertySize(int32_t* width, int32_t* height)                                       \
    {                                                                                                                \
        try {                                                                                                        \
            int32_t w = 0, h = 0;                                                                                    \
            (MODULE).GetPropertySize(w, h);                                                                          \
            if (width != nullptr)                                                                                    \
                *width = w;                                                                                          \
            if (height != nullptr)                                                                                   \
                *height = h;                                                                                         \
        } catch (...) {                                                                                              \
        }                                                                                                            \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT void CreateProperty(void* parent, int32_t x, int32_t y, DriverPropertyRecord* record)       \
    {                                                                                                                \
        try {                                                                                                        \
            if (record != nullptr)                                                                                   \
                (MODULE).CreateProperty(parent, x, y, *record);                                                      \
        } catch (...) {                                                                                              \
        }                                                                                                            \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT void DestroyProperty(DriverPropertyRecord* record)                                          \
    {                                                                                                                \
        try {                                                                                                        \
            if (record != nullptr)                                                                                   \
                (MODULE).DestroyProperty(*record);                                                                   \
        } catch (...) {                                                                                              \
        }                                                                                                            \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT uint8_t CreateDevice(void*, DriverPropertyRecord* record, DriverOutputCallback output,       \
                                              DriverInputCallback input, void* user, DriverNotifyCallback notify,   \
                                              void* notifyContext)                                                   \
    {                                                                                                                \
        try {                                                                                                        \
            return record != nullptr && (MODULE).CreateDevice(*record, output, input, user, notify, notifyContext)   \
                       ? 1                                                                                           \
                       : 0;                                                                                          \
        } catch (...) {                                                                                              \
            return 0;                                                                                                \
        }                                                                                                            \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT void DestroyDevice()                                                                        \
    {                                                                                                                \
        try {                                                                                                        \
            (MODULE).DestroyDevice();                                                                                \
        } catch (...) {                                                                                              \
        }                                                                                                            \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT uint8_t Play()                                                                              \
    {                                                                                                                \
        try {                                                                                                        \
            return (MODULE).Play() ? 1 : 0;                                                                          \
        } catch (...) {                                                                                              \
            return 0;                                                                                                \
        }                                                                                                            \
    }                                                                                                                \
    DRIVER_MODULE_EXPORT void Stop()                                                                                 \
    {                                                                                                                \
        try {                                                                                                        \
            (MODULE).Stop();                                                                                         \
        } catch (...) {                                                                                              \
        }                                                                                                            \
    }
