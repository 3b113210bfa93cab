#pragma once
// Starts the label program on a content file without waiting for it.

#include <filesystem>

namespace labels {

// Runs `program` (absolute) with the arguments "/content" and the file's path, in the
// caller's working folder; true when it started.
[[nodiscard]] bool StartLabelProgramProcess(const std::filesystem::path& program,
                                            const std::filesystem::path& contentFile);

} // namespace labels
