// The exports of BWAsioDriverGUI.so.
#include "driver-modules/asio/CBWAsioDriverModule.h"
#include "driver-modules/common/DriverExports.h"

DEFINE_DRIVER_MODULE_EXPORTS(drivermodules::asio::CBWAsioDriverModule::Instance())
