/*
 * Joins the output controller to the stage. On entry to Step3 the extension passes on, in this
 * order, the effect catalogue source, the project when it is new or its sound has changed, and the
 * DSD engine, then calls OnEnter; moving from Step3 to another scene calls OnLeave. The catalogue
 * adapter keeps no effects of its own: it finds the stage's edit controller anew for each request
 * and translates its entries. The remembered format ties scene changes to project distribution, as
 * it decides whether a known project is handed over again.
 */
#include "output/controllers/OutputParts.h"

#include "output/views/OutputViews.h"

#include "devrix/CMdDevice.h"
#include "editing/Editing.h"
#include "editing/chains/CLDEffectCatalogue.h"
#include "effects/units/CPluginEffectUnit.h"
#include "model/formats/CEffectDescriptor.h"
#include "output/controllers/CLDOutputEffectCatalogue.h"
#include "playrec/dsd/CBWDSDProcessManager.h"
#include "shell/controllers/CLDControllerProject.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/ProgramParts.h"

#include <strings.h>

namespace {

// Device calls go straight to functions linked into the program, so Unload has no library to free.
class CLinkedBinding final : public IDevrixBinding {
public:
    CMdDevice* Create() override { return MdCreateDevice(); }
    void Destroy(CMdDevice* device) override { MdDestroyDevice(device); }
    void Unload() override {}
};

// The stage's edit controller's effect catalogue, built afresh from its plug-in lists.
class CEditingEffectCatalogue final : public ILDOutputEffectCatalogue {
public:
    explicit CEditingEffectCatalogue(CZuStageCustom& stage) : m_stage(stage) {}

    HRESULT GetEffectCatalogue(std::vector<TLDOutputEffectEntry>& entries) override
    {
        // Cleared first, so an early E_FAIL leaves no entries from a former call.
        entries.clear();
        CLDControllerEditImp* edit = Edit();
        if (edit == nullptr)
            return E_FAIL;
        // Lists already loaded are reused. The load's result is dropped because the entries found
        // decide the return value.
        if (edit->GetEffectListManager() == nullptr)
            (void)edit->LoadEffectLists();
        CEffectListManagerSource lists(edit->GetEffectListManager());
        CLDEffectCatalogue catalogue;
        (void)catalogue.Build(&lists); // what could be read is offered
        for (int list = 1; list <= 3; ++list) {
            int count = 0;
            (void)catalogue.GetEffectCount(list, &count);
            for (int i = 0; i < count; ++i) {
                const TLDEffectEntry* e = catalogue.GetEntry(list, i);
                if (e == nullptr)
                    continue;
                // Lists 2 and 3 fix the kind whatever the entry says; an entry of list 1 keeps its
                // own.
                const int kind = list == 2 ? TLDOutputEffectEntry::kVst : list == 3 ? TLDOutputEffectEntry::kDx : e->kind;
                // The id travels as index and comes back to BindPluginUnit, which opens the
                // plug-in by it.
                entries.push_back({kind, e->name, e->inChannels, e->outChannels, list, e->id});
            }
        }
        return entries.empty() ? E_FAIL : S_OK;
    }

    HRESULT BindPluginUnit(const TLDOutputEffectEntry& entry, CPluginEffectUnit* unit) override
    {
        CLDControllerEditImp* edit = Edit();
        // Nothing is loaded here: without the lists that GetEffectCatalogue loads, binding ends in
        // E_INVALIDARG.
        if (unit == nullptr || edit == nullptr || edit->GetEffectListManager() == nullptr)
            return E_INVALIDARG;
        // Each kind but kVst is opened as DX, so the caller must pass plug-in entries alone.
        const int kind = entry.kind == TLDOutputEffectEntry::kVst ? CEffectDescriptor::kKindVst : CEffectDescriptor::kKindDx;
        const int rate = edit->GetSampleRate();
        // A rate of 0 or less becomes 44100. Success from Open is not enough; the unit must also
        // report itself open.
        if (FAILED(unit->Open(edit->GetEffectListManager(), kind, entry.index, nullptr, kBlockFrames,
                              static_cast<double>(rate > 0 ? rate : 44100))) ||
            !unit->IsOpen())
            return E_FAIL;
        return S_OK;
    }

private:
    // The largest block the back end's renderer hands a unit.
    static constexpr int kBlockFrames = 4096;
    CLDControllerEditImp* Edit()
    {
        auto* editing = m_stage.FindExtension<CLDEditingExtension>();
        return editing != nullptr ? &editing->GetEditController(m_stage) : nullptr;
    }
    // Held by reference, so the stage must outlive the catalogue.
    CZuStageCustom& m_stage;
};

bool IsStep3(const std::string& scene) { return strcasecmp(scene.c_str(), "Step3") == 0; }

} // namespace

std::unique_ptr<IDevrixBinding> MakeLinkedDevrixBinding() { return std::make_unique<CLinkedBinding>(); }

CLDOutputExtension::CLDOutputExtension(std::unique_ptr<IDevrixBinding> binding)
    : m_controller(std::make_unique<CLDControllerOutputImp>(std::move(binding)))
{
}

// Members are destroyed in reverse order of declaration: the controller goes before the catalogue
// that its source callback reads.
CLDOutputExtension::~CLDOutputExtension() = default;

void CLDOutputExtension::OnSceneChanged(CZuStageCustom& stage, const std::string& newScene,
                                        const std::string& oldScene)
{
    if (IsStep3(newScene)) {
        if (!m_catalogue) {
            m_catalogue = std::make_unique<CEditingEffectCatalogue>(stage);
            m_controller->SetEffectCatalogueSource([this] { return m_catalogue.get(); });
        }
        // The step works on the stage's current project, however it came; the project it
        // already has, in the sound it had, keeps the output format and options the user
        // set on an earlier visit.
        auto* current = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        // The null tests come first because the later ones dereference current. A project imported
        // over at 24 bits after 16 is the same object, yet differs from m_handed and is handed
        // over again.
        if (m_controller->GetProject() == nullptr || current == nullptr ||
            m_controller->GetProject() != &current->Model() || FormatOf(current->Model()) != m_handed)
            OnDistributeProject(stage, current);
        // The output step works on the program's DSD engine when the current engine
        // holds one, so that its renders share the engine the other steps use.
        CBWDSDProcessManager* process = stage.GetCurrentPlayRecordManager().GetDSDProcessManager();
        // Without a DSD process the controller is given null, which replaces an engine set on an
        // earlier entry.
        m_controller->SetEngineObject(process != nullptr ? process->GetProcessProc() : nullptr);
        (void)m_controller->OnEnter();
    } else if (IsStep3(oldScene)) {
        (void)m_controller->OnLeave();
    }
}

void CLDOutputExtension::OnDistributeProject(CZuStageCustom&, ILDProject* project)
{
    // A null project, or one of another class, clears the controller's project and resets m_handed
    // to zeros.
    auto* model = dynamic_cast<CLDModelProject*>(project);
    m_controller->SetProject(model != nullptr ? &model->Model() : nullptr);
    m_handed = model != nullptr ? FormatOf(model->Model()) : SHandedFormat{};
}

CLDOutputExtension::SHandedFormat CLDOutputExtension::FormatOf(const CLDProject& project)
{
    SHandedFormat format;
    project.GetAudioFormat(format.channels, format.bits, format.rate);
    format.mode = project.GetMode();
    return format;
}

void AddOutputParts(CProgramParts& parts)
{
    parts.AddExtension(
        [](CZuStageCustom&) { return std::make_unique<CLDOutputExtension>(MakeLinkedDevrixBinding()); });
    AddOutputViewParts(parts);
}
