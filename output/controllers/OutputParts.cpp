#include "output/controllers/OutputParts.h"

#include "output/views/OutputViews.h"

#include "devrix/CMdDevice.h"
#include "shell/app/qt/ProgramParts.h"
#include "shell/controllers/CLDControllerProject.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"

#include <strings.h>

namespace {

class CLinkedBinding final : public IDevrixBinding {
public:
    CMdDevice* Create() override { return MdCreateDevice(); }
    void Destroy(CMdDevice* device) override { MdDestroyDevice(device); }
    void Unload() override {}
};

bool IsStep3(const std::string& scene) { return strcasecmp(scene.c_str(), "Step3") == 0; }

} // namespace

std::unique_ptr<IDevrixBinding> MakeLinkedDevrixBinding() { return std::make_unique<CLinkedBinding>(); }

CLDOutputExtension::CLDOutputExtension(std::unique_ptr<IDevrixBinding> binding)
    : m_controller(std::make_unique<CLDControllerOutputImp>(std::move(binding)))
{
}

CLDOutputExtension::~CLDOutputExtension() = default;

void CLDOutputExtension::OnSceneChanged(CZuStageCustom& stage, const std::string& newScene,
                                        const std::string& oldScene)
{
    if (IsStep3(newScene)) {
        // The step works on the stage's current project, however it came.
        OnDistributeProject(stage, stage.GetProjectController().GetProject());
        m_controller->SetEngineObject(nullptr);
        (void)m_controller->OnEnter();
    } else if (IsStep3(oldScene)) {
        (void)m_controller->OnLeave();
    }
}

void CLDOutputExtension::OnDistributeProject(CZuStageCustom&, ILDProject* project)
{
    auto* model = dynamic_cast<CLDModelProject*>(project);
    m_controller->SetProject(model != nullptr ? &model->Model() : nullptr);
}

void AddOutputParts(CProgramParts& parts)
{
    parts.AddExtension(
        [](CZuStageCustom&) { return std::make_unique<CLDOutputExtension>(MakeLinkedDevrixBinding()); });
    AddOutputViewParts(parts);
}
