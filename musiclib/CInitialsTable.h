#pragma once
// The initials table ("initials.ini" beside the program): groups of key-to-initial maps,
// each with its key length in bytes, and the index-letter rule of a text.

#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class CInitialsTable {
public:
  virtual ~CInitialsTable() = default;
  // Reads "initials.ini" from the program's folder.
  [[nodiscard]] HRESULT Load();
  [[nodiscard]] HRESULT LoadFile(const std::filesystem::path& path);
  // The upper-case first letter (after an optional prefix), a group's value, or "ZZ".
  [[nodiscard]] HRESULT GetInitial(const std::string& text, const std::string& prefix,
                                   std::string& initial) const;
  [[nodiscard]] size_t GroupCount() const noexcept { return m_groups.size(); }

  static constexpr const char* kOther = "ZZ";

private:
  std::vector<std::map<std::string, std::string>> m_groups;
  std::vector<int32_t> m_keyLengths;
};
