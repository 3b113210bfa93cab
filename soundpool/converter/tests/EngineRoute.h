#pragma once
// The engine's packet route from a DSD file to PCM, driven as the converter drove it
// (kept apart: the engine's file classes share names with the sound layer's).

#include <cstdint>
#include <string>
#include <vector>

namespace enginetest {

struct Pcm {
    std::vector<float> s[2];
};

// The file reader and CDSDToPCM on the engine's worker: the first `frames` frames the
// decimators push from engine sample `start` on, `duration` samples of the file, idle
// after them.
Pcm EngineRoute(const std::string& path, long rate, int32_t start, int32_t duration, int64_t frames);

} // namespace enginetest
