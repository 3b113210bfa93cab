/*
 * Checks which of the two stored rate texts supplies the project sample rate for a driver family,
 * and where driver modules are looked for by default. The rate cases write the texts under the
 * project's registry key first and then call RefreshProjectSampleRate, so the key is the only link
 * between them.
 */
#include "driver-host/AudioDriverSettings.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/module/Module.h"

#include <gtest/gtest.h>

namespace {

CBWRegistry ProjectKey()
{
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Project");
    return key;
}

TEST(AudioDriverSettings, ProjectRateOfEachFamily)
{
    // Family names match in any letter case. An unknown family, an empty or non-numeric text and
    // an absent value each give 0.
    struct Case {
        const char* family;
        const char* dx;   // stored "FrequencyDx", null: absent
        const char* asio; // stored "FrequencyAsio"
        int expected;
    } cases[] = {
        {"asio", "44100", "88200", 88200}, {"MME", "44100", "88200", 44100}, {"ds", "96000", "88200", 96000},
        {"", "44100", "88200", 0},         {"WDM", "44100", "88200", 0},     {"DS", "", "88200", 0},
        {"DS", "abc", "88200", 0},         {"DS", nullptr, nullptr, 0},      {"ASIO", "44100", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + (c.dx ? c.dx : "-") + " " + (c.asio ? c.asio : "-"));
        CBWRegistry key = ProjectKey();
        (void)key.DeleteValue("FrequencyDx");
        (void)key.DeleteValue("FrequencyAsio");
        // Both values were deleted just before, so null here really means absent and not left over
        // from the previous case.
        if (c.dx != nullptr)
            key.WriteString("FrequencyDx", c.dx, false);
        if (c.asio != nullptr)
            key.WriteString("FrequencyAsio", c.asio, false);
        EXPECT_EQ(RefreshProjectSampleRate(c.family), c.expected);
    }
}

TEST(AudioDriverSettings, DefaultDriverFolderIsTheProgramsAudioFolder)
{
    EXPECT_EQ(DefaultDriverFolder(), platform::ProgramFolder() / "Audio");
}

} // namespace
