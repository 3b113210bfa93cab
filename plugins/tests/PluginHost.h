#pragma once
// A small VST 2 host for the plug-in tests: loads a module by absolute path, calls its
// `main` and then talks to the instance through the binary interface only.

#include "platform/module/Module.h"
#include "platform/vst/VstTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plugins::test {

// What an instance asked of the host: automation and the edits around it.
struct HostRequest {
    VstInt32 opcode;
    VstInt32 index;
    float value;
};
// The requests of every instance since the last clear (tests are single-threaded
// where they read it).
std::vector<HostRequest>& HostRequests();
// The host callback the test instances are made with.
VstIntPtr TestHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

// Channel buffers for one processing call.
struct Buffers {
    Buffers(int channels, int frames, float fill = 0.0f);
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    float** get() { return pointers.data(); }
};

class PluginHost {
public:
    // Loads QVLD<name>.so from the modules folder; the host answers `hostVersion`
    // to audioMasterVersion. effect() is null when `main` refused.
    explicit PluginHost(const std::string& module, VstIntPtr hostVersion = 2400);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    [[nodiscard]] AEffect* effect() const { return m_effect; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    // A text request (name, display, label ...) into a generous buffer.
    std::string text(VstInt32 opcode, VstInt32 index = 0);
    void setParameter(VstInt32 index, float value) { m_effect->setParameter(m_effect, index, value); }
    float getParameter(VstInt32 index) { return m_effect->getParameter(m_effect, index); }
    bool setArrangement(VstInt32 inType, VstInt32 inChannels, VstInt32 outType, VstInt32 outChannels);
    void processReplacing(Buffers& in, Buffers& out);
    void process(Buffers& in, Buffers& out);
    // Runs `frames` of silence in blocks so every smoothed gain reaches its target.
    void settle(int frames);
    // The output of one frame with 1.0 on input channel `channel` and 0 elsewhere.
    std::vector<float> response(int channel);

    // The editor protocol: size, open into a native window id, idle, close.
    bool editorRect(int& width, int& height);
    bool openEditor(uintptr_t window) { return dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(window)) != 0; }
    void idleEditor() { dispatch(effEditIdle); }
    void closeEditor() { dispatch(effEditClose); }

private:
    std::unique_ptr<platform::Module> m_module;
    AEffect* m_effect = nullptr;
};

// Full path of a module in the build's modules folder.
std::string ModulePath(const std::string& module);

} // namespace plugins::test
