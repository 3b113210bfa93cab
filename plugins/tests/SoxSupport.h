#pragma once
// Running sox on float WAVE files for the comparisons with an outside reference. The
// tests that use it skip when sox is not installed.

#include <filesystem>
#include <string>
#include <vector>

namespace plugins::test {

// The sox program, or empty when none is installed.
std::string FindSox();
// A fresh folder under the test build's temporary folder.
std::filesystem::path TempFolder(const std::string& name);
// Writes and reads 32-bit float WAVE files; channels[c][n].
bool WriteFloatWave(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels, int rate);
bool ReadFloatWave(const std::filesystem::path& path, std::vector<std::vector<float>>& channels);
// Runs sox with arguments; true when it exits with 0.
bool RunSox(const std::vector<std::string>& arguments);

} // namespace plugins::test
