#pragma once
// A library whose tracks stand on generated media files: WAVE files made with
// libsndfile in the fixture's folder, file entries below the tracks.

#include "musiclib/tests/MlTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

struct CMlEntrySpec {
  std::string path;
  int32_t format = 4098, codec = 1, bitRate = 1411, value208 = 0;
};

class MediaLibraryFixture : public LibraryFixture {
protected:
  // A WAVE file of `frames` frames (a ramp, so parts can be told apart).
  std::string Wave(const std::string& name, int64_t frames, int rate = 44100, int channels = 2,
                   int subtype = 0x0002 /* PCM 16 */);
  // A track with the entries (its summary properties from the first) and its 208.
  int32_t TrackWith(const std::string& name, int32_t seconds, const std::vector<CMlEntrySpec>& entries,
                    int32_t value208 = 0);
  // Frames of a sound file, -1 when it cannot be read.
  [[nodiscard]] static int64_t Frames(const std::string& path);
  [[nodiscard]] int64_t CountRows(const std::string& sql, int32_t id);
};
