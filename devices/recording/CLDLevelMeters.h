#pragma once
// The level meters of the recording step: the input meter shows the recording source's
// levels and clip indicators (an observer of the input controller), the output meter
// the play levels, the clip indicators and the master gain text (an observer of the
// record and input controllers). Each binds the channel meters ("CZuItemLevelMeter"
// items named "1", "2", ...) and clip indicators ("CZuItemButton" items named like the
// channel) of its active layout group ("PCM2CH", "PCM6CH" or "DSD", else itself), and
// removes itself from every controller it registered with when it goes. UI thread.

#include "platform/ui/stage/CZuKitItems.h"
#include "shell/controllers/CLDViewInput.h"
#include "shell/controllers/CLDViewRecord.h"
#include "shell/stage/CLevelMeterData.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CLDControllerInputImp;
class CLDControllerRecordImp;
class CZuItemLevelMeter;

// What the meters have in common: the layout, the binding and the level update.
class CLDLevelMeterBase : public platform::ui::stage::CZuItemPlain {
public:
    // 0 PCM with 2 channels, 1 PCM with 6 channels, 2 DSD.
    void SetLayout(int layout);
    [[nodiscard]] int GetLayout() const noexcept { return m_layout; }
    // The channel count: picks the 2- or 6-channel PCM layout and gives the groups
    // the mode "%dCH".
    void ChangeChannelCount(int channels);
    // Shows the level (linear, full scale 1.0) of channel i (from 1).
    void ShowLevel(int channel, float level, bool clip);
    [[nodiscard]] CZuItemLevelMeter* ChannelMeter(int channel) const;
    [[nodiscard]] platform::ui::stage::CZuItem* ClipIndicator(int channel) const;
    void Bind();

protected:
    virtual void ShowGroups(int layout);
    virtual void ClearClip(int /*channel*/) {}
    void SwitchOffClips();
    [[nodiscard]] platform::ui::stage::CZuItem* Group(const char* name) const;

private:
    int m_layout = 0;
    std::map<std::string, CZuItemLevelMeter*> m_meters;
    std::map<std::string, platform::ui::stage::CZuItem*> m_clips;
    std::map<std::string, CLevelMeterData> m_records;
};

class CLDInputLevelMeter final : public CLDLevelMeterBase, public CLDViewInput {
public:
    CLDInputLevelMeter() = default;
    ~CLDInputLevelMeter() override;
    // Binds the layout and registers with the stage's input controller.
    void OnXMLLoadEnd() override;
    // Registers with this controller (tests, or a stage without one).
    void Attach(CLDControllerInputImp* input);

    HRESULT OnSelectedDevice(int device) override;
    HRESULT OnRecordLevels(int count, const float* levels, const bool* clips) override;
    HRESULT OnRecordChannelCount(int channels) override;
    HRESULT OnProjectChanged(bool hasProject) override;

private:
    void ShowGroups(int layout) override;
    void ClearClip(int channel) override;
    CLDControllerInputImp* m_input = nullptr;
};

class CLDOutputLevelMeter final : public CLDLevelMeterBase, public CLDViewRecord, public CLDViewInput {
public:
    CLDOutputLevelMeter() = default;
    ~CLDOutputLevelMeter() override;
    void OnXMLLoadEnd() override;
    void Attach(CLDControllerRecordImp* record, CLDControllerInputImp* input);

    HRESULT SetPlayLevel(int channel, float level, bool clip) override;
    HRESULT SetMasterGain(float gain) override;
    HRESULT OnPlayChannelCount(int channels) override;

private:
    void ClearClip(int channel) override;
    CLDControllerRecordImp* m_record = nullptr;
    CLDControllerInputImp* m_input = nullptr;
};
