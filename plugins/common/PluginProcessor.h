#pragma once
// The frame the three effect plug-ins share on the processing side: parameters and
// programs, identity strings, pins, speaker arrangements, gain smoothing records,
// output meters, suspend and sample-rate handling. A plug-in's processor derives
// from it, adds its display texts and processing, and its effect class (see
// PluginEffect.h) adds the editor and the meter refresh schedule.
//
// Threads: processing on the host's audio thread; parameters are single floats
// written and read whole, read once at the start of each processing call. Meter
// values cross threads as atomics (OutputMeters). No call allocates or locks.

#include "platform/vst/CVstEffectBase.h"
#include "plugins/common/OutputMeters.h"
#include "plugins/common/PluginProgram.h"
#include "plugins/common/SmoothedGain.h"

#include <array>
#include <cstddef>

namespace plugins {

inline constexpr int kMaxSmoothedGains = 27;
inline constexpr int kParamTextSize = 24;

// The fixed set-up of one plug-in, as static data.
struct PluginDescription {
    const char* effectName;
    const char* vendor;
    const char* product;
    int numParams;
    const char* const* paramNames;  // numParams entries
    const char* const* paramLabels; // numParams entries
    const float* defaults;          // numParams entries
    int numInputs;
    int numOutputs;
    const char* const* inputLabels;  // numInputs entries
    const char* const* outputLabels; // numOutputs entries
    VstInt32 inputType;
    int inputChannels;
    VstInt32 outputType;
    int outputChannels;
    int smoothedGains;
    int meteredChannels;
    OutputMeters::VuRule vuRule;
    bool suspendClearsMeters;
};

// Writes text into a host buffer of `size` bytes, always terminated.
void CopyText(char* destination, const char* text, std::size_t size) noexcept;

// Channels of an arrangement type this frame knows, or 0.
[[nodiscard]] int ArrangementChannels(VstInt32 type) noexcept;

class PluginProcessor : public platform::vst::CVstEffectBase {
public:
    PluginProcessor(audioMasterCallback host, const PluginDescription& description) noexcept;
    ~PluginProcessor() override = default;

    void setParameter(VstInt32 index, float value) override;
    [[nodiscard]] float getParameter(VstInt32 index) override;
    void setProgram(VstInt32 program) override;
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool copyProgram(VstInt32 destination) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterLabel(VstInt32 index, char* text) override;

    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    [[nodiscard]] VstInt32 getVendorVersion() override { return 1000; }

    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override;

    [[nodiscard]] float getVu() override { return m_meters.takeVu(); }
    void setSampleRate(float rate) override;
    VstInt32 suspend() override;

    // The editors' meter reading; channel is an output channel index.
    [[nodiscard]] virtual float takeChannelPeak(VstInt32 channel) { return m_meters.takeChannelPeak(channel); }
    virtual void clearChannelOver(VstInt32 channel) { m_meters.clearChannelOver(channel); }
    [[nodiscard]] virtual bool isChannelOver(VstInt32 channel) { return m_meters.isChannelOver(channel); }

protected:
    // Accepts (input, output) when its pair of types is listed and each record's
    // channel count is the one its type has; copies both into the owned records.
    bool acceptArrangements(const VstSpeakerArrangement* input, const VstSpeakerArrangement* output,
                            const std::array<VstInt32, 2>* pairs, std::size_t count);
    [[nodiscard]] const VstSpeakerArrangement& inputArrangement() const noexcept { return m_inputArr; }
    [[nodiscard]] const VstSpeakerArrangement& outputArrangement() const noexcept { return m_outputArr; }
    [[nodiscard]] bool validParam(VstInt32 index) const noexcept { return index >= 0 && index < m_desc.numParams; }
    [[nodiscard]] float param(int index) const noexcept { return m_params[static_cast<std::size_t>(index)]; }
    [[nodiscard]] SmoothedGain& gain(int index) noexcept { return m_gains[static_cast<std::size_t>(index)]; }
    [[nodiscard]] OutputMeters& meters() noexcept { return m_meters; }

private:
    const PluginDescription& m_desc;
    std::array<float, kMaxPluginParams> m_params{};
    std::array<PluginProgram, kPluginPrograms> m_programs{};
    std::array<SmoothedGain, kMaxSmoothedGains> m_gains{};
    VstSpeakerArrangement m_inputArr{};
    VstSpeakerArrangement m_outputArr{};
    OutputMeters m_meters;
};

} // namespace plugins
