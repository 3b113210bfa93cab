#include "editing/Editing.h"

#include "editing/CLDStageEditEntry.h"

#include "editing/chains/CLDConnectLineCanvas.h"
#include "editing/chains/COfflinePresetAdapter.h"
#include "editing/chains/ChainSettings.h"
#include "editing/controllers/CLDEditPlayRecordAdapter.h"
#include "editing/controllers/CLDEditRecordingAdapter.h"
#include "editing/dialogs/CLDDlgDivideSetting.h"
#include "editing/dialogs/CLDDlgEffectNormalize.h"
#include "editing/dialogs/CLDDlgFadeInOutSetting.h"
#include "editing/timeline/TimelineParts.h"
#include "editing/views/CLDViewRecordEdit.h"
#include "editing/views/CLDZuControllerEditView.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/ProgramParts.h"

#include <algorithm>
#include <vector>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::EqualsNoCase;

// The stage as the controller sees it: its dialog items, its menu bar, the selection
// record's rows, and the stage's handling of the dialogs' "Help" commands.
class CLDEditingExtension::StageAdapter final : public IEditStage, public platform::ui::stage::CZuCommandObserver {
public:
    StageAdapter(CZuStageCustom& stage, CLDEditingExtension& owner) : m_stage(stage), m_owner(owner) {}
    platform::ui::stage::CZuCommandObserver* GetCommandObserver() override { return this; }
    bool OnCommand(const CZuCommand& command) override
    {
        m_stage.DispatchCommand(command);
        return true;
    }
    CLDStageDialog* FindDialog(const std::string& className, const std::string& name) override
    {
        return dynamic_cast<CLDStageDialog*>(m_stage.FindItem(name, className));
    }
    void EnableMenuBar(bool enable) override { m_stage.EnableMenuBar(enable); }
    std::vector<int> GetSelectedRows() override
    {
        int32_t count = 0;
        const int32_t* rows = m_owner.GetElementSelectInfo().GetSelectedRows(&count);
        return rows != nullptr ? std::vector<int>(rows, rows + count) : std::vector<int>{};
    }

private:
    CZuStageCustom& m_stage;
    CLDEditingExtension& m_owner;
};

// Hands the history's changed state to the stage after every step, so that closing
// and opening projects ask to save edits.
class CLDEditingExtension::ChangeWatcher final : public CBWCommandViewBase {
public:
    ChangeWatcher(CZuStageCustom& stage, CBWCommandController& commands) : m_stage(stage), m_commands(commands) {}
    HRESULT OnCommandExecuted() override { return Tell(); }
    HRESULT OnCommandUndone() override { return Tell(); }
    HRESULT OnCommandRedone() override { return Tell(); }
    HRESULT OnHistoryCleared() override { return Tell(); }

private:
    HRESULT Tell()
    {
        m_stage.SetChanged(m_commands.IsModified());
        return S_OK;
    }
    CZuStageCustom& m_stage;
    CBWCommandController& m_commands;
};

// The stage's entry to the offline-effect controller: the selected edit tracks go to
// the controller, brought up to date with the stage's project first.
class CLDEditingExtension::OfflineEntry final : public IStageOfflineEffectController {
public:
    OfflineEntry(CLDEditingExtension& owner, CZuStageCustom& stage) : m_owner(owner), m_stage(stage) {}
    HRESULT ShowNormalizeDialog(const StageIndexList& tracks) override
    {
        return m_owner.GetOfflineEffectController(m_stage).ShowNormalizeDialog(tracks.data(), static_cast<int>(tracks.size()));
    }
    HRESULT ShowNoiseReductionDialog(const StageIndexList& tracks) override
    {
        return m_owner.GetOfflineEffectController(m_stage).ShowNoiseReductionDialog(tracks.data(),
                                                                                    static_cast<int>(tracks.size()));
    }

private:
    CLDEditingExtension& m_owner;
    CZuStageCustom& m_stage;
};

