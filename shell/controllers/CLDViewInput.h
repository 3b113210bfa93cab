#pragma once
// The observer interface of the input step's views (the device view, the level
// arrangement and noise reduction pages, and the preference pages with live input
// meters): the input controller tells them every change. Every notice not overridden
// answers 0. A view starts without a controller; the controller stores itself in the
// view when it registers it. Header only, so that every layer that shows input can
// observe it. UI thread only.

#include "platform/Result.h"

#include <string>
#include <vector>

class CLDControllerInput;

class CLDViewInput {
public:
    using Texts = std::vector<std::string>;

    CLDViewInput() = default;
    virtual ~CLDViewInput() = default;
    CLDViewInput(const CLDViewInput&) = delete;
    CLDViewInput& operator=(const CLDViewInput&) = delete;

    virtual HRESULT OnDriverLists(const Texts& /*names*/, const Texts& /*typeNames*/) { return S_OK; }
    virtual HRESULT OnNoiseReductionLists(const Texts& /*names*/, const std::vector<int>& /*types*/) { return S_OK; }
    virtual HRESULT OnNoiseReductionType(int /*index*/) { return S_OK; }
    virtual HRESULT OnUseNoiseReduction(bool /*on*/) { return S_OK; }
    // Analog, digital, microphone, ASIO, RF line, RF microphone, RF optical.
    virtual HRESULT OnDeviceAvailability(bool /*analog*/, bool /*digital*/, bool /*microphone*/, bool /*asio*/,
                                         bool /*rfLine*/, bool /*rfMicrophone*/, bool /*rfOptical*/)
    {
        return S_OK;
    }
    virtual HRESULT OnSelectedDevice(int /*device*/) { return S_OK; }
    // count channel levels, linear (full scale 1.0), and a clip flag per channel (may be null).
    virtual HRESULT OnRecordLevels(int /*count*/, const float* /*levels*/, const bool* /*clips*/) { return S_OK; }
    // 16.16 fixed point (65536 = 1.0).
    virtual HRESULT OnRecordVolume(const int* /*values*/, int /*count*/) { return S_OK; }
    // -1 error, 2 processing, 3 complete; other values idle.
    virtual HRESULT OnAutoLevelArrangeState(int /*state*/) { return S_OK; }
    virtual HRESULT OnAutoLevelArrangeProgress(int /*totalSeconds*/, int /*remainingSeconds*/) { return S_OK; }
    virtual HRESULT OnProjectChanged(bool /*hasProject*/) { return S_OK; }
    virtual HRESULT OnRecordChannelCounts(const std::vector<unsigned>& /*counts*/) { return S_OK; }
    virtual HRESULT OnRecordChannelCount(int /*channels*/) { return S_OK; }
    virtual HRESULT OnPlayChannelCount(int /*channels*/) { return S_OK; }

    [[nodiscard]] virtual CLDControllerInput* GetController() const { return m_controller; }
    virtual void SetController(CLDControllerInput* controller) { m_controller = controller; }

private:
    CLDControllerInput* m_controller = nullptr;
};
