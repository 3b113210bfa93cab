#pragma once
// The editing step's parts of the program: the stage extension that owns the command
// controller and the selection record, made on first use and kept for the stage's
// life. Controllers of the step find it with CZuStageCustom::FindExtension.
//
// UI thread.

#include "editing/CLDElementSelectInfo.h"
#include "editing/commands/CBWCommandController.h"
#include "shell/stage/StageEngines.h"

#include <memory>

struct CProgramParts;

class CLDEditingExtension final : public CZuStageExtension {
public:
    CLDEditingExtension() = default;
    ~CLDEditingExtension() override;

    // The one command controller of the stage.
    [[nodiscard]] CBWCommandController& GetCommandController();
    // The one selection record of the stage.
    [[nodiscard]] CLDElementSelectInfo& GetElementSelectInfo();

    // The commands of the previous project point into its model: they go with it.
    void OnDistributeProject(CZuStageCustom& stage, ILDProject* project) override;

private:
    std::unique_ptr<CBWCommandController> m_commands;
    std::unique_ptr<CLDElementSelectInfo> m_selection;
};

// Adds the editing step's extension to the program.
void AddEditingParts(CProgramParts& parts);
