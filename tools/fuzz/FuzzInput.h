#pragma once
// Helpers of the parser fuzz targets: parsers that read files get each input as a file
// in a folder of their own, made once per process.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvldfuzz {

// A folder of the process's own under $TMPDIR (or /tmp), made on first use.
const std::string& Folder();
// Writes the bytes to `name` in Folder() and returns the path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);

} // namespace qvldfuzz
