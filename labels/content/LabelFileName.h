#pragma once
// Unique file names for the label content file and the files copied beside it: a
// caller-given printf-style format applied to the millisecond tick, a process-wide
// counter and a suffix ("QVLD%8.8X%8.8X%s" gives QVLD, 16 hexadecimal digits, ".xml").
//
// The format comes from outside the library, so it is checked before use: literal text,
// "%%", exactly two unsigned conversions (u, x, X) and then one %s, with flags, width and
// precision of at most two digits each. Anything else makes no name at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace labels {

[[nodiscard]] bool IsValidLabelFileNameFormat(std::string_view format);

// The name from `format` with the given tick and counter; empty when the format is
// refused or the result is no single plain file name (a separator, "." or "..", longer
// than 255 bytes).
[[nodiscard]] std::optional<std::string> FormatLabelFileName(std::string_view format, uint32_t tick,
                                                             uint32_t counter, std::string_view suffix);

// The same with the system tick count and the next value of the process-wide counter.
[[nodiscard]] std::optional<std::string> MakeUniqueLabelFileName(std::string_view format, std::string_view suffix);

} // namespace labels
