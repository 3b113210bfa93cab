// libDevrix.so: the device through its two exports. The clipboard formats are
// registered when the library is loaded.
#include "devrix/CMdDevice.h"
#include "devrix/DevrixClipboardFormats.h"

namespace {

[[gnu::constructor]] void RegisterFormatsAtLoad() { (void)DevrixClipboardFormats(); }

} // namespace

extern "C" __attribute__((visibility("default"))) CMdDevice* CreateInstance() { return MdCreateDevice(); }

extern "C" __attribute__((visibility("default"))) void DestroyInstance(CMdDevice* device) { MdDestroyDevice(device); }
