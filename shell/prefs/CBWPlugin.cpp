/*
 * Reads and changes the effect plug-in settings kept in the registry. ReadPluginFolderValues is
 * the one reader of the user's folder list and GetPluginFolders builds on it, while
 * SavePluginFolders stores folders in the form that TextOf decodes. The list functions open the
 * key anew on each call, so a saved or deleted entry shows at the next read. For the readers a
 * missing key is no error: they answer an empty list.
 */
#include "shell/prefs/CBWPlugin.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/Registry.h"
#include "shell/prefs/PreferenceValues.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPluginListKey = "Software\\Quenvar Corporation\\Marovane Loomdeck\\Settings\\Effect\\Plugin";
constexpr const char* kHelpFileKey = "SOFTWARE\\Quenvar Corporation\\Marovane Effect Plugins\\HelpFile";

// Stops at the first zero byte, or at the end of the data when no terminator was stored, so the
// bytes of "ab", a zero and "c" give "ab".
std::string TextOf(const std::vector<uint8_t>& data)
{
    const auto* begin = reinterpret_cast<const char*>(data.data());
    return std::string(begin, strnlen(begin, data.size()));
}

bool ReadText(const platform::RegistryKey& key, const char* name, std::string& out)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // A value of another type counts as unreadable, and out then keeps what it held before.
    if (FAILED(key.GetValue(name, type, data)) || type != platform::REG_SZ)
        return false;
    out = TextOf(data);
    return true;
}

} // namespace

std::vector<PluginFolderValue> ReadPluginFolderValues()
{
    std::vector<PluginFolderValue> values;
    platform::RegistryKey key;
    if (FAILED(platform::RegistryKey::Open(platform::RegistryHive::CurrentUser, kPluginListKey, key)))
        return values;
    // The number of values is not asked for beforehand; the first index that EnumValue refuses
    // ends the list.
    for (uint32_t i = 0;; ++i) {
        std::string name;
        if (FAILED(key.EnumValue(i, name, nullptr, nullptr, nullptr)))
            break;
        // A value that is not text stays in the list with an empty folder, so its name is still
        // there to pass to DeletePluginFolderValue. GetPluginFolders leaves such entries out.
        PluginFolderValue value{name, {}};
        (void)ReadText(key, name.c_str(), value.folder);
        values.push_back(std::move(value));
    }
    return values;
}

// The other values keep their names: deleting "2" from "1", "2", "3" leaves "1" and "3" until
// SavePluginFolders numbers the list afresh. A missing key also answers false.
bool DeletePluginFolderValue(const std::string& name)
{
    platform::RegistryKey key;
    if (FAILED(platform::RegistryKey::Open(platform::RegistryHive::CurrentUser, kPluginListKey, key)))
        return false;
    return SUCCEEDED(key.DeleteValue(name));
}

HRESULT SavePluginFolders(const std::vector<std::string>& folders)
{
    platform::RegistryKey key;
    if (const HRESULT hr = platform::RegistryKey::Create(platform::RegistryHive::CurrentUser, kPluginListKey, key);
        FAILED(hr))
        return hr;
    std::vector<platform::RegistryValue> values;
    for (size_t i = 0; i < folders.size(); ++i) {
        // Names count from 1 and the data includes the terminating zero, so a first folder "/a"
        // becomes value "1" with three bytes.
        platform::RegistryValue value{std::to_string(i + 1), platform::REG_SZ, {}};
        value.data.assign(folders[i].begin(), folders[i].end());
        value.data.push_back(0);
        values.push_back(std::move(value));
    }
    return key.ReplaceValues(values);
}

int GetPluginFolderMaxPath()
{
    int limit = 249;
    if (const PreferenceValue* value = FindPreferenceValue("Settings", "PluginFolderMaxPath"))
        (void)ReadPreferenceNumber(*value, limit);
    // A stored zero or negative number would leave no usable length, so it falls back to 249 as
    // well.
    return limit > 0 ? limit : 249;
}

VstHostIdentity ReadVstHostIdentity()
{
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, "Settings");
    VstHostIdentity host;
    (void)reg.ReadString("VSTVenderName", host.vendor);
    (void)reg.ReadString("VSTHostName", host.name);
    uint32_t version = 0;
    std::string text;
    // The version may be stored as a number or as text; the number wins. Text is read as decimal
    // up to the first non-digit, so "12b" gives 12 and text without leading digits gives 0.
    if (reg.ReadDword("VSTHostVersion", version))
        host.version = static_cast<int>(version);
    else if (reg.ReadString("VSTHostVersion", text) && !text.empty())
        host.version = static_cast<int>(std::strtoul(text.c_str(), nullptr, 10));
    return host;
}

int CBWPlugin::GetPluginFolders(std::vector<std::string>& folders)
{
    CBWRegistry fx;
    fx.SetKey(kPreferencesVendor, "Marovane Effect Plugins", "Settings");
    // The caller's list is not cleared and duplicates are kept, so a folder that is also in the
    // user's list appears twice.
    if (std::string own; fx.ReadString("AudioFxPath", own) && !own.empty())
        folders.push_back(std::move(own));
    for (PluginFolderValue& value : ReadPluginFolderValues())
        if (!value.folder.empty())
            folders.push_back(std::move(value.folder));
    return static_cast<int>(folders.size());
}

int CBWPlugin::GetHelpFiles(std::vector<std::string>& names, std::vector<std::string>& paths)
{
    names.clear();
    paths.clear();
    platform::RegistryKey root;
    if (FAILED(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kHelpFileKey, root)))
        return 0;
    struct Record {
        std::string name, path;
        uint32_t priority = 999;
    };
    std::vector<Record> records;
    for (uint32_t i = 0;; ++i) {
        std::string subName;
        if (FAILED(root.EnumSubKey(i, subName)))
            break;
        platform::RegistryKey sub;
        // One unreadable subkey is passed over and the index moves on; only a failing EnumSubKey
        // ends the loop.
        if (FAILED(root.OpenSubKey(subName, sub)))
            continue;
        Record record;
        if (!ReadText(sub, "Name", record.name) || !ReadText(sub, "HelpPath", record.path))
            continue;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        // The size check keeps the copy inside the data; with fewer than four bytes the priority
        // stays 999.
        if (SUCCEEDED(sub.GetValue("DisplayPriority", type, data)) && data.size() >= 4)
            std::memcpy(&record.priority, data.data(), 4);
        records.push_back(std::move(record));
    }
    // The sort must be stable to keep registry order among equals: priorities 999, 5, 5 come out
    // as the second, third and first record.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.priority < b.priority; });
    // Both lists are filled in step, so names[i] always belongs to paths[i].
    for (Record& record : records) {
        names.push_back(std::move(record.name));
        paths.push_back(std::move(record.path));
    }
    return static_cast<int>(paths.size());
}
