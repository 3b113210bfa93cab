/*
 * Connects the record and input controllers to a stage. The extension owns both, publishes them in
 * the stage's controller table and passes step setup, window messages and project changes on to
 * them. Calls in the other direction go through the nested Neighbours adapter, which turns the
 * controllers' questions into calls on the stage and on the editing step. Setting up the recording
 * step prepares the input controller first, because the record controller then takes its noise
 * reduction type from it. The registration function at the end supplies the factories for the
 * step's views and for the extension itself.
 */
#include "devices/recording/RecordingParts.h"

#include "devices/input/CLDControllerInputImp.h"
#include "devices/input/CLDSelectInputDeviceViews.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/CLDLevelMeters.h"
#include "devices/recording/CLDRecordMasterBus.h"
#include "devices/recording/CLDViewRecordViews.h"
#include "editing/Editing.h"
#include "platform/keepawake/CDBusKeepAwake.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "playrec/CBWPlayRecordManager.h"
#include "playrec/device-engine/CBWAudioDeviceEngine.h"
#include "shell/common/ui/CDriverSheetDlg.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/ProgramParts.h"
#include "shell/stage/RegisteredMessages.h"

#include <QApplication>


using platform::ui::stage::CZuItem;
using platform::ui::stage::EqualsNoCase;

// A dynamic_cast of a null pointer gives null, so callers can pass the stage's current project
// without a check of their own.
CLDProject* RecordingModelOf(ILDProject* project)
{
    auto* model = dynamic_cast<CLDModelProject*>(project);
    return model != nullptr ? &model->Model() : nullptr;
}

// The stage and the editing step as the record controller asks them.
class CLDRecordingExtension::Neighbours final : public CLDRecordNeighbours, public CLDInputNeighbours {
public:
    // Keeps only a reference to the stage. Both controllers hold a plain pointer to this object,
    // so it has to outlive them; the extension declares it before them, and members are destroyed
    // in reverse order.
    explicit Neighbours(CZuStageCustom& stage) : m_stage(stage) {}

    bool IsHistoryModified() override
    {
        // Without an editing step there is no command history, which counts as unmodified.
        auto* editing = m_stage.FindExtension<CLDEditingExtension>();
        return editing != nullptr && editing->GetCommandController().IsModified();
    }
    void UpdateProjectTitle() override { m_stage.UpdateProjectTitle(); }
    // The driver's own settings sheet in the sheet dialog, over the main window.
    bool RunDriverSheet(CBWAudioDeviceEngine& engine, int index) override
    {
        CDriverSheetDlg dialog(QApplication::activeWindow());
        // The dialog needs the engine's sheet interface, which is a different type from the one
        // passed in; an engine that does not implement it leaves this pointer null.
        dialog.m_engine = dynamic_cast<CDriverSheetEngine*>(&engine);
        dialog.m_driverIndex = index;
        // exec() runs the dialog modally, so the caller waits here; closing it in another way than
        // accepting gives false.
        return dialog.exec() == QDialog::Accepted;
    }
    void ShowItems(const std::string& name, const std::string& className, bool visible) override
    {
        // A name may match several items, and each match is switched.
        for (CZuItem* item : m_stage.SearchItem(name, className))
            item->SetVisible(visible);
    }
    void EnableTabPages(const std::string& tab, const std::string& page, bool enabled) override
    {
        for (CZuItem* item : m_stage.SearchItem(tab, "CZuItemTab"))
            if (auto* tabs = dynamic_cast<platform::ui::stage::CZuItemTab*>(item))
                (void)tabs->EnablePage(page, enabled);
    }
    void SetProjectModified() override
    {
        if (auto* editing = m_stage.FindExtension<CLDEditingExtension>())
            (void)editing->GetEditController(m_stage).SetModified(1);
    }
    void ShowCheckBoxes(const std::string& name, bool visible) override
    {
        for (CZuItem* item : m_stage.SearchItem(name, "CZuItemCheckBox"))
            item->SetVisible(visible);
    }
    // The offline-effect controller cleans the last take with the type it was recorded with.
    HRESULT RunRecordNoiseReduction() override
    {
        auto* editing = m_stage.FindExtension<CLDEditingExtension>();
        // E_FAIL tells the caller that no editing step was there to do the work; otherwise the
        // result is the effect controller's own.
        return editing != nullptr ? editing->GetOfflineEffectController(m_stage).ReduceNoiseOfLastTake() : E_FAIL;
    }

