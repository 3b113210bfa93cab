#include "help/guidewick/CRegistryHelpSettings.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/spawn/Spawn.h"

namespace help {

bool CRegistryHelpSettings::ReadString(const std::string& vendor, const std::string& product,
                                       const std::string& section, const std::string& valueName, std::string& out)
{
    CBWRegistry registry;
    registry.SetKey(vendor, product, section);
    if (registry.ReadStringHKCU(valueName, out)) {
        return true;
    }
    // The page is handed to the desktop's opener, which may run what it names: a machine
    // value counts only while no group may change the machine settings.
    return platform::IsWritableOnlyByOwnerOrRoot(platform::RegistryHivePath(platform::RegistryHive::LocalMachine)) &&
           registry.ReadStringHKLM(valueName, out);
}

} // namespace help
