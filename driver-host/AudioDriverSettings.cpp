/*
 * Reads project sample rates from the preference table as integers, choosing the entry by driver
 * family, and builds the default driver folder path under the program folder.
 */
#include "driver-host/AudioDriverSettings.h"

#include "platform/module/Module.h"
#include "platform/text/NoCase.h"
#include "shell/prefs/PreferenceValues.h"

#include <cstdlib>
#include <string>

namespace {

int ReadProjectRate(std::string_view name)
{
    const PreferenceValue* entry = FindPreferenceValue("Settings\\Project", name);
    if (entry == nullptr)
        return 0;
    // Here a missing or empty value means "no project rate", not the page's default.
    PreferenceValue stored = *entry;
    // Only the local copy changes, so the table entry keeps its own default rule for other
    // readers.
    stored.rule = PreferenceDefault::None;
    std::string text;
    if (!ReadPreference(stored, text) || text.empty())
        return 0;
    // atoi stops at the first character that is not a digit, so "48000 Hz" gives 48000 and "abc"
    // gives 0.
    return std::atoi(text.c_str());
}

} // namespace

std::filesystem::path DefaultDriverFolder()
{
    const std::filesystem::path program = platform::ProgramFolder();
    return program.empty() ? std::filesystem::path() : program / "Audio";
}

int ReadFrequencyDx() { return ReadProjectRate("FrequencyDx"); }

int ReadFrequencyAsio() { return ReadProjectRate("FrequencyAsio"); }

int RefreshProjectSampleRate(std::string_view family)
{
    if (platform::EqualsNoCase(family, "ASIO"))
        return ReadFrequencyAsio();
    if (platform::EqualsNoCase(family, "DS") || platform::EqualsNoCase(family, "MME"))
        return ReadFrequencyDx();
    return 0;
}
