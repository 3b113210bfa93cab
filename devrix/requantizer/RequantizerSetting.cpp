/*
 * Looks up the stored calculation method and hands it to KindFromSetting; a failed read is passed
 * as no value, giving kind 4.
 */
#include "devrix/requantizer/CMdRequantizer.h"

#include "model/helpers/CBWRegistry.h"

namespace devrix {

int32_t ReadRequantizerKind()
{
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    uint32_t value = 0;
    if (settings.ReadDword("TqrCalcMethod", value))
        return CMdRequantizer::KindFromSetting(value);
    return CMdRequantizer::KindFromSetting(std::nullopt);
}

} // namespace devrix