    // The lookup of recorded sections: the stage's lookup object and the edit controller.
    CBwMetaDataLookup* GetMetadataLookup() override
    {
        return m_stage.IsMetadataLookupEnabled() ? m_stage.GetMetadataLookup() : nullptr;
    }
    bool IsLookupEnabled() override
    {
        CLDControllerEditImp* edit = Edit();
        // Only S_OK counts as enabled. Another success code such as S_FALSE reads as off, so
        // SUCCEEDED() would not be an equal replacement.
        return edit != nullptr && edit->IsUseGracenote() == S_OK;
    }
    bool IsLookupAfterRecording() override
    {
        CLDControllerEditImp* edit = Edit();
        return edit != nullptr && edit->IsGNAfterRecording();
    }
    bool IsSectionLongEnough(int section) override
    {
        CLDControllerEditImp* edit = Edit();
        return edit != nullptr && edit->IsTrackLongEnough(section);
    }
    void SetDefaultSectionTitle(int section) override
    {
        if (CLDControllerEditImp* edit = Edit())
            (void)edit->SetDefaultSectionTitle(section);
    }
    HRESULT GetEditTrackRanges(std::vector<double>& starts, std::vector<double>& ends) override
    {
        CLDControllerEditImp* edit = Edit();
        // On E_FAIL both vectors are left as the caller passed them.
        return edit != nullptr ? edit->GetElementRanges(starts, ends) : E_FAIL;
    }
    HRESULT PrepareLookup(bool ask, bool report) override
    {
        CLDControllerEditImp* edit = Edit();
        return edit != nullptr ? edit->ConnectLookup(ask ? 1 : 0, report ? 1 : 0) : E_FAIL;
    }
    void OpenMusicInfoDialog() override
    {
        if (CLDControllerEditImp* edit = Edit())
            (void)edit->ShowLookupWindow();
    }
    void HideMusicInfoDialog() override
    {
        if (CLDControllerEditImp* edit = Edit())
            (void)edit->ShowLookupWindowLater();
    }
    void FlagMusicInfoDialog() override
    {
        if (CLDControllerEditImp* edit = Edit())
            (void)edit->RefreshLookupWindow();
    }
    void AddTitleCandidates(int section, int count, const Texts& titles, const Texts& artists, const Texts& genres,
                            const Texts& albums) override
    {
        if (CLDControllerEditImp* edit = Edit())
            (void)edit->AddTitleCandidates(section, count, titles, artists, genres, albums);
    }
    void ShowTitleSelection() override
    {
        if (CLDControllerEditImp* edit = Edit())
            (void)edit->ChooseTitles();
    }
    void CheckLookupState() override
    {
        if (CLDControllerEditImp* edit = Edit())
            (void)edit->CheckLookupConnected();
    }

private:
    // Finds the edit controller anew on each call and keeps no pointer to it. Null means the stage
    // has no editing step; the callers above then answer false or E_FAIL, or do nothing.
    [[nodiscard]] CLDControllerEditImp* Edit()
    {
        auto* editing = m_stage.FindExtension<CLDEditingExtension>();
        return editing != nullptr ? &editing->GetEditController(m_stage) : nullptr;
    }

    CZuStageCustom& m_stage;
};

// The keep-awake object is never null after this: a missing one is replaced by CNullKeepAwake, so
// the record controller can be given a reference. That reference relies on m_keepAwake being
// declared, and so built, before m_record.
CLDRecordingExtension::CLDRecordingExtension(CZuStageCustom& stage, std::unique_ptr<platform::IKeepAwake> keepAwake)
    : m_keepAwake(keepAwake ? std::move(keepAwake) : std::make_unique<platform::CNullKeepAwake>()),
      m_neighbours(std::make_unique<Neighbours>(stage)),
      m_record(std::make_unique<CLDControllerRecordImp>(*m_keepAwake)),
      m_input(std::make_unique<CLDControllerInputImp>())
{
    (void)m_record->Initialize();
    // The neighbours are set before the stage is, and each controller is initialized before it is
    // linked to anything.
    m_record->SetNeighbours(m_neighbours.get());
    (void)m_record->SetStage(&stage);
    (void)m_input->Initialize();
    m_input->SetNeighbours(m_neighbours.get());
    // The two controllers point at each other with plain pointers, which own nothing; the
    // destructor has to undo the link from the record side before the input controller goes.
    m_input->SetRecordController(m_record.get());
    m_record->SetInputController(m_input.get());
    // The stage gets borrowed pointers; ownership stays with this extension.
    stage.Controllers().record = m_record.get();
    stage.Controllers().input = m_input.get();
}

