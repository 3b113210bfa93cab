/*
 * Files a text under a short index key. Loading reads blank-line separated groups into two
 * parallel vectors, where one index gives a group's map and its key length; a second load appends
 * behind the first. A lookup tries an ASCII letter first, then the groups in file order, so an
 * earlier group wins, and ends at the fallback key.
 */
#include "musiclib/CInitialsTable.h"

#include "platform/module/Module.h"
#include "platform/text/Utf.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace {

// Full-width ASCII forms (U+FF01..U+FF5E) become their half-width letters.
std::string HalfWidth(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = platform::DecodeUtf8(text, pos);
    // The two ranges run in parallel: U+FF21 gives 0xFF21 - 0xFF01 + 0x21 = 0x41, the letter A.
    if (c >= 0xFF01 && c <= 0xFF5E) out += static_cast<char>(c - 0xFF01 + 0x21);
    else if (c == 0x3000) out += ' ';
    else out.append(text, start, pos - start);
  }
  return out;
}

} // namespace

HRESULT CInitialsTable::Load() {
  try {
    return LoadFile(platform::ProgramFolder() / "initials.ini");
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CInitialsTable::LoadFile(const std::filesystem::path& path) {
  try {
    std::ifstream in(path);
    if (!in) return E_FAIL;
    std::string line;
    for (;;) {
      bool header = false;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
          header = true;
          break;
        }
      }
      if (!header) break;
      // The first character is skipped whatever it is, and parsing stops at the first non-digit,
      // so "[3]" gives 3. Zero, a negative number or no number ends the load with S_OK, keeping
      // the groups read so far.
      const long n = std::strtol(line.c_str() + 1, nullptr, 10);
      if (n <= 0) break;
      std::map<std::string, std::string> group;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) group[""] = line;
        else group[line.substr(0, eq)] = line.substr(eq + 1);
      }
      m_groups.push_back(std::move(group));
      m_keyLengths.push_back(static_cast<int32_t>(n));
    }
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CInitialsTable::GetInitial(const std::string& text, const std::string& prefix,
                                   std::string& initial) const {
  if (text.empty()) {
    initial = kOther;
    return S_OK;
  }
  const std::string half = HalfWidth(text);
  size_t at = 0;
  if (!prefix.empty() && half.size() >= prefix.size()) {
    bool same = true;
    for (size_t i = 0; i < prefix.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(half[i])) ==
             std::toupper(static_cast<unsigned char>(prefix[i]));
    if (same) at = prefix.size();
  }
  // A text that is nothing but the prefix puts this index at half.size(), which reads the
  // terminating null: no letter, so the groups are tried.
  const auto c = static_cast<unsigned char>(half[at]);
  if (std::isalpha(c) && c < 0x80) {
    initial = std::string(1, static_cast<char>(std::toupper(c)));
    return S_OK;
  }
  for (size_t g = 0; g < m_groups.size(); ++g) {
    const auto n = static_cast<size_t>(m_keyLengths[g]);
    // Keys are cut from the original text in bytes, prefix included, so a length of 3 covers one
    // three-byte UTF-8 character.
    if (text.size() < n) continue;
    if (auto it = m_groups[g].find(text.substr(0, n)); it != m_groups[g].end()) {
      initial = it->second;
      return S_OK;
    }
  }
  initial = kOther;
  return S_OK;
}
