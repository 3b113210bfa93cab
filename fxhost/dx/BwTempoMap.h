#pragma once
// The fixed tempo map an instrument may ask for (120 BPM, 960 ticks per quarter
// note), held by instances through the shared handle.

#include "fxhost/base/BwHandle.h"

#include <cstdint>
#include <mutex>

namespace fxhost {

class BW_BS_TEMPOMAP_tempomap1 {
public:
    [[nodiscard]] int32_t TicksToMilliseconds(int32_t ticks);
    [[nodiscard]] int32_t MillisecondsToTicks(int32_t ms);
    [[nodiscard]] int32_t GetTicksPerQuarter() const noexcept { return static_cast<int32_t>(m_ticksPerQuarter); }
    [[nodiscard]] int32_t GetTempoCount();
    [[nodiscard]] int32_t GetTempoIndex(int32_t time);
    // Index 0: tick 0 and tempo x 100, result 0; any other index: 1, outputs untouched.
    [[nodiscard]] int32_t GetTempoAt(int32_t index, int32_t* tick, int32_t* tempo) const;

private:
    std::mutex m_lock;
    double m_tempo = 120.0;
    double m_ticksPerQuarter = 960.0;
};

using BwTempoMapHandle = BW_HANDLE_handle2<BW_BS_TEMPOMAP_tempomap1>;

} // namespace fxhost
