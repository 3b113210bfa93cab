/*
 * Serves the settings interface from the platform registry. A read opens the key in a hive,
 * fetches the value's raw bytes through the private Read and converts them to a string or a 32-bit
 * number. ReadString falls back from the user hive to the machine hive, while writes go to the
 * user hive. No state is kept between calls, so each call opens its key again.
 */
#include "musiclib/CMlSettings.h"

#include "platform/registry/Registry.h"

#include <cstring>
#include <vector>

namespace {

class CMlRegistrySettings final : public IMlSettings {
public:
  bool ReadStringMachine(const std::string& key, const std::string& name, std::string& out) override {
    std::vector<uint8_t> data;
    if (!Read(key, name, data)) return false;
    // Stored strings may carry their terminator, as those from WriteStringUser do. Trailing zeros
    // are stripped, so the bytes of "ab" plus a zero give a string of length 2.
    out.assign(data.begin(), data.end());
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return true;
  }
  bool ReadString(const std::string& key, const std::string& name, std::string& out) override {
    std::vector<uint8_t> data;
    // A successful user read wins even when its data is empty.
    if (!Read(platform::RegistryHive::CurrentUser, key, name, data) &&
        !Read(platform::RegistryHive::LocalMachine, key, name, data))
      return false;
    out.assign(data.begin(), data.end());
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return true;
  }
  bool ReadDwordMachine(const std::string& key, const std::string& name, uint32_t& out) override {
    std::vector<uint8_t> data;
    // Longer data passes too and only its first four bytes count; on failure out keeps its old
    // value.
    if (!Read(key, name, data) || data.size() < 4) return false;
    std::memcpy(&out, data.data(), 4);
    return true;
  }
  bool WriteStringUser(const std::string& key, const std::string& name, const std::string& value) override {
    platform::RegistryKey k;
    if (FAILED(platform::RegistryKey::Create(platform::RegistryHive::CurrentUser, key, k))) return false;
    // The size includes the terminating zero: "ab" is stored as 3 bytes.
    return SUCCEEDED(k.SetValue(name, platform::REG_SZ, value.c_str(),
                                static_cast<uint32_t>(value.size() + 1)));
  }

private:
  static bool Read(const std::string& key, const std::string& name, std::vector<uint8_t>& data) {
    return Read(platform::RegistryHive::LocalMachine, key, name, data);
  }
  static bool Read(platform::RegistryHive hive, const std::string& key, const std::string& name,
                   std::vector<uint8_t>& data) {
    platform::RegistryKey k;
    if (FAILED(platform::RegistryKey::Open(hive, key, k))) return false;
    uint32_t type = 0;
    return SUCCEEDED(k.GetValue(name, type, data));
  }
};

} // namespace

std::unique_ptr<IMlSettings> MakeRegistrySettings() { return std::make_unique<CMlRegistrySettings>(); }
