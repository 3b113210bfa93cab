#pragma once
// Width and kana folding of texts typed into list labels. Labels are stored as plain
// single-byte text, so whatever would need two bytes in the Japanese code page is
// dropped (or turned into one blank) after the folding.

#include <string>

namespace platform {

// Folds the text: with katakana set, hiragana become katakana and then everything is
// made half width (half-width katakana survive, as they are single-byte characters);
// without it, kana become full-width hiragana and the rest half width, so only the
// ASCII range remains. Characters that stay wide are dropped, or become one blank when
// blank is set. Without katakana, control characters are dropped too.
void NormalizeLabelText(std::string& text, bool katakana, bool blank);

// NormalizeLabelText(text, false, false), then only the digits remain.
void KeepDigits(std::string& text);

} // namespace platform
