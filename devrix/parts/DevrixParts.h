#pragma once
// What the output back end adds to the running program: an extension that makes output
// devices for the program's output and conversion controllers.
//
// The back end is linked into the program, as the sound pool is: a device loaded from
// libDevrix.so would carry its own copy of the platform layers, so its notifications
// could not reach the program's message targets. libDevrix.so stays the deliverable for
// other hosts, with the same two exports.

#include "devrix/CMdDevice.h"
#include "shell/stage/StageEngines.h"

#include <memory>

struct CProgramParts;

class CMdDeviceExtension final : public CZuStageExtension {
public:
    using DevicePtr = std::unique_ptr<CMdDevice, void (*)(CMdDevice*)>;
    // A new device (null when it cannot be made); the clipboard formats are registered.
    [[nodiscard]] DevicePtr CreateDevice() const;
};

void AddDevrixParts(CProgramParts& parts);
