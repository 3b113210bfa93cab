#pragma once
// The model's sound-file readers and take writer for tests that also use the engine's
// classes of the same names: they live in their own translation unit.

#include <cstdint>
#include <string>

namespace modelfiles {

// Sound data bytes the model's WAVE reader finds, or -1 when it refuses the file.
[[nodiscard]] int64_t WaveDataBytes(const std::string& path);
// Sound data bytes the model's DSD header reader finds, or -1.
[[nodiscard]] int64_t DsdDataBytes(const std::string& path);
// Bytes of the whole frames a sound file of the model describes, or -1.
[[nodiscard]] int64_t SoundFileBytes(const std::string& path, bool dsd);

// Writes `seconds` of 24-bit stereo 48 kHz through the model's take writer, then
// writes 'k' (or 'f' when anything failed before or here) to `ready` and waits to be
// killed with the take still open.
[[noreturn]] void WriteTakeAndWait(const std::string& path, int seconds, bool ok, int ready);

} // namespace modelfiles
