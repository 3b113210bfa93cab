/*
 * Loads a plug-in module, calls its entry point and drives the returned AEffect through its
 * function pointers. The host callback is a plain function without access to the PluginHost, so
 * its answers and its log live in state shared by all instances. The constructor publishes the
 * version before it calls the entry point. If loading fails, the effect stays null, and since the
 * other calls dereference it unchecked, a test must check effect() first.
 */
#include "plugins/tests/PluginHost.h"

#include "platform/vst/VstHostTypes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace plugins::test {

namespace {
// Each new PluginHost overwrites this, so an older instance that asks again gets the newest host's
// version.
VstIntPtr g_version = 2400;

} // namespace

std::vector<HostRequest>& HostRequests()
{
    // Built on first use, so it exists whenever a callback arrives. Entries do not tell which
    // instance sent them.
    static std::vector<HostRequest> requests;
    return requests;
}

VstIntPtr TestHostCallback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
{
    if (opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit) {
        HostRequests().push_back({opcode, index, opt});
        return 1;
    }
    return opcode == audioMasterVersion ? g_version : 0;
}

Buffers::Buffers(int channels, int frames, float fill)
    : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), fill))
{
    // The pointers stay good only while the channels keep their storage: refill a channel with the
    // same number of frames, and do not grow it.
    for (auto& channel : data)
        pointers.push_back(channel.data());
}

std::string ModulePath(const std::string& module)
{
    return std::string(QVLD_PLUGIN_FOLDER) + "/" + module + ".so";
}

PluginHost::PluginHost(const std::string& module, VstIntPtr hostVersion)
{
    std::string error;
    if (platform::Module::Load(ModulePath(module), m_module, &error) != S_OK) {
        ADD_FAILURE() << "cannot load " << module << ": " << error;
        return;
    }
    using Entry = AEffect*(audioMasterCallback);
    Entry* entry = m_module->Function<Entry>("main");
    if (entry == nullptr) {
        ADD_FAILURE() << module << " exports no main";
        return;
    }
    g_version = hostVersion;
    m_effect = entry(&TestHostCallback);
}

PluginHost::~PluginHost()
{
    // Members are destroyed after this body, so effClose runs while the module is still held.
    if (m_effect != nullptr)
        m_effect->dispatcher(m_effect, effClose, 0, 0, nullptr, 0.0f);
}

VstIntPtr PluginHost::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
}

std::string PluginHost::text(VstInt32 opcode, VstInt32 index)
{
    char buffer[256];
    // Zeroed so that a request the plug-in leaves unanswered reads as an empty string.
    std::memset(buffer, 0, sizeof buffer);
    dispatch(opcode, index, 0, buffer);
    return buffer;
}

bool PluginHost::setArrangement(VstInt32 inType, VstInt32 inChannels, VstInt32 outType, VstInt32 outChannels)
{
    VstSpeakerArrangement in{};
    VstSpeakerArrangement out{};
    in.type = inType;
    in.numChannels = inChannels;
    out.type = outType;
    out.numChannels = outChannels;
    // The input arrangement travels in the integer argument and the output arrangement in the
    // pointer argument.
    return dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out) != 0;
}

void PluginHost::processReplacing(Buffers& in, Buffers& out)
{
    // The frame count comes from the first output channel, so the input channels must be at least
    // that long.
    m_effect->processReplacing(m_effect, in.get(), out.get(), static_cast<VstInt32>(out.data[0].size()));
}

void PluginHost::process(Buffers& in, Buffers& out)
{
    m_effect->process(m_effect, in.get(), out.get(), static_cast<VstInt32>(out.data[0].size()));
}

void PluginHost::settle(int frames)
{
    constexpr int kBlock = 4096;
    Buffers in(m_effect->numInputs, kBlock);
    Buffers out(m_effect->numOutputs, kBlock);
    // Rounds up to whole blocks: 24000 frames take six calls, 24576 frames in all.
    for (int done = 0; done < frames; done += kBlock)
        processReplacing(in, out);
}

std::vector<float> PluginHost::response(int channel)
{
    Buffers in(m_effect->numInputs, 1);
    Buffers out(m_effect->numOutputs, 1);
    // With a single frame of 1.0, each output sample is directly the gain from this input to that
    // output.
    in.data[static_cast<size_t>(channel)][0] = 1.0f;
    processReplacing(in, out);
    std::vector<float> result;
    for (auto& c : out.data)
        result.push_back(c[0]);
    return result;
}

bool PluginHost::editorRect(int& width, int& height)
{
    ERect* r = nullptr;
    if (dispatch(effEditGetRect, 0, 0, &r) == 0 || r == nullptr)
        return false;
    width = r->right - r->left;
    height = r->bottom - r->top;
    return true;
}

} // namespace plugins::test
