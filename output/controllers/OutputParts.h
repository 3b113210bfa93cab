#pragma once
// The output step's parts of the program: the stage extension that owns the output
// controller. It hears the Step3 scene changes and each project the stage hands out;
// Devrix's notices reach the controller's hidden window through the program's pump.
//
// UI thread.

#include "output/controllers/CLDControllerOutputImp.h"
#include "output/controllers/CLDOutputEffectCatalogue.h"
#include "shell/stage/StageEngines.h"

#include <memory>

struct CProgramParts;

class CLDOutputExtension final : public CZuStageExtension {
public:
    explicit CLDOutputExtension(std::unique_ptr<IDevrixBinding> binding);
    ~CLDOutputExtension() override;

    [[nodiscard]] CLDControllerOutputImp& GetOutputController() noexcept { return *m_controller; }

    void OnSceneChanged(CZuStageCustom& stage, const std::string& newScene, const std::string& oldScene) override;
    void OnDistributeProject(CZuStageCustom& stage, ILDProject* project) override;

private:
    // The project's sound as it was when the controller last had it: a project whose
    // format has changed since (an import, a new recording) is handed to it again.
    struct SHandedFormat {
        int channels = 0, bits = 0, rate = 0, mode = 0;
        bool operator==(const SHandedFormat&) const = default;
    };
    [[nodiscard]] static SHandedFormat FormatOf(const CLDProject& project);

    SHandedFormat m_handed;
    std::unique_ptr<ILDOutputEffectCatalogue> m_catalogue;
    std::unique_ptr<CLDControllerOutputImp> m_controller;
};

// The back end linked into the program (its notices reach the program's targets).
[[nodiscard]] std::unique_ptr<IDevrixBinding> MakeLinkedDevrixBinding();

// Adds the output step's extension to the program.
void AddOutputParts(CProgramParts& parts);
