#pragma once
// Settings access of the library module: keys "Software\<vendor>\<product>\<section>"
// in the machine and user hives of the platform registry. An interface so tests and
// other hosts can supply their own.

#include <cstdint>
#include <memory>
#include <string>

class IMlSettings {
public:
  virtual ~IMlSettings() = default;
  [[nodiscard]] virtual bool ReadStringMachine(const std::string& key, const std::string& name,
                                               std::string& out) = 0;
  [[nodiscard]] virtual bool ReadDwordMachine(const std::string& key, const std::string& name,
                                              uint32_t& out) = 0;
  // The user's value first, then the machine's.
  [[nodiscard]] virtual bool ReadString(const std::string& key, const std::string& name, std::string& out) {
    return ReadStringMachine(key, name, out);
  }
  [[nodiscard]] virtual bool WriteStringUser(const std::string& key, const std::string& name,
                                             const std::string& value) = 0;
  [[nodiscard]] static std::string Key(const std::string& vendor, const std::string& product,
                                       const std::string& section) {
    return "Software\\" + vendor + "\\" + product + "\\" + section;
  }
};

// Over platform/registry.
[[nodiscard]] std::unique_ptr<IMlSettings> MakeRegistrySettings();
