#pragma once
// The sound file behind a segment, apart from the DSD engine's headers (both name a
// file wrapper class of their own).

#include <string>

class CMtSoundElement;

namespace playrec {

// The full path of the segment's sound file; empty when it has none.
[[nodiscard]] std::string SegmentSourcePath(CMtSoundElement* element);

} // namespace playrec