// Takes the controllers down in steps: both let go of the project, both are uninitialized, and
// then the input controller is destroyed ahead of the other members.
CLDRecordingExtension::~CLDRecordingExtension()
{
    // The project may be gone already at the stage's close.
    (void)m_input->ClearProject();
    (void)m_record->SetProject(nullptr);
    (void)m_input->Uninitialize(true);
    (void)m_record->Uninitialize(true);
    // Must come before m_input.reset(), or the record controller, which lives until the members
    // are destroyed, would hold a pointer to a deleted object.
    m_record->SetInputController(nullptr);
    // The input controller gives back its use of the device engine to the manager,
    // which the stage destroys after its extensions.
    m_input.reset();
}

// Runs in full on each call. The force flag has no effect here; only the record controller's setup
// can be skipped.
void CLDRecordingExtension::SetupInputStep(CZuStageCustom& stage, bool /*force*/)
{
    // A manager of another type becomes null and is handed on as null.
    auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
    (void)m_input->SetPlayRecordManager(manager);
    (void)m_input->SetProject(RecordingModelOf(stage.GetProjectController().GetProject()));
    (void)m_input->PrepareInputStep();
}

// The bus is built once and bound to the edit controller of the stage given in that first
// successful call; later calls return the same object whatever stage they pass. A null answer is
// not remembered, so a call made after the editing step appears can still succeed.
ILDRecordMasterBus* CLDRecordingExtension::GetMasterBus(CZuStageCustom& stage)
{
    if (!m_master) {
        auto* editing = stage.FindExtension<CLDEditingExtension>();
        if (editing == nullptr)
            return nullptr;
        m_master = std::make_unique<CLDRecordMasterBus>(editing->GetEditController(stage));
    }
    return m_master.get();
}

// Makes a new controller on each call, owned by the caller.
std::unique_ptr<CLDControllerConfig> CLDRecordingExtension::MakeControllerConfig()
{
    return std::make_unique<CLDControllerConfigImp>();
}

// Has three answers: no value while the input controller is unprepared and nothing is known yet,
// then true or false from its device list.
std::optional<bool> CLDRecordingExtension::HasUsableInput()
{
    if (!m_input->IsPrepared())
        return std::nullopt;
    return m_input->HasAnyInputDevice();
}

void CLDRecordingExtension::SetupRecordStep(CZuStageCustom& stage, bool force)
{
    // The order matters: SetupRecordController reads the noise reduction type from the input
    // controller, which this call prepares.
    SetupInputStep(stage, force);
    SetupRecordController(stage, force);
}

void CLDRecordingExtension::SetupRecordController(CZuStageCustom& stage, bool force)
{
    auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
    // Skips the work only when the controller is prepared for this very manager; a switch to
    // another manager sets it up again even without force.
    if (!force && m_record->IsPrepared() != 0 && manager == m_record->GetPlayRecordManager())
        return;
    // The manager drops its play list before the record controller receives it.
    if (manager != nullptr)
        (void)manager->SetPlayPlayList(nullptr);
    (void)m_record->SetPlayRecordManager(manager);
    (void)m_record->SetProject(RecordingModelOf(stage.GetProjectController().GetProject()));
    (void)m_record->SetStage(&stage);
    (void)m_record->Prepare();
    (void)m_record->SetNoiseReductionType(m_input->GetNoiseReductionType());
}

// Acts only on entering "Step1", compared without regard to case; the scene being left is ignored.
void CLDRecordingExtension::OnSceneChanged(CZuStageCustom&, const std::string& newScene, const std::string&)
{
    // The stage has set the step up (SetupInputStep, SetupRecordController): the input
    // is watched again.
    if (EqualsNoCase(newScene, "Step1"))
        (void)m_record->StartMonitor();
}

