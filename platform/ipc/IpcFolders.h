#pragma once
// Where named locks and the hand-over socket live, and which names are allowed there.
//
// Per user: $XDG_RUNTIME_DIR/QVLD, or /tmp/QVLD-<uid> when no runtime folder is set.
// The folder is created private (0700) and refused unless it is a real folder (not a
// link) owned by the effective user and closed to everyone else.
// Machine-wide: $QVLD_MACHINE_LOCK_DIR when set, else /run/lock (or /var/lock, /tmp);
// lock files there carry the prefix "QVLD.".

#include "platform/Result.h"

#include <filesystem>
#include <string_view>

namespace platform {

[[nodiscard]] HRESULT UserRuntimeFolder(std::filesystem::path& out);
[[nodiscard]] HRESULT MachineLockFolder(std::filesystem::path& out);

// A name usable as one file name: 1 to 200 bytes, no '/' or '\\', no "..", no control
// characters, not starting with '.'.
[[nodiscard]] bool IsSafeIpcName(std::string_view name) noexcept;

} // namespace platform
