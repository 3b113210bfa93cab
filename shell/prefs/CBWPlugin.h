#pragma once
// Registry access for the suite's effect plug-ins: the folders searched for VST
// plug-ins (the suite's own folder, then the user's list) and the plug-ins' help
// files. UI thread.

#include "platform/Result.h"

#include <string>
#include <vector>

class CBWPlugin {
public:
    virtual ~CBWPlugin() = default;

    // Appends the plug-in folders in search order: "AudioFxPath" of the effect plug-ins'
    // settings (user, then machine), then the values of "Settings\Effect\Plugin" (current
    // user) in stored order; empty texts are skipped. The list's count afterwards.
    int GetPluginFolders(std::vector<std::string>& folders);
    // The help files listed below the machine key of the effect plug-ins, sorted by
    // "DisplayPriority" (999 when absent), equal priorities in registry order. Subkeys
    // without "Name" or "HelpPath" are skipped. The number of help files.
    int GetHelpFiles(std::vector<std::string>& names, std::vector<std::string>& paths);
};

// The user's plug-in folder list ("Settings\Effect\Plugin" of the current user) as it
// stands, in stored order, with the value names.
struct PluginFolderValue {
    std::string name;
    std::string folder;
};
[[nodiscard]] std::vector<PluginFolderValue> ReadPluginFolderValues();
// Deletes one value of that list.
bool DeletePluginFolderValue(const std::string& name);
// Replaces the whole list by the folders, as "1", "2", ... in one change: afterwards
// the key holds either the new list or, on failure, the old one.
[[nodiscard]] HRESULT SavePluginFolders(const std::vector<std::string>& folders);

// The longest accepted plug-in folder path in characters ("PluginFolderMaxPath",
// machine, 249 when absent or 0).
[[nodiscard]] int GetPluginFolderMaxPath();

// The identity given to VST plug-ins: "VSTVenderName", "VSTHostName" and
// "VSTHostVersion" of "Settings" (user, then machine); the version is 0 when absent.
struct VstHostIdentity {
    std::string vendor;
    std::string name;
    int version = 0;
};
[[nodiscard]] VstHostIdentity ReadVstHostIdentity();
