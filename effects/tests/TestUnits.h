/*
 * Lets a test see how a chain routes its buffers: each Process call counts itself, stores the
 * twelve pointers it was given, then either fails or writes the shifted samples. A test sets m_add
 * and m_fail before the chain runs and reads m_calls, m_in and m_out afterwards. The other
 * overrides give fixed answers, enough to make the class concrete.
 */
#pragma once
// A chain unit for routing tests: adds a constant to every one of its six positions
// (out[p] = in[p] + add), records the pointers it was given, or fails.

#include "effects/chain/CEffectUnit.h"

#include <array>
#include <string>

class TestUnit final : public CEffectUnit {
public:
    // The pin counts shape only what the chain sees; Process still works on all kPins positions
    // whatever is passed here.
    explicit TestUnit(float add = 0.0f, int inputs = kPins, int outputs = kPins) : m_add(add)
    {
        (void)InitPins(inputs, outputs);
    }

    float m_add;
    bool m_fail = false;
    int m_calls = 0;
    std::array<float*, kPins> m_in{};
    std::array<float*, kPins> m_out{};

    HRESULT Process(float** in, float** out, int frames, int* done) override
    {
        // Counting and recording come before the failure check, so a test can also inspect a call
        // that returned E_FAIL.
        ++m_calls;
        for (int p = 0; p < kPins; ++p) {
            m_in[static_cast<size_t>(p)] = in[p];
            m_out[static_cast<size_t>(p)] = out[p];
        }
        if (m_fail)
            return E_FAIL;
        // All six pointers on both sides must be valid for frames samples. With m_add 0.5, an
        // input of 0.25 becomes 0.75; in-place buffers work, as each sample is read before it is
        // written.
        for (int p = 0; p < kPins; ++p)
            for (int i = 0; i < frames; ++i)
                out[p][i] = in[p][i] + m_add;
        *done = frames;
        return S_OK;
    }
    // Names go to the input pins in list order, from pin 0. The index is not checked, so pass no
    // more names than there are pins.
    void NameInputs(std::initializer_list<const char*> names)
    {
        int p = 0;
        for (const char* name : names)
            const_cast<TEffectPin&>(GetInputPins()[static_cast<size_t>(p++)]).name = name;
    }

    int GetListIndex() override { return 0; }
    HRESULT SetName(const std::string&) override { return S_OK; }
    const CEffectDescriptor* GetDescriptor() const override { return nullptr; }
    HRESULT OpenFromDescriptor(const CEffectDescriptor*) override { return S_OK; }
    HRESULT Open(CEffectListManager*, int, int, void*, int, double) override { return S_OK; }
    HRESULT GetEditorRect(TEffectRect*, int*) override { return E_NOTIMPL; }
    HRESULT OpenEditor(void*, int, int, int, int) override { return E_NOTIMPL; }
    HRESULT CloseEditor() override { return E_NOTIMPL; }
    HRESULT GetParameterCount(int* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT SetParameter(int, float) override { return S_OK; }
    HRESULT GetParameter(int, float*, std::string*, std::string*, std::string*) override { return S_OK; }
    HRESULT SetBlockSize(int) override { return S_OK; }
    HRESULT GetEditorWindow(void**) override { return S_OK; }
    HRESULT SetSampleRate(double) override { return S_OK; }
    HRESULT GetSampleRate(double*) override { return S_OK; }
    HRESULT GetChannelCounts(int*, int*) override { return S_OK; }
    HRESULT GetName(std::string*) override { return S_OK; }
    HRESULT LoadStateFile(const std::string&) override { return S_OK; }
    HRESULT SaveStateFile(const std::string&) override { return S_OK; }
    int GetBypass() const override { return 0; }
    HRESULT SetBypass(int) override { return S_OK; }
    HRESULT SetDescriptor(const CEffectDescriptor*) override { return S_OK; }
    int GetKind() override { return 200; }
    HRESULT SetState(const void*, int) override { return S_OK; }
    HRESULT GetState(std::vector<uint8_t>*) override { return S_OK; }
    HRESULT Reset(double) override { return S_OK; }
    HRESULT Activate() override { return S_OK; }
};
