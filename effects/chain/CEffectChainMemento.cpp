/*
 * Copies an effect chain's terminal pins and each unit's settings into the undo record, in chain
 * order, and marks the record complete only after the last unit.
 */
#include "effects/chain/CEffectChainMemento.h"

#include "effects/chain/CEffectChain.h"

HRESULT CEffectChainMemento::Capture(CEffectChain& chain)
{
    // Cleared before anything can fail, so an early return or exception below leaves the record
    // incomplete, even if an earlier capture had succeeded.
    m_complete = false;
    try {
        ClearUnits();
        int count = 0;
        HRESULT hr = chain.GetUnitCount(&count);
        if (FAILED(hr))
            return hr;
        m_inputPins = chain.GetInputPins();
        m_outputPins = chain.GetOutputPins();
        for (int i = 0; i < count; ++i) {
            CEffectUnit* unit = nullptr;
            if (FAILED(hr = chain.GetUnit(i, &unit)))
                return hr;
            CEffectUnitMemento record;
            record.bypass = unit->GetBypass();
            if (FAILED(hr = unit->GetState(&record.state)))
                return hr;
            if (FAILED(hr = unit->GetName(&record.name)))
                return hr;
            // A unit without a descriptor still records its kind, so the record tells what sort of
            // unit it was.
            if (const CEffectDescriptor* descriptor = unit->GetDescriptor())
                record.descriptor.CopyFrom(*descriptor);
            else
                record.descriptor.m_nKind = unit->GetKind();
            record.inputPins = unit->GetInputPins();
            record.outputPins = unit->GetOutputPins();
            record.inputArrangement = unit->GetInputArrangementType();
            record.outputArrangement = unit->GetOutputArrangementType();
            m_units.push_back(std::move(record));
        }
        m_complete = true;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
