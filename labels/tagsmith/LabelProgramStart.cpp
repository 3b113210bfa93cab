/*
 * Passes the content file to the program as a separate argument, so spaces in its path need no
 * quoting.
 */
#include "labels/tagsmith/LabelProgramStart.h"

#include "platform/spawn/Spawn.h"

namespace labels {

bool StartLabelProgramProcess(const std::filesystem::path& program, const std::filesystem::path& contentFile)
{
    if (!program.is_absolute()) {
        return false;
    }
    return SUCCEEDED(platform::Spawn(program.string(), {"/content", contentFile.string()}));
}

} // namespace labels
