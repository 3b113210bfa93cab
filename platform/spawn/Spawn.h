#pragma once
// Runs an outside program with an argument vector, never through a shell, so no
// argument text can change what runs. A program name without a slash is looked up
// in PATH; a name with a slash must be absolute (a relative one would depend on the
// working folder). A program that is not waited for is handed to init, so it never
// lingers as a zombie and nothing of ours outlives the call.

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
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

// True when no one but the file's owner and root can change the file or the folder
// that holds it: each is owned by root or by this process's user, and neither its
// group nor others may write it (an access list that grants more shows as group
// write). A program path read from settings, and the settings file it is read from,
// must pass before the program is started. False when either cannot be examined.
[[nodiscard]] bool IsWritableOnlyByOwnerOrRoot(const std::filesystem::path& path);

// What a program that was run to collect its output did.
struct SpawnOutput {
    std::vector<uint8_t> output; // what it wrote to its standard output
    int exitCode = -1;           // exit status, or 128 + the signal number
    bool timedOut = false;       // killed at the time limit
    bool overflowed = false;     // killed for writing more than the limit of bytes
};

// Runs program (an absolute path) with the arguments, its standard input empty, and
// collects what it writes to the descriptor answerFd (its standard output by default).
// With any other answerFd the program's standard output and standard error go to
// /dev/null, so nothing it prints can mix with the answer. Collection ends when the
// channel is closed or when the program has ended (whatever it wrote by then is
// taken), so a process it left running with the channel open never holds the caller.
// A program still running after timeLimitMs, or writing more than maxOutput bytes, is
// killed (SIGKILL). Always waits for the program's end. E_INVALIDARG for a program
// path that is not absolute or an answerFd that is negative, 0 or 2; E_FAIL when the
// program cannot start.
[[nodiscard]] HRESULT SpawnAndCollect(const std::string& program, const std::vector<std::string>& arguments,
                                      int timeLimitMs, size_t maxOutput, SpawnOutput& result, int answerFd = 1);

} // namespace platform
