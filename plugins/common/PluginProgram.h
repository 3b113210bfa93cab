#pragma once
// One stored program of an effect plug-in: a value per parameter and a name of at
// most 23 characters.

#include <array>

namespace plugins {

inline constexpr int kMaxPluginParams = 15;
inline constexpr int kPluginPrograms = 16;
inline constexpr int kProgramNameSize = 24;

struct PluginProgram {
    std::array<float, kMaxPluginParams> values{};
    char name[kProgramNameSize] = "Init";
};

} // namespace plugins
