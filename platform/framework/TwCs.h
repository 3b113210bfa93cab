#pragma once
// The media framework: the interfaces through which clients (the output back end, the
// sound pool, the driver modules) reach plug-in components without linking them, the
// identifiers of the core's own classes, the property ids that travel in media
// descriptors and the plug-in module's class-information export. Every framework
// module compiles against this one header. The slot numbers in the comments count
// from IUnknown's three; the order of the methods follows them.

#include "platform/Result.h"
#include "platform/com/BStr.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cstddef>
#include <cstdint>

namespace platform::twcs {

// The answer of a component to a method it does not support.
inline constexpr HRESULT TWCS_E_NOTSUPPORTED = static_cast<HRESULT>(0x80040400u);

// Property ids of media descriptors, classes and items.
inline constexpr int32_t twCsProp_DisplayName = -3;     // VT_BSTR, a title
inline constexpr int32_t twCsProp_MediaKind = 107;      // VT_I4, a MediaType
inline constexpr int32_t twCsProp_MediaSubKind = 108;   // VT_I4, 256 for a PCM buffer
inline constexpr int32_t twCsProp_BitRate = 110;        // VT_I4, bits per second (compressed)
inline constexpr int32_t twCsProp_BitsPerSample = 113;  // VT_I4 (PCM)
inline constexpr int32_t twCsProp_SampleRate = 114;     // VT_I4
inline constexpr int32_t twCsProp_Channels = 130;       // VT_I4
inline constexpr int32_t twCsProp_Genre = 212;          // VT_BSTR
inline constexpr int32_t twCsProp_Artist = 214;         // VT_BSTR
inline constexpr int32_t twCsProp_DurationMs = 401;     // VT_I4, milliseconds
inline constexpr int32_t twCsProp_FilePath = 500;       // VT_BSTR
inline constexpr int32_t twCsProp_Category = 11110;     // VT_I4, 1 for every plug-in class
inline constexpr int32_t twCsProp_ClassKind = 11112;    // VT_I4, a ClassKind
inline constexpr int32_t twCsProp_DriveIndex = 11113;   // VT_I4, drive letter minus 'A'
inline constexpr int32_t twCsProp_ClassId = 11121;      // VT_BSTR, braced upper-case CLSID
inline constexpr int32_t twCsProp_DeviceId = 11122;     // VT_BSTR, "<class CLSID> <drive letter>"

// Kinds of plug-in class (twCsProp_ClassKind).
enum ClassKind : int32_t {
    twCsKind_DsfFile = 2,
    twCsKind_AudioDevice = 3,
    twCsKind_CdrWriter = 11,
    twCsKind_PcmBuffer = 8,
};

// Media kinds (twCsProp_MediaKind).
enum MediaType : int32_t {
    twCsMediaType_Compressed = 263,
    twCsMediaType_Pcm = 264,
};
inline constexpr int32_t twCsPcmBufferSubKind = 256;

// Kinds of descriptor that ITwCsManager::CreateMedia makes.
enum MediaKind : int32_t {
    twCsMedia_Single = 1,
    twCsMedia_List = 2,
};

struct ITwCsMedia;
struct ITwCsMediaList;

// One plug-in class; implemented by every plug-in, called by the core.
struct ITwCsClass : IUnknown {
    static constexpr IID kIid{0x23706F5B, 0x80D1, 0x4544, {0xA2, 0xFD, 0x50, 0x4A, 0xC9, 0x41, 0xC9, 0xDE}};
    virtual HRESULT OpenClass(int32_t option) noexcept = 0;                  // 3
    virtual HRESULT CloseClass() noexcept = 0;                               // 4
    virtual HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept = 0; // 5: E_FAIL for an unknown id
    virtual HRESULT GetObject(const IID& riidSource, ITwCsMedia* source, const IID& riidObject,
                              void** out) noexcept = 0;                      // 6
    virtual HRESULT GetConverter(const IID& riidSource, ITwCsMedia* source, const IID& riidDestination,
                                 ITwCsMedia* destination, const IID& riidConverter, void** out) noexcept = 0; // 7
    virtual HRESULT GetReader(const IID& riidSource, ITwCsMedia* source, const IID& riidReader,
                              void** out) noexcept = 0;                      // 8
    virtual HRESULT GetWriter(const IID& riidDestination, ITwCsMedia* destination, const IID& riidWriter,
                              void** out) noexcept = 0;                      // 9

protected:
    ~ITwCsClass() = default;
};

// A media descriptor: a bag of Variants by property id. Implemented by the core only.
struct ITwCsMedia : IUnknown {
    static constexpr IID kIid{0x8FFCDCA9, 0x65D4, 0x43B0, {0x99, 0x7A, 0xB8, 0xFD, 0x40, 0x76, 0xBF, 0x62}};
    // E_FAIL when the id is absent (value is left empty).
    virtual HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept = 0; // 3
    // Both arrays in task memory (TaskMemDeleteArray), nullptr when the bag is empty.
    virtual HRESULT GetAllProperties(int32_t* count, int32_t** propertyIds, Variant** values) noexcept = 0; // 4
    virtual HRESULT PutProperty(int32_t propertyId, const Variant& value) noexcept = 0; // 5
    virtual HRESULT Clone(const IID& riid, void** out) noexcept = 0;          // 6
    virtual HRESULT ClearProperties() noexcept = 0;                           // 7
    // Replaces every property by a copy of the source's.
    virtual HRESULT CopyFrom(const IID& riid, ITwCsMedia* source) noexcept = 0; // 8

protected:
    ~ITwCsMedia() = default;
};

// A plug-in object (a drive, a file).
struct ITwCsObject : IUnknown {
    static constexpr IID kIid{0xBB0BBD7C, 0x275A, 0x4CF1, {0x91, 0x24, 0x41, 0xBB, 0x61, 0xDD, 0x25, 0xA1}};
    virtual HRESULT SetObjectCsManager(const IID& riid, IUnknown* manager) noexcept = 0; // 3
    virtual HRESULT SetObjectSource(const IID& riidSource, ITwCsMedia* source) noexcept = 0; // 4
    virtual HRESULT OpenObject(int32_t openMode) noexcept = 0;               // 5
    virtual HRESULT CloseObject() noexcept = 0;                              // 6

protected:
    ~ITwCsObject() = default;
};

// The property view of a plug-in object.
struct ITwCsItem : IUnknown {
    static constexpr IID kIid{0xD3F05CEC, 0xA092, 0x40C6, {0xA5, 0x53, 0x95, 0xC4, 0x11, 0x7F, 0xBD, 0x3F}};
    virtual HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept = 0; // 3
    // Both arrays in task memory, owned by the caller.
    virtual HRESULT GetAllProperties(int32_t* count, int32_t** propertyIds, Variant** values) noexcept = 0; // 4
    virtual HRESULT PutProperty(int32_t propertyId, const Variant& value) noexcept = 0; // 5
    virtual HRESULT ReservedMethod(intptr_t first, intptr_t second) noexcept = 0;  // 6: no component implements it
    // A new media descriptor that describes the object.
    virtual HRESULT GetMedia(const IID& riid, void** out) noexcept = 0;      // 7

protected:
    ~ITwCsItem() = default;
};

// Four methods that no client calls; the CD-R object answers TWCS_E_NOTSUPPORTED.
struct ITwCsObjectExtra : IUnknown {
    static constexpr IID kIid{0x501E28D6, 0x3FA8, 0x4B87, {0x90, 0x9C, 0x2D, 0x49, 0x4F, 0x64, 0x49, 0xBC}};
    virtual HRESULT ExtraMethod1(intptr_t a) noexcept = 0;                                        // 3
    virtual HRESULT ExtraMethod2(intptr_t a) noexcept = 0;                                        // 4
    virtual HRESULT ExtraMethod3(intptr_t a, intptr_t b, intptr_t c) noexcept = 0;                // 5
    virtual HRESULT ExtraMethod4(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e) noexcept = 0; // 6

protected:
    ~ITwCsObjectExtra() = default;
};

// A converter from a source to a destination medium.
struct ITwCsConverter : IUnknown {
    static constexpr IID kIid{0x5150E462, 0xF8A2, 0x4199, {0x96, 0x5F, 0x4F, 0x63, 0x2B, 0xD6, 0xA6, 0x4F}};
    virtual HRESULT SetConverterCsManager(const IID& riid, IUnknown* manager) noexcept = 0; // 3
    virtual HRESULT SetConverterSource(const IID& riidSource, ITwCsMedia* source) noexcept = 0; // 4
    virtual HRESULT SetConverterDestination(const IID& riidDestination, ITwCsMedia* destination) noexcept = 0; // 5
    // The converter asks callback for ITwCsConverterCallback.
    virtual HRESULT SetConverterCallback(const IID& riid, IUnknown* callback) noexcept = 0; // 6
    virtual HRESULT OpenConverter(int32_t option) noexcept = 0;              // 7
    virtual HRESULT CloseConverter() noexcept = 0;                           // 8

protected:
    ~ITwCsConverter() = default;
};

// Implemented by the client of a conversion; converters report through it (from
// their own threads). A client returns S_OK.
struct ITwCsConverterCallback : IUnknown {
    static constexpr IID kIid{0xABE96D96, 0xFCE7, 0x40CD, {0xB4, 0x56, 0x2C, 0x42, 0x1C, 0xC5, 0x94, 0x6E}};
    virtual HRESULT OnConvertEvent(const BStr& converterTag, int32_t eventCode, int32_t state,
                                   const Variant& value) noexcept = 0;       // 3

protected:
    ~ITwCsConverterCallback() = default;
};

// What a converter offers for playback (and writing, erasing).
struct ITwCsPlayControl : IUnknown {
    static constexpr IID kIid{0x8A803A4D, 0xCC5A, 0x47BB, {0x8D, 0xEF, 0x6E, 0xF0, 0x42, 0x83, 0x06, 0x21}};
    virtual HRESULT GetPlayCaps(int32_t* caps) noexcept = 0;                 // 3
    virtual HRESULT Play() noexcept = 0;                                     // 4
    virtual HRESULT Stop() noexcept = 0;                                     // 5
    virtual HRESULT Pause(int32_t pause) noexcept = 0;                       // 6
    virtual HRESULT PlayMethod7(intptr_t a, intptr_t b) noexcept = 0;        // 7
    virtual HRESULT PlayMethod8(intptr_t a) noexcept = 0;                    // 8
    virtual HRESULT PlayMethod9() noexcept = 0;                              // 9
    virtual HRESULT PlayMethod10() noexcept = 0;                             // 10
    virtual HRESULT PlayMethod11() noexcept = 0;                             // 11
    virtual HRESULT PlayMethod12(intptr_t a, intptr_t b) noexcept = 0;       // 12
    virtual HRESULT PlayMethod13(intptr_t a, intptr_t b) noexcept = 0;       // 13
    virtual HRESULT GetDuration(int64_t* duration) noexcept = 0;             // 14
    virtual HRESULT GetPosition(int64_t* position) noexcept = 0;             // 15
    virtual HRESULT Seek(uint32_t low, uint32_t high) noexcept = 0;          // 16
    virtual HRESULT GetTimeFormatCaps(int32_t* caps) noexcept = 0;           // 17
    virtual HRESULT GetTimeFormat(int32_t* format) noexcept = 0;             // 18
    virtual HRESULT SetTimeFormat(int32_t format) noexcept = 0;              // 19
    virtual HRESULT GetState(int32_t* state) noexcept = 0;                   // 20

protected:
    ~ITwCsPlayControl() = default;
};

// The device side of a class whose objects are devices (CD-R drives, audio devices).
struct ITwCsClassDevices : IUnknown {
    static constexpr IID kIid{0x390EBDB6, 0xB304, 0x49DD, {0x93, 0xC6, 0x75, 0x3D, 0xCB, 0x88, 0x7A, 0x2C}};
    // A new media list with one item per device that matches filter.
    virtual HRESULT EnumObjects(const IID& riidFilter, ITwCsMedia* filter, const IID& riidList,
                                void** list) noexcept = 0;                   // 3
    // The class asks callback for ITwCsDeviceCallback; nullptr drops the one it holds.
    virtual HRESULT SetDeviceCallback(const IID& riid, IUnknown* callback) noexcept = 0; // 4
    virtual HRESULT OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept = 0; // 5
    virtual HRESULT ReservedMethod(intptr_t a) noexcept = 0;                 // 6: S_OK, nothing done

protected:
    ~ITwCsClassDevices() = default;
};

// Implemented by a client; device classes call it (through the core) when a device changes.
struct ITwCsDeviceCallback : IUnknown {
    static constexpr IID kIid{0xB24A748C, 0xE322, 0x4773, {0x87, 0xB0, 0xD9, 0xD2, 0xAB, 0xF8, 0x03, 0x42}};
    // media: a descriptor of the device, as ITwCsMedia.
    virtual HRESULT OnDeviceChanged(const IID& riid, IUnknown* media, int32_t eventCode,
                                    const Variant& value) noexcept = 0;      // 3

protected:
    ~ITwCsDeviceCallback() = default;
};

// A list of media descriptors, implemented by the core. Lists nest: an item's
// property may hold another list as an interface value.
struct ITwCsMediaList : IUnknown {
    static constexpr IID kIid{0x3CA18D05, 0x7C2E, 0x4CE7, {0x85, 0xA6, 0xE7, 0x10, 0x19, 0x0B, 0xF8, 0x54}};
    // Replaces the items by count empty ones.
    virtual HRESULT SetCount(int32_t count) noexcept = 0;                    // 3
    virtual HRESULT GetCount(int32_t* count) noexcept = 0;                   // 4
    // The descriptor of entry index itself (changes through it show in the list).
    virtual HRESULT GetItem(int32_t index, const IID& riid, void** out) noexcept = 0; // 5
    // E_INVALIDARG for an index outside the list, E_FAIL for an absent id.
    virtual HRESULT GetItemProperty(int32_t index, int32_t propertyId, Variant* value) noexcept = 0; // 11
    // A put at index == count appends a new item.
    virtual HRESULT PutItemProperty(int32_t index, int32_t propertyId, const Variant& value) noexcept = 0; // 13

protected:
    ~ITwCsMediaList() = default;
};

// The framework's manager, implemented by the core. Open must succeed first: every
// other method fails with E_UNEXPECTED before it.
struct ITwCsManager : IUnknown {
    static constexpr IID kIid{0xF83FAAE0, 0x3FB9, 0x4444, {0x93, 0xB2, 0xEC, 0x6A, 0x08, 0x92, 0xC8, 0xD8}};
    // Called (0, mode, 0, 0); clients pass mode 3 or 4. Finds and opens the plug-in classes.
    virtual HRESULT Open(int32_t reserved1, int32_t mode, int32_t reserved2, int32_t reserved3) noexcept = 0; // 3
    // Closes every class and drops the device callback; Open may follow again.
    virtual HRESULT Close() noexcept = 0;                                    // 4
    // Adds a class that a module supplies in code (decoders, thumbnails), as kind.
    // The core opens it now and closes it with the others.
    virtual HRESULT RegisterClass(const CLSID& clsid, int32_t kind, ITwCsClass* cls) noexcept = 0; // 5
    // The object for a descriptor, from the class of its twCsProp_ClassKind.
    virtual HRESULT GetObject(const IID& riidSource, ITwCsMedia* source, const IID& riidObject,
                              void** out) noexcept = 0;                      // 8
    // A converter from the class of the destination's twCsProp_ClassKind.
    virtual HRESULT GetConverter(const IID& riidSource, ITwCsMedia* source, const IID& riidDestination,
                                 ITwCsMedia* destination, const IID& riidConverter, void** out) noexcept = 0; // 9
    // The devices of the device class of filter's twCsProp_ClassKind, as a media list.
    virtual HRESULT FindItems(const IID& riidFilter, ITwCsMedia* filter, const IID& riidList,
                              void** list) noexcept = 0;                     // 12
    // Registers the client's device callback with every device class (nullptr drops it).
    virtual HRESULT SetDeviceCallback(const IID& riid, IUnknown* callback) noexcept = 0; // 13
    // A new empty descriptor: kind twCsMedia_Single (ITwCsMedia) or twCsMedia_List.
    virtual HRESULT CreateMedia(int32_t kind, const IID& riid, void** out) noexcept = 0; // 14
    // Closes and releases the class clsid; S_FALSE when it is not loaded.
    virtual HRESULT CloseClass(const CLSID& clsid) noexcept = 0;             // 15

protected:
    ~ITwCsManager() = default;
};

// Bytes with properties (a cover picture), made by the core.
struct ITwCsBinaryItem : IUnknown {
    static constexpr IID kIid{0x1C001FDC, 0xEE2A, 0x4AFE, {0xB6, 0x06, 0x17, 0xED, 0x9D, 0x6B, 0xBC, 0xD5}};
    virtual HRESULT SetData(uint32_t size, const uint8_t* bytes) noexcept = 0;
    // A copy in task memory (CoTaskMemFree), nullptr when empty.
    virtual HRESULT GetData(uint32_t* size, uint8_t** bytes) noexcept = 0;
    virtual HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept = 0;
    virtual HRESULT PutProperty(int32_t propertyId, const Variant& value) noexcept = 0;

protected:
    ~ITwCsBinaryItem() = default;
};

// Decoding into memory. A converter to a PCM buffer answers ITwCsBufferFilter, which
// gives the buffer writer; the writer answers ITwCsBufferReader, from which the client
// takes the decoded PCM block by block.
struct ITwCsBufferFilter : IUnknown {
    static constexpr IID kIid{0x5AE43530, 0x9084, 0x4457, {0x9C, 0x3C, 0x7A, 0xA1, 0xA4, 0x92, 0x21, 0x96}};
    // The third operation: (0, IID of ITwCsBufferWriter, out).
    virtual HRESULT GetBufferWriter(int32_t reserved, const IID& riid, void** out) noexcept = 0;

protected:
    ~ITwCsBufferFilter() = default;
};

struct ITwCsBufferWriter : IUnknown {
    static constexpr IID kIid{0x8AAA276D, 0x9398, 0x4CF5, {0x9E, 0x2E, 0x7F, 0x91, 0xAF, 0x62, 0xC1, 0x3B}};
    // First operation: the buffer size the client asks (channels x sample rate).
    virtual HRESULT SetBufferSize(int32_t size) noexcept = 0;
    // Fourth operation: 1 stops buffering (the decoding ends and frees its blocks).
    virtual HRESULT SetStopBuffering(int32_t stop) noexcept = 0;

protected:
    ~ITwCsBufferWriter() = default;
};

struct ITwCsBufferReader : IUnknown {
    static constexpr IID kIid{0xDD5A1228, 0xA21B, 0x4055, {0xAE, 0x91, 0x4B, 0x26, 0xBF, 0xE4, 0xA6, 0xE8}};
    // Second operation: the bytes of one block.
    virtual HRESULT SetReadSize(int32_t bytes) noexcept = 0;
    // Fourth operation: the next block (task memory, the caller frees it; nullptr with
    // a count of 0 when none) and whether more follows. Waits while decoding runs ahead.
    virtual HRESULT ReadBuffer(int32_t* moreData, int32_t* byteCount, uint8_t** data) noexcept = 0;

protected:
    ~ITwCsBufferReader() = default;
};

// The end of the stream a client declares before it stops a playing conversion.
struct ITwCsStreamControl : IUnknown {
    static constexpr IID kIid{0x910B3FC1, 0x45EC, 0x4814, {0x84, 0x43, 0x08, 0x9D, 0xB9, 0xBC, 0xB8, 0x55}};
    virtual HRESULT EndOfStream() noexcept = 0;

protected:
    ~ITwCsStreamControl() = default;
};

// Device notices: the core forwards the kernel's optical-drive events to every device
// class as OnWindowMessage(twCsDeviceChangeMessage, change, address of the notice).
inline constexpr uint32_t twCsDeviceChangeMessage = 537;
inline constexpr uint32_t twCsDeviceArrival = 0x8000;
inline constexpr uint32_t twCsDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t twCsDeviceTypeVolume = 2;
inline constexpr uint16_t twCsVolumeMedia = 1; // a medium came or went; 0: the drive itself
inline constexpr uint16_t twCsVolumeNet = 2;

struct TwCsDeviceNoticeHeader {
    uint32_t size;
    uint32_t deviceType; // twCsDeviceTypeVolume for a volume
    uint32_t reserved;
};
struct TwCsVolumeNotice {
    TwCsDeviceNoticeHeader header;
    uint32_t unitMask; // bit n: drive letter 'A' + n
    uint16_t flags;    // twCsVolumeMedia, twCsVolumeNet, or 0 for a drive
};
static_assert(sizeof(TwCsDeviceNoticeHeader) == 12);
static_assert(sizeof(TwCsVolumeNotice) == 20 && offsetof(TwCsVolumeNotice, unitMask) == 12 &&
              offsetof(TwCsVolumeNotice, flags) == 16);

// Converter events (ITwCsConverterCallback::OnConvertEvent) and their state.
inline constexpr int32_t twCsEvent_Failed = 5;
inline constexpr int32_t twCsEvent_Completed = 8;
inline constexpr int32_t twCsState_Done = 2;

// Classes of the core module, created through its DllGetClassObject.
inline constexpr CLSID CLSID_TwCsManager{0x4E7FC4FF, 0xA849, 0x4D6D, {0xB2, 0xA6, 0xD7, 0x87, 0x4A, 0x67, 0xA4, 0xFC}};
inline constexpr CLSID CLSID_TwCsMedia{0x60250375, 0x85D9, 0x44BC, {0x9E, 0x30, 0x90, 0xCF, 0x49, 0x15, 0xF9, 0x23}};
inline constexpr CLSID CLSID_TwCsMediaList{
    0xFFEB8952, 0x1311, 0x4A44, {0xB6, 0xD7, 0xE3, 0xD3, 0x1F, 0x00, 0xC4, 0xAB}};
inline constexpr CLSID CLSID_TwCsBinaryItem{
    0xCE9F21C5, 0x0118, 0x45D6, {0xA9, 0xB6, 0xDE, 0x27, 0xB8, 0x78, 0xE2, 0xA5}};

// The core's module file, beside the program.
inline constexpr const char* kTwCsCoreModule = "libTwCs.so";

} // namespace platform::twcs

extern "C" {
// Exported by every plug-in module: its class, category (1) and class kind. S_OK.
using TwCsGetClassInfoFn = HRESULT(int32_t reserved, platform::CLSID* clsid, int32_t* category, int32_t* kind);
}
