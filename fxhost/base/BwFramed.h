#pragma once
// The frame around every record the library hands to a caller's stream: an int32
// length, then the bytes. Reading checks the length against what the stream still
// holds before anything is allocated; any stream result other than S_OK fails.

#include "fxhost/base/BwString.h"
#include "platform/com/Stream.h"

namespace fxhost {

[[nodiscard]] bool BwWriteFramed(platform::IStream* stream, const BW_WRITESTREAM& bytes);
[[nodiscard]] bool BwReadFramed(platform::IStream* stream, BW_READSTREAM& out);

} // namespace fxhost
