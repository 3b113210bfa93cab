/*
 * Maps each index of the chain's unit list to a concrete unit class and hands the new unit to the
 * caller, who owns it. The indices must agree with the mode wiring in the chain, which addresses
 * units by number alone.
 */
#include "dsd-engine/chain/IProcessUnitFactory.h"

#include "dsd-engine/asio/CDSDASIO.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/convert/CPCMFileIn.h"
#include "dsd-engine/convert/CPCMToDSD.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"
#include "dsd-engine/mix/CDSDGainMixer.h"
#include "dsd-engine/meter/CDSDGetMeter.h"

namespace {

// Reports success but leaves the output planes as they were, so a following unit reads whatever
// they held before.
class CPlaceholderUnit final : public CProcessUnit {
public:
    bool Process(int64_t, float**, float**) override { return true; }
};

class CDefaultUnitFactory final : public IProcessUnitFactory {
public:
    std::unique_ptr<CProcessUnit> CreateUnit(int index) override
    {
        switch (index) {
        case 0:
            return std::make_unique<CDSDASIO>();
        case 5:
            return std::make_unique<CDSDGainMixer>();
        case 1:
            return std::make_unique<CDSDGetMeter>();
        // Two separate instances of one class, so that the mix modes can read two files at once.
        case 2:
        case 6:
            return std::make_unique<CDSDFileIn>();
        case 3:
            return std::make_unique<CDSDFileOut>();
        case 4:
            return std::make_unique<CPCMFileIn>();
        case 7:
            return std::make_unique<CPCMToDSD>();
        case 8:
            return std::make_unique<CDSDToPCM>();
        // Keeps the result non-null even for an index outside 0 to 8.
        default:
            return std::make_unique<CPlaceholderUnit>();
        }
    }
};

} // namespace

std::unique_ptr<IProcessUnitFactory> CreateDefaultUnitFactory()
{
    return std::make_unique<CDefaultUnitFactory>();
}
