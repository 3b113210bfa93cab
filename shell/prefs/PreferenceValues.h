#pragma once
// The list of the preference values: where each is kept, how it is stored, which hives
// are read and where its default comes from; with the readers and writers the pages use.
// Values are read and written through CBWRegistry; UI thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr const char* kPreferencesVendor = "Quenvar Corporation";
inline constexpr const char* kPreferencesProduct = "Marovane Loomdeck";

enum class PreferenceStore {
    Text,   // REG_SZ as it stands
    Number, // REG_SZ written with "%d"
    Level,  // REG_SZ written with "%.5f"
    Dword,  // REG_DWORD
};

enum class PreferenceRead { UserOnly, UserThenMachine, MachineOnly, DefaultOnly };

enum class PreferenceDefault {
    None,              // no default: a missing value stays missing
    MachineOrBuiltIn,  // absent or empty: CBWPreferences::GetValueOrDefault
    Fixed,             // absent or empty: the fixed text
    FixedAlsoForZero,  // as Fixed, and a stored 0 counts as absent
};

struct PreferenceValue {
    std::string_view section;
    std::string_view name;
    PreferenceStore store;
    PreferenceRead read;
    PreferenceDefault rule;
    std::string_view fixedDefault;
};

// Every fixed-name value of the product's settings.
[[nodiscard]] std::span<const PreferenceValue> PreferenceValues() noexcept;
// The entry of a section and value name (both without regard to case); null when unknown.
[[nodiscard]] const PreferenceValue* FindPreferenceValue(std::string_view section, std::string_view name) noexcept;

// Reads the value from its hives and applies its default rule. A DWORD comes back as its
// decimal text. False, with out unchanged, when there is neither a value nor a default.
bool ReadPreference(const PreferenceValue& value, std::string& out);
// The same as a number (the decimal text read as the C conversion does).
bool ReadPreferenceNumber(const PreferenceValue& value, int& out);

// Writers into the current user's hive, in the value's stored form.
bool WritePreferenceText(const PreferenceValue& value, std::string_view text);
bool WritePreferenceNumber(const PreferenceValue& value, int number);
bool WritePreferenceLevel(const PreferenceValue& value, double level);
bool WritePreferenceDword(const PreferenceValue& value, uint32_t number);
