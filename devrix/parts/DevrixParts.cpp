/*
 * Registers an extension that makes output devices; each device carries MdDestroyDevice as its
 * deleter, so release goes through the counterpart of MdCreateDevice.
 */
#include "devrix/parts/DevrixParts.h"

#include "devrix/DevrixClipboardFormats.h"
#include "shell/stage/ProgramParts.h"

CMdDeviceExtension::DevicePtr CMdDeviceExtension::CreateDevice() const
{
    (void)DevrixClipboardFormats();
    return DevicePtr(MdCreateDevice(), &MdDestroyDevice);
}

void AddDevrixParts(CProgramParts& parts)
{
    parts.AddExtension([](CZuStageCustom&) {
        (void)DevrixClipboardFormats();
        return std::make_unique<CMdDeviceExtension>();
    });
}