CLDEditingExtension::~CLDEditingExtension()
{
    m_editEntry.reset();
    // Views and commands may use the selection record: the controllers and the commands go first.
    m_offline.reset();
    m_offlinePresets.reset();
    m_controller.reset();
    m_recording.reset();
    // What the previews lent of the manager goes back while the manager is still there.
    m_player.reset();
    if (m_commands && m_watcher)
        (void)m_commands->RemoveView(m_watcher.get());
    m_commands.reset();
    m_selection.reset();
}

CBWCommandController& CLDEditingExtension::GetCommandController()
{
    if (!m_commands)
        m_commands = std::make_unique<CBWCommandController>();
    return *m_commands;
}

CLDElementSelectInfo& CLDEditingExtension::GetElementSelectInfo()
{
    if (!m_selection)
        m_selection = std::make_unique<CLDElementSelectInfo>();
    return *m_selection;
}

CLDControllerEditImp& CLDEditingExtension::GetEditController(CZuStageCustom& stage)
{
    if (!m_controller) {
        m_stage = std::make_unique<StageAdapter>(stage, *this);
        m_controller = std::make_unique<CLDControllerEditImp>();
        (void)m_controller->SetCommandController(&GetCommandController());
        (void)m_controller->SetStage(m_stage.get());
        m_controller->SetInputController(&Recording(stage));
        m_controller->SetRecordController(&Recording(stage));
        m_watcher = std::make_unique<ChangeWatcher>(stage, GetCommandController());
        (void)GetCommandController().AddView(m_watcher.get());
    }
    SetupEditStep(stage);
    return *m_controller;
}

CLDControllerOfflineEffectImp& CLDEditingExtension::GetOfflineEffectController(CZuStageCustom& stage)
{
    (void)GetEditController(stage);
    if (!m_offline) {
        m_offline = std::make_unique<CLDControllerOfflineEffectImp>();
        (void)m_offline->SetStage(m_stage.get());
        (void)m_offline->SetPlayRecordManager(&Player());
        (void)m_offline->SetInputController(&Recording(stage));
        m_offline->SetRecordController(&Recording(stage));
        const CChainHostIdentity identity = ReadChainHostIdentity();
        m_offlinePresets =
            std::make_unique<COfflinePresetAdapter>(identity.vendorName, identity.hostName, identity.presetFolder);
        m_offline->SetPresetList(m_offlinePresets.get());
    }
    SetupOfflineEffect(stage);
    return *m_offline;
}

void CLDEditingExtension::SetupOfflineEffect(CZuStageCustom& stage)
{
    auto* project = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
    (void)m_offline->SetProject(project != nullptr ? &project->Model() : nullptr);
    (void)m_offline->SetCommandController(&GetCommandController());
}

void CLDEditingExtension::InstallInto(CZuStageCustom& stage)
{
    m_installed = &stage;
    if (!m_offlineEntry)
        m_offlineEntry = std::make_unique<OfflineEntry>(*this, stage);
    stage.Controllers().offlineEffect = m_offlineEntry.get();
    if (!m_editEntry)
        m_editEntry = std::make_unique<CLDStageEditEntry>(*this, stage);
    stage.Controllers().edit = m_editEntry.get();
    stage.Controllers().sectionStart = [entry = m_editEntry.get()](int32_t section) { return entry->SectionStart(section); };
}

CLDControllerEditImp* CLDEditingExtension::Questioned()
{
    // The controller once made follows the stage's project; it is prepared only once,
    // as the questions come with every paint.
    if (CLDControllerEditImp* controller = FindEditController())
        return controller;
    return m_installed != nullptr ? &GetEditController(*m_installed) : nullptr;
}

HRESULT CLDEditingExtension::GetTrackInfoText(int track, std::string& text)
{
    CLDControllerEditImp* controller = Questioned();
    return controller != nullptr ? controller->GetTrackInfoText(track, text) : E_FAIL;
}

HRESULT CLDEditingExtension::HasNoiseReduction(int track)
{
    CLDControllerEditImp* controller = Questioned();
    return controller != nullptr ? controller->HasNoiseReduction(track) : E_FAIL;
}

