#pragma once
// The PCM side's view of the audio drivers by family ("MME", "DS", "ASIO") and of the
// sound card mixers of the recording and playback devices: recording sources, the
// recording-line volume, the playback volume and mute. The PCM play/record manager owns
// the one instance; the devices library builds it (the manager gets it from a maker).
//
// Threads: the UI thread, except LowerRecordVolume, which the recorder's
// level-arrangement thread calls; an implementation serialises its mixer calls.

#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <memory>
#include <string>

class CBWAudioDeviceEngine;

class CBWAudioDriverEnumerator {
public:
    virtual ~CBWAudioDriverEnumerator() = default;

    // Set by the manager right after construction (not owned; the window gets the
    // mixers' change notices).
    virtual void SetDeviceEngine(CBWAudioDeviceEngine* engine) = 0;
    virtual void SetNotifyWindow(platform::TargetHandle window) = 0;

    [[nodiscard]] virtual bool IsPlaybackVolumeAvailable() = 0;
    [[nodiscard]] virtual bool IsRecordVolumeAvailable() = 0;
    [[nodiscard]] virtual bool IsPlaybackMuted() = 0;
    virtual HRESULT SetPlaybackMute(bool mute) = 0;
    // count 1: both channels take values[0]; 2 or more: left, right.
    virtual HRESULT SetRecordVolume(const int* values, int count) = 0;
    virtual HRESULT SetPlaybackVolume(const int* values, int count) = 0;
    // *count: capacity in, values written out.
    virtual HRESULT GetRecordVolume(int* values, int* count) = 0;
    virtual HRESULT GetPlaybackVolume(int* values, int* count) = 0;
    virtual HRESULT GetRecordChannelCount(int* count) = 0;
    [[nodiscard]] virtual bool HasMmeDrivers() = 0;
    [[nodiscard]] virtual bool HasDsDrivers() = 0;
    [[nodiscard]] virtual bool HasAsioDrivers() = 0;
    [[nodiscard]] virtual bool HasLineInput() = 0;
    [[nodiscard]] virtual bool HasDigitalInput() = 0;
    [[nodiscard]] virtual bool HasMicrophoneInput() = 0;
    virtual HRESULT SelectAsio(int ignored) = 0;
    virtual HRESULT SelectDigitalInput() = 0;
    virtual HRESULT SelectMicrophoneInput() = 0;
    virtual HRESULT SelectLineInput() = 0;
    [[nodiscard]] virtual int GetProjectSampleRate() = 0;
    [[nodiscard]] virtual int GetRecordMixerIndex() = 0;
    [[nodiscard]] virtual bool HasAnalogInput() = 0;
    [[nodiscard]] virtual bool HasWaveOutInput() = 0;
    virtual HRESULT SelectAnalogInput() = 0;
    virtual HRESULT SelectWaveOutInput() = 0;

    [[nodiscard]] virtual bool IsFamilyDs() = 0;
    [[nodiscard]] virtual bool IsFamilyAsio() = 0;
    [[nodiscard]] virtual bool IsDigitalLineSelected() = 0;
    // Lowers the recording line by percent of its range, keeping the channels'
    // proportions; 0 on success.
    virtual HRESULT LowerRecordVolume(int percent) = 0;
    virtual HRESULT SelectFamily(std::string family) = 0;
};
