/*
 * Stands in for a real effect with plain public fields that a test sets and inspects directly. The
 * constructor fixes kind, name, parameter count and pins; the overrides then answer from those
 * fields. The state byte is shared by SaveStateFile, LoadStateFile and GetState, while calls about
 * opening, rates and block sizes succeed without changing anything.
 */
#pragma once
// A unit for preset and screen tests: a descriptor of a chosen kind and a name, a
// one-byte state in its state files, parameters with texts, and a bypass flag; it logs
// the state files it reads.

#include "effects/chain/CEffectUnit.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class FakeEffectUnit final : public CEffectUnit {
public:
    // Parameters start at 0.5. The count is cast to size_t, so it must not be negative.
    FakeEffectUnit(int kind, std::string name, int parameters = 0)
        : m_name(std::move(name)), m_params(static_cast<size_t>(parameters), 0.5f)
    {
        // Kind and name differ between units, but the class id set next is the same for them all,
        // so it cannot tell two fakes apart.
        m_descriptor.m_nKind = kind;
        (void)platform::GuidFromString("{12345678-9ABC-DEF0-1234-56789ABCDEF0}", m_descriptor.m_clsid);
        (void)InitPins(kPins, kPins);
    }
    std::string m_name;
    std::vector<float> m_params;
    CEffectDescriptor m_descriptor;
    char m_state = 'a';
    // Makes SaveStateFile fail before it touches the file, so an existing file keeps its content.
    bool m_failSave = false;
    int m_bypass = 0;
    std::vector<std::string> m_loaded;

    // A negative kind gives a unit without a descriptor, for callers that must cope with null.
    const CEffectDescriptor* GetDescriptor() const override { return m_descriptor.m_nKind < 0 ? nullptr : &m_descriptor; }
    HRESULT GetName(std::string* name) override
    {
        *name = m_name;
        return S_OK;
    }
    HRESULT SaveStateFile(const std::string& path) override
    {
        if (m_failSave)
            return E_FAIL;
        // The temporary stream is closed at the end of this statement, so the one-byte file is
        // complete when the method returns.
        std::ofstream(path, std::ios::binary) << m_state;
        return S_OK;
    }
    HRESULT LoadStateFile(const std::string& path) override
    {
        // Logged before the file is opened, so attempts on missing files appear in m_loaded too.
        m_loaded.push_back(path);
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return E_FAIL;
        in.get(m_state);
        return S_OK;
    }
    HRESULT GetParameterCount(int* count) override
    {
        *count = static_cast<int>(m_params.size());
        return S_OK;
    }
    HRESULT SetParameter(int index, float value) override
    {
        // Valid indices run from 0 to the count minus 1; with no parameters every index is
        // refused.
        if (index < 0 || index >= static_cast<int>(m_params.size()))
            return E_INVALIDARG;
        m_params[static_cast<size_t>(index)] = value;
        return S_OK;
    }
    HRESULT GetParameter(int index, float* value, std::string* name, std::string* text1, std::string* text2) override
    {
        if (index < 0 || index >= static_cast<int>(m_params.size()))
            return E_INVALIDARG;
        const float v = m_params[static_cast<size_t>(index)];
        if (value != nullptr)
            *value = v;
        if (name != nullptr)
            *name = "P" + std::to_string(index);
        // The value as a whole percentage, rounded by adding a half before the cut: 0.5 gives "50"
        // and 0.126 gives 12.6 + 0.5, so "13".
        if (text1 != nullptr)
            *text1 = std::to_string(static_cast<int>(v * 100.0f + 0.5f));
        if (text2 != nullptr)
            *text2 = "%";
        return S_OK;
    }
    int GetBypass() const override { return m_bypass; }
    HRESULT SetBypass(int bypass) override
    {
        m_bypass = bypass;
        return S_OK;
    }
    int GetKind() override { return m_descriptor.m_nKind; }
    HRESULT Process(float**, float**, int frames, int* done) override
    {
        *done = frames;
        return S_OK;
    }
    int GetListIndex() override { return 0; }
    HRESULT SetName(const std::string& name) override
    {
        m_name = name;
        return S_OK;
    }
    // Leaves m_descriptor as it is, so the kind chosen in the constructor survives this call and
    // the open calls below.
    HRESULT SetDescriptor(const CEffectDescriptor*) override { return S_OK; }
    HRESULT OpenFromDescriptor(const CEffectDescriptor*) override { return S_OK; }
    HRESULT Open(CEffectListManager*, int, int, void*, int, double) override { return S_OK; }
    HRESULT GetEditorRect(TEffectRect*, int* hasEditor) override
    {
        if (hasEditor != nullptr)
            *hasEditor = 0;
        return S_OK;
    }
    HRESULT OpenEditor(void*, int, int, int, int) override { return E_NOTIMPL; }
    HRESULT CloseEditor() override { return S_OK; }
    HRESULT SetBlockSize(int) override { return S_OK; }
    HRESULT GetEditorWindow(void** window) override
    {
        *window = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetSampleRate(double) override { return S_OK; }
    HRESULT GetSampleRate(double* rate) override
    {
        *rate = 44100.0;
        return S_OK;
    }
    HRESULT GetChannelCounts(int* inputs, int* outputs) override
    {
        *inputs = *outputs = 2;
        return S_OK;
    }
    // Accepts the data but leaves m_state alone; within this class LoadStateFile is what changes
    // the byte.
    HRESULT SetState(const void*, int) override { return S_OK; }
    HRESULT GetState(std::vector<uint8_t>* data) override
    {
        // The same byte that SaveStateFile writes, so a test can compare a blob with a state file.
        data->assign(1, static_cast<uint8_t>(m_state));
        return S_OK;
    }
    HRESULT Reset(double) override { return S_OK; }
    HRESULT Activate() override { return S_OK; }
};
