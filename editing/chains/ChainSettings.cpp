/*
 * Gathers the host identity and preset folder from the settings into one structure, clipping both
 * names.
 */
#include "editing/chains/ChainSettings.h"

#include "model/helpers/CBWRegistry.h"
#include "shell/prefs/CBWPlugin.h"

namespace {

// Plug-ins get at most this many characters of each name.
constexpr size_t kMaxIdentityText = 519;

std::string Clip(std::string text)
{
    // A 600-character name is cut to 519; shorter ones pass unchanged.
    if (text.size() > kMaxIdentityText)
        text.resize(kMaxIdentityText);
    return text;
}

} // namespace

CChainHostIdentity ReadChainHostIdentity()
{
    const VstHostIdentity host = ReadVstHostIdentity();
    CChainHostIdentity identity;
    identity.vendorName = Clip(host.vendor);
    identity.hostName = Clip(host.name);
    identity.hostVersion = host.version;
    CBWRegistry settings;
    // If the key can't be opened, presetFolder stays empty and the identity is still returned.
    if (settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings"))
        (void)settings.ReadString("SpecialChainPreset", identity.presetFolder);
    return identity;
}
