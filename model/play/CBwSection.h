#pragma once
// One track of a play list: an inclusive range of song positions with its texts.

#include <cstdint>
#include <string>

struct CBwSection {
    double start = 0.0;  // first position (inclusive)
    double end = -1.0;   // last position (inclusive)
    std::string name;
    std::string artist;
    std::string genre;
    int32_t value = 0;   // kept for the play list's owner
};
