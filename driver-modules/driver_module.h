#pragma once
// The binary interface of an audio driver module: a shared library in the program's
// "Audio" folder that exports the eleven functions below with C linkage and hides
// everything else. The program loads it by absolute path (RTLD_NOW | RTLD_LOCAL) and
// binds the functions by name.
//
// Rules both sides keep:
// - No exception and no ownership crosses the interface; every export catches
//   everything. The only C++ object passed is the parent widget of a settings page, as
//   void* (a QWidget* of the program; the page is its child widget).
// - The host calls the exports one at a time, so a module need not be reentrant.
// - Sample callbacks come once per channel per block, in ascending channel order from
//   channel 0, each with the record's buffer frames, on the module's streaming thread.
//   None comes after DestroyDevice returns, and the module holds no lock of its own
//   while it calls one.
// - A module reads and writes bytes 0..2075 of a record only.
// - Texts are UTF-16. Family names are "DS", "ASIO" and "MME". A module over ALSA
//   names a hardware device "hw:CARD=<card id>,DEV=<device>".
// - The module area (1024..2047) is the module's own. The device engine reads the
//   channel maps at 1420..1475 after every open and writes the flag at 1032 and the
//   name slots at 1036..1419 of every record: a module whose own fields lie there
//   rebuilds them from the stream fields when it validates; a module that keeps no
//   map leaves 1420..1475 zero.

#include "platform/com/Guid.h"

#include <cstddef>
#include <cstdint>

using DriverGuid = platform::GUID;
static_assert(sizeof(DriverGuid) == 16);
static_assert(offsetof(DriverGuid, Data1) == 0 && offsetof(DriverGuid, Data2) == 4 &&
              offsetof(DriverGuid, Data3) == 6 && offsetof(DriverGuid, Data4) == 8);

// Bounds of the stream fields that the host accepts from a module or from the stored
// settings; -1 in a field means "unknown".
inline constexpr int32_t kDriverMaxFrames = 65536;  // frames per buffer 1..65536
inline constexpr int32_t kDriverMaxChannels = 64;   // channel counts 0..64
inline constexpr int32_t kDriverMaxBuffers = 1024;  // buffer count 1..1024
inline constexpr int32_t kDriverMaxBits = 64;       // bits per sample 1..64
inline constexpr double kDriverMaxRate = 2822400.0; // sample rate above 0 up to this

inline constexpr int kDriverNameUnits = 256;
inline constexpr int kDriverModuleAreaBytes = 1024;

// The part of a device set-up that the module reads and writes.
struct DriverPropertyRecord {
    char16_t outputDevice[kDriverNameUnits]; // zero-terminated
    char16_t inputDevice[kDriverNameUnits];
    uint8_t PrivateSettings[kDriverModuleAreaBytes];
    int32_t framesPerBuffer;
    int32_t bufferCount;
    double sampleRate; // Hz
    int32_t inputChannels;
    int32_t outputChannels;
    int32_t bits;
    uint8_t reserved[4]; // no module reads or writes it
};
static_assert(sizeof(DriverPropertyRecord) == 2080);
static_assert(offsetof(DriverPropertyRecord, outputDevice) == 0);
static_assert(offsetof(DriverPropertyRecord, inputDevice) == 512);
static_assert(offsetof(DriverPropertyRecord, PrivateSettings) == 1024);
static_assert(offsetof(DriverPropertyRecord, framesPerBuffer) == 2048);
static_assert(offsetof(DriverPropertyRecord, bufferCount) == 2052);
static_assert(offsetof(DriverPropertyRecord, sampleRate) == 2056);
static_assert(offsetof(DriverPropertyRecord, inputChannels) == 2064);
static_assert(offsetof(DriverPropertyRecord, outputChannels) == 2068);
static_assert(offsetof(DriverPropertyRecord, bits) == 2072);
static_assert(offsetof(DriverPropertyRecord, reserved) == 2076);

// The record the host and the engine keep: the module's part, then the module that
// owns it and the extra latency blocks (always 0 in this program).
struct DriverDeviceRecord {
    DriverPropertyRecord property;
    DriverGuid moduleGuid;
    int32_t extraLatencyBlocks;
    uint8_t reserved[4];
};
static_assert(sizeof(DriverDeviceRecord) == 2104);
static_assert(offsetof(DriverDeviceRecord, moduleGuid) == 2080);
static_assert(offsetof(DriverDeviceRecord, extraLatencyBlocks) == 2096);
static_assert(offsetof(DriverDeviceRecord, reserved) == 2100);

// Positions inside the module area that the device engine uses for every driver.
inline constexpr size_t kDriverAreaNamesChanged = 1032;   // int32 flag
inline constexpr size_t kDriverAreaInputNames = 1036;     // 6 x 32 bytes, zero-terminated
inline constexpr size_t kDriverAreaOutputNames = 1228;    // 6 x 32 bytes
inline constexpr size_t kDriverAreaInputMapCount = 1420;  // int32
inline constexpr size_t kDriverAreaInputMap = 1424;       // 6 x int32
inline constexpr size_t kDriverAreaOutputMapCount = 1448; // int32
inline constexpr size_t kDriverAreaOutputMap = 1452;      // 6 x int32
inline constexpr int kDriverAreaSlots = 6;
inline constexpr int kDriverAreaNameBytes = 32;

extern "C" {

// One channel's samples of one block: the output callback fills `frames` floats, the
// input callback receives them.
using DriverSampleCallback = void (*)(int32_t channel, int32_t channelCount, int32_t frames, float* samples,
                                      void* user);
// Argument 3 of CreateDevice: asked for each output channel of a block.
using DriverOutputCallback = DriverSampleCallback;
// Argument 4 of CreateDevice: handed each input channel of a block.
using DriverInputCallback = DriverSampleCallback;
// A streaming error, reported from any thread of the module.
using DriverNotifyCallback = void (*)(void* context, uint32_t first, int32_t second);

// The exports, by name.
using DriverGetGuidFn = DriverGuid* (*)(DriverGuid* out);
using DriverGetNameFn = const char16_t* (*)();
using DriverGetTypeNameFn = const char16_t* (*)();
using DriverGetDefaultSheetFn = uint8_t (*)(DriverPropertyRecord* record);
using DriverGetPropertySizeFn = void (*)(int32_t* width, int32_t* height);
// A null parent validates the record only: no widget, no event loop needed.
using DriverCreatePropertyFn = void (*)(void* parent, int32_t x, int32_t y, DriverPropertyRecord* record);
using DriverDestroyPropertyFn = void (*)(DriverPropertyRecord* record);
// The window is unused on Linux and may be null.
using DriverCreateDeviceFn = uint8_t (*)(void* window, DriverPropertyRecord* record, DriverOutputCallback output,
                                         DriverInputCallback input, void* user, DriverNotifyCallback notify,
                                         void* notifyContext);
using DriverDestroyDeviceFn = void (*)();
using DriverPlayFn = uint8_t (*)();
using DriverStopFn = void (*)();

} // extern "C"

// The export names, in binding order.
inline constexpr const char* kDriverExportNames[11] = {
    "GetGuid",     "GetName",        "GetTypeName",   "GetDefaultSheet", "GetPropertySize", "CreateProperty",
    "DestroyProperty", "CreateDevice", "DestroyDevice", "Play",          "Stop"};
