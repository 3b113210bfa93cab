#pragma once
// What an effect plug-in tells its editor. The editor lives on the host's window
// thread; none of these calls comes from the audio thread. Meters are not pushed:
// the editor reads the effect's meter atomics on its idle timer whenever the
// effect's refresh count has moved on.

#include "platform/vst/VstTypes.h"

namespace plugins {

class PluginEditor {
public:
    virtual ~PluginEditor() = default;
    // A parameter changed (host automation, a program change or the editor itself).
    virtual void setParameter(VstInt32 index, float value) = 0;
    // The effect was suspended: drop what the meters show.
    virtual void resetMeters() = 0;
    // The host set a new input arrangement (panner and multi fader).
    virtual void setInputArrangement(VstInt32 type) = 0;
};

} // namespace plugins
