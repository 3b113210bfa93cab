#pragma once
// The configuration controller the program uses until the recording step offers its
// own: it keeps the run's objects, draws the level meter, starts and stops input
// monitoring on the current play/record manager and reads the stored DSD drivers.
// Without a driver-module host, a DSD engine side or a metadata lookup, the driver
// sheets, the DSD panel and the lookup answer E_FAIL (the pages then show no sheet and
// report the lookup as unavailable). UI thread only.

#include "shell/prefs/CLDControllerConfig.h"

#include <vector>

class CLDControllerConfigBasic final : public CLDControllerConfig {
public:
    static constexpr int kMeterWidth = 200;
    static constexpr int kMeterHeight = 10;

    void SetProject(ILDProject* project) override { m_project = project; }
    void SetPCMPlayRecordManager(IStagePlayRecordManager* manager) override { m_pcm = manager; }
    void SetDSDPlayRecordManager(IStagePlayRecordManager* manager) override { m_dsd = manager; }
    void SetInputController(IStageInputController* input) override { m_input = input; }
    void SetRecordController(IStageRecordController* record) override { m_record = record; }
    void SetMetadataLookup(CBwMetaDataLookup* lookup) override { m_lookup = lookup; }
    HRESULT LoadLevelMeterBitmaps() override;

    HRESULT AddInputView(CLDViewInput* view) override;
    HRESULT RemoveInputView(CLDViewInput* view) override;
    void GetLevelSliderRange(int& low, int& high) override;
    void GetLevelMeterSize(int& width, int& height) override;
    void DrawLevelMeter(QPainter& painter, const QRect& rect, float level) override;
    HRESULT RestartInputMonitor() override;
    HRESULT StopAndWait() override;

    HRESULT SetMaxRecordingTime(int) override { return S_OK; }
    HRESULT SetSynchroLevel(float) override { return S_OK; }
    HRESULT SetAutoRecordingStop(int) override { return S_OK; }
    HRESULT SetAutoStop(float, int) override { return S_OK; }
    HRESULT SetTrackBoundaryJudgeLevel(float) override { return S_OK; }
    HRESULT SetTrackBoundaryJudgeTime(int) override { return S_OK; }
    HRESULT SetAutoLevelArrangeTime(int) override { return S_OK; }
    HRESULT GetAutoDetectTrackBoundary(int& on) override;
    HRESULT SetAutoDetectTrackBoundary(int) override { return S_OK; }

    bool IsLookupAvailable() override { return false; }
    HRESULT ConnectLookup(QWidget*) override { return E_FAIL; }
    void GetLookupEvent(int&, int&) override {}
    HRESULT GetLookupLanguages(std::vector<std::string>&) override { return E_FAIL; }
    HRESULT GetLookupLanguage(std::string&) override { return E_FAIL; }
    HRESULT SetLookupLanguage(const std::string&) override { return E_FAIL; }
    HRESULT SetUseSongInfoLookup(int) override { return S_OK; }

    HRESULT BeginDriverSetup(int) override { return E_FAIL; }
    HRESULT OpenDriverSettingsPage(QWidget*, bool, int& index, int, int) override;
    HRESULT CloseDriverSettingsPage(int) override { return E_FAIL; }
    HRESULT CancelDriverSettingsPage(int) override { return E_FAIL; }
    HRESULT EndDriverSetup(int) override { return E_FAIL; }
    HRESULT GetAsioDsdDriverNames(std::vector<std::string>& names) override;
    void SelectDsdDriver(std::string) override {}
    bool HasDsdDriverPanel() override { return false; }
    HRESULT ShowDsdDriverControlPanel() override { return E_FAIL; }

    HRESULT SetProjectFormat(int, int) override { return S_OK; }
    HRESULT SetProjectChannels(int) override { return S_OK; }
    HRESULT SetWorkDirectory(std::string) override { return S_OK; }

    [[nodiscard]] const std::vector<CLDViewInput*>& Views() const noexcept { return m_views; }

private:
    [[nodiscard]] IStagePlayRecordManager* CurrentManager() const;

    ILDProject* m_project = nullptr;
    IStagePlayRecordManager* m_pcm = nullptr;
    IStagePlayRecordManager* m_dsd = nullptr;
    IStageInputController* m_input = nullptr;
    IStageRecordController* m_record = nullptr;
    CBwMetaDataLookup* m_lookup = nullptr;
    std::vector<CLDViewInput*> m_views;
    bool m_bitmaps = false;
};
