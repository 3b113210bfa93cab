#pragma once
// The module entry of an effect plug-in. The host's `main` (and the newer name
// VSTPluginMain) asks the host's version, creates the effect and returns its record;
// null when the host is too old or memory runs out (for the effect or its editor: an
// instance without its editor is destroyed again). Each module's entry file defines
// the exports with QVLD_PLUGIN_ENTRY(EffectClass).

#include "platform/vst/VstTypes.h"

#include <memory>
#include <new>

namespace plugins {

template <class Effect>
AEffect* CreatePluginInstance(audioMasterCallback host) noexcept
{
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    std::unique_ptr<Effect> effect(new (std::nothrow) Effect(host));
    if (!effect || effect->isOutOfMemory())
        return nullptr;
    // The host owns the instance from here on and ends it with effClose.
    return effect.release()->getAeffect();
}

} // namespace plugins

// C++ keeps the name `main` for the program, so the module's `main` is given its
// symbol name through an assembler label.
#define QVLD_PLUGIN_ENTRY(EffectClass)                                                                  \
    extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)  \
    {                                                                                                   \
        return plugins::CreatePluginInstance<EffectClass>(host);                                        \
    }                                                                                                   \
    extern "C" __attribute__((visibility("default"))) AEffect* QvldPluginMain(audioMasterCallback host) \
        __asm__("main");                                                                                \
    extern "C" AEffect* QvldPluginMain(audioMasterCallback host)                                        \
    {                                                                                                   \
        return plugins::CreatePluginInstance<EffectClass>(host);                                        \
    }
