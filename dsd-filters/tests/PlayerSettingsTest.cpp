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
// raw bytes into `played`.
std::filesystem::path WriteTapeDevice(const std::filesystem::path& folder, const std::filesystem::path& played)
{
    const std::filesystem::path alsa = folder / "asound.conf";
    std::ofstream(alsa) << "pcm.dsdtape { type file slave.pcm { type null } file \"" << played.string()
                        << "\" format raw hint { show on description \"DSD tape|IOIDOutput\" } }\n";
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

} // namespace
