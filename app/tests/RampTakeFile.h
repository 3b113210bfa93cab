#pragma once
// A take of the paced ramp in a project's folder: its WAVE file read back, and checked
// against the ramp the player played.

#include "app/tests/PacedRampDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ramptest {

// The sound files of the project's folder and below it.
inline std::vector<std::filesystem::path> WaveFilesIn(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".wav")
            files.push_back(it->path());
    return files;
}

// A WAVE file's PCM frames, left and right, in the file's own sample units.
struct TakeFile {
    int channels = 0;
    int bits = 0;
    int rate = 0;
    std::vector<int32_t> left, right;
};

inline bool ReadTake(const std::filesystem::path& path, TakeFile& take)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                     static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            take.channels = bytes[body + 2] | bytes[body + 3] << 8;
            take.rate = static_cast<int>(u32(body + 4));
            take.bits = bytes[body + 14] | bytes[body + 15] << 8;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            const int width = take.bits / 8;
            if (take.channels != 2 || (width != 2 && width != 3))
                return false;
            const size_t end = std::min(bytes.size(), body + size);
            for (size_t f = body; f + 2 * width <= end; f += 2 * width) {
                const auto sample = [&](size_t s) {
                    uint32_t v = 0;
                    for (int b = 0; b < width; ++b)
                        v |= static_cast<uint32_t>(bytes[s + b]) << (8 * b);
                    const int shift = 32 - 8 * width;
                    return static_cast<int32_t>(v << shift) >> shift;
                };
                take.left.push_back(sample(f));
                take.right.push_back(sample(f + width));
            }
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}

// The take's file in the project's folder holds the device's ramp, at least `atLeast`
// frames of it and not more than the test's waits could give, with no break in it but
// those of the xruns the server reported since `xrunsBefore`. A take whose device
// heard the ramp only from some moment on may begin with up to `silentLead` frames of
// silence on both channels (what the recorder keeps from before the signal came), and
// one channel may hear it later than the other.
inline void ExpectRampTake(const std::filesystem::path& folder, size_t atLeast, const RampPlayer& ramp, int xrunsBefore,
                           size_t silentLead = 0)
{
    const std::vector<std::filesystem::path> files = WaveFilesIn(folder);
    ASSERT_EQ(files.size(), 1U) << "the project's folder " << folder << " holds no single take";
    TakeFile take;
    ASSERT_TRUE(ReadTake(files.front(), take)) << files.front();
    if (silentLead > 0) {
        const auto silent = [&](size_t f, bool both) {
            const bool left = std::abs(take.left[f]) <= 2, right = std::abs(take.right[f]) <= 2;
            return both ? left && right : left || right;
        };
        // What the recorder kept from before the signal came: the frames before either
        // channel heard it. The recorder promises that bound, whatever the machine's load.
        size_t heard = 0;
        while (heard < take.left.size() && silent(heard, true))
            ++heard;
        EXPECT_LE(heard, silentLead) << "the take begins with more silence than the recorder keeps";
        // Both channels heard: the test joins the ramp's two ports to the device one after
        // the other, so on a busy machine one channel may hear it a while before the other.
        size_t lead = heard;
        while (lead < take.left.size() && silent(lead, false))
            ++lead;
        const auto cut = static_cast<std::ptrdiff_t>(lead);
        take.left.erase(take.left.begin(), take.left.begin() + cut);
        take.right.erase(take.right.begin(), take.right.begin() + cut);
        atLeast = atLeast > lead ? atLeast - lead : 0;
    }
    EXPECT_EQ(take.rate, 44100);
    EXPECT_GE(take.left.size(), atLeast);
    EXPECT_LT(take.left.size(), 44100U * 120);
    ASSERT_FALSE(take.left.empty());
    // Every frame a step of the ramp, the right channel its negative; the writer's
    // rounding to the file's bits may move a sample by a unit or two.
    const int32_t unit = kStep << (take.bits - 16);
    const auto near = [](int32_t a, int32_t b) { return std::abs(a - b) <= 2; };
    size_t steps = 0, mirrored = 0;
    for (size_t f = 0; f < take.left.size(); ++f) {
        const int32_t k = (take.left[f] + unit / 2) / unit;
        steps += k >= 1 && k <= kRampSteps && near(take.left[f], k * unit) ? 1 : 0;
        mirrored += near(take.left[f], -take.right[f]) ? 1 : 0;
    }
    EXPECT_EQ(steps, take.left.size()) << "the take holds frames that are not the device's ramp";
    // In time order: each frame one step above the one before (or back to the first
    // step). A cycle that the server runs late, or that a client of it does not finish
    // in time (sanitizer builds on a loaded machine), can hand the program a period
    // twice, miss one, or tear one where the player was still writing it, which breaks
    // the ramp on the way in and on the way out; the server reports each such cycle
    // as an xrun. Any other break is a block that the program lost, repeated or put
    // out of order.
    size_t breaks = 0;
    std::string where;
    for (size_t f = 1; f < take.left.size(); ++f) {
        const int32_t d = take.left[f] - take.left[f - 1];
        if (!near(d, unit) && !near(d, -(kRampSteps - 1) * unit) && ++breaks <= 8)
            where += " " + std::to_string(f);
    }
    const int after = ramp.Xruns();
    ASSERT_TRUE(xrunsBefore >= 0 && after >= xrunsBefore) << "the player's count of xruns cannot be read";
    const int xruns = after - xrunsBefore;
    EXPECT_LE(breaks, 2U * static_cast<size_t>(xruns))
        << breaks << " breaks in the ramp (at frames" << where << (breaks > 8 ? " ..." : "") << ") where the server reported "
        << xruns << " xruns";
    // A cycle the server runs late may also hand over one port's buffer before the
    // player has filled it, so a few frames hold the channels of different moments; a
    // take with its channels apart, swapped or doubled misses nearly every frame.
    EXPECT_LT((take.left.size() - mirrored) * 16, take.left.size())
        << "the right channel is not the left one's negative";
}

} // namespace ramptest
