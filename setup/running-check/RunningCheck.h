#pragma once
// The running check: whether an application holds its named lock, answered in the
// machine settings for a setup program to read.
//
// The name is the command-line tail. "Global\<name>" names a machine-wide lock and
// "Local\<name>" (or a bare name) one of the user's; the rest must be one safe file name
// (no separators, no "..", no control characters). When the lock is held, the whole
// tail is written as "AppName" (REG_SZ) under the machine key
// "Software\Quenvar Corporation\Pulsewatch". Otherwise, and on every failure, nothing
// is written; an earlier answer is never removed.

#include <string>
#include <string_view>

namespace setup {

inline constexpr const char* kPulsewatchKey = "Software\\Quenvar Corporation\\Pulsewatch";
inline constexpr const char* kPulsewatchValue = "AppName";

// The command-line tail from a program's arguments: argv[1] onwards joined by single
// blanks, leading blanks removed.
[[nodiscard]] std::string CommandTail(int argc, const char* const* argv);

// True when the named lock is held by someone; false for a free lock or a refused name.
[[nodiscard]] bool IsNamedLockHeld(std::string_view name);

// The whole check; always returns the program's exit code 0.
int RunPulsewatch(const std::string& tail);

} // namespace setup
