// The exports of BWDsDriverGUI.so.
#include "driver-modules/common/DriverExports.h"
#include "driver-modules/directsound/CBWDsDriverModule.h"
#include "driver-modules/directsound/DsFrameworkRanges.h"
#include "platform/module/Module.h"

namespace {

// The module's devices take the formats the media framework's audio device component
// reports. The host loads the module from the program's "Audio" folder, so the
// framework core is the program's, in the folder above the module's own.
[[maybe_unused]] const bool g_frameworkRanges = [] {
    static const char anchor = 0;
    const std::filesystem::path folder = platform::ModuleFolderOf(&anchor);
    if (!folder.empty())
        drivermodules::ds::SetDsRangeQuery(drivermodules::ds::FrameworkRangeQuery(folder.parent_path() / "libTwCs.so"));
    return true;
}();

} // namespace

DEFINE_DRIVER_MODULE_EXPORTS(drivermodules::ds::CBWDsDriverModule::Instance())
