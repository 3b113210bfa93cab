#pragma once
// One effect unit of a chain: a node that hosts an effect (a plug-in, a built-in
// effect, or one of the bus' own level, balance, mixdown and chain-node units). The
// unit kinds implement these operations; the chain calls Process once per block with
// six input and six output channel pointers it has chosen from the pins.
//
// Units guard their effect with a lock of their own; what an effect throws is caught
// and answered with E_UNEXPECTED, so no exception leaves a unit.

#include "effects/chain/CEffectNode.h"

#include <cstdint>
#include <string>
#include <vector>

class CEffectListManager;

// An editor's rectangle in its parent window.
struct TEffectRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class CEffectUnit : public CEffectNode, public IMtEffectUnit {
public:
    CEffectUnit() = default;
    ~CEffectUnit() override = default;

    // The effect-list entry the unit was opened from; 0 for units not from the list.
    [[nodiscard]] virtual int GetListIndex() = 0;
    virtual HRESULT SetName(const std::string& name) = 0;
    // Makes this unit a copy of another of the same kind; the base copies the pins.
    virtual HRESULT CopyFrom(const CEffectUnit* from)
    {
        return from == nullptr ? E_FAIL : CopyPins(from);
    }
    // Opens a new effect (units not chosen from the effect list ignore the first three).
    virtual HRESULT Open(CEffectListManager* list, int kind, int listIndex, void* instance, int blockSize,
                         double sampleRate) = 0;
    virtual HRESULT GetEditorRect(TEffectRect* rect, int* hasEditor) = 0;
    // parent: the window (a QWidget) the editor is shown in.
    virtual HRESULT OpenEditor(void* parent, int left, int top, int right, int bottom) = 0;
    virtual HRESULT CloseEditor() = 0;
    virtual HRESULT GetParameterCount(int* count) = 0;
    virtual HRESULT SetParameter(int index, float value) = 0;
    // Value 0..1, the parameter's name and the two texts shown one after the other as
    // its value text (each may be null).
    virtual HRESULT GetParameter(int index, float* value, std::string* name, std::string* text1,
                                 std::string* text2) = 0;
    virtual HRESULT SetBlockSize(int frames) = 0;
    virtual HRESULT GetEditorWindow(void** window) = 0;
    virtual HRESULT SetSampleRate(double rate) = 0;
    virtual HRESULT GetSampleRate(double* rate) = 0;
    virtual HRESULT GetChannelCounts(int* inputs, int* outputs) = 0;
    virtual HRESULT GetName(std::string* name) = 0;
    // One block: six input and six output pointers (never null when the chain calls;
    // an input and an output may be the same buffer); *done receives the frames made.
    virtual HRESULT Process(float** in, float** out, int frames, int* done) = 0;
    [[nodiscard]] virtual int GetKind() = 0;
    virtual HRESULT SetState(const void* data, int size) = 0;
    // Replaces *data with the effect's state.
    virtual HRESULT GetState(std::vector<uint8_t>* data) = 0;
    virtual HRESULT Reset(double seconds) = 0;
    virtual HRESULT Activate() = 0;

protected:
    // Process over a bus' six channel buffers (units that are also bus units).
    HRESULT ProcessBusBuffers(const float* const* in, float* const* out, uint32_t frames)
    {
        if (in == nullptr || out == nullptr || frames > static_cast<uint32_t>(INT32_MAX))
            return E_INVALIDARG;
        float* inputs[kPins];
        float* outputs[kPins];
        for (int c = 0; c < kPins; ++c) {
            inputs[c] = const_cast<float*>(in[c]); // units only read their inputs
            outputs[c] = out[c];
        }
        int done = 0;
        return Process(inputs, outputs, static_cast<int>(frames), &done);
    }
};
