/*
 * Checks what can be learnt about ALSA devices from configuration text alone. Each test first
 * installs its own PCM definitions through AlsaTestConfiguration and keeps that object in scope
 * while it queries. One set of hinted null PCMs serves both the hint listing and the backend's
 * driver names; a second set of slave chains is put to the free function and the backend side by
 * side, and both must agree.
 */
#include "platform/audio/AlsaAudioBackend.h"
#include "platform/audio/AlsaDeviceHints.h"
#include "platform/audio/tests/AlsaTestConfiguration.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using platform::audio::AlsaDirection;
using platform::audio::testing::AlsaTestConfiguration;

// Null PCMs with hints. ALSA appends a description to the hint as it stands, so a
// description may carry the direction ("|IOID...") as a card's own hints do.
constexpr const char* kConfiguration = R"(
pcm.null { type null hint { show on description "Discard all samples" } }
pcm.speakers { type null hint { show on description "Studio monitors
Front speakers|IOIDOutput" } }
pcm.microphone { type null hint { show on description "Vocal microphone|IOIDInput" } }
pcm.duplex { type null hint { show on description "Interface in and out" } }
pcm.hidden { type null }
)";

TEST(AlsaDeviceHints, DirectionsAndOneLineDescriptionsFromTheConfiguration)
{
    AlsaTestConfiguration config(kConfiguration);
    const auto hints = platform::audio::ListAlsaDeviceHints();
    struct Expected {
        const char* name;
        const char* description;
        AlsaDirection direction;
    };
    // Rows are compared by index, so they must keep the order of the definitions in
    // kConfiguration. "hidden" has no "show on" hint and so no row. The line break in the
    // speakers' description becomes ", " and the "|IOID" part is cut off; a description without
    // that part means both directions.
    const Expected expected[] = {{"null", "Discard all samples", AlsaDirection::Both},
                                 {"speakers", "Studio monitors, Front speakers", AlsaDirection::Output},
                                 {"microphone", "Vocal microphone", AlsaDirection::Input},
                                 {"duplex", "Interface in and out", AlsaDirection::Both}};
    // Fatal, because the loop below runs to hints.size() and would read past the end of expected
    // if there were more hints.
    ASSERT_EQ(hints.size(), std::size(expected));
    for (size_t i = 0; i < hints.size(); ++i) {
        EXPECT_EQ(hints[i].name, expected[i].name);
        EXPECT_EQ(hints[i].description, expected[i].description) << expected[i].name;
        EXPECT_EQ(hints[i].direction, expected[i].direction) << expected[i].name;
    }
    EXPECT_TRUE(hints[1].Plays());
    EXPECT_FALSE(hints[1].Records());
    EXPECT_FALSE(hints[2].Plays());
    EXPECT_TRUE(hints[3].Plays() && hints[3].Records());
}

TEST(AlsaDeviceHints, TheBackendNamesThePlaybackDevicesButNull)
{
    AlsaTestConfiguration config(kConfiguration);
    platform::audio::AlsaAudioBackend backend;
    // "microphone" drops out as input only. "duplex" stays although its type is null as well, so
    // the PCM type is not what excludes "null".
    EXPECT_EQ(backend.DriverNames(), (std::vector<std::string>{"ALSA speakers", "ALSA duplex"}));
}

// A device on a JACK route carries float PCM only; the backend tells so from the
// configuration, following named and inline slaves, without opening a PCM.
TEST(AlsaDeviceHints, TheBackendTellsAJackRouteFromTheConfigurationAlone)
{
    AlsaTestConfiguration config(R"(
pcm.server { type jack playback_ports { 0 system:playback_1 } }
pcm.plugged { type plug slave.pcm { type jack playback_ports { 0 system:playback_1 } } }
pcm.named { type plug slave.pcm "server" }
pcm.twice { type plug slave { pcm "named" } }
pcm.card { type null }
pcm.overcard { type plug slave.pcm "card" }
pcm.loopa { type plug slave.pcm "loopb" }
pcm.loopb { type plug slave.pcm "loopa" }
)");
    // "twice" needs the longest walk: twice, named, server, then the jack type. "loopa" and
    // "loopb" name each other, so the walk has to end by itself and answer false, as it does for
    // the undefined "missing".
    const struct {
        const char* pcm;
        bool jack;
    } cases[] = {{"server", true}, {"plugged", true},  {"named", true},  {"twice", true},
                 {"card", false},  {"overcard", false}, {"loopa", false}, {"missing", false}};
    platform::audio::AlsaAudioBackend backend;
    for (const auto& c : cases) {
        EXPECT_EQ(platform::audio::AlsaPcmReachesJack(c.pcm), c.jack) << c.pcm;
        EXPECT_EQ(backend.NeverStreamsDsd(std::string("ALSA ") + c.pcm), c.jack) << c.pcm;
    }
    EXPECT_FALSE(backend.NeverStreamsDsd("JACK server")); // another backend's name
}

} // namespace
