/*
 * Prepares files for sox, runs it and reads its result back for a sample-by-sample comparison. A
 * test makes a folder, writes its input there, runs sox on it and reads the output file. The WAVE
 * functions and RunSox report failure as false, while TempFolder lets filesystem exceptions
 * through.
 */
#include "plugins/tests/SoxSupport.h"

#include "platform/spawn/Spawn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace plugins::test {

namespace {
// Writes the value in the machine's own byte order, which matches the WAVE format on little-endian
// machines.
void Put32(std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); }
void Put16(std::ofstream& f, uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); }
// Copied with memcpy because a field inside the file buffer need not be aligned.
uint32_t Get32(const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
uint16_t Get16(const char* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
} // namespace

std::string FindSox()
{
    for (const char* candidate : {"/usr/bin/sox", "/usr/local/bin/sox"})
        if (std::filesystem::exists(candidate))
            return candidate;
    return {};
}

std::filesystem::path TempFolder(const std::string& name)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    std::filesystem::path folder = std::filesystem::path(root ? root : "/tmp") / ("plugins-" + name);
    // Emptied first so that a file left by an earlier run cannot pass for new output. Tests
    // running at the same time need different names.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

bool WriteFloatWave(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels, int rate)
{
    std::ofstream f(path, std::ios::binary);
    const auto count = static_cast<uint16_t>(channels.size());
    // The first channel sets the length; the write loop indexes every other channel up to it, so
    // none may be shorter.
    const auto frames = static_cast<uint32_t>(channels.empty() ? 0 : channels[0].size());
    const uint32_t bytes = frames * count * 4;
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 8 + 18 for the format chunk
    // and 8 for the data header make 38. With 4800 mono frames it is 38 + 19200 = 19238.
    Put32(f, 38 + bytes);
    f.write("WAVEfmt ", 8);
    Put32(f, 18);
    Put16(f, 3); // IEEE float
    Put16(f, count);
    Put32(f, static_cast<uint32_t>(rate));
    Put32(f, static_cast<uint32_t>(rate) * count * 4);
    Put16(f, static_cast<uint16_t>(count * 4));
    Put16(f, 32);
    Put16(f, 0); // no extension
    f.write("data", 4);
    Put32(f, bytes);
    for (uint32_t n = 0; n < frames; ++n)
        for (const auto& c : channels)
            f.write(reinterpret_cast<const char*>(&c[n]), 4);
    // A file that could not be opened also ends up here as false, since writes to a failed stream
    // do nothing.
    return static_cast<bool>(f);
}

bool ReadFloatWave(const std::filesystem::path& path, std::vector<std::vector<float>>& channels)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    uint16_t count = 0, bits = 0, format = 0;
    for (size_t pos = 12; pos + 8 <= file.size();) {
        const uint32_t size = Get32(file.data() + pos + 4);
        const char* body = file.data() + pos + 8;
        // Checked before the body is touched, so a chunk that claims more bytes than the file
        // holds is rejected.
        if (pos + 8 + size > file.size())
            return false;
        if (std::memcmp(file.data() + pos, "fmt ", 4) == 0 && size >= 16) {
            format = Get16(body);
            count = Get16(body + 2);
            bits = Get16(body + 14);
            // The extensible format keeps the real format code in the first two bytes of its
            // sub-format field, at offset 24.
            if (format == 0xFFFE && size >= 40)
                format = Get16(body + 24);
        } else if (std::memcmp(file.data() + pos, "data", 4) == 0) {
            // The format chunk must come before the data; otherwise format is still 0 and the file
            // is refused.
            if (format != 3 || bits != 32 || count == 0)
                return false;
            const size_t frames = size / (4u * count);
            channels.assign(count, std::vector<float>(frames));
            for (size_t n = 0; n < frames; ++n)
                for (uint16_t c = 0; c < count; ++c)
                    std::memcpy(&channels[c][n], body + (n * count + c) * 4, 4);
            return true;
        }
        // Chunks are padded to an even length, so a 5-byte body advances by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return false;
}

bool RunSox(const std::vector<std::string>& arguments)
{
    int code = -1;
    // Waiting is needed both for the exit code and because the caller reads the output file next.
    return platform::Spawn(FindSox(), arguments, {.workingFolder = {}, .wait = true}, &code) == S_OK && code == 0;
}

} // namespace plugins::test
