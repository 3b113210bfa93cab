#pragma once
// The controller of the input step: which input device, driver and channel count,
// noise reduction of PCM takes, the automatic level arrangement time, the record volume
// and input monitoring. It works through the current play/record manager, its driver
// and mixer enumerator and device engine, and the RF source selector (the null form
// unless one is given: then the RF devices 5 to 7 are never offered). Every change goes
// to the registered views in registration order. UI thread only.

#include "devices/input/CLDControllerInput.h"
#include "editing/views/CLDViewRecord.h"
#include "shell/stage/StageControllers.h"

#include <memory>
#include <string>
#include <vector>

class CBWAudioDeviceEngine;
class CBWAudioDriverEnumerator;
class CBWPlayRecordManager;
class CBWRFSelector;
class CLDControllerRecordImp;
class CLDProject;

// What the input controller asks of the stage; every answer has a neutral default.
class CLDInputNeighbours {
public:
    virtual ~CLDInputNeighbours() = default;
    // Shows the stage's items of that name and class.
    virtual void ShowItems(const std::string& /*name*/, const std::string& /*className*/, bool /*visible*/) {}
    // Enables or disables the page of that name in the stage's tabs of that name.
    virtual void EnableTabPages(const std::string& /*tab*/, const std::string& /*page*/, bool /*enabled*/) {}
    virtual void UpdateProjectTitle() {}
    // Runs the driver set-up sheet on the engine at the driver index; true on OK.
    virtual bool RunDriverSheet(CBWAudioDeviceEngine& /*engine*/, int /*index*/) { return false; }
    // The texts of resource ids (9002, 9003).
    [[nodiscard]] virtual std::string Text(int id);
};

