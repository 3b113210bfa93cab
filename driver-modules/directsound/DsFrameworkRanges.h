#pragma once
// The DirectSound module's way to the media framework: the ranges of a device come
// from the audio device component, asked through the framework core's manager.

#include "driver-modules/directsound/DsDeviceLists.h"

#include <filesystem>

namespace drivermodules::ds {

// A range query over the framework core at `coreModule` (the core's library, loaded
// once per process): it opens a manager for each question, lists the audio devices
// of the direction and answers for the first whose name contains the description,
// with its list of ranges, or with its one summary range when it has no list. Not
// found (nullopt) when the core does not load or open, or no device matches.
[[nodiscard]] DsRangeQuery FrameworkRangeQuery(std::filesystem::path coreModule);

} // namespace drivermodules::ds
