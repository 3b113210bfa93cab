#pragma once
// IProcessUnitFactory: makes the nine units of a processing chain, one per index of
// the chain's unit list (0 ASIO unit, 1 meter, 2 first DSD file reader, 3 DSD file
// writer, 4 PCM file unit, 5 gain mixer, 6 second reader, 7 PCM-to-DSD, 8 DSD-to-PCM).

#include "dsd-engine/chain/CProcessUnit.h"

#include <memory>

inline constexpr int kChainUnitCount = 9;

class IProcessUnitFactory {
public:
    virtual ~IProcessUnitFactory() = default;
    // Never null for an index from 0 to 8.
    [[nodiscard]] virtual std::unique_ptr<CProcessUnit> CreateUnit(int index) = 0;
};

// The engine's own units; units whose classes the engine does not hold yet are
// inert placeholders that process nothing.
[[nodiscard]] std::unique_ptr<IProcessUnitFactory> CreateDefaultUnitFactory();
