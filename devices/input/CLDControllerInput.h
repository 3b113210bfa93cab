#pragma once
// The input controller as the recording step's other parts call it: the selected input
// device (codes: 0 none, 1 analog, 2 digital, 3 microphone, 4 ASIO, 5 RF line, 6 RF
// microphone, 7 RF optical), noise reduction, channel counts, record volume (16.16
// fixed point), the automatic level arrangement and the record-level poll of the level
// timer. UI thread only.

#include "platform/Result.h"

#include <vector>

class CLDViewInput;

class CLDControllerInput {
public:
    virtual ~CLDControllerInput() = default;
    virtual HRESULT AddView(CLDViewInput* view) = 0;
    // E_FAIL for null or a view that is not registered.
    virtual HRESULT RemoveView(CLDViewInput* view) = 0;
    [[nodiscard]] virtual bool IsPrepared() const = 0;
    [[nodiscard]] virtual int GetSelectedDevice() const = 0;
    [[nodiscard]] virtual bool HasAnyInputDevice() = 0;
    virtual HRESULT UpdateDeviceAvailability() = 0;
    // Selects the device by code; programmatic selections (byUser false) fall back to
    // the first selectable device. 1 when the user kept a running level arrangement.
    virtual HRESULT SelectInputDevice(int device, bool byUser) = 0;
    virtual HRESULT SelectDriver(int index) = 0;
    virtual HRESULT SetUseNoiseReduction(int on) = 0;
    [[nodiscard]] virtual int GetUseNoiseReduction() const = 0;
    // Index into the noise reduction type list.
    virtual HRESULT SetNoiseReductionType(int index) = 0;
    // 16 turntable, 8192 cassette.
    [[nodiscard]] virtual int GetNoiseReductionType() const = 0;
    virtual HRESULT SetAutoLevelArrangeTime(int seconds) = 0;
    virtual HRESULT StartAutoLevelArrange() = 0;
    virtual HRESULT StopAutoLevelArrange() = 0;
    virtual HRESULT AutoLevelArrangeProgress(int remainingMs) = 0;
    virtual HRESULT SetRecordVolume(const int* values) = 0;
    virtual HRESULT GetRecordVolume(int* values, int count) = 0;
    virtual HRESULT GetRecordChannelCounts(std::vector<unsigned>& counts) = 0;
    virtual HRESULT SetRecordChannelCount(int index) = 0;
    virtual HRESULT SetPlayChannelCount(int index) = 0;
    virtual HRESULT SetInputMonitor(bool on) = 0;
    // Reads the record levels from the manager and tells the views.
    virtual HRESULT PollRecordLevels() = 0;
};
