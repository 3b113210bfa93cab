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

TEST(PlayerSettings, AStockPlayerPlaysOnTheDriverTheProgramChoseAndKeepsItsStateInTheSuitesSettings)
{
    StartGstreamer();
    if (std::system("command -v gst-launch-1.0 >/dev/null") != 0)
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    const std::filesystem::path folder = TempFolder("player");
    const SDsfFile file = WriteDsf(folder / "take.dsf", 0.5, 7);
    const std::filesystem::path played = folder / "played.raw";
    const std::filesystem::path alsa = folder / "asound.conf";
    std::ofstream(alsa) << "pcm.dsdtape { type file slave.pcm { type null } file \"" << played.string()
                        << "\" format raw hint { show on description \"DSD tape|IOIDOutput\" } }\n";

    // The program's settings, written as the program writes them.
    CBWRegistry asio;
    asio.SetKey(dsdfilters::kSettingsFolder, "DSD ASIO Settings", "");
    ASSERT_TRUE(asio.WriteString("CurrentASIODriverName", "ALSA dsdtape", true));

    std::string command = "ALSA_CONFIG_PATH='" + alsa.string() + "' GST_PLUGIN_PATH='" QVLD_GST_PLUGIN_DIR
                          "' GST_REGISTRY='" + (folder / "registry.bin").string() + "' ";
#ifdef QVLD_TOOL_PRELOAD
    command += "LD_PRELOAD='" QVLD_TOOL_PRELOAD "' ASAN_OPTIONS=detect_leaks=0 ";
#endif
    command += "timeout 120 gst-launch-1.0 -q dsdfilesrc location='" + file.path.string() +
               "' ! dsfrenderer >'" + (folder / "player.log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream logFile(folder / "player.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    ASSERT_EQ(status, 0) << command << "\n" << log;

    // The renderer opened the device the program chose, in DSD: what it wrote there is a
    // DSD stream (its idle pattern 0x69 at least).
    std::ifstream in(played, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

} // namespace
