#pragma once
// The stored settings of the audio driver layer that live beside the driver host: the
// settings sections, the default driver folder, and the project sample rate per driver
// family, which the driver enumerator reads. Values go through CBWRegistry; the project
// rates are entries of the preference table. Any thread (each call opens its own key).

#include <filesystem>
#include <string_view>

inline constexpr const char* kAudioDriverSection = "Settings\\Play Record\\Audio Driver";
inline constexpr const char* kDriverPathValue = "Driver Path";
inline constexpr const char* kDriverFallbackSection = "Settings\\Driver";

// The program's "Audio" folder, where the driver modules are installed.
[[nodiscard]] std::filesystem::path DefaultDriverFolder();

// "FrequencyDx" / "FrequencyAsio" of "Settings\\Project", per user only: the decimal
// text's value, 0 when the value is missing, empty or not a number.
[[nodiscard]] int ReadFrequencyDx();
[[nodiscard]] int ReadFrequencyAsio();
// The project rate of a family (compared without case): "ASIO" reads "FrequencyAsio",
// "DS" and "MME" read "FrequencyDx"; any other family, and an empty one, give 0
// without reading anything.
[[nodiscard]] int RefreshProjectSampleRate(std::string_view family);
