#pragma once
// The thumbnail converter that the importer's framework manager offers as a file
// class: from a source descriptor holding a picture (11187, a binary item) to a
// destination JPEG file (500) of at most 123 x 124 pixels. The picture bytes (JPEG or
// PNG) are decoded, scaled and written with QtGui, which needs no display.

#include "platform/framework/TwCs.h"

namespace twcdbimport {

inline constexpr platform::CLSID CLSID_TwCsThumbnailClass{
    0x3B8E5A41, 0x7C2D, 0x4E19, {0xA6, 0x0F, 0x52, 0xD4, 0x9B, 0x13, 0xE8, 0x7A}};

// Registers the class with manager, as a file class.
[[nodiscard]] HRESULT RegisterThumbnailClass(platform::twcs::ITwCsManager* manager) noexcept;

} // namespace twcdbimport
