#pragma once
// The input controller as the recording step's other parts call it: the selected input
// device (codes: 0 none, 1 analog, 2 digital, 3 microphone, 4 ASIO, 5 RF line, 6 RF
// microphone, 7 RF optical), noise reduction, the automatic level arrangement and the
// record-level poll of the level timer. UI thread only.

#include "platform/Result.h"

class CLDViewInput;

class CLDControllerInput {
public:
    virtual ~CLDControllerInput() = default;
    virtual HRESULT AddView(CLDViewInput* view) = 0;
    virtual HRESULT RemoveView(CLDViewInput* view) = 0;
    [[nodiscard]] virtual bool IsPrepared() const = 0;
    [[nodiscard]] virtual int GetSelectedDevice() const = 0;
    [[nodiscard]] virtual bool HasAnyInputDevice() const = 0;
    virtual HRESULT UpdateDeviceAvailability() = 0;
    // Selects the device by code; programmatic selections (user false) may fall back.
    virtual HRESULT SelectInputDevice(int device, bool user) = 0;
    virtual HRESULT SetUseNoiseReduction(int on) = 0;
    [[nodiscard]] virtual int GetUseNoiseReduction() const = 0;
    // 16 turntable, 8192 cassette, 0 none.
    [[nodiscard]] virtual int GetNoiseReductionType() const = 0;
    virtual HRESULT SetAutoLevelArrangeTime(int seconds) = 0;
    // Reads the record levels from the manager and tells the views.
    virtual HRESULT PollRecordLevels() = 0;
};