// Routes a notice by its message number and puts the controller's answer in result. It returns
// false for handled messages too, so a caller must not read false as "unknown message"; for an
// unknown one result is left untouched.
bool CLDRecordingExtension::HandleWindowMessage(CZuStageCustom& stage, uint32_t message, uintptr_t wParam,
                                                intptr_t lParam, intptr_t& result)
{
    // Both parameters are narrowed to int, as the controllers take status, event and time values
    // in that width.
    const int w = static_cast<int>(wParam);
    const int l = static_cast<int>(lParam);
    if (message == MsgPlayRecordManagerLevelUpdateNotify())
        result = m_input->PollRecordLevels(); // new input levels: the meters show them
    else if (message == MsgPlayRecordManagerRecordStatusNotify()) {
        // The record controller hears of the status first; only then is the history cleared and
        // the project marked as changed.
        result = m_record->OnRecordStatus(w, l);
        // A take changes the project without an edit command: the history cannot step
        // back over it (an undo would give the song the output tracks of before the take),
        // and the project holds unsaved changes until it is saved.
        if (w == playrec::kRecordStatusOk &&
            (l == playrec::kRecordEventTakeStarted || l == playrec::kRecordEventTakeStartedByLevel)) {
            // The history is cleared only if an edit controller is registered, but the project is
            // marked as changed either way.
            if (IStageEditController* edit = stage.Controllers().edit)
                edit->ClearHistory();
            stage.MarkChanged();
        }
    } else if (message == MsgPlayRecordManagerRecordTimeNotify())
        result = m_record->OnRecordTime(w, l);
    else if (message == MsgPlayRecordManagerPlayStatusNotify())
        result = m_record->OnPlayStatus(w, l);
    else if (message == MsgPlayRecordManagerPlayTimeNotify())
        result = m_record->OnPlayTime(w, l);
    else if (message == MsgPlayRecordManagerPlayLevelUpdateNotify())
        result = m_record->OnPlayLevelUpdate();
    else if (message == MsgPlayRecordManagerAutoRecordLevelArrange())
        result = m_input->AutoLevelArrangeProgress(l); // the time left; 0 at the end
    else if (message == MsgPlayRecordManagerAudioLibraryErrorNotify()) {
        // The audio library lost its device: the current input is selected again.
        const int device = m_input->GetCurrentInputDevice();
        // A negative index means no input is selected, so there is nothing to select again and the
        // notice is answered with S_OK.
        result = device >= 0 ? m_input->SelectInputDevice(device, false) : S_OK;
    } else
        return false;
    // Others (the editing step) may hear the same notices.
    return false;
}

void CLDRecordingExtension::OnDistributeProject(CZuStageCustom& stage, ILDProject* project)
{
    (void)m_record->SetProject(RecordingModelOf(project));
    (void)m_record->SetStage(&stage);
    // The record controller accepts a null project, while the input controller has a separate call
    // for losing one; the destructor uses the same pair.
    CLDProject* model = RecordingModelOf(project);
    if (model != nullptr)
        (void)m_input->SetProject(model);
    else
        (void)m_input->ClearProject();
}

// Registers one factory for each view class and one for the extension. The string is the lookup
// key and is independent of the C++ type, so renaming a class does not rename its key.
void AddRecordingParts(CProgramParts& parts)
{
    parts.AddItemClass("CLDInputLevelMeter", [](platform::ui::stage::CZuStage*) {
        return std::unique_ptr<CZuItem>(std::make_unique<CLDInputLevelMeter>());
    });
    parts.AddItemClass("CLDOutputLevelMeter", [](platform::ui::stage::CZuStage*) {
        return std::unique_ptr<CZuItem>(std::make_unique<CLDOutputLevelMeter>());
    });
    parts.AddItemClass("CLDSelectInputDeviceMain", [](platform::ui::stage::CZuStage*) {
        return std::unique_ptr<CZuItem>(std::make_unique<CLDSelectInputDeviceMain>());
    });
    parts.AddItemClass("CLDSelectInputDeviceNoiseReduction", [](platform::ui::stage::CZuStage*) {
        return std::unique_ptr<CZuItem>(std::make_unique<CLDSelectInputDeviceNoiseReduction>());
    });
    parts.AddItemClass("CLDSelectInputDeviceLevelArrangement", [](platform::ui::stage::CZuStage*) {
        return std::unique_ptr<CZuItem>(std::make_unique<CLDSelectInputDeviceLevelArrangement>());
    });
    parts.AddItemClass("CLDViewRecordMain", [](platform::ui::stage::CZuStage*) {
        return std::unique_ptr<CZuItem>(std::make_unique<CLDViewRecordMain>());
    });
    parts.AddItemClass("CLDViewRecordSetup", [](platform::ui::stage::CZuStage*) {
        return std::unique_ptr<CZuItem>(std::make_unique<CLDViewRecordSetup>());
    });
    // Runs with the stage the extension will belong to, and gives each extension a keep-awake
    // object of its own. If none can be made and null comes back, the constructor's fallback takes
    // over.
    parts.AddExtension([](CZuStageCustom& stage) -> std::unique_ptr<CZuStageExtension> {
        return std::make_unique<CLDRecordingExtension>(
            stage, platform::MakeKeepAwake("Marovane Loomdeck", "Recording a take"));
    });
}
