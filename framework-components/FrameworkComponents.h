#pragma once
// The media framework components: the DSF file component (libTwCsDsfFile.so), the
// audio device component (libTwCsDsAudioDevice.so) and the file importer
// (libTwCdbImport.so). The two components are framework plug-ins that the core finds
// beside the program; the importer is created by its client from the program folder.
// This header names their classes and the interfaces they add to the framework's.

#include "platform/Result.h"
#include "platform/com/BStr.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cstdint>

namespace fwcomp {

using platform::BStr;
using platform::CLSID;
using platform::IID;
using platform::IUnknown;
using platform::Variant;

inline constexpr const char* kDsfFileModule = "libTwCsDsfFile.so";
inline constexpr const char* kAudioDeviceModule = "libTwCsDsAudioDevice.so";
inline constexpr const char* kImporterModule = "libTwCdbImport.so";

inline constexpr CLSID CLSID_TwCsDsfFileClass{
    0xC4C30263, 0xF669, 0x4CAC, {0x8D, 0x93, 0x8F, 0xF5, 0xC5, 0x6A, 0x2C, 0x51}};
inline constexpr CLSID CLSID_TwCsDsfFileObject{
    0x40530207, 0xC171, 0x4CFD, {0x89, 0xAA, 0x8E, 0xFC, 0x1B, 0x1A, 0x2E, 0xEF}};
inline constexpr CLSID CLSID_TwCsDsAudioDeviceClass{
    0xC7720D2B, 0x3186, 0x4639, {0x89, 0xD6, 0x27, 0xF7, 0x95, 0xB9, 0x0C, 0xFA}};
inline constexpr CLSID CLSID_TwCdbFileImport{
    0x83F6C7F9, 0x8E06, 0x4CD1, {0xA0, 0xCE, 0xCF, 0x41, 0x77, 0xA9, 0xCF, 0x0F}};

// Property ids of audio device items (the class kind 3 lists them).
inline constexpr int32_t kAudioProp_DeviceId = 11122;   // VT_BSTR "<class CLSID> <description>"
inline constexpr int32_t kAudioProp_MaxChannels = 11205;
inline constexpr int32_t kAudioProp_MinBits = 11206;
inline constexpr int32_t kAudioProp_MaxBits = 11207;
inline constexpr int32_t kAudioProp_MinRate = 11208;
inline constexpr int32_t kAudioProp_MaxRate = 11209;
inline constexpr int32_t kAudioProp_Direction = 11213; // VT_I4 1 playback, 2 recording (a mask in filters)
inline constexpr int32_t kAudioProp_Ranges = 11214;    // VT_UNKNOWN, an ITwCsMediaList of ranges

// The writer that the audio device class hands out: an ALSA playback driver leased
// from the process's driver list for as long as the writer lives.
struct ITwCsAudioWriter : IUnknown {
    static constexpr IID kIid{0x6F0C2B1E, 0x4A7D, 0x4C3B, {0x9E, 0x51, 0x2D, 0x8A, 0x60, 0x17, 0xB4, 0x93}};
    // The leased driver's name, "ALSA <pcm name>".
    virtual HRESULT GetDriverName(BStr* name) noexcept = 0; // 3

protected:
    ~ITwCsAudioWriter() = default;
};

} // namespace fwcomp
