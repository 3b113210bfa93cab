#pragma once
// The decoders the sound pool registers with the framework core in code: a file class
// (kind 2) whose objects describe WAVE and MP3 files, and a PCM buffer class (kind 8)
// whose converters decode them into memory.

#include "platform/framework/TwCs.h"

namespace soundpool {

inline constexpr platform::CLSID CLSID_DecodedFileClass{
    0x3D5B7A10, 0x6C2E, 0x4B8F, {0x9A, 0x41, 0x0E, 0x72, 0xD3, 0x58, 0xB6, 0x01}};
inline constexpr platform::CLSID CLSID_PcmBufferClass{
    0x3D5B7A10, 0x6C2E, 0x4B8F, {0x9A, 0x41, 0x0E, 0x72, 0xD3, 0x58, 0xB6, 0x02}};

// Registers both classes with an open manager; the first failure's code.
[[nodiscard]] HRESULT RegisterDecoders(platform::twcs::ITwCsManager* manager) noexcept;

} // namespace soundpool
