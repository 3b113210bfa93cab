#pragma once
// Runs an outside program with an argument vector, never through a shell, so no
// argument text can change what runs. A program name without a slash is looked up
// in PATH; a name with a slash must be absolute (a relative one would depend on the
// working folder). A program that is not waited for is handed to init, so it never
// lingers as a zombie and nothing of ours outlives the call.

#include "platform/Result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
    // Folder the program starts in; empty keeps the caller's.
    std::filesystem::path workingFolder;
    // Wait for the program to end and report its exit code.
    bool wait = false;
};

// Starts program with arguments (argv[1] onwards; argv[0] is the program text).
// With options.wait, exitCode receives the program's exit status, or 128 + the
// signal number when a signal ended it. E_INVALIDARG for a relative path with a
// slash or an empty name, E_FAIL when the program cannot be started.
[[nodiscard]] HRESULT Spawn(const std::string& program, const std::vector<std::string>& arguments,
                            const SpawnOptions& options = {}, int* exitCode = nullptr);

} // namespace platform
