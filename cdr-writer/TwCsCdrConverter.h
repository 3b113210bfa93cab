#pragma once
// The CD-R converter's reading of its media descriptors into disc descriptions. The
// source descriptor lists the files; the destination lists what each becomes on the
// disc and carries the disc-wide settings. Item i of the source goes with item i of
// the destination; both descriptors are asked for ITwCsMediaList.
//
// Each operation throws CTwCsException on failure (the calling write method deletes
// the half-built description); optional values that cannot be read leave the
// description's defaults.

#include "cdr-writer/CTwCsCdrAudioDisc.h"
#include "cdr-writer/CTwCsCdrDataDisc.h"
#include "cdr-writer/CTwCsCdrDrive.h"
#include "platform/framework/TwCs.h"

#include <cstdint>

namespace twcscdr {

// Properties the converter reads besides the framework's own.
inline constexpr int32_t twCsProp_ContentType = platform::twcs::twCsProp_MediaKind;       // 264 audio; 263, 270 data
inline constexpr int32_t twCsProp_ContentSubType = platform::twcs::twCsProp_MediaSubKind; // 256 audio; 263, 274 data
inline constexpr int32_t twCsProp_Performer = platform::twcs::twCsProp_Artist;
inline constexpr int32_t twCsProp_TrackExtraText = 226;
inline constexpr int32_t twCsProp_ConverterTag = 11114;
inline constexpr int32_t twCsProp_WriteSpeed = 11400;
inline constexpr int32_t twCsProp_WriteMode = 11401;
inline constexpr int32_t twCsProp_CloseDisc = 11403;
inline constexpr int32_t twCsProp_PreGap = 11404;
inline constexpr int32_t twCsProp_TrackExtraValue = 11405;
inline constexpr int32_t twCsProp_TrackExtraFlag = 11406;
inline constexpr int32_t twCsProp_TrackSpareFlag = 11407;
inline constexpr int32_t twCsProp_DiscExtraText = 11408;
inline constexpr int32_t twCsProp_TrackValueList = 11409;
inline constexpr int32_t twCsProp_FormatMethod = 11410;
inline constexpr int32_t twCsProp_VolumeName = 11411;

// The write method of a destination write mode (1 gives 2, 2 gives 1); 0 for others.
[[nodiscard]] int32_t WriteMethodOfMode(int32_t mode) noexcept;

// The track files: each must exist (TW_E_CDR_FILE_NOT_FOUND otherwise); an empty
// list is E_FAIL.
void SetSourceToAudioDisc(platform::twcs::ITwCsMedia* source, CTwCsCdrAudioDisc* disc);
// Track texts and values, the disc's texts, the write speed (-1 when media does not
// list it) and the write method (E_INVALIDARG for an unknown mode).
void SetDestinationToAudioDisc(platform::twcs::ITwCsMedia* destination, CTwCsCdrAudioDisc* disc,
                               const CTwCsCdrMedia& media);
// One destination item into a track; reads only what is there and never fails.
void SetDestinationToAudio(int32_t index, platform::twcs::ITwCsMediaList& list, CTwCsCdrAudioTrack& track);
// The source files (TW_E_CDR_FILE_NOT_FOUND for a missing one); an empty list is E_FAIL.
void SetSourceToDataDisc(platform::twcs::ITwCsMedia* source, CTwCsCdrDataDisc* disc);
// The paths on the disc (TW_E_CDR_FILE_NOT_FOUND for one not from the root), the
// volume name, close flag, write speed and write method.
void SetDestinationToDataDisc(platform::twcs::ITwCsMedia* destination, CTwCsCdrDataDisc* disc,
                              const CTwCsCdrMedia& media);

} // namespace twcscdr
