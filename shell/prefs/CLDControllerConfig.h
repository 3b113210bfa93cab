#pragma once
// The configuration controller as the preference pages use it: one object per run of
// the preferences dialog, made by the stage (CZuStageCustom::RunPreferences) from the
// recording step's maker, given the project, both play/record managers, the input and
// record controllers and the metadata lookup; every page keeps a pointer to it.
// Results are HRESULT-style (0 success). UI thread only.

#include "platform/Result.h"
#include "shell/controllers/CLDViewInput.h"

#include <memory>
#include <string>
#include <vector>

class QPainter;
class QRect;
class QWidget;

class ILDProject;
class IStagePlayRecordManager;
class IStageInputController;
class CLDControllerRecord;
class CBwMetaDataLookup;

class CLDControllerConfig {
public:
    virtual ~CLDControllerConfig() = default;

    // The objects of the run (not owned), set by the stage before the dialog opens.
    virtual void SetProject(ILDProject* project) = 0;
    virtual void SetPCMPlayRecordManager(IStagePlayRecordManager* manager) = 0;
    virtual void SetDSDPlayRecordManager(IStagePlayRecordManager* manager) = 0;
    virtual void SetInputController(IStageInputController* input) = 0;
    virtual void SetRecordController(CLDControllerRecord* record) = 0;
    virtual void SetMetadataLookup(CBwMetaDataLookup* lookup) = 0;
    virtual HRESULT LoadLevelMeterBitmaps() = 0;

    // Input views (the recording pages) and their level meters.
    virtual HRESULT AddInputView(CLDViewInput* view) = 0;
    virtual HRESULT RemoveInputView(CLDViewInput* view) = 0;
    virtual void GetLevelSliderRange(int& low, int& high) = 0;
    // Width and height of the meter picture; 0 by 0 without one.
    virtual void GetLevelMeterSize(int& width, int& height) = 0;
    virtual void DrawLevelMeter(QPainter& painter, const QRect& rect, float level) = 0;
    virtual HRESULT RestartInputMonitor() = 0;
    virtual HRESULT StopAndWait() = 0;

    // Recording functions.
    virtual HRESULT SetMaxRecordingTime(int minutes) = 0;
    virtual HRESULT SetSynchroLevel(float level) = 0;
    virtual HRESULT SetAutoRecordingStop(int on) = 0;
    virtual HRESULT SetAutoStop(float level, int seconds) = 0;
    virtual HRESULT SetTrackBoundaryJudgeLevel(float level) = 0;
    virtual HRESULT SetTrackBoundaryJudgeTime(int seconds) = 0;
    virtual HRESULT SetAutoLevelArrangeTime(int seconds) = 0;
    virtual HRESULT GetAutoDetectTrackBoundary(int& on) = 0;
    virtual HRESULT SetAutoDetectTrackBoundary(int on) = 0;

    // Metadata lookup.
    [[nodiscard]] virtual bool IsLookupAvailable() = 0;
    // Asks 6033 first; No answers 0 and does nothing.
    virtual HRESULT ConnectLookup(QWidget* window) = 0;
    virtual void GetLookupEvent(int& event, int& code) = 0;
    virtual HRESULT GetLookupLanguages(std::vector<std::string>& languages) = 0;
    virtual HRESULT GetLookupLanguage(std::string& language) = 0;
    virtual HRESULT SetLookupLanguage(const std::string& language) = 0;
    virtual HRESULT SetUseSongInfoLookup(int on) = 0;

    // Driver set-up. A sheet is shown as a child of parent at (x, y); index is the
    // driver module's, -1 when none is shown.
    virtual HRESULT BeginDriverSetup(int kind) = 0;
    virtual HRESULT OpenDriverSettingsPage(QWidget* parent, bool asio, int& index, int x, int y) = 0;
    virtual HRESULT CloseDriverSettingsPage(int index) = 0;
    virtual HRESULT CancelDriverSettingsPage(int index) = 0;
    virtual HRESULT EndDriverSetup(int kind) = 0;
    virtual HRESULT GetAsioDsdDriverNames(std::vector<std::string>& names) = 0;
    virtual void SelectDsdDriver(std::string name) = 0;
    [[nodiscard]] virtual bool LoadDsdDriver() = 0;
    virtual HRESULT ShowDsdDriverControlPanel() = 0;

    // Project.
    virtual HRESULT SetProjectFormat(int bitsPerSample, int sampleRate) = 0;
    virtual HRESULT SetProjectChannels(int channels) = 0;
    virtual HRESULT SetWorkDirectory(std::string folder) = 0;
};

// What the recording step offers through its stage extension: the maker of the
// configuration controller. The stage finds it with FindExtension.
class ILDControllerConfigMaker {
public:
    virtual ~ILDControllerConfigMaker() = default;
    [[nodiscard]] virtual std::unique_ptr<CLDControllerConfig> MakeControllerConfig() = 0;
};

// Driver kinds of BeginDriverSetup / EndDriverSetup.
inline constexpr int kDriverKindDirectSound = 0;
inline constexpr int kDriverKindAsio = 1;

// The DSD drivers stored by the DSD engine manager ("AsioDsdDriverName0".. in order,
// until one is missing or empty; at most 20).
void ReadAsioDsdDriverNames(std::vector<std::string>& names);
