/*
 * Drives the preference values from one table whose rows give section, name, storage form, hives
 * to read and default rule. ReadPreference takes a row, tries the stored value through ReadStored
 * and falls back on the row's rule; ReadPreferenceNumber parses the text that results. The writers
 * find the key through KeyOf, as the readers do, but ignore the row's hive and default fields.
 */
#include "shell/prefs/PreferenceValues.h"

#include "model/helpers/CBWRegistry.h"
#include "shell/prefs/CBWPreferences.h"
#include "shell/prefs/LevelScale.h"

#include <cmath>
#include <limits>

namespace {

using S = PreferenceStore;
using R = PreferenceRead;
using D = PreferenceDefault;

// The last field counts only for the two Fixed rules; ReadPreference does not look at it for the
// others, so those rows leave it empty. ReadStored reads Text, Number and Level rows alike as
// strings and treats only Dword differently.
constexpr PreferenceValue kValues[] = {
    {"Settings", "WorkDirectory", S::Text, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings", "MasteringTempPath", S::Text, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings", "TrackBoundaryJudgeLevel", S::Level, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings", "TrackBoundaryJudgeTime", S::Number, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings", "AutoRecordingStop", S::Number, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings", "AutoRecordingStart", S::Level, R::DefaultOnly, D::MachineOrBuiltIn, {}},
    {"Settings", "AutoLevelArrangeTime", S::Number, R::UserOnly, D::Fixed, "60"},
    {"Settings", "UseGracenote", S::Number, R::UserOnly, D::Fixed, "0"},
    {"Settings", "GNAfterRecording", S::Number, R::UserOnly, D::Fixed, "0"},
    {"Settings", "AutoDetectTrackBoundary", S::Number, R::UserOnly, D::None, {}},
    {"Settings", "PluginFolderMaxPath", S::Dword, R::MachineOnly, D::FixedAlsoForZero, "249"},
    {"Settings", "VSTHostName", S::Text, R::UserThenMachine, D::None, {}},
    {"Settings", "VSTVenderName", S::Text, R::UserThenMachine, D::None, {}},
    {"Settings", "VSTHostVersion", S::Dword, R::UserThenMachine, D::None, {}},
    {"Settings", "DefaultProjectDirName", S::Text, R::MachineOnly, D::None, {}},
    {"Settings", "DefaultMasteringTempDirName", S::Text, R::MachineOnly, D::None, {}},
    {"Settings", "DefaultFileOutputDirName", S::Text, R::MachineOnly, D::None, {}},
    {"Settings\\Record", "SynchroLevel", S::Level, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings\\Record", "AutoStopLevel", S::Level, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings\\Record", "AutoStopTime", S::Number, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings\\Record", "MaxRecordingTime", S::Number, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings\\Project", "BitsPerSample", S::Text, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings\\Project", "FrequencyDx", S::Text, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings\\Project", "FrequencyAsio", S::Text, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings\\Project", "Channel", S::Number, R::UserOnly, D::MachineOrBuiltIn, {}},
    {"Settings\\Output", "AutoEject", S::Dword, R::UserThenMachine, D::Fixed, "0"},
    {"Settings\\Import", "FileCopy", S::Dword, R::UserThenMachine, D::Fixed, "1"},
    {"Settings\\Play Record\\Audio Driver\\DSD", "DriverName", S::Text, R::UserOnly, D::None, {}},
    {"App", "UseQel", S::Text, R::UserThenMachine, D::None, {}},
    {"App", "useRFMode", S::Dword, R::MachineOnly, D::None, {}},
};

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

CBWRegistry KeyOf(const PreferenceValue& value)
{
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, value.section);
    return reg;
}

bool ReadStored(const PreferenceValue& value, std::string& out)
{
    const CBWRegistry reg = KeyOf(value);
    if (value.store == S::Dword) {
        uint32_t number = 0;
        bool found = false;
        switch (value.read) {
        case R::UserOnly: found = reg.ReadDwordHKCU(value.name, number); break;
        case R::UserThenMachine: found = reg.ReadDword(value.name, number); break;
        case R::MachineOnly: found = reg.ReadDwordHKLM(value.name, number); break;
        case R::DefaultOnly: break;
        }
        // For PluginFolderMaxPath a stored 0 reads as missing, and ReadPreference then gives
        // "249"; for AutoEject a stored 0 is a real value and comes back as "0".
        if (!found || (number == 0 && value.rule == D::FixedAlsoForZero))
            return false;
        out = std::to_string(number);
        return true;
    }
    switch (value.read) {
    case R::UserOnly: return reg.ReadStringHKCU(value.name, out);
    case R::UserThenMachine: return reg.ReadString(value.name, out);
    case R::MachineOnly: return reg.ReadStringHKLM(value.name, out);
    // Reports nothing stored without looking, so AutoRecordingStart takes its default even when a
    // hive holds a value for it.
    case R::DefaultOnly: return false;
    }
    return false;
}

} // namespace

std::span<const PreferenceValue> PreferenceValues() noexcept
{
    return kValues;
}

// The pointer refers to the static table, so it stays valid for the whole run and must not be
// freed.
const PreferenceValue* FindPreferenceValue(std::string_view section, std::string_view name) noexcept
{
    for (const PreferenceValue& v : kValues) {
        if (SameName(v.section, section) && SameName(v.name, name))
            return &v;
    }
    return nullptr;
}

bool ReadPreference(const PreferenceValue& value, std::string& out)
{
    // Reading into a local keeps out unchanged when neither a value nor a default is found.
    std::string text;
    if (ReadStored(value, text) && !text.empty()) {
        out = std::move(text);
        return true;
    }
    switch (value.rule) {
    case D::None: return false;
    case D::MachineOrBuiltIn:
        // Only the name is passed, so the row's section plays no part in this default; rows with
        // the same name in different sections would share one.
        if (!CBWPreferences::GetValueOrDefault(std::string(value.name), text))
            return false;
        out = std::move(text);
        return true;
    case D::Fixed:
    case D::FixedAlsoForZero: out = value.fixedDefault; return true;
    }
    return false;
}

bool ReadPreferenceNumber(const PreferenceValue& value, int& out)
{
    std::string text;
    if (!ReadPreference(value, text))
        return false;
    // Fractions are cut toward zero, so "60.9" gives 60. Text without a number parses as 0 and
    // still counts as success.
    const double number = std::trunc(ParseDecimalText(text));
    // The negated range test also rejects NaN, for which both comparisons are false; converting
    // NaN or an out-of-range value to int would be undefined.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()))
        return false;
    out = static_cast<int>(number);
    return true;
}

// None of the writers checks value.store, so the caller must pick the one that fits: ReadStored
// chooses between the DWORD and string readers by that field.
bool WritePreferenceText(const PreferenceValue& value, std::string_view text)
{
    return KeyOf(value).WriteString(value.name, text, false);
}

bool WritePreferenceNumber(const PreferenceValue& value, int number)
{
    return KeyOf(value).WriteString(value.name, std::to_string(number), false);
}

// A level of 0.05 is stored as "0.05000", with a point in any locale, which is the form
// ParseDecimalText reads back.
bool WritePreferenceLevel(const PreferenceValue& value, double level)
{
    return KeyOf(value).WriteString(value.name, FormatLevelText(level), false);
}

bool WritePreferenceDword(const PreferenceValue& value, uint32_t number)
{
    return KeyOf(value).WriteDword(value.name, number, false);
}
