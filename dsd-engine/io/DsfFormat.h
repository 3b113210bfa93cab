#pragma once
// DSF: little-endian; "DSD " chunk (28 bytes), "fmt " chunk (52), "data" chunk header
// (12), then block groups of 4096 bytes per channel, channel 0 first, bytes least
// significant bit first; an optional ID3v2 block after the sound data.

#include "dsd-engine/io/DsdFormat.h"

#include <array>

// The 48-byte fmt body as a new file starts it: version 1, raw DSD, `channels`
// channels (stereo channel type), DSD64, 4096-byte blocks, no samples.
[[nodiscard]] SDSDHeader MakeDsfFmt(uint32_t channels) noexcept;

// The 92 header bytes. With placeholder the three sizes stay 0 (a file being
// created); otherwise they describe `dataBytes` bytes of sound data.
[[nodiscard]] std::array<unsigned char, kDsfHeaderBytes> BuildDsfHeader(const SDSDHeader& fmt,
                                                                        uint64_t dataBytes,
                                                                        bool placeholder) noexcept;
