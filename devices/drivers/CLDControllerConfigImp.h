#pragma once
// The configuration controller of one run of the preferences dialog: the one object
// through which the pages reach the play/record managers, the PCM device engine behind
// them, the input and record controllers, the metadata lookup and the project. It owns
// only the two level meter images; every other object is borrowed and outlives it.
// Every use of the shared device engine that it takes is given back at once. UI thread.

#include "shell/prefs/CLDControllerConfig.h"

#include <QImage>

#include <memory>

class CBWAudioDeviceEngine;
class CBWDSDProcessManager;
class CBWPlayRecordManager;
class CLDControllerInputImp;
class CLDControllerRecordImp;
class CLDProject;

class CLDControllerConfigImp final : public CLDControllerConfig {
public:
    // The longest wait for a stopping monitor.
    static constexpr int kStopWaitMs = 5000;

    void SetProject(ILDProject* project) override;
    void SetPCMPlayRecordManager(IStagePlayRecordManager* manager) override;
    void SetDSDPlayRecordManager(IStagePlayRecordManager* manager) override;
    void SetInputController(IStageInputController* input) override;
    void SetRecordController(CLDControllerRecord* record) override;
    void SetMetadataLookup(CBwMetaDataLookup* lookup) override { m_lookup = lookup; }
    // The model project directly (the stage hands the shell's project object).
    void SetModelProject(CLDProject* project) noexcept { m_project = project; }
    HRESULT LoadLevelMeterBitmaps() override;
    // Loads the two images from the folder (tests).
    HRESULT LoadLevelMeterBitmapsFrom(const std::string& folder);

    HRESULT AddInputView(CLDViewInput* view) override;
    HRESULT RemoveInputView(CLDViewInput* view) override;
    void GetLevelSliderRange(int& low, int& high) override;
    void GetLevelMeterSize(int& width, int& height) override;
    void DrawLevelMeter(QPainter& painter, const QRect& rect, float level) override;
    HRESULT RestartInputMonitor() override;
    HRESULT StopAndWait() override;

    HRESULT SetMaxRecordingTime(int minutes) override;
    HRESULT SetSynchroLevel(float level) override;
    HRESULT SetAutoRecordingStop(int on) override;
    HRESULT SetAutoStop(float level, int seconds) override;
    HRESULT SetTrackBoundaryJudgeLevel(float level) override;
    HRESULT SetTrackBoundaryJudgeTime(int seconds) override;
    HRESULT SetAutoLevelArrangeTime(int seconds) override;
    HRESULT GetAutoDetectTrackBoundary(int& on) override;
    HRESULT SetAutoDetectTrackBoundary(int on) override;
    HRESULT SetInputNoiseReduction(int on);
    HRESULT GetInputNoiseReduction(int& on);
    HRESULT CheckDeviceEngine(int, int);

    bool IsLookupAvailable() override { return m_lookup != nullptr; }
    HRESULT ConnectLookup(QWidget* window) override;
    void GetLookupEvent(int& event, int& code) override;
    HRESULT GetLookupLanguages(std::vector<std::string>& languages) override;
    HRESULT GetLookupLanguage(std::string& language) override;
    HRESULT SetLookupLanguage(const std::string& language) override;
    HRESULT SetUseSongInfoLookup(int) override { return S_OK; }
    // 0 or 1 (stay off line); E_FAIL without a lookup.
    HRESULT CheckLookupOfflineMode();
    // Hands the seven values to the lookup's later seven-value operation and, when that
    // answers a failure, to its earlier one; answers the first answer. Needs a lookup.
    HRESULT ForwardLookupCall(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g);
    // False without a lookup, and while the machine's networking is switched off.
    bool IsLookupOnline();

    HRESULT BeginDriverSetup(int kind) override;
    HRESULT OpenDriverSettingsPage(QWidget* parent, bool asio, int& index, int x, int y) override;
    HRESULT CloseDriverSettingsPage(int index) override;
    HRESULT CancelDriverSettingsPage(int index) override;
    HRESULT EndDriverSetup(int kind) override;
    HRESULT GetAsioDsdDriverNames(std::vector<std::string>& names) override;
    void SelectDsdDriver(std::string name) override;
    // Loads the DSD engine manager's ASIO driver: true when one is loaded.
    bool LoadDsdDriver() override;
    HRESULT ShowDsdDriverControlPanel() override;

    HRESULT SetProjectFormat(int, int) override { return S_OK; }
    HRESULT SetProjectChannels(int) override { return S_OK; }
    HRESULT SetWorkDirectory(std::string folder) override;

    [[nodiscard]] bool IsSetupBegun() const noexcept { return m_setupBegun; }

private:
    // One use of the shared engine, given back when the holder goes.
    class EngineUse;
    [[nodiscard]] CBWPlayRecordManager* CurrentManager() const;

    [[nodiscard]] CBWDSDProcessManager* DsdEngineManager() const;
    CBWPlayRecordManager* m_pcm = nullptr;
    CBWPlayRecordManager* m_dsd = nullptr;
    CLDProject* m_project = nullptr;
    CLDControllerInputImp* m_input = nullptr;
    CLDControllerRecordImp* m_record = nullptr;
    bool m_setupBegun = false;
    CBwMetaDataLookup* m_lookup = nullptr;
    std::unique_ptr<QImage> m_front;
    std::unique_ptr<QImage> m_back;
};
