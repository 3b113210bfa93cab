#pragma once
// The driver-module host: binds the driver modules of one folder and puts one of them
// between the PCM device engine and the hardware. A flat set of functions over one
// process-wide manager; every one but DriverHostCreate works on the current manager
// and is called between DriverHostCreate and DriverHostDestroy, one call at a time
// (the device engine serialises them under its lock).
//
// Toward the module the host supplies two per-channel callbacks and joins them into
// one call of the client callback per block: an output call when channel 0 asks for
// its samples, and an input call when the trigger channel (1, or 0 on a device with a
// single input) has delivered its samples. Each input channel passes through a ring
// prefilled with one block of silence per latency block plus one, so every channel
// reaches the client with the same delay. The callbacks allocate nothing; the output
// path takes no lock, the input path takes the host's one mutex.
//
// Texts are UTF-8 here; the modules' UTF-16 names are converted once when they bind.

#include "driver-modules/driver_module.h"
#include "fxhost/base/BwDllControl.h"
#include "fxhost/base/BwHandle.h"

#include <cstdint>
#include <string>
#include <string_view>

// One client call per block: output calls come with a null input array, input calls
// with a null output array. Each entry points at `frames` floats of one channel.
using DriverHostClientCallback = void (*)(int32_t inputCount, int32_t outputCount, int32_t frames, float** inputs,
                                          float** outputs, void* user);

// One driver module: the loaded library and its eleven bound entry points.
class AUDIODLL final : public fxhost::BW_BS_DLL_dllcontrol1 {
public:
    // Loads the library at path (absolute, UTF-8) and binds every entry point; false,
    // with the library unloaded, when it does not load or lacks any one.
    [[nodiscard]] bool Bind(const std::string& path);

    void GetGuid(DriverGuid& out) const;
    [[nodiscard]] const std::string& Name() const noexcept { return m_name; }         // UTF-8, read at Bind
    [[nodiscard]] const std::string& TypeName() const noexcept { return m_typeName; } // UTF-8, read at Bind
    [[nodiscard]] bool GetDefaultSheet(DriverPropertyRecord& record) const;
    void GetPropertySize(int32_t& width, int32_t& height) const;
    void CreateProperty(void* parent, int32_t x, int32_t y, DriverPropertyRecord& record) const;
    void DestroyProperty(DriverPropertyRecord& record) const;
    [[nodiscard]] bool CreateDevice(void* window, DriverPropertyRecord& record, DriverOutputCallback output,
                                    DriverInputCallback input, void* user, DriverNotifyCallback notify,
                                    void* notifyContext) const;
    void DestroyDevice() const;
    [[nodiscard]] bool Play() const;
    void Stop() const;

private:
    DriverGetGuidFn m_getGuid = nullptr;
    DriverGetNameFn m_getName = nullptr;
    DriverGetTypeNameFn m_getTypeName = nullptr;
    DriverGetDefaultSheetFn m_getDefaultSheet = nullptr;
    DriverGetPropertySizeFn m_getPropertySize = nullptr;
    DriverCreatePropertyFn m_createProperty = nullptr;
    DriverDestroyPropertyFn m_destroyProperty = nullptr;
    DriverCreateDeviceFn m_createDevice = nullptr;
    DriverDestroyDeviceFn m_destroyDevice = nullptr;
    DriverPlayFn m_play = nullptr;
    DriverStopFn m_stop = nullptr;
    std::string m_name;
    std::string m_typeName;
};

using AudioDllHandle = fxhost::BW_HANDLE_handle2<AUDIODLL>;

// The empty record: names "", module area zero, numbers -1, rate -1.0, GUID zero,
// latency 0.
void DriverRecordEmpty(DriverDeviceRecord& record) noexcept;
// Copies the module's part (bytes 0..2075) only.
void DriverRecordCopyBody(DriverDeviceRecord& to, const DriverPropertyRecord& from) noexcept;

// Whether a library file may be loaded: a regular file (not a link) owned by root or
// the current user that no other user may write, in a folder that no other user may
// write either. `why` receives the reason of a refusal.
[[nodiscard]] bool DriverHostIsSafeModuleFile(const std::string& path, std::string* why = nullptr);

// Makes the manager and scans the folder (UTF-8) for "*.so" modules, in name order.
// Not while a manager exists (false then, nothing changes).
bool DriverHostCreate(std::string_view folder);
// Deletes the manager (modules released, libraries freed). No effect when none.
void DriverHostDestroy();
[[nodiscard]] bool DriverHostExists() noexcept;

[[nodiscard]] int DriverHostGetCount();
// Index of the module whose GUID equals the record's module GUID; -1 when none.
[[nodiscard]] int DriverHostFindModule(const DriverDeviceRecord* record);
// The module's display name or family name as UTF-8: at most size-1 bytes (never
// cutting a character) and a terminator. An index out of range gives "".
void DriverHostGetName(int index, char* buffer, int size);
void DriverHostGetTypeName(int index, char* buffer, int size);
// Fills dst with the default settings of the first module, by family preference in
// `names` order, whose GetDefaultSheet succeeds; with `anyModule`, the modules not
// tried are tried next in index order. False, dst untouched, when none gives one.
bool DriverHostSelectDefault(DriverDeviceRecord* dst, const char* const* names, int count, bool anyModule);
void DriverHostGetPropertySize(int index, int32_t* width, int32_t* height);
// Opens the module's settings page in `parent` (null: validate only). False when a
// page is open already or the index is out of range; else true, whatever the module does.
bool DriverHostCreateProperty(int index, int32_t x, int32_t y, void* parent, DriverPropertyRecord* record);
// Closes the open page into the record and writes the module's GUID into it. False
// unless index is the open page's.
bool DriverHostDestroyProperty(int index, DriverDeviceRecord* record);
// Creates the device on the record's module; on success the record (as the module
// updated it) becomes the current one and the client callback is kept. The notify
// pair reaches the module unchanged.
bool DriverHostOpenDevice(void* window, DriverDeviceRecord* record, DriverHostClientCallback callback, void* user,
                          DriverNotifyCallback notify, void* notifyContext);
// Sizes the rings and block buffers from the current record and starts the module.
// False when no module matches, when frames, channel counts or latency blocks are out
// of the header's bounds, or when the module does not start.
bool DriverHostStart();
void DriverHostStop();
// Destroys the device and empties the current record.
void DriverHostCloseDevice();
// The current record (a copy; empty when no device is open).
void DriverHostGetCurrentRecord(DriverDeviceRecord* record);
// Input samples dropped because a module delivered more than a block's frames.
[[nodiscard]] int64_t DriverHostDroppedInputSamples();
// Capacity and fill of input ring `ring` (diagnostics); false when there is none.
bool DriverHostGetRingState(int ring, int32_t* capacity, int32_t* fill);
