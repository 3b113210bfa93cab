#pragma once
// DSDIFF 1.4: big-endian chunks with 8-byte sizes; FRM8 form "DSD " holding FVER,
// PROP "SND " (FS, CHNL, CMPR) and the "DSD " sound data chunk; bytes interleaved by
// channel, most significant bit first.

#include "dsd-engine/io/DsdFormat.h"

#include <array>

// The 130 header bytes of a stereo file with `leadIn` bytes of lead-in and
// `dataBytes` bytes of sound data (both 0 and placeholder for a file being created).
[[nodiscard]] std::array<unsigned char, kDsdiffHeaderBytes> BuildDsdiffHeader(uint64_t leadIn,
                                                                             uint64_t dataBytes,
                                                                             bool placeholder) noexcept;
