#pragma once
// A small effect base class over the VST 2 binary interface. It owns the AEffect
// record handed to the host, routes the host's dispatcher, parameter and process
// calls to virtual operations, and offers the host requests an effect makes. No
// exception leaves a call from the host: each entry catches and answers 0.
//
// Threads: the host calls process and processReplacing on its audio thread and
// everything else from its control thread; the base itself holds no lock.

#include "platform/vst/CVstEditor.h"
#include "platform/vst/VstTypes.h"

#include <cstdint>

namespace platform::vst {

class CVstEffectBase {
public:
    CVstEffectBase(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams) noexcept;
    virtual ~CVstEffectBase();
    CVstEffectBase(const CVstEffectBase&) = delete;
    CVstEffectBase& operator=(const CVstEffectBase&) = delete;

    // The record handed to the host; its object field points back at this effect.
    [[nodiscard]] AEffect* getAeffect() noexcept { return &m_effect; }
    // The effect behind a record made by this class, or null for a foreign record.
    [[nodiscard]] static CVstEffectBase* FromAeffect(AEffect* effect) noexcept;

    // Operations the host reaches through the dispatcher. Texts are written into the
    // host's buffer, whose length the protocol fixes per request.
    virtual void open() {}
    virtual void close() {}
    virtual void setProgram(VstInt32 program) { m_curProgram = program; }
    [[nodiscard]] virtual VstInt32 getProgram() { return m_curProgram; }
    virtual void setProgramName(const char* /*name*/) {}
    virtual void getProgramName(char* name) { name[0] = 0; }
    virtual void getParameterLabel(VstInt32 /*index*/, char* label) { label[0] = 0; }
    virtual void getParameterDisplay(VstInt32 /*index*/, char* text) { text[0] = 0; }
    virtual void getParameterName(VstInt32 /*index*/, char* text) { text[0] = 0; }
    [[nodiscard]] virtual float getVu() { return 0.0f; }
    virtual void setSampleRate(float rate) { m_sampleRate = rate; }
    virtual void setBlockSize(VstInt32 frames) { m_blockSize = frames; }
    virtual VstInt32 suspend() { return 0; }
    virtual VstInt32 resume() { return 0; }
    // Hands out a chunk that stays owned by the effect; returns its size in bytes.
    virtual VstInt32 getChunk(void** data, bool /*isPreset*/) { *data = nullptr; return 0; }
    // Reads a chunk of `size` bytes; returns the bytes used or 0 when refused.
    virtual VstInt32 setChunk(void* /*data*/, VstInt32 /*size*/, bool /*isPreset*/) { return 0; }
    [[nodiscard]] virtual bool canParameterBeAutomated(VstInt32 /*index*/) { return false; }
    [[nodiscard]] virtual VstInt32 getNumCategories() { return 1; }
    virtual bool getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* /*text*/) { return false; }
    virtual bool copyProgram(VstInt32 /*destination*/) { return false; }
    virtual bool getInputProperties(VstInt32 /*index*/, VstPinProperties* /*properties*/) { return false; }
    virtual bool getOutputProperties(VstInt32 /*index*/, VstPinProperties* /*properties*/) { return false; }
    [[nodiscard]] virtual VstInt32 getPlugCategory() { return kPlugCategUnknown; }
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* /*input*/, VstSpeakerArrangement* /*output*/) { return false; }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output);
    virtual bool setBypass(bool /*on*/) { return false; }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    [[nodiscard]] virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32 /*index*/, VstIntPtr /*value*/, void* /*ptr*/, float /*opt*/) { return 0; }
    [[nodiscard]] virtual VstInt32 canDo(const char* /*text*/) { return 0; }
    [[nodiscard]] virtual VstInt32 getTailSize() { return 0; }
    virtual bool getParameterProperties(VstInt32 /*index*/, void* /*properties*/) { return false; }
    [[nodiscard]] virtual VstInt32 getVstVersion() { return 2300; }

    // Parameters (normalised 0..1) and processing of `frames` samples per channel.
    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
    [[nodiscard]] virtual float getParameter(VstInt32 /*index*/) { return 0.0f; }
    virtual void process(float** /*inputs*/, float** /*outputs*/, VstInt32 /*frames*/) {}
    virtual void processReplacing(float** /*inputs*/, float** /*outputs*/, VstInt32 /*frames*/) {}

    [[nodiscard]] float getSampleRate() const noexcept { return m_sampleRate; }
    [[nodiscard]] VstInt32 getBlockSize() const noexcept { return m_blockSize; }
    [[nodiscard]] VstInt32 getCurrentProgram() const noexcept { return m_curProgram; }
    [[nodiscard]] VstInt32 numPrograms() const noexcept { return m_effect.numPrograms; }
    [[nodiscard]] VstInt32 numParams() const noexcept { return m_effect.numParams; }
    [[nodiscard]] VstInt32 initialDelay() const noexcept { return m_effect.initialDelay; }

    // Host requests. Each answers 0 when no host callback is present.
    [[nodiscard]] VstIntPtr hostVersion();
    // Sets the parameter here and tells the host so that automation records it.
    void setParameterAutomated(VstInt32 index, float value);
    bool updateDisplay();
    bool ioChanged();
    // Brackets a user's gesture on a parameter for the host.
    bool beginEdit(VstInt32 index);
    bool endEdit(VstInt32 index);

protected:
    // Set-up of the record, for constructors.
    void setNumInputs(VstInt32 count) noexcept { m_effect.numInputs = count; }
    void setNumOutputs(VstInt32 count) noexcept { m_effect.numOutputs = count; }
    void setUniqueID(VstInt32 id) noexcept { m_effect.uniqueID = id; }
    void setInitialDelay(VstInt32 frames) noexcept { m_effect.initialDelay = frames; }
    void canProcessReplacing(bool on = true) noexcept { setFlag(effFlagsCanReplacing, on); }
    void programsAreChunks(bool on = true) noexcept { setFlag(effFlagsProgramChunks, on); }
    void hasEditor(bool on = true) noexcept { setFlag(effFlagsHasEditor, on); }
    void canMono(bool on = true) noexcept { m_canMono = on; }
    [[nodiscard]] bool isMonoCapable() const noexcept { return m_canMono; }
    // The editor the host's editor requests reach (owned by the derived effect, which
    // outlives no call through it); null answers none and clears the editor flag.
    void setEditor(CVstEditor* editor) noexcept
    {
        m_editorSlot = editor;
        hasEditor(editor != nullptr);
    }

    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    float m_sampleRate = 44100.0f;
    VstInt32 m_blockSize = 1024;
    VstInt32 m_curProgram = 0;

private:
    void setFlag(VstInt32 flag, bool on) noexcept
    {
        m_effect.flags = on ? (m_effect.flags | flag) : (m_effect.flags & ~flag);
    }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    static VstIntPtr DispatcherEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                     float opt);
    static void ProcessEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames);
    static void ProcessReplacingEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames);
    static void SetParameterEntry(AEffect* e, VstInt32 index, float value);
    static float GetParameterEntry(AEffect* e, VstInt32 index);

    AEffect m_effect{};
    audioMasterCallback m_host = nullptr;
    bool m_canMono = false;
    CVstEditor* m_editorSlot = nullptr;
};

} // namespace platform::vst
