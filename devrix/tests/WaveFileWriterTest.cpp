// The WAVE writer: headers, durations, the 32-bit size limit and a full disk.
#include "devrix/CMdSongInfo.h"
#include "devrix/CMdWaveFileWriter.h"
#include "devrix/tests/DevrixFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/resource.h>

using namespace mdtest;
namespace fs = std::filesystem;

namespace {

TEST(WaveFileWriter, HeadersForEachFormat)
{
    const struct {
        int channels, bits;
        bool extensible;
        size_t header;
        uint32_t mask;
    } cases[] = {
        {2, 24, true, 68, 3}, {2, 24, false, 44, 0}, {2, 16, true, 44, 0},
        {6, 16, false, 68, 63}, {4, 24, false, 68, 0}, {1, 16, false, 44, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        CMdWaveFileWriter w;
        w.SetFormat(c.channels, c.bits, 48000);
        if (c.channels <= 2)
            w.SetExtensible(c.extensible);
        const std::string path = dir.File("t.wav");
        ASSERT_EQ(w.Open(path), S_OK);
        const std::vector<uint8_t> data(static_cast<size_t>(c.channels * c.bits / 8) * 10, 0x11);
        ASSERT_EQ(w.Write(data.data(), static_cast<uint32_t>(data.size())), static_cast<int64_t>(data.size()));
        ASSERT_EQ(w.Close(nullptr), S_OK);
        const auto b = ReadAll(path);
        ASSERT_EQ(b.size(), c.header + data.size()) << c.channels << "/" << c.bits;
        EXPECT_EQ(Le(b, 4, 4), b.size() - 8);
        EXPECT_EQ(Le(b, c.header - 4, 4), data.size());
        EXPECT_EQ(Le(b, 22, 2), static_cast<uint64_t>(c.channels));
        EXPECT_EQ(Le(b, 28, 4), 48000u * c.channels * c.bits / 8);
        if (c.header == 68) {
            EXPECT_EQ(Le(b, 20, 2), 0xFFFEu);
            EXPECT_EQ(Le(b, 40, 4), c.mask);
            EXPECT_EQ(Le(b, 38, 2), static_cast<uint64_t>(c.bits)); // valid bits
        } else {
            EXPECT_EQ(Le(b, 20, 2), 1u);
        }
        // Another program reads every file written.
        const std::string read = "sox -q '" + path + "' -n 2>/dev/null";
        EXPECT_EQ(std::system(read.c_str()), 0) << c.channels << "/" << c.bits << ": sox refuses the file";
    }
}

// The longest name the output naming makes (a number, a title of 64 four-byte characters,
// a counter) is written: its temporary name beside it fits the file system's 255 bytes too.
TEST(WaveFileWriter, TheLongestOutputNameIsWritten)
{
    TempDir dir;
    std::string title;
    for (int i = 0; i < 64; ++i)
        title += "\xF0\x9F\x8E\xB5";
    const std::string name = "01-" + CMdSongInfo::MakeNamePart(title) + "(9999).wav";
    CMdWaveFileWriter w;
    w.SetFormat(2, 16, 44100);
    ASSERT_EQ(w.Open(dir.File(name)), S_OK) << name.size() << " bytes";
    const std::vector<uint8_t> block(4 * 441, 0);
    ASSERT_EQ(w.Write(block.data(), static_cast<uint32_t>(block.size())), static_cast<int64_t>(block.size()));
    int32_t seconds = -1;
    ASSERT_EQ(w.Close(&seconds), S_OK);
    EXPECT_EQ(fs::file_size(dir.File(name)), 44u + block.size());
}

TEST(WaveFileWriter, CloseReportsRoundedSecondsAndRefusesToPassTheSizeLimit)
{
    TempDir dir;
    CMdWaveFileWriter w;
    w.SetFormat(2, 16, 44100);
    ASSERT_EQ(w.Open(dir.File("a.wav")), S_OK);
    std::vector<uint8_t> second(176400 + 88199, 0);
    ASSERT_EQ(w.Write(second.data(), static_cast<uint32_t>(second.size())), static_cast<int64_t>(second.size()));
    // A count that would take the RIFF size past 2^32 - 1 is refused before anything is written.
    EXPECT_EQ(w.Write(second.data(), 0xFFFFFFFFu - 36 - static_cast<uint32_t>(second.size()) + 1), -1);
    EXPECT_EQ(w.GetBytesWritten(), second.size());
    int32_t seconds = -1;
    ASSERT_EQ(w.Close(&seconds), S_OK);
    EXPECT_EQ(seconds, 1); // 1.49998 s
    EXPECT_EQ(w.Write(second.data(), 4), -1); // closed
    EXPECT_EQ(w.Close(&seconds), S_OK);
    EXPECT_EQ(seconds, 0);
}

TEST(WaveFileWriter, AFullDiskLeavesTheOlderFileIntact)
{
    TempDir dir;
    const std::string path = dir.File("take.wav");
    std::ofstream(path) << "the older take";
    // The file-size limit stands in for a full disk: writes past it fail with EFBIG.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CMdWaveFileWriter w;
    w.SetFormat(2, 16, 44100);
    ASSERT_EQ(w.Open(path), S_OK);
    std::vector<uint8_t> block(32 * 1024, 1);
    int64_t result = 0;
    for (int i = 0; i < 4 && result >= 0; ++i)
        result = w.Write(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(result, -1);
    EXPECT_NE(w.GetLastErrorText().find("take.wav"), std::string::npos);
    w.Abandon();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &old, nullptr), 0);
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the older take");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Folder()))
        ++entries;
    EXPECT_EQ(entries, 1u); // no temporary file is left behind
}

} // namespace

// A run killed mid-file leaves its temporary file; the next file opened in that folder
// removes such leftovers, and only those: not another writer's live file, not other files.
TEST(WaveFileWriter, TheNextFileRemovesLeftoversOfAKilledRun)
{
    TempDir dir;
    const auto make = [&](const std::string& name) {
        std::ofstream(dir.File(name)) << "x";
        return dir.File(name);
    };
    const std::string leftover = make("01-One.wav.partAb12Cd");
    const std::vector<std::string> kept = {make("notes.txt.partAb12Cd"), make("02-Two.wav.partAb12"),
                                           make("03-Three.wav"), make("04-Four.wav.part-b12Cd")};
    CMdWaveFileWriter live;
    ASSERT_EQ(live.Open(dir.File("05-Five.wav")), S_OK);
    const std::vector<uint8_t> data(400, 0x22);
    ASSERT_EQ(live.Write(data.data(), static_cast<uint32_t>(data.size())), 400);

    CMdWaveFileWriter next;
    ASSERT_EQ(next.Open(dir.File("01-One.wav")), S_OK);
    EXPECT_FALSE(fs::exists(leftover));
    for (const std::string& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
    ASSERT_EQ(next.Close(nullptr), S_OK);
    ASSERT_EQ(live.Close(nullptr), S_OK);
    EXPECT_EQ(fs::file_size(dir.File("05-Five.wav")), 444u);
    EXPECT_TRUE(fs::exists(dir.File("01-One.wav")));
    // A finished file has the mode of any new file, not the temporary file's private one.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir.File("01-One.wav")).permissions()), 0666u & ~mask);
    EXPECT_EQ(CMdWaveFileWriter::CurrentUmask(), static_cast<unsigned>(mask));
}
