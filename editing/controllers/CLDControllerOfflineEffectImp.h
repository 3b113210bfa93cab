#pragma once
// The offline-effect controller. Runs hand a command (CBWCmdSeOfflineEffect) to the
// command controller inside a modal progress dialog; the job reports on its worker
// thread to this object, which only stores the values in the dialog's atomics, asks
// the job to stop when the user cancelled, and posts the dialog's close request. A
// cancelled or failed run is taken off the history again.
//
// UI thread, except OnStart/OnProgress (the job's worker).

#include "editing/controllers/CLDControllerOfflineEffect.h"
#include "editing/controllers/EditNeighbours.h"
#include "editing/controllers/OfflineEffectNeighbours.h"
#include "model/nodes/CMtOfflineEffect.h"
#include "platform/messages/MessageTarget.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CBWCommandController;
class CBWEffectBrisholmNoiseReduction;
class CBWEffectNormalize;
class CBwPlayList;
class CLDProject;
class CMtSoundElement;
class COfflineJob;

class CLDControllerOfflineEffectImp final : public CLDControllerOfflineEffect, public CMtOfflineEffectCallback {
public:
    static constexpr int kNameNormalize = 15012;
    static constexpr int kNameNoiseReduction = 15013;
    static constexpr uint64_t kDefaultMargin = 100000000;
    static constexpr uint64_t kSystemDriveReserve = uint64_t{1} << 30;

    CLDControllerOfflineEffectImp();
    ~CLDControllerOfflineEffectImp() override;
    CLDControllerOfflineEffectImp(const CLDControllerOfflineEffectImp&) = delete;
    CLDControllerOfflineEffectImp& operator=(const CLDControllerOfflineEffectImp&) = delete;

    // --- Set-up (none owned) ---
    HRESULT SetProject(CLDProject* project);
    HRESULT SetCommandController(CBWCommandController* commands);
    HRESULT SetStage(IEditStage* stage);
    HRESULT SetPlayRecordManager(IEditPlayRecordManager* manager);
    HRESULT SetInputController(IEditInputController* input);
    void SetRecordController(IEditRecordController* record) noexcept { m_record = record; }
    // The progress dialog (null: the Qt one).
    void SetDialogs(IEditDialogs* dialogs) noexcept { m_dialogs = dialogs; }
    // The noise-reduction and preset-name dialogs (null: the Qt ones).
    void SetOfflineDialogs(IOfflineEffectDialogs* dialogs) noexcept { m_offlineDialogs = dialogs; }
    // The noise-reduction job's preset list (null: no presets).
    void SetPresetList(IOfflinePresetList* presets) noexcept { m_presets = presets; }
    // Where free disk space comes from (tests); empty: the file system.
    void SetFreeSpaceSource(std::function<uint64_t(const std::string&)> source) { m_freeSpace = std::move(source); }

    // --- CLDControllerOfflineEffect ---
    HRESULT Undo() override;
    HRESULT Redo() override;
    HRESULT ShowNormalizeDialog(const int* tracks, int count) override;
    HRESULT ShowNoiseReductionDialog(const int* tracks, int count) override;
    HRESULT PrepareNoiseReduction(int unused1, int unused2) override;
    HRESULT StartPreview() override;
    HRESULT NotifyOfflineView(int first, int second) override;
    HRESULT StopPreview() override;
    [[nodiscard]] double GetPreviewLength() override;
    HRESULT SetBypass(int bypass) override;
    HRESULT SeekPreview(int percent) override;
    HRESULT SetEffectValue(int value) override;
    HRESULT GetEffectValue(int* value) override;
    HRESULT ReduceNoiseOfLastTake() override;
    HRESULT OpenEffectEditor(uintptr_t window) override;
    HRESULT GetPresetNames(std::vector<std::string>& names) override;
    HRESULT SavePreset(std::string& name, platform::MessageId message) override;
    HRESULT DeletePreset(int index) override;
    HRESULT LoadPreset(int index, bool* user) override;
    HRESULT LoadPresetByName(const std::string& name) override;

    // The job's reports.
    HRESULT OnStart(double total) override;
    HRESULT OnEnd(HRESULT result) override;
    HRESULT OnProgress(double done, double total) override;

    // The power watcher's sleep event: handed to the offline-effect screen while the
    // preview plays in the open dialog.
    void OnPrepareForSleep();

    // The free-space check before a run; false (message 6041 shown) when the free
    // bytes are not strictly more than the need.
    [[nodiscard]] bool CheckFreeSpace(const std::vector<CMtSoundElement*>& elements);
    [[nodiscard]] uint64_t BytesNeeded(const std::vector<CMtSoundElement*>& elements) const;
    [[nodiscard]] COfflineJob* GetCurrentJob() const noexcept { return m_current; }
    [[nodiscard]] COfflineJob* GetNoiseReductionJob();
    [[nodiscard]] CBwPlayList* GetPreviewList() const noexcept { return m_previewList.get(); }
    [[nodiscard]] bool IsDialogOpen() const noexcept { return m_dialogOpen; }

private:
    [[nodiscard]] std::vector<CMtSoundElement*> Elements(const int* tracks, int count) const;
    HRESULT RunNoiseReduction(const std::vector<CMtSoundElement*>& elements, COfflineJob* job, bool* cancelled);
    // Runs the command with progress; true when it ran to its end (neither cancelled
    // nor failed); otherwise it is taken off the history.
    // Tells the user that a run of the named effect (text id) failed on the elements.
    void TellFailedRun(int nameTextId, const std::vector<CMtSoundElement*>& elements);
    bool RunWithProgress(std::unique_ptr<class CBWCmdSeOfflineEffect> command, int captionId, int textId,
                         bool* cancelled);
    IEditDialogs& Dialogs();
    IOfflineEffectDialogs& OfflineDialogs();
    void SetPreviewElement(CMtSoundElement* element);
    // The element to preview belongs to the song, which may delete it once the dialog
    // that shows it has ended (a Delete, then the history cleared): it is held only for
    // the life of that dialog.
    class PreviewDuringDialog;
    // A play time of the preview (the play list's song position in hundredths).
    void OnPreviewTime(int value, double songHundredths);
    [[nodiscard]] int ProjectRate() const;

    CLDProject* m_project = nullptr;
    CBWCommandController* m_commands = nullptr;
    IEditStage* m_stage = nullptr;
    IEditPlayRecordManager* m_player = nullptr;
    IEditInputController* m_input = nullptr;
    IEditRecordController* m_record = nullptr;
    IEditDialogs* m_dialogs = nullptr;
    std::unique_ptr<IEditDialogs> m_qtDialogs;
    IOfflineEffectDialogs* m_offlineDialogs = nullptr;
    std::unique_ptr<IOfflineEffectDialogs> m_qtOfflineDialogs;
    IOfflinePresetList* m_presets = nullptr;
    std::function<uint64_t(const std::string&)> m_freeSpace;

    COfflineJob* m_current = nullptr;
    int m_bypass = 0;
    std::unique_ptr<CBwPlayList> m_previewList;
    CMtSoundElement* m_previewElement = nullptr;
    std::unique_ptr<CBWEffectBrisholmNoiseReduction> m_noiseReduction;
    bool m_noiseReductionPrepared = false;
    std::unique_ptr<CBWEffectNormalize> m_normalize;
    bool m_dialogOpen = false;
    // The progress state of the run in progress (the job's worker reads it).
    std::atomic<CEditProgress*> m_progress{nullptr};
    std::atomic<HRESULT> m_runResult{S_OK};
    std::unique_ptr<platform::MessageTarget> m_window;
};
