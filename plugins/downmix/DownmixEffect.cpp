/*
 * Sets up the downmix plug-in as one object: processor base first, then unique ID and editor.
 */
#include "plugins/downmix/DownmixEffect.h"

#include "plugins/downmix/DownmixEditor.h"

namespace plugins {

DownmixEffect::DownmixEffect(audioMasterCallback host) noexcept
    : PluginEffect<DownmixProcessor>(host)
{
    setUniqueID(VstFourCC('1', '4', '3', '7'));
    makeEditor<DownmixEditor>();
}

} // namespace plugins
