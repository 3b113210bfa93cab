#pragma once
// The undo record of an effect chain: copies of the terminal's pins and of every
// unit's bypass, state, name, descriptor, pins and speaker arrangement, in chain order. Nothing in it
// points into the chain. A capture that failed part-way marks the record incomplete,
// and a chain refuses to be restored from it.

#include "effects/chain/CEffectNode.h"
#include "model/formats/CEffectDescriptor.h"
#include "model/nodes/CMtEffect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEffectChain;

struct CEffectUnitMemento {
    int bypass = 0;
    std::vector<uint8_t> state;
    std::string name;
    CEffectDescriptor descriptor;
    std::vector<TEffectPin> inputPins;
    std::vector<TEffectPin> outputPins;
    // The speaker arrangement types of both sides (CEffectNode::kNotSet when none was set).
    int inputArrangement = CEffectNode::kNotSet;
    int outputArrangement = CEffectNode::kNotSet;
};

class CEffectChainMemento final : public CMtMementoRealtimeEffect {
public:
    CEffectChainMemento() = default;

    // Fills the record from the chain; S_OK or the first failing step's code (the
    // units captured before it stay, and the record is marked incomplete).
    HRESULT Capture(CEffectChain& chain);
    void ClearUnits() noexcept { m_units.clear(); }

    [[nodiscard]] const std::vector<CEffectUnitMemento>& GetUnits() const noexcept { return m_units; }
    [[nodiscard]] int GetUnitCount() const noexcept { return static_cast<int>(m_units.size()); }
    [[nodiscard]] const std::vector<TEffectPin>& GetInputPins() const noexcept { return m_inputPins; }
    [[nodiscard]] const std::vector<TEffectPin>& GetOutputPins() const noexcept { return m_outputPins; }
    [[nodiscard]] bool IsComplete() const noexcept { return m_complete; }

    [[nodiscard]] std::unique_ptr<CMtMementoRealtimeEffect> Clone() const override
    {
        return std::make_unique<CEffectChainMemento>(*this);
    }

private:
    std::vector<CEffectUnitMemento> m_units;
    std::vector<TEffectPin> m_inputPins;
    std::vector<TEffectPin> m_outputPins;
    bool m_complete = false;
};
