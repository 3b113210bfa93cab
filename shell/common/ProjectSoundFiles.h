#pragma once
// The check that every sound file a project uses opens for reading, shared by the
// project controller and the output step.

#include <optional>
#include <span>
#include <string>
#include <string_view>

// One element of a project's sound model, as the check needs it.
struct TProjectSoundFile {
    std::string elementName;
    std::optional<std::string> path; // none when the element has no sound file
};

// Opens every element's sound file for reading and closes it again, in order; a bare
// file name is taken in soundDirectory. At the first failure shows message 12023 with
// the element's name (no file) or the path (exclamation icon) and returns -1 (no file,
// not found, bad path), -2 (access denied, or not a plain file) or -999 (any other
// cause). 0 when every file opens.
[[nodiscard]] int CheckProjectSoundFiles(std::span<const TProjectSoundFile> files, std::string_view soundDirectory);