HRESULT CLDEditingExtension::HasNormalize(int track)
{
    CLDControllerEditImp* controller = Questioned();
    return controller != nullptr ? controller->HasNormalize(track) : E_FAIL;
}

bool CLDEditingExtension::IsNotEditingTitle()
{
    CLDControllerEditImp* controller = Questioned();
    return controller == nullptr || controller->IsNotEditingTitle();
}

int CLDEditingExtension::GetWavePeaks(double start, double end, int points, int channels, float* out,
                                      CBWPeakFileCallback* build)
{
    CLDControllerEditImp* controller = Questioned();
    return controller != nullptr ? controller->GetRangePeaks(start, end, points, channels, out, build) : 0;
}

CLDEditPlayRecordAdapter& CLDEditingExtension::Player()
{
    if (!m_player)
        m_player = std::make_unique<CLDEditPlayRecordAdapter>();
    return *m_player;
}

CLDEditRecordingAdapter& CLDEditingExtension::Recording(CZuStageCustom& stage)
{
    if (!m_recording)
        m_recording = std::make_unique<CLDEditRecordingAdapter>(stage.Controllers());
    return *m_recording;
}

void CLDEditingExtension::SetupEditStep(CZuStageCustom& stage)
{
    // The current manager (the DSD one in a DSD project) plays the step's previews.
    Player().SetManager(dynamic_cast<CBWPlayRecordManager*>(&stage.ManagerWithoutMaking()));
    (void)m_controller->SetPlayRecordManager(&Player());
    auto* project = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
    (void)m_controller->SetProject(project != nullptr ? &project->Model() : nullptr);
    (void)m_controller->SetCommandController(&GetCommandController());
    m_controller->SetLookupEnabled(stage.IsMetadataLookupEnabled());
    // The lookup library's object answers the controller's lookup interface.
    (void)m_controller->SetMetadataLookup(
        stage.IsMetadataLookupEnabled() ? dynamic_cast<CBwMetaDataLookup*>(stage.GetMetadataLookup()) : nullptr);
    (void)m_controller->LoadSettings();
}

void CLDEditingExtension::OnPowerBroadcast(CZuStageCustom&, uint32_t event)
{
    // The machine is about to sleep: a playing noise-reduction preview stops in its screen.
    if (event == kPowerSuspend && m_offline)
        m_offline->OnPrepareForSleep();
    // The chainer screens refresh their controls.
    if (m_controller)
        m_controller->OnPowerBroadcast(event);
}

void CLDEditingExtension::OnDistributeProject(CZuStageCustom& stage, ILDProject* /*project*/)
{
    // The same project again (the project step was visited): its edits stay unsaved and
    // undoable.
    const bool again = stage.IsDistributingAgain();
    if (m_commands && !again)
        m_commands->ClearHistory();
    // The controller takes the project; a song without bus chains of its own takes the
    // default ones.
    (void)GetEditController(stage).LoadDefaultBusChains();
    if (m_offline) {
        // A new project may stand where the old one stood: the controller lets go first.
        (void)m_offline->SetProject(nullptr);
        (void)GetOfflineEffectController(stage);
    }
    if (!again)
        stage.SetChanged(false);
}

void CLDEditingExtension::OnSceneChanged(CZuStageCustom& stage, const std::string&, const std::string& oldScene)
{
    if (oldScene != "Step0")
        return;
    for (auto* item : stage.SearchItem("ViewRecordEdit", "CLDViewRecordEdit"))
        if (auto* view = dynamic_cast<CLDViewRecordEdit*>(item))
            view->ShowHeldTracks();
}

namespace {

std::vector<int> Selected(const int32_t* values, int32_t count)
{
    return values != nullptr && count > 0 ? std::vector<int>(values, values + count) : std::vector<int>{};
}

} // namespace

