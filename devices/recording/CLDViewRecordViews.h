#pragma once
// The recording step's two views on the stage: the main recording panel (record
// button, synchro-record check box, channel selectors, master effect and mixer
// indicators, recording time, disk use, input source, hints) and the set-up page with
// the automatic marking check box. Neither records anything: each observes the
// controllers, turns their notices into item states and the user's commands into
// controller calls, and leaves every controller's list when it goes. UI thread only.

#include "platform/ui/stage/CZuKitItems.h"
#include "shell/controllers/CLDViewImport.h"
#include "shell/controllers/CLDViewInput.h"
#include "shell/controllers/CLDViewProject.h"
#include "shell/controllers/CLDViewRecord.h"

#include <cstdint>
#include <string>
#include <vector>

class CLDControllerImport;
class CLDControllerInputImp;
class CLDControllerProject;
class CLDControllerRecordImp;
class CLDProject;

// What the master bus tells a view: a new master channel count (also when a change is
// undone) and a master effect's bypass flag (index -1: every output).
class ILDRecordMasterBusView {
public:
    virtual HRESULT OnMasterChannelCount(int channels) = 0;
    virtual HRESULT OnMasterEffectBypass(int bypass, int index) = 0;

protected:
    ~ILDRecordMasterBusView() = default;
};

// The editing step's master bus as the main view uses it: the master channel counts,
// the master mix mode and the master effects. Absent, those steps are left out.
class ILDRecordMasterBus {
public:
    virtual ~ILDRecordMasterBus() = default;
    virtual void AddView(ILDRecordMasterBusView* view) = 0;
    virtual void RemoveView(ILDRecordMasterBusView* view) = 0;
    virtual HRESULT GetMasterChannelCounts(std::vector<int>& counts) = 0;
    virtual HRESULT SetMasterChannelCount(int channels) = 0;
    // 4 two-channel track mix, 5 six-channel track mix; negative: none.
    [[nodiscard]] virtual int GetMasterMixMode() = 0;
    [[nodiscard]] virtual int GetMasterEffectBypass(int index) = 0;
    [[nodiscard]] virtual bool IsMasterEffectActive(int index) = 0;
};

// The controllers a recording view observes (any may be null).
struct CLDRecordViewControllers {
    CLDControllerRecordImp* record = nullptr;
    CLDControllerProject* project = nullptr;
    CLDControllerInputImp* input = nullptr;
    CLDControllerImport* import = nullptr;
    ILDRecordMasterBus* master = nullptr;
    // A fixed project in place of the project controller's (a stage without one).
    CLDProject* model = nullptr;
};

class CLDViewRecordMain final : public platform::ui::stage::CZuItemPlain,
                                public CLDViewRecord,
                                public CLDViewProject,
                                public CLDViewInput,
                                public platform::ui::stage::CZuCommandObserver,
                                public CLDViewImport,
                                public ILDRecordMasterBusView {
public:
    CLDViewRecordMain();
    ~CLDViewRecordMain() override;
    CLDViewRecordMain(const CLDViewRecordMain&) = delete;
    CLDViewRecordMain& operator=(const CLDViewRecordMain&) = delete;

    // Registers with the stage's controllers, then shows the first hint.
    void OnXMLLoadEnd() override;
    // Registers with these controllers (tests, or a stage without the recording step).
    void Attach(const CLDRecordViewControllers& controllers);

    // The record controller.
    HRESULT OnRecordStatus(int code, double value) override;
    HRESULT SetRecordingTime(int seconds) override;
    HRESULT SetAutoRecordingStart(int on) override;
    HRESULT OnPlayStatus(int status, int event) override;
    HRESULT OnPlayTime(int section, double time) override;
    HRESULT RefreshRecordInfo() override;
    HRESULT OnRecordOfflineEffect(bool on) override;
    // The project controller.
    void OnNewProject(ILDProject* project) override;
    void OnOpenProject(ILDProject* project) override;
    void OnOpenProjectDone(ILDProject* project) override;
    // The input controller.
    HRESULT OnSelectedDevice(int device) override;
    HRESULT OnProjectChanged(bool hasProject) override;
    HRESULT OnRecordChannelCounts(const std::vector<unsigned>& counts) override;
    HRESULT OnRecordChannelCount(int channels) override;
    // The import controller.
    int OnImportSection(double duration, const std::string& name, bool first) override;
    int OnImportDone(ILDProject*) override { return 0; }
    int OnImportFormat(int, int, int) override { return 0; }
    // The editing step's master bus.
    HRESULT OnMasterChannelCount(int channels) override;
    HRESULT OnMasterEffectBypass(int bypass, int index) override;

    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

    void RefreshHint();
    void UpdateMixerControls(bool standBy, bool recording);
    void UpdateRecordControls(bool playing);
    void UpdateInputAvailability();
    [[nodiscard]] bool IsRecording() const noexcept { return m_recording; }
    [[nodiscard]] bool IsStandBy() const noexcept { return m_standBy; }
    // Where the disk use is read (the project folder); tests set a file system size.
    using SpaceReader = bool (*)(const std::string& folder, uint64_t& total, uint64_t& freeBytes);
    void SetSpaceReader(SpaceReader reader) noexcept { m_space = reader; }

private:
    [[nodiscard]] platform::ui::stage::CZuItem* Child(const char* name, const char* className, bool deep = true) const;
    [[nodiscard]] std::vector<platform::ui::stage::CZuItem*> OnStage(const char* name, const char* className) const;
    [[nodiscard]] CLDProject* Project() const;
    [[nodiscard]] bool HasInput() const;
    void ApplyProject(ILDProject* project);
    void FillMasterChannels(CLDProject* project);
    void ApplyProjectKind(bool dsd);
    void SelectMasterChannelCount(int channels);
    void UpdateMasterMixModes();
    void SetMasterEffectText(int index, int bypass);
    void ApplyMasterChannel(int index);
    void SuspendDownMix();
    void ResumeDownMix();
    void Detach();

    CLDRecordViewControllers m_c;
    bool m_recording = false;
    bool m_standBy = false;
    bool m_autoStart = false;
    bool m_playing = false;
    int m_currentSection = -1;
    int m_downMixWasEnabled = 0;
    SpaceReader m_space = nullptr;
};

class CLDViewRecordSetup final : public platform::ui::stage::CZuItemPlain,
                                 public CLDViewRecord,
                                 public CLDViewProject,
                                 public platform::ui::stage::CZuCommandObserver {
public:
    CLDViewRecordSetup();
    ~CLDViewRecordSetup() override;
    CLDViewRecordSetup(const CLDViewRecordSetup&) = delete;
    CLDViewRecordSetup& operator=(const CLDViewRecordSetup&) = delete;

    void OnXMLLoadEnd() override;
    void Attach(CLDControllerRecordImp* record, CLDControllerProject* project);

    HRESULT SetAutoDetectTrackBoundary(int on) override;
    void OnNewProject(ILDProject* project) override;
    void OnOpenProject(ILDProject* project) override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    void ShowHints(ILDProject* project);
    CLDControllerRecordImp* m_record = nullptr;
    CLDControllerProject* m_project = nullptr;
};

// The free and total bytes of the file system that holds the folder (statvfs).
bool ReadFolderSpace(const std::string& folder, uint64_t& total, uint64_t& freeBytes);
