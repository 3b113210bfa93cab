/*
 * Maps a tag number to its place: audio properties first, then the standard fields of a small
 * table, then a user field named after the number.
 */
#include "musiclib/provider/CMlTagTable.h"

#include <array>
#include <utility>

namespace {

// Tags with a standard field of their own.
constexpr std::array<std::pair<int32_t, const char*>, 8> kFields{{
    {kMlTagTitle, "TITLE"},
    {kMlTagTitleReading, "TITLESORT"},
    {0x1208, "ARTIST"},
    {0x1210, "ALBUM"},
    {0x120C, "GENRE"},
    {0x1209, "COMPOSER"},
    {0x1220, "COMMENT"},
    {0x1227, "LYRICIST"},
}};

} // namespace

MlTagPlace TagPlace(int32_t tag) {
  switch (tag) {
  case kMlTagDuration: return {MlTagKind::Duration, {}};
  case kMlTagSampleRate: return {MlTagKind::SampleRate, {}};
  case kMlTagChannels: return {MlTagKind::Channels, {}};
  case kMlTagBits: return {MlTagKind::Bits, {}};
  case kMlTagProtected: return {MlTagKind::Absent, {}};
  default: break;
  }
  // This test must precede the fallback below, which would otherwise make a field for zero and
  // negative numbers.
  if (tag < 1) return {MlTagKind::Absent, {}};
  for (const auto& [number, key] : kFields)
    if (number == tag) return {MlTagKind::Field, key};
  // Tag 5000, for example, gets the key QVLDTAG5000.
  return {MlTagKind::Field, "QVLDTAG" + std::to_string(tag)};
}
