#pragma once
// The test side of the fake driver module: its settings, its counters and the extra
// exports that configure it and pump blocks, and a small loader that binds them from
// one copy of the module file. Tests only.

#include "driver-modules/driver_module.h"
#include "platform/module/Module.h"

#include <cstdint>
#include <memory>
#include <string>

struct FakeDriverConfig {
    int32_t inputs = 2;
    int32_t outputs = 2;
    int32_t frames = 512;     // frames per buffer the device opens with
    int32_t blockFrames = 0;  // frames per callback; 0: frames
    double rate = 48000.0;
    int32_t bufferCount = 2;
    int32_t bits = 24;
    uint8_t failDefault = 0;  // GetDefaultSheet answers 0
    uint8_t failCreate = 0;   // CreateDevice answers 0
    uint8_t failPlay = 0;     // Play answers 0
    uint8_t threaded = 0;     // Play starts a streaming thread paced by the clock
    int32_t inputMapCount = 0; // written into every opened record by the "ASIO" variant
    int32_t inputMap[6] = {};
    int32_t outputMapCount = 0;
    int32_t outputMap[6] = {};
    int64_t recordFrames = 0;  // output frames per channel kept for the test
    int32_t skipChannel = -1;  // this input channel is not delivered in block skipBlock
    int64_t skipBlock = -1;
    char16_t outputDevice[64] = u"hw:CARD=Fake,DEV=0";
    char16_t inputDevice[64] = u"hw:CARD=Fake,DEV=0";
    uint8_t fillDevices = 0; // validation gives a record without device names the two above
    int32_t createDelayMs = 0; // CreateDevice takes this long (real time) before it answers
};

struct FakeDriverStats {
    int32_t creates = 0, destroys = 0, plays = 0, stops = 0;
    int32_t pagesCreated = 0, pagesDestroyed = 0, pagesWithParent = 0;
    int64_t blocks = 0;    // blocks streamed since the device was created
    uint8_t playing = 0;
    DriverPropertyRecord lastCreate{}; // the record CreateDevice was handed
};

// The input ramp: channel c, stream frame k (from 0 since the device was created).
inline float FakeDriverRamp(int channel, int64_t frame)
{
    return static_cast<float>(channel * (1 << 20) + (frame % (1 << 20)) + 1);
}

extern "C" {
using FakeDriverConfigureFn = void (*)(const FakeDriverConfig*);
using FakeDriverPumpFn = int32_t (*)(int32_t blocks);
using FakeDriverGetStatsFn = void (*)(FakeDriverStats*);
using FakeDriverRecordedFn = const float* (*)(int32_t channel, int64_t* frames);
using FakeDriverNotifyFn = uint8_t (*)(uint32_t first, int32_t second);
}

// One copy of the fake module, opened beside the host's own load of it (the loader
// shares the loaded object, so both see the same state).
class FakeDriverControl {
public:
    explicit FakeDriverControl(const std::string& path)
    {
        if (platform::Module::Load(path, m_module) < 0 || !m_module)
            return;
        configure = m_module->Function<void(const FakeDriverConfig*)>("FakeDriverConfigure");
        pump = m_module->Function<int32_t(int32_t)>("FakeDriverPump");
        getStats = m_module->Function<void(FakeDriverStats*)>("FakeDriverGetStats");
        recorded = m_module->Function<const float*(int32_t, int64_t*)>("FakeDriverRecorded");
        notify = m_module->Function<uint8_t(uint32_t, int32_t)>("FakeDriverNotify");
    }
    [[nodiscard]] bool Ok() const { return configure && pump && getStats && recorded && notify; }
    void Configure(const FakeDriverConfig& c) const { configure(&c); }
    int32_t Pump(int32_t blocks) const { return pump(blocks); }
    [[nodiscard]] FakeDriverStats Stats() const
    {
        FakeDriverStats s;
        getStats(&s);
        return s;
    }

    void (*configure)(const FakeDriverConfig*) = nullptr;
    int32_t (*pump)(int32_t) = nullptr;
    void (*getStats)(FakeDriverStats*) = nullptr;
    const float* (*recorded)(int32_t, int64_t*) = nullptr;
    uint8_t (*notify)(uint32_t, int32_t) = nullptr;

private:
    std::unique_ptr<platform::Module> m_module;
};
