#include "help/guidewick/CRegistryHelpSettings.h"

#include "model/helpers/CBWRegistry.h"

namespace help {

bool CRegistryHelpSettings::ReadString(const std::string& vendor, const std::string& product,
                                       const std::string& section, const std::string& valueName, std::string& out)
{
    CBWRegistry registry;
    registry.SetKey(vendor, product, section);
    return registry.ReadString(valueName, out);
}

} // namespace help
