#pragma once
// IAudioDriver: one loaded audio driver in the ASIO calling shape. A driver is
// initialised, configured (channels, rates, buffers), started and then calls its host
// back at every buffer switch on a thread of its own until it is stopped. All calls
// but OutputReady come from one controlling thread; OutputReady and GetSamplePosition
// may come from the host's processing thread.

#include "platform/audio/AsioTypes.h"

#include <cstdint>

namespace platform::audio {

class IAudioDriver {
public:
    virtual ~IAudioDriver() = default;

    [[nodiscard]] virtual AsioError Init(AsioDriverInfo& info) = 0;
    // Releases what Init and CreateBuffers took (stops first).
    virtual AsioError Exit() = 0;
    [[nodiscard]] virtual AsioError Start() = 0;
    virtual AsioError Stop() = 0;
    [[nodiscard]] virtual AsioError GetChannels(int32_t& inputs, int32_t& outputs) = 0;
    [[nodiscard]] virtual AsioError GetLatencies(int32_t& input, int32_t& output) = 0;
    [[nodiscard]] virtual AsioError GetBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred,
                                                  int32_t& granularity) = 0;
    [[nodiscard]] virtual AsioError CanSampleRate(double rate) = 0;
    [[nodiscard]] virtual AsioError GetSampleRate(double& rate) = 0;
    [[nodiscard]] virtual AsioError SetSampleRate(double rate) = 0;
    // `info.channel` and `info.isInput` in; the rest out.
    [[nodiscard]] virtual AsioError GetChannelInfo(AsioChannelInfo& info) = 0;
    // Fills every record's two halves of `bufferSize` samples (DSD: one-bit samples);
    // the driver owns the memory until DisposeBuffers. `host` must outlive the buffers.
    [[nodiscard]] virtual AsioError CreateBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize,
                                                  IAsioHost* host) = 0;
    virtual AsioError DisposeBuffers() = 0;
    [[nodiscard]] virtual AsioError GetSamplePosition(int64_t& position, uint64_t& systemTimeNs) = 0;
    virtual AsioError ControlPanel() = 0;
    // The host has filled the output half of the current switch.
    virtual AsioError OutputReady() = 0;
    // Extension calls: kAsioSetIoFormat / kAsioGetIoFormat with an AsioIoFormat,
    // kAsioSetInputMonitor with an AsioInputMonitor.
    virtual AsioError Future(int32_t selector, void* params) = 0;
};

} // namespace platform::audio
