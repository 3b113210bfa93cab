#pragma once
// The editing step's parts of the program: the stage extension that owns the command
// controller and the selection record, made on first use and kept for the stage's
// life. Controllers of the step find it with CZuStageCustom::FindExtension.
//
// UI thread.

#include "editing/CLDElementSelectInfo.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/controllers/CLDControllerOfflineEffectImp.h"
#include "editing/timeline/LDTimelineQuestions.h"
#include "shell/stage/StageEngines.h"

#include <memory>

class CLDEditPlayRecordAdapter;
class CLDStageEditEntry;
class CLDEditRecordingAdapter;
class COfflinePresetAdapter;

struct CProgramParts;

class CLDEditingExtension final : public CZuStageExtension, public ILDTimelineQuestions {
public:
    CLDEditingExtension() = default;
    ~CLDEditingExtension() override;

    // The one command controller of the stage.
    [[nodiscard]] CBWCommandController& GetCommandController();
    // The one selection record of the stage.
    [[nodiscard]] CLDElementSelectInfo& GetElementSelectInfo();
    // The edit controller, brought up to date with the stage's project and lookup.
    [[nodiscard]] CLDControllerEditImp& GetEditController(CZuStageCustom& stage);
    // The edit controller as it stands; null before its first use.
    [[nodiscard]] CLDControllerEditImp* FindEditController() const noexcept { return m_controller.get(); }
    // The offline-effect controller, brought up to date with the stage's project.
    [[nodiscard]] CLDControllerOfflineEffectImp& GetOfflineEffectController(CZuStageCustom& stage);
    // Hands the stage the entries of the edit controller (its edit commands, rules and
    // history) and of the offline-effect controller ("Normalize", "ReduceNoise"); the
    // stage keeps them for the extension's life.
    void InstallInto(CZuStageCustom& stage);

    // The stage's "Edit" group and the edit menu ids: the selection record's lists go
    // to the controller's operations.
    bool OnCommand(CZuStageCustom& stage, const platform::ui::stage::CZuCommand& command) override;
    bool OnMenuCommand(CZuStageCustom& stage, uint32_t id) override;

    // The commands of the previous project point into its model: they go with it.
    void OnDistributeProject(CZuStageCustom& stage, ILDProject* project) override;
    void OnSceneChanged(CZuStageCustom& stage, const std::string& newScene, const std::string& oldScene) override;
    // Suspending (event 4) stops a noise-reduction preview in its screen first.
    void OnPowerBroadcast(CZuStageCustom& stage, uint32_t event) override;
    // The step's previews play through the stage's current manager.
    [[nodiscard]] CLDEditPlayRecordAdapter& Player();
    // The recording step's input check and meter, as the step's controllers ask them.
    [[nodiscard]] CLDEditRecordingAdapter& Recording(CZuStageCustom& stage);

    // The timeline's and the play list's questions, answered by the edit controller
    // (made on first use) of the stage the extension was installed into.
    [[nodiscard]] HRESULT GetTrackInfoText(int track, std::string& text) override;
    [[nodiscard]] HRESULT HasNoiseReduction(int track) override;
    [[nodiscard]] HRESULT HasNormalize(int track) override;
    [[nodiscard]] bool IsNotEditingTitle() override;
    [[nodiscard]] int GetWavePeaks(double start, double end, int points, int channels, float* out,
                                   CBWPeakFileCallback* build) override;

    static constexpr uint32_t kPowerSuspend = 4;

    // Undo and redo menu ids.
    static constexpr uint32_t kMenuUndo = 0xE12B;
    static constexpr uint32_t kMenuRedo = 0xE12C;

private:
    class StageAdapter;
    class ChangeWatcher;
    class OfflineEntry;
    // The edit controller brought up to date with the stage: its current manager,
    // project, command history and lookup object, and the stored settings.
    void SetupEditStep(CZuStageCustom& stage);
    // The offline-effect controller (made) gets the current project and the history.
    void SetupOfflineEffect(CZuStageCustom& stage);
    // The edit controller for the questions; null before the extension was installed.
    [[nodiscard]] CLDControllerEditImp* Questioned();

    CZuStageCustom* m_installed = nullptr;

    std::unique_ptr<CLDEditPlayRecordAdapter> m_player;
    std::unique_ptr<CLDEditRecordingAdapter> m_recording;
    std::unique_ptr<CBWCommandController> m_commands;
    std::unique_ptr<CLDElementSelectInfo> m_selection;
    std::unique_ptr<StageAdapter> m_stage;
    std::unique_ptr<ChangeWatcher> m_watcher;
    std::unique_ptr<CLDControllerEditImp> m_controller;
    std::unique_ptr<COfflinePresetAdapter> m_offlinePresets;
    std::unique_ptr<CLDControllerOfflineEffectImp> m_offline;
    std::unique_ptr<OfflineEntry> m_offlineEntry;
    std::unique_ptr<CLDStageEditEntry> m_editEntry;
};

// Adds the editing step's extension to the program.
void AddEditingParts(CProgramParts& parts);
