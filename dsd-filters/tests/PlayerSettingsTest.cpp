// A player in a process of its own reads the suite's settings: the program's own
// settings class chooses the DSD driver, a stock player plays a file through the
// elements, and the sound lands on that driver.
#include "dsd-filters/renderer/RendererNotices.h"
#include "dsd-filters/tests/DsdFilterTestSupport.h"
#include "model/helpers/CBWRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using namespace dsdfilters::testing;

// An ALSA device in the folder's own configuration that records what is played on it as
// raw bytes into `played`. It plays only, as an output-only card does: a file device
// that also opened for capture would tape the driver's capture stream (silence of the
// null device) into the same file over what was played.
std::filesystem::path WriteTapeDevice(const std::filesystem::path& folder, const std::filesystem::path& played)
{
    const std::filesystem::path alsa = folder / "asound.conf";
    std::ofstream(alsa) << "pcm.dsdtape { type asym playback.pcm { type file slave.pcm { type null } file \""
                        << played.string()
                        << "\" format raw } hint { show on description \"DSD tape|IOIDOutput\" } }\n";
    return alsa;
}

// Plays the file with a stock player in a process of its own, through the DSD file
// source and the renderer, on the folder's ALSA configuration; `environment` is put in
// front of the command. Answers the exit status; the player's output is in player.log.
int PlayInStockPlayer(const std::filesystem::path& folder, const std::filesystem::path& alsa,
                      const std::filesystem::path& file, const std::string& environment, std::string& log)
{
    std::string command = environment + " ALSA_CONFIG_PATH='" + alsa.string() + "' GST_PLUGIN_PATH='" +
                          QVLD_GST_PLUGIN_DIR "' GST_REGISTRY='" + (folder / "registry.bin").string() + "' ";
#ifdef QVLD_TOOL_PRELOAD
    command += "LD_PRELOAD='" QVLD_TOOL_PRELOAD "' ASAN_OPTIONS=detect_leaks=0 ";
#endif
    command += "timeout 120 gst-launch-1.0 -q dsdfilesrc location='" + file.string() + "' ! dsfrenderer >'" +
               (folder / "player.log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream logFile(folder / "player.log");
    log = command + "\n" + std::string((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    return status;
}

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

TEST(PlayerSettings, AStockPlayerPlaysOnTheDriverTheProgramChoseAndKeepsItsStateInTheSuitesSettings)
{
    StartGstreamer();
    if (std::system("command -v gst-launch-1.0 >/dev/null") != 0)
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    const std::filesystem::path folder = TempFolder("player");
    const SDsfFile file = WriteDsf(folder / "take.dsf", 0.5, 7);
    const std::filesystem::path played = folder / "played.raw";
    const std::filesystem::path alsa = WriteTapeDevice(folder, played);

    // The program's settings, written as the program writes them.
    CBWRegistry asio;
    asio.SetKey(dsdfilters::kSettingsFolder, "DSD ASIO Settings", "");
    ASSERT_TRUE(asio.WriteString("CurrentASIODriverName", "ALSA dsdtape", true));

    std::string log;
    ASSERT_EQ(PlayInStockPlayer(folder, alsa, file.path, "", log), 0) << log;

    // The renderer opened the device the program chose, in DSD: what it wrote there is a
    // DSD stream (its idle pattern 0x69 at least).
    const std::vector<unsigned char> bytes = ReadBytes(played);
    EXPECT_GT(std::count(bytes.begin(), bytes.end(), 0x69), 0) << bytes.size() << " bytes played\n" << log;

    // The player's own state went into the suite's settings, and no other folder was made.
    CBWRegistry filters;
    filters.SetKey(dsdfilters::kSettingsFolder, "DSD Playback DirectShow Filters", "Settings");
    std::string loaded;
    EXPECT_TRUE(filters.ReadStringHKCU("AlreadyLoaded", loaded));
    EXPECT_EQ(loaded, "Yes");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(config) / "registry"));
}

// Nothing in the suite stores the DSD device of the players: a user names it in a
// settings file by hand, for the user ("CurrentASIODriverName") or for every user of
// the machine ("DefaultASIODriverName"), as the README tells. Each way plays the file in
// DSD on the device named, the user's name before the machine's; with neither the
// player fails.
TEST(PlayerSettings, TheDsdDeviceAUserNamesInASettingsFileIsTheOneThatPlays)
{
    StartGstreamer();
    if (std::system("command -v gst-launch-1.0 >/dev/null") != 0)
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    const struct {
        const char* name;
        const char* user;    // the user's CurrentASIODriverName, "" none
        const char* machine; // the machine's DefaultASIODriverName, "" none
        bool plays;
    } cases[] = {
        {"the user's device", "ALSA dsdtape", "", true},
        {"the machine's default", "", "ALSA dsdtape", true},
        {"the user's device before the machine's default", "ALSA dsdtape", "ALSA nowhere", true},
        {"no device named", "", "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = TempFolder("named-device-" + std::to_string(n++));
        const SDsfFile file = WriteDsf(folder / "take.dsf", 0.25, 11);
        const std::filesystem::path played = folder / "played.raw";
        const std::filesystem::path alsa = WriteTapeDevice(folder, played);
        // The settings files as a user writes them with a text editor.
        const auto hive = [&](const char* dir, const char* value, const std::string& text) {
            std::filesystem::create_directories(folder / dir);
            std::ofstream f(folder / dir / "registry.txt");
            f << "registry-hive 1\n";
            if (!text.empty())
                f << "[Software\\Quenvar Corporation\\DSD ASIO Settings]\n\"" << value << "\"=sz:\"" << text << "\"\n";
        };
        hive("user", "CurrentASIODriverName", c.user);
        hive("machine", "DefaultASIODriverName", c.machine);
        std::string log;
        const int status = PlayInStockPlayer(folder, alsa, file.path,
                                             "QVLD_REGISTRY_USER_DIR='" + (folder / "user").string() +
                                                 "' QVLD_REGISTRY_MACHINE_DIR='" + (folder / "machine").string() +
                                                 "'",
                                             log);
        if (!c.plays) {
            EXPECT_NE(status, 0) << log;
            EXPECT_FALSE(std::filesystem::exists(played)) << "no device was to be opened";
            continue;
        }
        ASSERT_EQ(status, 0) << log;
        // The tape device was opened in DSD: the engine's idle pattern reached it.
        const std::vector<unsigned char> stream = ReadBytes(played);
        EXPECT_GT(std::count(stream.begin(), stream.end(), 0x69), 0) << stream.size() << " bytes played\n" << log;
    }
}

// What a stock player sends to an ALSA device is the file's own DSD: the tape device
// takes the first DSD format of the driver's list, one byte a channel a frame
// (DSD_U8), the earliest sample in the top bit, so each file byte (earliest sample in
// the lowest bit) arrives with its bits reversed, left and right in turn. The device
// hears idle before the first byte and after the last.
TEST(PlayerSettings, TheBitsAnAlsaDeviceGetsAreTheFilesInTheDevicesOrder)
{
    StartGstreamer();
    if (std::system("command -v gst-launch-1.0 >/dev/null") != 0)
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    const std::filesystem::path folder = TempFolder("tape-content");
    const SDsfFile file = WriteDsf(folder / "take.dsf", 1.5, 23);
    const std::filesystem::path played = folder / "played.raw";
    const std::filesystem::path alsa = WriteTapeDevice(folder, played);
    CBWRegistry asio;
    asio.SetKey(dsdfilters::kSettingsFolder, "DSD ASIO Settings", "");
    ASSERT_TRUE(asio.WriteString("CurrentASIODriverName", "ALSA dsdtape", true));
    std::string log;
    ASSERT_EQ(PlayInStockPlayer(folder, alsa, file.path, "", log), 0) << log;

    const auto reversed = [](unsigned char b) {
        unsigned char r = 0;
        for (int i = 0; i < 8; ++i)
            r = static_cast<unsigned char>(r | (((b >> i) & 1) << (7 - i)));
        return r;
    };
    const std::vector<unsigned char> bytes = ReadBytes(played);
    const size_t frames = file.left.size();
    // What the device should hear of frame i, channel c.
    const auto expected = [&](size_t i, int c) { return reversed(c == 0 ? file.left[i] : file.right[i]); };
    ASSERT_NE(expected(0, 0), 0x69) << "the fixture's first byte must not look idle";
    // The driver writes whole periods: first its idle lead-in, then the file's blocks.
    constexpr size_t kPeriod = 8192; // 32768 one-bit samples of each of two channels
    ASSERT_GE(bytes.size(), 2 * kPeriod) << log;
    const auto idle = [&](size_t from, size_t to) {
        return std::all_of(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to),
                           [](unsigned char b) { return b == 0x69 || b == 0x96; });
    };
    ASSERT_TRUE(idle(0, 2 * kPeriod)) << "no idle lead-in; the device's first byte is " << int(bytes[0]);
    // A period the engine filled late is played as idle and its block is lost
    // (as on any real-time device on a loaded machine), so the tape is the file's blocks
    // in order, some perhaps skipped, each bit for bit, then idle.
    const size_t perBlock = kPeriod / 2;
    size_t block = 0, heard = 0, skipped = 0, start = 0;
    for (size_t at = 0; at + kPeriod <= bytes.size(); at += kPeriod) {
        if (idle(at, at + kPeriod))
            continue;
        // Which block of the file this period holds: the next one, or a later one.
        const size_t was = block;
        const auto begins = [&](size_t b) {
            for (size_t k = 0; k < 8 && b * perBlock + k < frames; ++k)
                if (bytes[at + 2 * k] != expected(b * perBlock + k, 0) ||
                    bytes[at + 2 * k + 1] != expected(b * perBlock + k, 1))
                    return false;
            return true;
        };
        while (block * perBlock < frames && !begins(block))
            ++block;
        ASSERT_LT(block * perBlock, frames) << "tape byte " << at << " is no block of the file after block " << was;
        skipped += block - was;
        const size_t count = std::min(perBlock, frames - block * perBlock);
        for (size_t k = 0; k < count; ++k)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(bytes[at + 2 * k + static_cast<size_t>(c)], expected(block * perBlock + k, c))
                    << "frame " << block * perBlock + k << " channel " << c << ", tape byte " << at + 2 * k + c;
        // After the file's last byte: idle only (the engine's own idle reaches this bit
        // order reversed, 0x96; both are DSD silence).
        EXPECT_TRUE(idle(at + 2 * count, at + kPeriod)) << "after frame " << block * perBlock + count;
        if (heard++ == 0)
            start = at - 2 * block * perBlock;
        ++block;
    }
    EXPECT_GT(heard, 0u);
    EXPECT_GE(bytes.size(), start + 2 * frames) << "the device stopped before the file's length was played";
    RecordProperty("skippedBlocks", static_cast<int>(skipped));
}

} // namespace
