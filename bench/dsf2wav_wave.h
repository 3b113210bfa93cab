#pragma once
// The WAVE header of dsf2wav's output, built by the sound-file layer's WAVE handler (kept
// in a file of its own: the handler's file classes share names with the DSD engine's).

#include <cstdint>
#include <cstdio>

// The largest data size a WAVE header can state.
[[nodiscard]] uint64_t MaxWaveDataBytes() noexcept;
// Writes the 44-byte PCM header at the start of `file`; true when it was written.
[[nodiscard]] bool WriteWaveHeader(std::FILE* file, uint32_t rate, uint16_t bits, uint16_t channels,
                                   uint64_t dataBytes);
