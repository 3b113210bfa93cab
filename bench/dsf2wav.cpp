// dsf2wav: converts a stereo DSD64 file (DSF or DSDIFF) to a PCM WAVE file through the
// engine's chunked conversion route (CDSDChunkedToPCM: the file reader and CDSDToPCM at
// the chosen rate) and the sound layer's stereo integer packing (no dither).
//
//   dsf2wav [--threads N] <input.dsf> <output.wav> <rate> <bits>
//
// rate: 44100, 48000, 88200, 96000, 176400 or 192000; bits: 16 or 24. The output holds
// as many frames as the input's duration gives at the output rate: the last packet and
// the decimators' delay are filled with idle DSD and the result cut to that length. It
// is written beside the target and renamed into place only when complete.
//
// --threads N (default: every core) converts time chunks side by side, one converter
// per worker; 1 converts the whole file in one pass. Both give the same bytes. The
// program's own conversions of DSD files to PCM take the same route. Each worker writes its finished chunk at the chunk's place in the file itself, so
// writing runs side by side as well.

#include "bench/dsf2wav_wave.h"
#include "dsd-engine/convert/CDSDChunkedToPCM.h"
#include "model/buffers/SampleConversions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kChannels = 2;
constexpr int kMaxThreads = CDSDChunkedToPCM::kMaxThreads;

struct Settings {
    std::string input;
    long rate = 0;
    long bits = 0;
    bool writeBackEarly = false;  // the result replaces a file: see StartWriteBack
};

[[nodiscard]] size_t FrameBytes(const Settings& s)
{
    return static_cast<size_t>(kChannels) * static_cast<size_t>(s.bits / 8);
}

// Writes all of `bytes` at `offset` of the file; false on an error.
bool WriteAt(int fd, const uint8_t* bytes, size_t size, int64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Starts writing bytes just written out to the disk, without waiting. Replacing an
// existing target at the end would otherwise flush the whole file then, in one thread.
// Done only when the result replaces a file: a new file is written to the disk later by
// the system, as any other program's output is, and costs this program nothing.
void StartWriteBack(int fd, int64_t offset, size_t size) noexcept
{
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

// Converts the file's sound data on `threads` workers; each packs the frames it is handed
// as integers and writes them at their place after the header.
bool Convert(const Settings& s, std::FILE* file, int threads)
{
    if (std::fflush(file) != 0)
        return false;
    const long dataOffset = std::ftell(file);
    if (dataOffset < 0)
        return false;
    const int fd = fileno(file);
    CDSDChunkedToPCM::SJob job;
    job.path = s.input;
    job.rate = s.rate;
    job.threads = threads;
    CDSDChunkedToPCM converter;
    return converter.Run(job, [&](int64_t first, const float* const* planes, int64_t count) {
        thread_local std::vector<uint8_t> bytes;
        const size_t size = static_cast<size_t>(count) * FrameBytes(s);
        if (bytes.size() < size)
            bytes.resize(size);
        InterleaveStereoLE(planes[0], planes[1], static_cast<uint32_t>(count), static_cast<int>(s.bits), bytes.data());
        const int64_t at = dataOffset + first * static_cast<int64_t>(FrameBytes(s));
        if (!WriteAt(fd, bytes.data(), size, at))
            return false;
        if (s.writeBackEarly)
            StartWriteBack(fd, at, size);
        return true;
    });
}

// ---- command line ---------------------------------------------------------------------

int Fail(const std::string& message)
{
    std::fprintf(stderr, "dsf2wav: %s\n", message.c_str());
    return 1;
}

bool ParseLong(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: dsf2wav [--threads N] <input.dsf> <output.wav> <rate> <bits>";
    std::vector<const char*> args;
    int threads = CDSDChunkedToPCM::DefaultThreads();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") != 0) {
            args.push_back(argv[i]);
            continue;
        }
        long n = 0;
        if (++i == argc || !ParseLong(argv[i], n) || n < 1 || n > kMaxThreads)
            return Fail("--threads takes a count from 1 to " + std::to_string(kMaxThreads));
        threads = static_cast<int>(n);
    }
    if (args.size() != 4)
        return Fail(usage);
    Settings s;
    s.input = args[0];
    if (!ParseLong(args[2], s.rate) || !CDSDChunkedToPCM::IsSupportedRate(s.rate))
        return Fail("rate must be 44100, 48000, 88200, 96000, 176400 or 192000");
    if (!ParseLong(args[3], s.bits) || (s.bits != 16 && s.bits != 24))
        return Fail("bits must be 16 or 24");

    const int64_t words = CDSDChunkedToPCM::StereoDsd64Words(s.input);
    if (words < 0)
        return Fail(std::string("cannot read ") + args[0] + " as stereo DSD64");
    const int64_t frames = CDSDChunkedToPCM::FramesOf(words, s.rate);
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * FrameBytes(s);
    if (dataBytes > MaxWaveDataBytes())
        return Fail("output would exceed the 4 GB of a WAVE file");

    const std::string target = args[1];
    // The finished file is renamed over the target: a device or any other file that is not
    // a plain one would be replaced, so it is refused.
    struct stat existing {};
    s.writeBackEarly = ::lstat(target.c_str(), &existing) == 0;
    if (s.writeBackEarly && !S_ISREG(existing.st_mode))
        return Fail(target + " exists and is not a regular file");
    const std::string partial = target + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return Fail("cannot create " + partial + ": " + std::strerror(errno));
    bool ok = WriteWaveHeader(file, static_cast<uint32_t>(s.rate), static_cast<uint16_t>(s.bits), kChannels, dataBytes);
    ok = ok && Convert(s, file, threads);
    ok = (std::fclose(file) == 0) && ok;
    if (!ok || std::rename(partial.c_str(), target.c_str()) != 0) {
        std::remove(partial.c_str());
        return Fail("writing " + target + " failed");
    }
    return 0;
}
