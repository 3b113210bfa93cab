#pragma once
// The editor slot of an effect: what the host's editor requests reach. The effect
// keeps the editor alive as long as itself; the base only routes the opcodes.

#include "platform/vst/VstHostTypes.h"

namespace platform::vst {

class CVstEditor {
public:
    virtual ~CVstEditor() = default;
    // The editor's size; answers without a display. The rectangle stays owned by the editor.
    virtual bool getRect(ERect** rect) = 0;
    // Builds the editor inside the host's native window; false when it cannot be shown.
    virtual bool open(void* parent) = 0;
    virtual void close() = 0;
    // The host's idle tick on the editor's thread: redraws what changed.
    virtual void idle() = 0;
};

} // namespace platform::vst
