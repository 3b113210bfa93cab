/*
 * Folds label text to characters that are single bytes in the code page, working on code points
 * between a UTF-8 decode and a UTF-8 encode. NormalizeLabelText first brings the kana to one
 * script, then ToHalfWidth narrows whatever has a narrow form, and a last pass keeps, drops or
 * blanks each character. The kana step must come first, because it decides whether kana have a
 * half-width form left to take. Both directions of the width change read the same two tables,
 * kHalfToFull and the voiced pairs. KeepDigits runs on top of the same folding.
 */
#include "platform/text/LabelText.h"

#include "platform/text/Utf.h"

#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace platform {

namespace {

constexpr char32_t kHalfFirst = 0xFF61; // half-width ideographic full stop
constexpr char32_t kHalfLast = 0xFF9F;  // half-width semi-voiced mark
constexpr char32_t kHalfVoiced = 0xFF9E;
constexpr char32_t kHalfSemiVoiced = 0xFF9F;

// Full-width form of each half-width katakana character, from U+FF61 on.
constexpr std::array<char16_t, kHalfLast - kHalfFirst + 1> kHalfToFull = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};

struct VoicedPair {
    char32_t voiced;
    char32_t base;
    char32_t mark; // kHalfVoiced or kHalfSemiVoiced
};

// Katakana with a voiced or semi-voiced mark, written as base plus mark at half width.
std::vector<VoicedPair> MakeVoicedPairs()
{
    std::vector<VoicedPair> pairs;
    // In this stretch each base is followed directly by its voiced form, so the step is 2: 0x30AB
    // pairs with 0x30AC. Small tsu at 0x30C3 breaks the rhythm, hence the separate list for the
    // next three.
    for (char32_t base = 0x30AB; base <= 0x30C1; base += 2) // ka .. chi
        pairs.push_back({base + 1, base, kHalfVoiced});
    for (const char32_t base : {0x30C4, 0x30C6, 0x30C8}) // tsu, te, to
        pairs.push_back({base + 1, base, kHalfVoiced});
    // Here three forms stand in a row: 0x30CF plain, 0x30D0 voiced, 0x30D1 semi-voiced.
    for (char32_t base = 0x30CF; base <= 0x30DB; base += 3) { // ha .. ho
        pairs.push_back({base + 1, base, kHalfVoiced});
        pairs.push_back({base + 2, base, kHalfSemiVoiced});
    }
    // These voiced forms do not stand next to their bases, so both codes are spelled out.
    pairs.push_back({0x30F4, 0x30A6, kHalfVoiced}); // vu
    pairs.push_back({0x30F7, 0x30EF, kHalfVoiced}); // va
    pairs.push_back({0x30FA, 0x30F2, kHalfVoiced}); // vo
    return pairs;
}

// Built once, on the first call, and shared from then on.
const std::vector<VoicedPair>& VoicedPairs()
{
    static const std::vector<VoicedPair> pairs = MakeVoicedPairs();
    return pairs;
}

// Searches the table backwards: 0x30A2 stands at index 16, so it gives 0xFF61 + 16 = 0xFF71. Zero
// means that there is no half-width form.
char32_t FullToHalf(char32_t c)
{
    for (size_t i = 0; i < kHalfToFull.size(); ++i) {
        if (kHalfToFull[i] == c)
            return kHalfFirst + static_cast<char32_t>(i);
    }
    return 0;
}

// Unreadable bytes decode as U+FFFD, one per byte, and so count as wide characters.
std::vector<char32_t> Decode(std::string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size())
        out.push_back(platform::DecodeUtf8(text, pos));
    return out;
}