class CLDControllerInputImp final : public CLDControllerInput,
                                    public IStageInputController,
                                    public IRecordEditInputController {
public:
    CLDControllerInputImp();
    ~CLDControllerInputImp() override;
    CLDControllerInputImp(const CLDControllerInputImp&) = delete;
    CLDControllerInputImp& operator=(const CLDControllerInputImp&) = delete;

    HRESULT Initialize();
    // Writes the six settings when save is true (5002 and E_FAIL when one cannot be written).
    HRESULT Uninitialize(bool save);
    HRESULT AddView(CLDViewInput* view) override;
    HRESULT RemoveView(CLDViewInput* view) override;
    HRESULT SetPlayRecordManager(CBWPlayRecordManager* manager);
    HRESULT SetProject(CLDProject* project);
    HRESULT ClearProject() override;
    void SetRecordController(CLDControllerRecordImp* record) noexcept { m_record = record; }
    void SetNeighbours(CLDInputNeighbours* neighbours) noexcept { m_neighbours = neighbours; }
    // The RF source selector (not owned; null: the null form).
    void SetRFSelector(CBWRFSelector* selector) noexcept { m_rfGiven = selector; }
    HRESULT PrepareInputStep();

    // --- CLDControllerInput ---
    bool IsPrepared() const override { return m_prepared; }
    int GetSelectedDevice() const override;
    bool HasAnyInputDevice() override;
    HRESULT UpdateDeviceAvailability() override;
    HRESULT SelectInputDevice(int device, bool byUser) override;
    HRESULT SelectDriver(int index) override;
    HRESULT SetUseNoiseReduction(int on) override;
    int GetUseNoiseReduction() const override { return m_useNoiseReduction; }
    HRESULT SetNoiseReductionType(int index) override;
    int GetNoiseReductionType() const override { return m_noiseReductionType; }
    HRESULT SetAutoLevelArrangeTime(int seconds) override;
    HRESULT StartAutoLevelArrange() override;
    HRESULT StopAutoLevelArrange() override;
    HRESULT AutoLevelArrangeProgress(int remainingMs) override;
    HRESULT SetRecordVolume(const int* values) override;
    HRESULT GetRecordVolume(int* values, int count) override;
    HRESULT GetRecordChannelCounts(std::vector<unsigned>& counts) override;
    HRESULT SetRecordChannelCount(int index) override;
    HRESULT SetPlayChannelCount(int index) override;
    HRESULT SetInputMonitor(bool on) override;
    HRESULT PollRecordLevels() override;

    // --- More of the step ---
    HRESULT ResetRecordClip(int channel);
    // The output channel counts that SetPlayChannelCount's index picks from: {2, 6}.
    HRESULT GetPlayChannelCounts(std::vector<unsigned>& counts);
    HRESULT UpdateRecordVolume();
    HRESULT ShowDriverSetup(bool asioOnly);
    HRESULT SetViewMode(bool rf);
    HRESULT SelectAVLine(int index);
    [[nodiscard]] int GetRecordChannelCount() const noexcept { return m_recordChannels; }
    [[nodiscard]] bool IsRecordVolumeAvailable() const noexcept { return m_volumeAvailable; }
    [[nodiscard]] bool IsAutoLevelArrangeAvailable() const;
    [[nodiscard]] bool IsDSDProject() const;
    [[nodiscard]] bool GetMonitorWanted() const noexcept { return m_monitorWanted; }
    // The RF ASIO driver is the input driver, or "useRFMode" is 1 or 2.
    [[nodiscard]] static bool IsRFMode();
    [[nodiscard]] bool ExistRF();
    [[nodiscard]] bool IsRFView() const;
    [[nodiscard]] bool IsRFDeviceSelected() const;
    [[nodiscard]] int GetAVLineIndex() const noexcept { return m_lastRFLine; }
    [[nodiscard]] const std::vector<std::string>& GetAVLines() const noexcept { return m_avLines; }
    [[nodiscard]] int GetAutoLevelArrangeTime() const noexcept { return m_autoLevelArrangeTime; }
    [[nodiscard]] bool GetLastViewMode() const noexcept { return m_lastViewMode; }
    [[nodiscard]] int GetLastSelectDevice() const noexcept { return m_lastDevice; }
    [[nodiscard]] int GetLastSelectDeviceRF() const noexcept { return m_lastDeviceRF; }
    [[nodiscard]] const std::vector<std::string>& GetDriverNames() const noexcept { return m_driverNames; }
    [[nodiscard]] CBWRFSelector* GetRFSelector();

    // --- The stage's and the record/edit view's questions ---
    int GetCurrentInputDevice() override { return m_deviceSelected ? GetSelectedDevice() : -1; }
    bool IsMixerAvailable() override { return m_volumeAvailable; }
    HRESULT SelectInputDevice() override { return SelectInputDevice(GetSelectedDevice(), false); }
    HRESULT SetRecordMode(bool on) override { return SetInputMonitor(on); }
    bool IsDeviceReady() override { return m_prepared; }
    HRESULT ApplySettings() override { return S_OK; }
    bool IsRecordingPossible() override { return GetSelectedDevice() != 0; }

private:
    HRESULT SelectDeviceType(int device);
    int FirstSelectableDevice();
    void RefreshInputFormat();
    // A DSD project on a manager without an enumerator whose engine has a DSD device.
    [[nodiscard]] bool HasDsdDevice() const;
    // The availability of device 4 (ASIO), never in RF mode: the DSD device in a DSD
    // project on the DSD manager; else the enumerator's ASIO drivers, in a PCM project
    // only unless `anyKind`.
    [[nodiscard]] bool HasAsioInput(CBWAudioDriverEnumerator* enumerator, bool anyKind) const;
    void RefreshRFLists();
    [[nodiscard]] bool HasRFSource(const char* name);
    HRESULT SelectRFSource(const char* name);
    template <class F>
    HRESULT EachView(F call);

    std::vector<CLDViewInput*> m_views;
    CBWPlayRecordManager* m_manager = nullptr;
    CBWAudioDeviceEngine* m_engine = nullptr; // one use, given back when replaced or at the end
    CLDProject* m_project = nullptr;
    void* m_player = nullptr;
    CLDControllerRecordImp* m_record = nullptr;
    CLDInputNeighbours* m_neighbours = nullptr;
    std::unique_ptr<CLDInputNeighbours> m_defaultNeighbours;
    std::vector<std::string> m_driverNames, m_driverTypes;
    std::vector<std::string> m_noiseNames;
    std::vector<int> m_noiseTypes;
    std::vector<std::string> m_rfSources, m_avLines;
    std::unique_ptr<CBWRFSelector> m_rfOwned;
    CBWRFSelector* m_rfGiven = nullptr;
    CBWRFSelector* m_rf = nullptr;
    bool m_rfDsd = false;
    bool m_monitorWanted = false;
    int m_noiseReductionType = 16;
    int m_useNoiseReduction = 0;
    bool m_prepared = false;
    int m_lastDevice = 0;
    int m_lastDeviceRF = 0;
    bool m_lastViewMode = true;
    int m_skipPolls = 0;
    int m_autoLevelArrangeTime = 10;
    int m_recordChannels = 0;
    bool m_volumeAvailable = false;
    int m_lastRFLine = 0;
    bool m_deviceSelected = false;
};
