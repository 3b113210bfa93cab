#include "shell/common/ProjectSoundFiles.h"

#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "shell/common/MessageBox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr uint32_t kTextSoundFileMissing = 12023;

// Message 12023 with its "%s" replaced by the argument (the argument on a line of its
// own when the text has no place for it).
std::string MissingFileText(std::string_view argument)
{
    std::string text = LoadMessageText(kTextSoundFileMissing);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, argument);
    else
        text.append(text.empty() ? "" : "\n").append(argument);
    return text;
}

} // namespace

int CheckProjectSoundFiles(std::span<const TProjectSoundFile> files, std::string_view soundDirectory)
{
    for (const TProjectSoundFile& file : files) {
        if (!file.path || file.path->empty()) {
            ShowMessageText(MissingFileText(file.elementName), MB_ICONEXCLAMATION);
            return -1;
        }
        std::string path = *file.path;
        if (path.find('/') == std::string::npos)
            path = PathWithBackslash(soundDirectory) + path;

        // Read-only and non-blocking, so that a file held open by a writer still opens
        // and a pipe of that name cannot stall the check.
        int result = 0;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            result = (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP) ? -1
                     : (error == EACCES || error == EPERM)                                          ? -2
                                                                                                    : -999;
        } else {
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                result = -999;
            else if (!S_ISREG(st.st_mode))
                result = -2;
            ::close(fd);
        }
        if (result != 0) {
            TracePrintf(0, "CheckProjectSoundFiles: cannot open \"%s\" (%d)", path.c_str(), result);
            ShowMessageText(MissingFileText(path), MB_ICONEXCLAMATION);
            return result;
        }
    }
    return 0;
}
