#pragma once
// Settings access: one key "Software\<vendor>\<product>\<section>" of the registry, read
// from the current user's hive first and the machine's hive second, written to the
// current user's hive only. The helper knows no defaults: a read that finds nothing
// returns false and leaves the caller's variable alone, so callers set their default
// first and read over it. Value names match without regard to case.
//
// The object holds only the three texts; every operation opens and closes its own key.
// Separate objects may be used on separate threads; one object is not shared.
// No operation throws. A damaged settings file is reported in the trace (level 0); its
// unreadable lines are left out and the rest read (a file that is no hive at all reads as empty).

#include "platform/registry/Registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CBWRegistry final {
public:
    CBWRegistry() = default;

    // Stores the three texts (a section may hold backslashes); always true.
    bool SetKey(std::string_view vendor, std::string_view product, std::string_view section);

    // The data as a zero-terminated text (cut at the first zero byte or the data's end).
    [[nodiscard]] bool ReadString(std::string_view name, std::string& text) const;
    [[nodiscard]] bool ReadStringHKCU(std::string_view name, std::string& text) const;
    [[nodiscard]] bool ReadStringHKLM(std::string_view name, std::string& text) const;
    // The first four bytes of the data, little-endian; false when there are fewer.
    [[nodiscard]] bool ReadDword(std::string_view name, uint32_t& value) const;
    [[nodiscard]] bool ReadDwordHKCU(std::string_view name, uint32_t& value) const;
    [[nodiscard]] bool ReadDwordHKLM(std::string_view name, uint32_t& value) const;
    // Copies exactly size bytes; false (buffer untouched) when the data is shorter.
    [[nodiscard]] bool ReadBinary(std::string_view name, void* buffer, uint32_t size) const;
    [[nodiscard]] bool ReadBinaryHKCU(std::string_view name, void* buffer, uint32_t size) const;
    [[nodiscard]] bool ReadBinaryHKLM(std::string_view name, void* buffer, uint32_t size) const;

    // Writes create the key chain when it is missing. The text is stored up to its first
    // zero byte, with a terminating zero. The flush flag is accepted for the callers'
    // sake; every write is durable when it returns.
    bool WriteString(std::string_view name, std::string_view text, bool flush);
    bool WriteDword(std::string_view name, const uint32_t& value, bool flush);
    bool WriteBinary(std::string_view name, const void* data, const uint32_t& size, bool flush);
    // True when a value of that name was deleted.
    bool DeleteValue(std::string_view name);

    // Looks once at the settings files of the user and of the machine: a damaged one is
    // kept aside and what could be read of it stays (platform::CheckRegistryHive). Gives
    // what each damaged file's look found, the user's first.
    [[nodiscard]] static std::vector<platform::RegistryHiveCheck> CheckSettingsFiles();

    // Appends, for each value of the user's key in order, the texts of its data (split at
    // zero bytes; a last text without its zero counts too) and then its name.
    bool EnumValues(std::vector<std::string>& names, std::vector<std::string>& texts) const;

private:
    [[nodiscard]] std::string KeyPath() const;
    // Opens the user's key for reading and gives its value count and the buffer sizes
    // (longest value name and longest value data, each plus 1).
    bool OpenReadHKCU(platform::RegistryKey& key, uint32_t& valueCount, uint32_t& nameSize,
                      uint32_t& dataSize) const;
    bool OpenWrite(platform::RegistryKey& key) const;
    bool CreateKeyHKCU() const;
    static void Close(platform::RegistryKey& key, bool flush);
    bool Find(platform::RegistryHive hive, std::string_view name, std::vector<uint8_t>& data) const;
    bool FindEither(std::string_view name, std::vector<uint8_t>& data) const;

    std::string m_strVendor;
    std::string m_strProduct;
    std::string m_strSection;
};
