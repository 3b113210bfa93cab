#pragma once
// The input step's device views on the stage: the device selection row, the noise
// reduction page and the level arrangement page. Each registers with the stage's input controller when the layout
// has made it, turns the controller's notices into item states and the clicks on its
// items into controller calls, and leaves the controller's list when it goes.
// UI thread only.

#include "platform/ui/stage/CZuCommand.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/controllers/CLDViewInput.h"

#include <array>
#include <string>
#include <vector>

class CLDControllerInputImp;

// The device codes of the row (1 analog ... 7 RF optical) and their item names.
struct CLDInputDeviceItems {
    int code;
    const char* button;
    const char* radio;
    const char* box;
};
// In the order the row shows them.
[[nodiscard]] const std::array<CLDInputDeviceItems, 7>& InputDeviceRow();
// The first x of each of n boxes of the given widths, centred in a view of width
// viewWidth with gap between them.
[[nodiscard]] std::vector<int> CentredRow(int viewWidth, const std::vector<int>& widths, int gap);

class CLDSelectInputDeviceMain final : public platform::ui::stage::CZuItemPlain,
                                       public platform::ui::stage::CZuCommandObserver,
                                       public CLDViewInput {
public:
    CLDSelectInputDeviceMain();
    ~CLDSelectInputDeviceMain() override;
    CLDSelectInputDeviceMain(const CLDSelectInputDeviceMain&) = delete;
    CLDSelectInputDeviceMain& operator=(const CLDSelectInputDeviceMain&) = delete;

    // Reads the gap, sets the first hint and registers with the stage's controller.
    void OnXMLLoadEnd() override;
    void OnChangedRect() override;
    // Registers with this controller (a stage without the recording step, tests).
    void Attach(CLDControllerInputImp* input);

    HRESULT OnDeviceAvailability(bool analog, bool digital, bool microphone, bool asio, bool rfLine,
                                 bool rfMicrophone, bool rfOptical) override;
    HRESULT OnSelectedDevice(int device) override;
    HRESULT OnAutoLevelArrangeState(int state) override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

    // Places the shown device boxes (with or without the fades and moves).
    void LayoutDevices(bool animate);
    // Copies each radio button's mode to its device button.
    void LinkDeviceButtons();
    [[nodiscard]] int GetGap() const noexcept { return m_gap; }

private:
    [[nodiscard]] bool IsShownDevice(int code) const;
    [[nodiscard]] bool OtherViewHasDevices() const;
    void PlaceHintTriangle();
    void UpdateMasterVolumes();
    [[nodiscard]] bool IsRFView() const;

    CLDControllerInputImp* m_input = nullptr;
    std::array<bool, 8> m_available{}; // by device code
    int m_gap = 0;
    platform::ui::stage::CZuItemComboBox* m_avLines = nullptr;
};

class CLDSelectInputDeviceNoiseReduction final : public platform::ui::stage::CZuItemTabPage,
                                                 public platform::ui::stage::CZuCommandObserver,
                                                 public CLDViewInput {
public:
    CLDSelectInputDeviceNoiseReduction();
    ~CLDSelectInputDeviceNoiseReduction() override;
    CLDSelectInputDeviceNoiseReduction(const CLDSelectInputDeviceNoiseReduction&) = delete;
    CLDSelectInputDeviceNoiseReduction& operator=(const CLDSelectInputDeviceNoiseReduction&) = delete;

    void OnXMLLoadEnd() override;
    void Attach(CLDControllerInputImp* input);

    HRESULT OnNoiseReductionLists(const Texts& names, const std::vector<int>& types) override;
    HRESULT OnNoiseReductionType(int index) override;
    HRESULT OnUseNoiseReduction(bool on) override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    [[nodiscard]] platform::ui::stage::CZuItemComboBox* SourceMedia() const;
    void ShowSourceIcon(int index);

    CLDControllerInputImp* m_input = nullptr;
    std::vector<int> m_types;
};

class CLDSelectInputDeviceLevelArrangement final : public platform::ui::stage::CZuItemTabPage,
                                                   public platform::ui::stage::CZuCommandObserver,
                                                   public CLDViewInput {
public:
    CLDSelectInputDeviceLevelArrangement();
    // The page's children go first, while the page is still whole.
    ~CLDSelectInputDeviceLevelArrangement() override;
    CLDSelectInputDeviceLevelArrangement(const CLDSelectInputDeviceLevelArrangement&) = delete;
    CLDSelectInputDeviceLevelArrangement& operator=(const CLDSelectInputDeviceLevelArrangement&) = delete;

    void OnXMLLoadEnd() override;
    void Attach(CLDControllerInputImp* input);

    HRESULT OnProjectChanged(bool hasProject) override;
    HRESULT OnAutoLevelArrangeState(int state) override;
    HRESULT OnAutoLevelArrangeProgress(int totalSeconds, int remainingSeconds) override;
    HRESULT OnSelectedDevice(int device) override;
    HRESULT OnRecordChannelCounts(const std::vector<unsigned>& counts) override;
    HRESULT OnRecordChannelCount(int channels) override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

    // The channel box of the selected device: the ASIO one for the ASIO input.
    [[nodiscard]] platform::ui::stage::CZuItemComboBox* ChannelBox() const;

private:
    // The start button sends only the command of its mode (start, or stop while running).
    void SetButtonMode(const char* mode);

    CLDControllerInputImp* m_input = nullptr;
    std::vector<platform::ui::stage::CZuCommand> m_buttonCommands; // as the layout gave them
};
