/*
 * Appends printf-style messages to a text file whose path sits in one process-wide string behind
 * one mutex. The path starts out empty, and an empty path makes WriteWaveInfoLog return without
 * opening a file, so ReadWaveInfoLogPath has to run first.
 */
#include "metadata/QelLog.h"

#include "model/helpers/CBWRegistry.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qel {
namespace {

std::mutex& LogLock()
{
    static std::mutex lock;
    return lock;
}
std::string& LogPath()
{
    static std::string path;
    return path;
}

} // namespace

void ReadWaveInfoLogPath()
{
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    std::string path;
    if (!settings.ReadStringHKCU("WaveInfoLog", path))
        path.clear();
    const std::lock_guard lock(LogLock());
    LogPath() = path;
}

std::string WaveInfoLogPath()
{
    const std::lock_guard lock(LogLock());
    return LogPath();
}

void WriteWaveInfoLog(const char* format, ...)
{
    char message[2048];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 2047 characters and still ends in a null.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    char stamp[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr || std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local) == 0)
        stamp[0] = '\0';

    const std::lock_guard lock(LogLock());
    if (LogPath().empty())
        return;
    // Opened and closed per message, so no handle is kept between calls.
    if (std::FILE* f = std::fopen(LogPath().c_str(), "a+")) {
        std::fputs(stamp, f);
        std::fputs(message, f);
        std::fclose(f);
    }
}

} // namespace qel
