#pragma once
// The plug-in host library: every plug-in instance, whatever its kind, is reached
// through BW_EFFECT_effectlib1, made by CreateEffectInstance and destroyed by
// BwDeleteEffect. Kinds: 0 DirectX effect, 1 DirectX instrument, 2 VST effect,
// 3 VST instrument. DirectX plug-ins run in a private filter graph; only classes
// compiled into the program can be created, so a stored DirectX unit fails to load.
//
// Threads: the processing thread brackets each block with Lock and Unlock; editor and
// parameter calls come from the UI thread. The lock is re-entrant on one thread.

#include "fxhost/base/BwErrorList.h"
#include "platform/com/Guid.h"
#include "platform/com/Stream.h"
#include "platform/vst/VstTypes.h"

#include <cstddef>
#include <cstdint>

namespace fxhost {

enum BwPluginKind : int32_t { kKindDxEffect = 0, kKindDxInstrument = 1, kKindVstEffect = 2, kKindVstInstrument = 3 };

enum BwConnectionKind : int32_t { kEventInputs = 0, kEventOutputs = 1, kAudioInputs = 2, kAudioOutputs = 3 };

struct BW_VSTDESC {
    const char16_t* modulePath;
    const char16_t* hostName;
    const char16_t* hostVendor;
    int32_t hostVersion;
    int32_t uniqueId; // in: answered to audioMasterCurrentId while loading; out: the plug-in's ID
};

struct BW_DXDESC {
    platform::GUID clsid;
    const char16_t* name;
};

struct BW_AUDIOFORMAT {
    int32_t blockLength;
    int32_t sampleRate;
    void* moduleInstance;
};

#pragma pack(push, 4)
struct BW_TIMEINFO {
    double tempo;
    double ppqPosition;
    double samplePosition;
    int32_t frames;
};
#pragma pack(pop)
static_assert(sizeof(BW_TIMEINFO) == 28);
static_assert(offsetof(BW_TIMEINFO, frames) == 24);

// delta frames; status in bits 0-7, data 1 in bits 8-15, data 2 in bits 16-23.
struct BW_EVENT {
    int32_t deltaFrames;
    int32_t message;
};
static_assert(sizeof(BW_EVENT) == 8);

[[nodiscard]] constexpr int32_t BwPackMidi(uint8_t status, uint8_t d1, uint8_t d2) noexcept
{
    return static_cast<int32_t>(status | (d1 << 8) | (d2 << 16));
}

struct BW_RECT {
    int32_t left, top, right, bottom;
};

class BW_EFFECT_effectlib1 {
public:
    virtual ~BW_EFFECT_effectlib1() = default;
    // sink points at the caller's sink pointer (either may be null).
    virtual bool SaveState(platform::IStream* stream, BW_ERRORSINK** sink) = 0;
    virtual bool LoadState(platform::IStream* stream, BW_ERRORSINK** sink) = 0;
    [[nodiscard]] virtual const char16_t* GetName() = 0;
    [[nodiscard]] virtual double GetCyclesPerFrame() = 0;
    [[nodiscard]] virtual bool HasErrors() = 0;
    virtual void GetErrors(BW_ERRORSINK* sink) = 0;
    [[nodiscard]] virtual int32_t GetBlockSize() = 0;
    virtual void SetBlockSize(int32_t frames) = 0;
    [[nodiscard]] virtual int32_t GetSampleRate() = 0;
    virtual void SetSampleRate(int32_t rate) = 0;
    virtual bool SetSpeakerArrangement(void* input, void* output) = 0;
    virtual bool GetSpeakerArrangement(void** input, void** output) = 0;
    [[nodiscard]] virtual int32_t GetChannelCount(int32_t kind) = 0;
    virtual void SetActive(bool on) = 0;
    virtual bool Start(double ppq) = 0;
    virtual bool Stop(double ppq) = 0;
    [[nodiscard]] virtual bool HasEditor() = 0;
    virtual bool ShowEditorAt(void* parent, int32_t x, int32_t y) = 0;
    virtual void GetEditorSize(int32_t* width, int32_t* height) = 0;
    virtual void SetEditorRect(BW_RECT rect) = 0;
    virtual void CloseEditor() = 0;
    [[nodiscard]] virtual int32_t GetParameterCount() = 0;
    [[nodiscard]] virtual double GetParameter(int32_t index) = 0;
    virtual void SetParameter(int32_t index, double value) = 0;
    virtual void GetParameterName(int32_t index, char16_t* buffer, int32_t size) = 0;
    virtual void GetParameterDisplay(int32_t index, char16_t* buffer, int32_t size) = 0;
    virtual void GetParameterLabel(int32_t index, char16_t* buffer, int32_t size) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void ClearInputs(int32_t frames) = 0;
    virtual void ClearEvents() = 0;
    virtual void QueueEvents(int32_t port, const BW_EVENT* events, int32_t count) = 0;
    virtual void AddInput(int32_t channel, const float* samples, int32_t frames) = 0;
    virtual void Process(const BW_TIMEINFO* time) = 0;
    [[nodiscard]] virtual const BW_EVENT* GetEventOutput(int32_t port, int32_t* count) = 0;
    [[nodiscard]] virtual float* GetOutput(int32_t channel, int32_t* frames) = 0;
};

// desc is a BW_VSTDESC for kinds 2 and 3, a BW_DXDESC for 0 and 1. Null on failure; the
// reasons (such as a plug-in that does not load) then go to errorSink when given.
[[nodiscard]] BW_EFFECT_effectlib1* CreateEffectInstance(int32_t type, void* desc, const BW_AUDIOFORMAT* format,
                                                         BW_ERRORSINK* errorSink = nullptr);
void BwDeleteEffect(BW_EFFECT_effectlib1* effect);

} // namespace fxhost
