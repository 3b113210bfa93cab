#pragma once
// The in-memory tree of one hive, its text form, and the locked read-change-replace cycle
// on its file. Used by RegistryKey only.

#include "platform/Result.h"
#include "platform/registry/Registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::hive {

struct Value {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

struct Key {
    std::string name;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Key>> subKeys;

    Key() = default;
    // Frees the whole tree below without recursion, however deep it is.
    ~Key();
    Key(Key&&) noexcept = default;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    [[nodiscard]] Key* FindSubKey(std::string_view wanted) const noexcept;
    [[nodiscard]] Value* FindValue(std::string_view wanted) noexcept;
    [[nodiscard]] const Value* FindValue(std::string_view wanted) const noexcept;
};

[[nodiscard]] bool NamesEqual(std::string_view a, std::string_view b) noexcept;

// Splits a backslash-separated path, skipping empty components.
[[nodiscard]] std::vector<std::string> SplitPath(std::string_view path);
// True when every component is a valid key name (not too long, no control bytes) and
// the path is at most kRegMaxKeyDepth keys deep.
[[nodiscard]] bool ValidKeyPath(const std::vector<std::string>& path) noexcept;

[[nodiscard]] Key* Resolve(const Key& root, const std::vector<std::string>& path) noexcept;
// Creates the missing keys of the path; created tells whether the last one was new.
Key& ResolveOrCreate(Key& root, const std::vector<std::string>& path, bool& created);

// Text form. Parse fills root and returns false with a reason when the text is not a hive
// at all (root is then left empty). Lines that do not parse are left out, the rest kept:
// skipped (optional) counts them and error then names the first.
[[nodiscard]] bool Parse(std::string_view text, Key& root, std::string& error, size_t* skipped = nullptr);
[[nodiscard]] std::string Serialize(const Key& root);

// Reads the hive of its file (an absent file is an empty hive; a corrupt one is reported
// and read as empty).
[[nodiscard]] HRESULT Load(RegistryHive hive, Key& root);

// Runs change on the current tree under the hive's exclusive lock and writes the tree back
// when change succeeds and sets changed. The result is change's result, or the failure of
// the write (the old file is then left as it was).
using ChangeFunction = std::function<HRESULT(Key& root, bool& changed)>;
[[nodiscard]] HRESULT Change(RegistryHive hive, const ChangeFunction& change);

// Looks at the hive's file once (CheckRegistryHive).
[[nodiscard]] HRESULT CheckFile(RegistryHive hive, RegistryHiveCheck& check);

// Sends one line to the diagnostic handler, if one is set.
void Report(const std::string& line);

} // namespace platform::hive
