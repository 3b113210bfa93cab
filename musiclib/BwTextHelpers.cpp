/*
 * Converts between binary identifiers and their hexadecimal text, and measures UTF-8 text in
 * UTF-16 units. MakeIdentifierText formats its bytes through BytesToHexText, and
 * WideHexTextToBytes converts to UTF-8 and hands over to HexTextToBytes, so one routine serves
 * each direction.
 */
#include "musiclib/BwTextHelpers.h"

#include "platform/text/Utf.h"

#include <cstdio>
#include <random>

HRESULT MakeIdentifierText(std::string& out) {
  try {
    // One generator per thread, so concurrent calls share no state and need no lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    uint8_t b[16];
    for (int i = 0; i < 16; i += 8) {
      const uint64_t r = gen();
      for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    // Sets the version and variant bits of a random UUID: 0xB7 becomes 0x47 here, and 0xF3 in byte
    // 8 becomes 0xB3.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // random-based identifier
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    out = "{" + BytesToHexText(b) + "}";
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

std::string BytesToHexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t v : bytes) {
    s += kDigits[v >> 4];
    s += kDigits[v & 0xF];
  }
  return s;
}

namespace {
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
} // namespace

size_t HexTextToBytes(std::span<uint8_t> out, std::string_view text) {
  if (text.size() < 2 || text.size() % 2 != 0) return 0;
  size_t n = 0;
  for (size_t i = 0; i + 1 < text.size() && n < out.size(); i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    // Bytes before the bad pair stay written: "4A5G" stores 0x4A and returns 1.
    if (hi < 0 || lo < 0) break;
    out[n++] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return n;
}

size_t WideHexTextToBytes(std::span<uint8_t> out, const char16_t* text) {
  if (!text) {
    if (out.empty()) return 0;
    out[0] = 0;
    return 1;
  }
  return HexTextToBytes(out, platform::Utf16ToUtf8(text));
}

std::string EscapeQuotes(std::string_view text) {
  std::string s;
  for (char c : text) {
    s += c;
    if (c == '\'') s += '\'';
  }
  return s;
}

size_t Utf16Length(std::string_view text) noexcept {
  size_t n = 0;
  for (unsigned char c : text) {
    // C3 A9 adds 1 in total; F0 9F 98 80 adds 1 here and 1 below, giving 2.
    if ((c & 0xC0) != 0x80) ++n;  // a lead byte starts a code point
    if ((c & 0xF8) == 0xF0) ++n;  // four-byte sequences need a surrogate pair
  }
  return n;
}
