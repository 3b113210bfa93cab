#pragma once
// The settings every effect object of the editing step is made with: the host
// identity handed to plug-ins ("VSTVenderName", "VSTHostName", "VSTHostVersion" under
// "Settings") and the folder of the built-in presets ("SpecialChainPreset").
//
// Read afresh on every call (the preferences may change them at any time).

#include <string>

struct CChainHostIdentity {
    std::string vendorName;
    std::string hostName;
    int hostVersion = 0;
    std::string presetFolder;
};

[[nodiscard]] CChainHostIdentity ReadChainHostIdentity();
