#pragma once
// The drive letters of optical drives, by device node ("/dev/sr0"): the disc writer
// hands them out and keeps them under the settings key
// "Software\Quenvar Corporation\Marovane\CDR\Drives" (one DWORD per node, read from
// the user's hive first and the machine's second, written to the user's), so a drive
// keeps its letter. The media framework's device notices name drives by the same
// letters. Letters run from D to Z.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr char kFirstDriveLetter = 'D';
inline constexpr char kLastDriveLetter = 'Z';

// The stored letter of the node, or 0 when none is stored (or it is out of range).
[[nodiscard]] char StoredDriveLetter(std::string_view node);
// The node that holds the letter (the user's hive first); empty when none does.
[[nodiscard]] std::string DriveNodeOfLetter(char letter);
// Stores the node's letter; false when it could not be written.
bool StoreDriveLetter(std::string_view node, char letter);
// The node's stored letter when no other present node holds it; otherwise the first
// letter that none of the present nodes holds, stored for the node. 0 when all are taken.
[[nodiscard]] char DriveLetterFor(std::string_view node, const std::vector<std::string>& presentNodes);

} // namespace platform
