#pragma once
// The recording step's parts of the program: one stage extension that owns the record
// controller, routes the stage's record commands and the play/record managers' notices
// to it, prepares it on entering the recording step and answers whether a usable input
// exists. It also owns the input controller of the input step. UI thread.

#include "devices/drivers/CLDControllerConfigImp.h"
#include "shell/stage/StageEngines.h"

#include <memory>
#include <optional>

struct CProgramParts;
class CLDProject;
class ILDProject;
class CLDControllerInputImp;
class CLDControllerRecordImp;
class CLDRecordMasterBus;
class ILDRecordMasterBus;
namespace platform {
class IKeepAwake;
}

class CLDRecordingExtension final : public CZuStageExtension, public ILDControllerConfigMaker {
public:
    // Makes the record controller, reads its settings and hands it to the stage.
    CLDRecordingExtension(CZuStageCustom& stage, std::unique_ptr<platform::IKeepAwake> keepAwake);
    ~CLDRecordingExtension() override;
    CLDRecordingExtension(const CLDRecordingExtension&) = delete;
    CLDRecordingExtension& operator=(const CLDRecordingExtension&) = delete;

    [[nodiscard]] CLDControllerRecordImp& GetRecordController() noexcept { return *m_record; }
    [[nodiscard]] CLDControllerInputImp& GetInputController() noexcept { return *m_input; }
    // The recording view's master bus over the editing step's edit controller, made on
    // first use; null without the editing step.
    [[nodiscard]] ILDRecordMasterBus* GetMasterBus(CZuStageCustom& stage);
    // The input step: the current manager and project, then its preparation.
    void SetupInputStep(CZuStageCustom& stage, bool force) override;
    // The recording step: the input step, then the record controller.
    void SetupRecordStep(CZuStageCustom& stage, bool force) override;
    // The stage's preparation of the record controller: the current manager, the
    // project, the stage; unless prepared already (and not forced).
    void SetupRecordController(CZuStageCustom& stage, bool force) override;

    void OnSceneChanged(CZuStageCustom& stage, const std::string& newScene, const std::string& oldScene) override;
    bool HandleWindowMessage(CZuStageCustom& stage, uint32_t message, uintptr_t wParam, intptr_t lParam,
                             intptr_t& result) override;
    void OnDistributeProject(CZuStageCustom& stage, ILDProject* project) override;
    [[nodiscard]] std::optional<bool> HasUsableInput() override;
    // The preferences' configuration controller.
    [[nodiscard]] std::unique_ptr<CLDControllerConfig> MakeControllerConfig() override;

private:
    class Neighbours;

    std::unique_ptr<platform::IKeepAwake> m_keepAwake;
    std::unique_ptr<Neighbours> m_neighbours;
    std::unique_ptr<CLDControllerRecordImp> m_record;
    std::unique_ptr<CLDControllerInputImp> m_input;
    std::unique_ptr<CLDRecordMasterBus> m_master;
};

// The sound model of a project the stage hands out (null for none or another kind).
[[nodiscard]] CLDProject* RecordingModelOf(ILDProject* project);

// Adds the recording step's extension to the program.
void AddRecordingParts(CProgramParts& parts);
