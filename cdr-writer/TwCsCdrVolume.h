#pragma once
// The label of the medium in a drive, read from the file system on it through
// libblkid on the drive's device node (found by the drive's letter). A file-backed
// drive ("stdio:<path>") is read from its file.

#include <string>

namespace twcscdr {

// Empty when the drive has no medium, the medium no label, or it cannot be read.
[[nodiscard]] std::string MediumLabel(char letter);

} // namespace twcscdr
