// The trace bridge library. One default log is open at a time, and any number of
// named logs by handle; a mutex per log keeps each write whole and the descriptor
// stable while threads write. Lines go out with one write() on an
// O_APPEND descriptor, so several processes sharing a log do not cut each other's lines.

#include "platform/trace/Relaywire.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#define RELAYWIRE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
int g_fd = -1;

bool IsPlainFileName(const char* name)
{
    if (!name || !*name || std::strlen(name) > 255 || !std::strcmp(name, ".") || !std::strcmp(name, ".."))
        return false;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// Creates each missing level of an absolute folder path, private to the user.
bool MakeFolders(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return false;
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            const std::string part = folder.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st{};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LogFolder()
{
    if (const char* dir = std::getenv("QVLD_TRACE_DIR"); dir && *dir)
        return dir;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/QVLD";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state/QVLD";
    return {};
}

void WriteAll(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void Emit(const std::string& text)
{
    const std::lock_guard lock(g_mutex);
    if (g_fd >= 0)
        WriteAll(g_fd, text);
}

// The descriptor of the named log in the log folder, appended to; -1 when refused.
int OpenLogFile(const char* logName)
{
    if (!IsPlainFileName(logName))
        return -1;
    const std::string folder = LogFolder();
    if (!MakeFolders(folder))
        return -1;
    const std::string path = folder + "/" + logName;
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// "<level> <text>" ending in one newline.
std::string Line(int level, const char* text)
{
    std::string line = std::to_string(level);
    line += ' ';
    line += text ? text : "";
    if (line.back() != '\n')
        line += '\n';
    return line;
}

} // namespace

struct RelaywireLog {
    std::mutex mutex;
    int fd = -1;
};

namespace {

void Emit(RelaywireLog& log, const std::string& text)
{
    const std::lock_guard lock(log.mutex);
    if (log.fd >= 0)
        WriteAll(log.fd, text);
}

} // namespace

// The mode is accepted for the callers' sake; every log is appended to.
RELAYWIRE_EXPORT int CreateRelaywire(const char* logName, int /*mode*/)
{
    const int fd = OpenLogFile(logName);
    if (fd < 0)
        return 0;
    const std::lock_guard lock(g_mutex);
    if (g_fd >= 0)
        close(g_fd);
    g_fd = fd;
    return 1;
}

RELAYWIRE_EXPORT void DestroyRelaywire()
{
    const std::lock_guard lock(g_mutex);
    if (g_fd >= 0)
        close(g_fd);
    g_fd = -1;
}

RELAYWIRE_EXPORT void RelaywireString(int level, const char* text)
{
    try {
        Emit(Line(level, text));
    } catch (...) {
        // A line that cannot be built is dropped; tracing never fails its caller.
    }
}

RELAYWIRE_EXPORT void RelaywireRawString(const char* text)
{
    if (!text || !*text)
        return;
    try {
        Emit(text);
    } catch (...) {
    }
}

RELAYWIRE_EXPORT RelaywireLog* OpenRelaywireLog(const char* logName)
{
    const int fd = OpenLogFile(logName);
    if (fd < 0)
        return nullptr;
    auto* log = new (std::nothrow) RelaywireLog;
    if (log == nullptr) {
        close(fd);
        return nullptr;
    }
    log->fd = fd;
    return log; // owned by the caller until CloseRelaywireLog
}

RELAYWIRE_EXPORT void CloseRelaywireLog(RelaywireLog* log)
{
    if (log == nullptr)
        return;
    if (log->fd >= 0)
        close(log->fd);
    delete log;
}

RELAYWIRE_EXPORT void RelaywireLogString(RelaywireLog* log, int level, const char* text)
{
    if (log == nullptr)
        return;
    try {
        Emit(*log, Line(level, text));
    } catch (...) {
    }
}

RELAYWIRE_EXPORT void RelaywireLogRawString(RelaywireLog* log, const char* text)
{
    if (log == nullptr || !text || !*text)
        return;
    try {
        Emit(*log, text);
    } catch (...) {
    }
}
