#pragma once
// The lookup log: lines appended to the file named by the user's "WaveInfoLog" setting,
// each prefixed with the local time. Without the setting nothing is written. The path is
// shared by every lookup object of the process; lines from several threads pass one lock.

#include <string>

namespace qel {

// Reads the path again from the settings (an empty path turns logging off).
void ReadWaveInfoLogPath();
[[nodiscard]] std::string WaveInfoLogPath();
void WriteWaveInfoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qel
