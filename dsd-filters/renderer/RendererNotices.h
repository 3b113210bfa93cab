#pragma once
// The DSF renderer's settings and notices: the driver and mixer names it reads, the
// one-time first-run notice and the failure notice shown at most once in any ten
// seconds of repeated failures. A sink shows no dialog: a notice is a caption and a
// text that the element posts on the bus. The texts come from the text catalogue
// named by "SatelliteDLLPath"; without it no notice is given.

#include <cstdint>
#include <optional>
#include <string>

namespace dsdfilters {

inline constexpr const char* kFilterSettingsKey = "Software\\Quenvar Corporation\\DSD Playback DirectShow Filters\\Settings";
inline constexpr const char* kAsioSettingsKey = "SOFTWARE\\Quenvar Corporation\\DSD ASIO Settings";
inline constexpr const char* kDefaultMixerName = "SigmaTel Audio";
// The folder of the suite's settings files, the one the program itself uses.
inline constexpr const char* kSettingsFolder = "Quenvar Corporation";

// Makes this module read and write the suite's settings files rather than a folder of
// its own; the plug-in does it when a player loads it, before any setting is read.
void UseSuiteSettings();

// The driver to play through: the user's "CurrentASIODriverName", else the machine's
// "DefaultASIODriverName"; none when neither reads (values of 128 bytes or more do not).
[[nodiscard]] std::optional<std::string> AsioDriverName();
// The mixer whose speaker volume the renderer drives: "DefaultMixerName" of the machine.
[[nodiscard]] std::string MixerName();

struct SNotice {
    bool warning = false; // the failure notice; else information
    std::string caption, text;
};

// The first-run notice when "AlreadyLoaded" is missing for the user (which it then
// writes); none otherwise or when the texts cannot be read.
[[nodiscard]] std::optional<SNotice> FirstRunNotice();
// After a failed run at `now` (seconds since 1970): the failure notice unless the last
// failure was less than ten seconds before; "BeforeNotifyTime" becomes `now` either way.
[[nodiscard]] std::optional<SNotice> FailureNotice(uint32_t now);

} // namespace dsdfilters
