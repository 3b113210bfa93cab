#pragma once
// The tag numbers of the file tag provider and where each lives in a media file: a
// standard field of the tag (by its TagLib property name), an audio property read from
// the file's stream, or, for every other number, a user text field keyed by the number.

#include <cstdint>
#include <string>

enum class MlTagKind { Field, Duration, SampleRate, Channels, Bits, Absent };

struct MlTagPlace {
  MlTagKind kind = MlTagKind::Field;
  std::string key;   // TagLib property name for fields
};

enum : int32_t {
  kMlTagDuration = 4352,    // seconds
  kMlTagSampleRate = 4364,
  kMlTagChannels = 4368,
  kMlTagBits = 4370,
  kMlTagProtected = 4376,   // never present in the formats of this provider
  kMlTagTitle = 4615,
  kMlTagTitleReading = 4660,
};

// Where the tag lives; tag numbers below 1 have no place (kind Absent).
[[nodiscard]] MlTagPlace TagPlace(int32_t tag);