bool CLDEditingExtension::OnCommand(CZuStageCustom& stage, const CZuCommand& command)
{
    if (!EqualsNoCase(command.group, "Edit"))
        return false;
    CLDControllerEditImp& controller = GetEditController(stage);
    // Each list's count is read after its getter has set it.
    int32_t rowCount = 0, elementCount = 0;
    const int32_t* selectedRows = GetElementSelectInfo().GetSelectedRows(&rowCount);
    const std::vector<int> rows = Selected(selectedRows, rowCount);
    const int32_t* selectedElements = GetElementSelectInfo().GetSelectedElements(&elementCount);
    const std::vector<int> elements = Selected(selectedElements, elementCount);
    const std::string& name = command.name;
    const int first = command.ints.empty() ? -1 : command.ints.front();
    bool handled = true;
    if (EqualsNoCase(name, "RearrrangeOutputTrack")) {
        (void)controller.RearrangeOutputTracks(rows.data(), static_cast<int>(rows.size()), first);
    } else if (EqualsNoCase(name, "Delete")) {
        if (!elements.empty())
            (void)controller.DeleteElements(elements.data(), static_cast<int>(elements.size()));
    } else if (EqualsNoCase(name, "FadeInOut")) {
        (void)controller.ShowFadeDialog(elements.data(), static_cast<int>(elements.size()));
    } else if (EqualsNoCase(name, "ShowProperty")) {
        if (!rows.empty()) {
            const int32_t current = GetElementSelectInfo().GetCurrentRow();
            const bool listed = std::find(rows.begin(), rows.end(), current) != rows.end();
            (void)controller.ShowTrackProperties(rows.data(), static_cast<int>(rows.size()),
                                                 listed ? current : rows.front());
        }
    } else if (EqualsNoCase(name, "ChangePlaylistTrackTitle")) {
        (void)controller.SetTrackTitle(first, command.texts[0]);
    } else if (EqualsNoCase(name, "MasterEffect2ch")) {
        (void)controller.ShowMasterChainer(0);
    } else if (EqualsNoCase(name, "MasterEffect6ch")) {
        (void)controller.ShowMasterChainer(1);
    } else if (EqualsNoCase(name, "RealtimeEffect")) {
        // The play list view sends its track as the first integer; the tool box's
        // button sends none and edits the selected rows.
        if (first >= 0)
            (void)controller.EditTrackEffects(&first, 1);
        else if (!rows.empty())
            (void)controller.EditTrackEffects(rows.data(), static_cast<int>(rows.size()));
    } else if (EqualsNoCase(name, "DoMoodLogic")) {
        // Names no operation of the editing step.
    } else {
        handled = false;
    }
    // The history's watcher tells the stage of every change; a command that changed
    // nothing (a dialog cancelled) leaves the changed mark as it was.
    return handled;
}

bool CLDEditingExtension::OnMenuCommand(CZuStageCustom& stage, uint32_t id)
{
    if (id != kMenuUndo && id != kMenuRedo)
        return false;
    CLDControllerEditImp& controller = GetEditController(stage);
    (void)(id == kMenuUndo ? controller.Undo() : controller.Redo());
    return true;
}

namespace {

template <class T>
CProgramParts::ItemMaker MakerOf()
{
    return [](platform::ui::stage::CZuStage*) { return std::unique_ptr<platform::ui::stage::CZuItem>(std::make_unique<T>()); };
}

} // namespace

void AddEditingParts(CProgramParts& parts)
{
    parts.AddExtension([](CZuStageCustom& stage) {
        auto extension = std::make_unique<CLDEditingExtension>();
        extension->InstallInto(stage);
        return extension;
    });
    parts.AddItemClass("CLDZuControllerEditView", MakerOf<CLDZuControllerEditView>());
    parts.AddItemClass("CLDConnectLineCanvas", MakerOf<CLDConnectLineCanvas>());
    parts.AddItemClass("CLDDlgFadeInOutSetting", MakerOf<CLDDlgFadeInOutSetting>());
    parts.AddItemClass("CLDDlgDivideSetting", MakerOf<CLDDlgDivideSetting>());
    parts.AddItemClass("CLDDlgEffectNormalize", MakerOf<CLDDlgEffectNormalize>());
    parts.AddItemClass("CLDViewRecordEdit", MakerOf<CLDViewRecordEdit>());
    AddTimelineParts(parts);
}