bool IsHiragana(char32_t c) { return (c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E; }
// Stops at 0x30F6 because the next four katakana have no hiragana 0x60 below them; subtracting
// there would land on unrelated codes such as the combining marks.
bool IsKatakana(char32_t c) { return (c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE; }

void ToKatakana(std::vector<char32_t>& cps)
{
    for (char32_t& c : cps) {
        // The two blocks run in parallel, 0x60 apart: 0x3042 becomes 0x30A2.
        if (IsHiragana(c))
            c += 0x60;
    }
}

// Half-width kana become full width (a following voiced mark joins its base where
// such a character exists), then katakana become hiragana.
void ToFullWidthHiragana(std::vector<char32_t>& cps)
{
    std::vector<char32_t> out;
    out.reserve(cps.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c >= kHalfFirst && c <= kHalfLast) {
            // 0xFF76 is index 21 and gives 0x30AB. If 0xFF9E follows, the pair becomes 0x30AC,
            // which the subtraction below turns into 0x304C.
            c = kHalfToFull[c - kHalfFirst];
            if (i + 1 < cps.size() && (cps[i + 1] == kHalfVoiced || cps[i + 1] == kHalfSemiVoiced)) {
                for (const VoicedPair& p : VoicedPairs()) {
                    if (p.base == c && p.mark == cps[i + 1]) {
                        c = p.voiced;
                        // Skips the mark, now part of the base. A mark that fits no pair is left
                        // in place and converted on its own in the next round.
                        ++i;
                        break;
                    }
                }
            }
        }
        if (IsKatakana(c))
            c -= 0x60;
        out.push_back(c);
    }
    cps.swap(out);
}

void ToHalfWidth(std::vector<char32_t>& cps)
{
    std::vector<char32_t> out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        // Full-width ASCII lies at a fixed distance: 0xFF21 - 0xFEE0 = 0x41, the letter A.
        if (c >= 0xFF01 && c <= 0xFF5E) {
            out.push_back(c - 0xFEE0);
            continue;
        }
        if (c == 0x3000) {
            out.push_back(U' ');
            continue;
        }
        if (c == 0x3099 || c == 0x309A) // combining marks take the spacing forms' place
            c += 2;
        if (const char32_t half = FullToHalf(c)) {
            out.push_back(half);
            continue;
        }
        bool split = false;
        // A voiced kana has no single narrow form and becomes two characters: 0x30AC gives 0xFF76
        // and 0xFF9E. Every base in the pairs is also in kHalfToFull, so FullToHalf cannot return
        // 0 here.
        for (const VoicedPair& p : VoicedPairs()) {
            if (p.voiced == c) {
                out.push_back(FullToHalf(p.base));
                out.push_back(p.mark);
                split = true;
                break;
            }
        }
        if (!split)
            out.push_back(c);
    }
    cps.swap(out);
}

} // namespace

void NormalizeLabelText(std::string& text, bool katakana, bool blank)
{
    std::vector<char32_t> cps = Decode(text);
    if (katakana)
        ToKatakana(cps);
    else
        ToFullWidthHiragana(cps);
    // Hiragana are in neither table, so they pass through unchanged and are still wide in the loop
    // below. Katakana would have become half width there and vanished without leaving a blank.
    ToHalfWidth(cps);

    std::string out;
    out.reserve(text.size());
    for (const char32_t c : cps) {
        // Three outcomes: ASCII is kept, except for control characters without katakana;
        // half-width kana are kept with katakana and otherwise dropped even when blank is set;
        // anything else is wide.
        if (c < 0x80) {
            if (katakana || c >= 32)
                out += static_cast<char>(c);
        } else if (c >= kHalfFirst && c <= kHalfLast) {
            // A single-byte character of the code page, but outside ASCII.
            if (katakana)
                platform::AppendUtf8(out, c);
        } else if (blank) {
            // One blank stands for each wide character, so a run of three gives three blanks.
            out += ' ';
        }
    }
    text.swap(out);
}

void KeepDigits(std::string& text)
{
    // Folding first lets full-width digits count: 0xFF11 has become "1" by the time the loop sees
    // it.
    NormalizeLabelText(text, false, false);
    std::string digits;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits += c;
    }
    text.swap(digits);
}

} // namespace platform
