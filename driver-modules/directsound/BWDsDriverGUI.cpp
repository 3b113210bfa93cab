// The exports of BWDsDriverGUI.so.
#include "driver-modules/common/DriverExports.h"
#include "driver-modules/directsound/CBWDsDriverModule.h"

DEFINE_DRIVER_MODULE_EXPORTS(drivermodules::ds::CBWDsDriverModule::Instance())
