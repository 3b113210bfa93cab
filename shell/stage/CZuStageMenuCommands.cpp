// The stage's numeric commands: the rules that grey, check and refuse them, the
// editing commands and the others, and the pop-up menus with their dynamic entries.

#include "shell/stage/CZuStageCustom.h"

#include "model/helpers/Trace.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/prefs/CBWRecentFileList.h"
#include "shell/prefs/RecentFileMenu.h"
#include "shell/stage/CHelpTopicRef.h"
#include "shell/stage/CZuCustomItems.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>

using namespace platform::ui::stage;

namespace {

// Menu commands are numeric ids, and one chain of rule methods decides both how a menu entry is
// greyed and whether a command is carried out. A pop-up is loaded, gets its dynamic entries, is
// passed through the rules and then shown; the chosen id goes on to OnMenuCommand. That method
// checks the scene, runs the rules again without a menu item, and hands the id to
// ExecuteMenuCommand, which tries the editing commands first, then its own table, the two dynamic
// id ranges and last the extensions. The rules read live state from the play and record manager,
// the edit controller's selection, the project and the current scene, so an answer holds just for
// the moment it is computed.
constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";

// The help files of the effect plug-in packs: 32887 onwards, at most up to 32922 (the
// ids after it belong to other commands).
constexpr uint32_t kFirstPluginHelpId = 32887;
// Both ends are inclusive, which gives 36 ids. That is also what PluginHelpMnemonic can label: ten
// digits and 26 letters.
constexpr uint32_t kLastPluginHelpId = 32922;

bool In(uint32_t id, std::initializer_list<uint32_t> ids)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Both first and last belong to the range.
bool InRange(uint32_t id, uint32_t first, uint32_t last)
{
    return id >= first && id <= last;
}

// The ids that the edit rules cover.
bool IsEditRuleId(uint32_t id)
{
    // Besides choosing the ids for UpdateEditMenuItem, this list is the gate to the second switch
    // in ExecuteEditCommand. An editing id missing here would be neither greyed by the edit rules
    // nor reach that switch.
    return InRange(id, 32777, 32779) || InRange(id, 32797, 32805) || InRange(id, 32807, 32812) ||
           In(id, {32815, 32816, 32825, 32826, 32830, 32859, 32934, 32937, 32938}) || InRange(id, 32837, 32845) ||
           InRange(id, 32852, 32856) || InRange(id, 57642, 57644);
}

// The ids that are commands only in the editing step.
bool IsStep2Only(uint32_t id)
{
    // OnMenuCommand swallows these ids in other scenes before any rule is asked, so play and stop
    // (32795, 32796) do nothing outside Step2.
    return In(id, {32795, 32796, 32805, 32810, 32811, 32819, 32820, 32825, 32826, 32832, 32833}) ||
           InRange(id, 32838, 32845) || InRange(id, 32853, 32855) || InRange(id, 57642, 57644);
}

// The mnemonic of plug-in help file i: '1' to '9', '0', then 'A' onwards.
char PluginHelpMnemonic(size_t i)
{
    if (i < 9)
        return static_cast<char>('1' + i);
    if (i == 9)
        return '0';
    // Index 10 gives 65, which is 'A', and index 35, the last that the id range allows, gives 90,
    // which is 'Z'.
    return static_cast<char>(i + 55);
}

bool Is(const std::string& a, std::string_view b) { return EqualsNoCase(a, b); }

} // namespace

// A missing controller or project counts as not DSD, so PrepareMenu then keeps the PCM-only
// entries.
bool CZuStageCustom::IsDSDProject() const
{
    const ILDProject* project = m_projectController ? m_projectController->GetProject() : nullptr;
    return project != nullptr && project->GetMode() == 2;
}

void CZuStageCustom::HideEffectWindows()
{
    if (m_controllers.edit != nullptr)
        (void)m_controllers.edit->HideEffectWindow(-1);
}

// Despite the name, this sets the state to the value of enable, so passing true enables the entry.
// An id that the menu does not hold is ignored.
void CZuStageCustom::DisableMenuCommand(CStageMenu& menu, uint32_t id, bool enable)
{
    if (CStageMenuItem* item = menu.Find(id))
        item->enabled = enable;
}

// As in the other two rule methods, the return value says whether the id belongs to this set, and
// enabled carries the verdict. It must be read only after a true return, since enabled is reset to
// true even for ids that are passed on.
bool CZuStageCustom::UpdatePlayMenuItem(uint32_t id, CStageMenuItem* /*item*/, bool& enabled)
{
    IStagePlayRecordManager& manager = ManagerWithoutMaking();
    enabled = true;
    // Starting playback is refused while recording or while the device is busy; the ids in the
    // next branch need playback to be running.
    if (In(id, {32795, 32832}))
        enabled = !manager.IsRecording() && !manager.IsDeviceBusy();
    else if (In(id, {32796, 32819, 32820, 32833}))
        enabled = manager.IsPlaying();
    else
        return false;
    return true;
}

// Starts from enabled and lets each rule only clear the flag, so the rules can be read
// independently and one refusal is enough. Most need an id match plus a state test. With a null
// item the verdict is the same, but no check mark or greying is written.
bool CZuStageCustom::UpdateEditMenuItem(uint32_t id, CStageMenuItem* item, bool& enabled)
{
    enabled = true;
    // The volume commands are not refused here, but greyed without a mixer.
    if (In(id, {32821, 32823, 32829})) {
        // The greying survives because this method then returns false and the project rules do not
        // claim these ids either, so UpdateMenuItem leaves the item alone. A command arriving
        // without an item is let through.
        if (item != nullptr && m_controllers.input != nullptr && !m_controllers.input->IsMixerAvailable())
            item->enabled = false;
        return false;
    }
    if (!IsEditRuleId(id))
        return false;
    IStagePlayRecordManager& manager = ManagerWithoutMaking();
    // A prepared recording counts as busy even before it runs, so the edit commands are locked
    // from that point on.
    const bool busy = manager.IsRecording() || manager.IsDeviceBusy() || manager.IsRecordPrepared();
    IStageEditController* edit = m_controllers.edit;
    IStageSelection* selection = edit != nullptr ? edit->GetSelection() : nullptr;
    const StageIndexList tracks = selection != nullptr ? selection->GetSelectedTrack() : StageIndexList{};
    const StageIndexList segments = selection != nullptr ? selection->GetSelectedSegment() : StageIndexList{};
    // True only when a selection object exists and holds no segment. Without a selection object
    // the rules built on this flag do not refuse anything.
    const bool selectionWithoutSegment = selection != nullptr && segments.empty();

    // The two zoom commands stay usable while busy, and 32798 has its own rule below because it
    // can add a boundary during a recording.
    if (busy && !In(id, {32798, 32825, 32826}))
        enabled = false;
    // While recording with the device not busy, 32798 stays enabled even without a segment. When
    // idle it needs one, and a busy device refuses it in either case.
    if (id == 32798 && ((!busy && selectionWithoutSegment) || manager.IsDeviceBusy()))
        enabled = false;
    if (selection != nullptr && tracks.empty() && (In(id, {32797, 32799, 32803, 32816}) || InRange(id, 32807, 32812)))
        enabled = false;
    // Without an edit controller its commands have nothing to act on.
    const bool needsEdit = !In(id, {32798, 32837, 32853, 32854, 32855});
    // The excepted ids have a path in ExecuteEditCommand that does not depend on the edit
    // controller: recording, import or playback.
    if (edit == nullptr && needsEdit)
        enabled = false;

    if (edit != nullptr) {
        // Dividing and clearing make sense only when the selected segments contain at least one
        // track boundary.
        if (In(id, {32797, 32799, 32803, 32809, 32816}) && edit->CountTrackBoundaries(segments) == 0)
            enabled = false;
        if (id == 32804 && (segments.empty() || edit->IsEffectUnavailable(-1)))
            enabled = false;
        if (id == 32807 || id == 32808) {
            // Both flags start as false, so without a selection neither move is offered. 32807
            // looks at the first flag and 32808 at the second.
            bool earlier = false, later = false;
            if (selection != nullptr)
                selection->GetSelectionFlags(earlier, later);
            if (!(id == 32807 ? earlier : later))
                enabled = false;
        }
        if ((id == 32825 && edit->IsMinZoom()) || (id == 32826 && edit->IsMaxZoom()))
            enabled = false;
        // Moving to the top must change something: a selection of track 0 alone is refused, while
        // {2} or {0, 1} is accepted. The test of front() is reached only for a list that is not
        // empty.
        if (id == 32856 && !(tracks.size() > 1 || (!tracks.empty() && tracks.front() > 0)))
            enabled = false;
        // The check mark mirrors the window that ToggleMasterEffect shows or hides, so the mapping
        // of ids to windows 0 and 1 must stay the same in both places.
        if ((id == 32937 || id == 32938) && item != nullptr)
            item->checked = edit->IsEffectWindowVisible(id == 32937 ? 0 : 1);
        if ((id == 57643 && edit->GetUndoName().empty()) || (id == 57644 && edit->GetLastCommandName().empty()))
            enabled = false;
    }
    if ((InRange(id, 32800, 32802) || id == 32830 || InRange(id, 32853, 32855)) && selectionWithoutSegment)
        enabled = false;
    // Unlike the segment rules above, a missing selection object refuses this command, matching
    // the selection test made when it is executed.
    if (id == 32852 && (selection == nullptr || GetMetadataLookup() == nullptr || busy))
        enabled = false;
    if (id == 32859 && (GetMetadataLookup() == nullptr || busy))
        enabled = false;
    if (item != nullptr)
        item->enabled = enabled;
    return true;
}

bool CZuStageCustom::UpdateProjectMenuItem(uint32_t id, CStageMenuItem* item, bool& enabled)
{
    const std::string scene = GetSceneChanger().GetCurrentScene();
    enabled = true;
    switch (id) {
    case 32771:
        enabled = !Is(scene, "Step0") && !IsBusy();
        break;
    case 32772:
    case 32782:
    case 32787:
    case 32788:
    case 32789:
    case 32790:
    case 32791:
    case 32873:
    case 32940:
        enabled = !IsBusy();
        break;
    case 32773:
    case 32780:
        // A new project without changes has nothing to save. A new one with changes can be saved,
        // and so can one that is not new, even if unchanged.
        enabled = !IsBusy() && !(GetProjectController().IsNewProject() && !IsChanged());
        break;
    case 32875:
        // Only the check mark depends on the mode; the entry itself stays enabled. In Step2 the
        // modes 1 and 3 are the checked ones, and ToggleAllMode pairs them with 0 and 2.
        if (item != nullptr)
            item->checked = (Is(scene, "Step1") && m_step1Mode1) ||
                            (Is(scene, "Step2") && (m_step2Mode == 1 || m_step2Mode == 3)) ||
                            (Is(scene, "Step3") && m_step3NotAll);
        break;
    case 32883:
        enabled = HasUsableInput() != false && !Is(scene, "Step1");
        break;
    case 32884:
        // The scene commands are greyed for the scene that is already showing, here and in the
        // neighbouring cases.
        enabled = !Is(scene, "Step3");
        break;
    case 32885:
        enabled = !Is(scene, "Step2");
        break;
    default:
        return false;
    }
    if (item != nullptr)
        item->enabled = enabled;
    return true;
}

void CZuStageCustom::UpdateMenuItem(CStageMenuItem& item)
{
    bool enabled = true;
    // The first rule set that claims the id ends the chain. If none does, the item keeps the state
    // it already had, so entries without rules are never greyed or enabled here.
    if (UpdatePlayMenuItem(item.id, &item, enabled) || UpdateEditMenuItem(item.id, &item, enabled) ||
        UpdateProjectMenuItem(item.id, &item, enabled))
        item.enabled = enabled;
}

void CZuStageCustom::UpdateMenu(CStageMenu& menu)
{
    // The two placeholders are skipped because they stand for dynamic entries and are not commands
    // with rules of their own.
    for (CStageMenuItem* item : menu.Commands())
        if (item->id != kRecentFilesPlaceholderId && item->id != kPluginHelpPlaceholderId)
            UpdateMenuItem(*item);
}

// Returns true in every case, also when the command is refused or nobody handles it, so the caller
// cannot tell from the result whether anything happened.
bool CZuStageCustom::OnMenuCommand(uint32_t id)
{
    // Only the low 16 bits name the command: 0x18003 becomes 0x8003, which is 32771.
    id &= 0xFFFF;
    if (IsStep2Only(id) && !Is(GetSceneChanger().GetCurrentScene(), "Step2"))
        return true;
    bool enabled = true;
    // The rules are asked again because a command need not come from a menu that was just greyed,
    // and state may have changed since. Ids that no rule set claims go straight on to execution.
    if ((UpdatePlayMenuItem(id, nullptr, enabled) || UpdateEditMenuItem(id, nullptr, enabled) ||
         UpdateProjectMenuItem(id, nullptr, enabled)) &&
        !enabled)
        return true;
    ExecuteMenuCommand(id);
    return true;
}

// A true return means that the id is dealt with, even if a missing controller left nothing to do;
// false passes it to ExecuteMenuCommand's own table. The first switch serves commands that check
// their controllers themselves, the second those that need the edit controller.
bool CZuStageCustom::ExecuteEditCommand(uint32_t id)
{
    IStageEditController* edit = m_controllers.edit;
    CLDControllerRecord* record = m_controllers.record;
    IStageSelection* selection = edit != nullptr ? edit->GetSelection() : nullptr;
    // These read the selection at the moment of use and give an empty list when there is no
    // selection object.
    const auto tracks = [&] { return selection != nullptr ? selection->GetSelectedTrack() : StageIndexList{}; };
    const auto segments = [&] { return selection != nullptr ? selection->GetSelectedSegment() : StageIndexList{}; };
    int32_t mark = -1;
    double time = 0.0;
    const bool hasRange = selection != nullptr && selection->GetSelectionRange(mark, time);
    // Indexed by id - 32838, so 32842 takes entry 4 and sends move 7. The table needs exactly
    // eight entries, one for each id from 32838 to 32845.
    static constexpr int32_t kCursorMoves[] = {0, 1, 4, 5, 7, 6, 3, 2};

    if (InRange(id, 32838, 32845)) {
        if (edit != nullptr)
            (void)edit->MoveCursor(kCursorMoves[id - 32838]);
        return true;
    }
    switch (id) {
    case 32778:
    case 32801:
    case 32779:
    case 32802:
        // The effect windows are hidden before the dialog opens, and also when there is no offline
        // effect controller.
        HideEffectWindows();
        if (IStageOfflineEffectController* effects = m_controllers.offlineEffect) {
            if (id == 32778 || id == 32801)
                (void)effects->ShowNoiseReductionDialog(tracks());
            else
                (void)effects->ShowNormalizeDialog(tracks());
        }
        return true;
    case 32795:
    case 32832:
        RegisterPlayMessages();
        // A negative selected id is raised to 0, so playback starts at track 0 when nothing is
        // selected.
        if (record != nullptr)
            (void)record->Play(selection != nullptr ? std::max(0, selection->GetSelectedId()) : 0, 0.0);
        return true;
    case 32796:
    case 32833:
        if (record != nullptr)
            (void)record->Stop();
        return true;
    case 32798:
        // During a recording the boundary goes to the current record position; otherwise the
        // selected range must supply mark and time, and without a range nothing is added.
        if (ManagerWithoutMaking().IsRecording()) {
            if (record != nullptr)
                (void)record->AddTrackBoundaryAtRecordPosition();
        } else if (hasRange && edit != nullptr) {
            (void)edit->AddTrackBoundary(mark, time);
        }
        return true;
    case 32807:
    case 32808:
        if (selection != nullptr && edit != nullptr) {
            const int32_t place = selection->FindSelectedId(id == 32808);
            // A negative place means there is no target to move to, and the tracks stay as they
            // are.
            if (place >= 0)
                (void)edit->RearrangeTracks(segments(), place);
        }
        return true;
    case 32815:
        if (hasRange && edit != nullptr) {
            // The lookup fills in the section that the delete needs, so nothing is deleted unless
            // a boundary is found at the selected time.
            int32_t section = -1;
            if (edit->FindTrackBoundary(time, section))
                (void)edit->DeleteTrackBoundary(section, time);
        }
        return true;
    case 32819:
    case 32855:
        PlayNext();
        return true;
    case 32820:
    case 32854:
        PlayPrevious();
        return true;
    case 32837:
        (void)ImportFiles();
        return true;
    case 32853:
        // One id serves as both play and stop, chosen by whether playback is running now.
        if (ManagerWithoutMaking().IsPlaying()) {
            RegisterPlayMessages();
            if (record != nullptr)
                (void)record->Stop();
        } else {
            PlayFromSelection();
        }
        return true;
    default:
        break;
    }
    // Ids outside the edit rules, such as the project and help commands, go back to the other
    // table.
    if (!IsEditRuleId(id))
        return false;
    // Reported as handled, so an edit command without its controller ends here and is not offered
    // to the extensions. The cases below may use edit without a test.
    if (edit == nullptr)
        return true;
    switch (id) {
    case 32797:
    case 32803:
    case 32809:
        (void)edit->DivideAtTrackBoundaries(tracks());
        break;
    case 32799:
        (void)edit->ClearTrackBoundaries(tracks());
        break;
    case 32800:
        (void)edit->DetectTrackBoundaries(tracks());
        break;
    case 32804:
        (void)edit->ShowRealtimeEffect(segments());
        break;
    case 32805:
    case 32810:
        (void)edit->DeleteTracks(tracks());
        break;
    case 32811:
        (void)edit->EditTitle();
        break;
    case 32812:
        ShowTrackProperty();
        break;
    case 32816:
    case 32934:
        (void)edit->ShowDivideSettingDialog(time);
        break;
    case 32825:
        (void)edit->ZoomIn();
        break;
    case 32826:
        (void)edit->ZoomOut();
        break;
    case 32830:
        (void)edit->ShowFadeInOutDialog(tracks());
        break;
    case 32852:
        if (selection != nullptr)
            (void)edit->LookUpTrackInfo();
        break;
    case 32856:
        (void)edit->MoveTrackToTop();
        break;
    case 32859:
        (void)edit->DoMoodLogic();
        break;
    case 57642:
        (void)edit->SelectAll();
        break;
    case 57643:
        (void)edit->Undo();
        break;
    case 57644:
        (void)edit->Redo();
        break;
    default:
        return false; // 32777 and the master effect windows: the other table
    }
    return true;
}

// Flips one window according to its present visibility, so no separate state has to be kept in
// step with it.
void CZuStageCustom::ToggleMasterEffect(int32_t window)
{
    IStageEditController* edit = m_controllers.edit;
    if (edit == nullptr)
        return;
    if (edit->IsEffectWindowVisible(window))
        (void)edit->HideEffectWindow(window);
    else
        (void)edit->ShowMasterEffect(window);
}

void CZuStageCustom::ExecuteMenuCommand(uint32_t id)
{
    if (ExecuteEditCommand(id))
        return;
    switch (id) {
    case 32771:
        (void)NewProject();
        return;
    // The engines are initialised before the project is opened, and likewise before preferences,
    // the project manager, the import and a recent project. The result is discarded, so the second
    // call is made whatever the first returns.
    case 32772:
        (void)InitializeEngines();
        (void)OpenProject();
        return;
    case 32773:
        (void)SaveProject();
        return;
    case 32774:
        if (m_window != nullptr)
            m_window->ShowAboutBox();
        return;
    case 32780:
        (void)SaveProjectAs();
        return;
    case 32782:
        (void)InitializeEngines();
        (void)RunPreferences(0);
        return;
    case 32784:
        ShowContextHelp(m_windowHandle, {}, {});
        return;
    case 32785:
        ShowContextHelp(m_windowHandle, kProgramHelpMap, "ID_GLOSSARY");
        return;
    case 32786:
        (void)ShowGuidance();
        return;
    case 32821:
    case 32823:
    case 32829:
        // The cast is needed to reach the volume methods, and an item of another type is passed
        // over. The lambda holds its own copy of id.
        ForEach("MasterVolume", "CZuItemVolumeControl", [id](CZuItem& item) {
            if (auto* volume = dynamic_cast<CZuItemVolumeControl*>(&item)) {
                if (id == 32821)
                    (void)volume->VolumeUp();
                else if (id == 32829)
                    (void)volume->VolumeDown();
                else
                    volume->ToggleMute();
            }
        });
        return;
    case 32834:
    case 32836:
        // The two ids differ only in the name of the registry value that holds the help path.
        if (CHelpTopicRef* help = GetHelpTopicRef())
            (void)help->ShowHelpByRegistry(m_windowHandle, kVendor, kProduct, "App",
                                           id == 32834 ? "RO5HelpPath" : "UA101HelpPath");
        return;
    case 32835:
        ShowMainMenu();
        return;
    case 32873:
        (void)InitializeEngines();
        (void)ShowProjectManager();
        return;
    case 32875:
        ToggleAllMode();
        return;
    case 32883:
        ChangeScene("Step1");
        return;
    case 32884:
        ChangeScene("Step3");
        return;
    case 32885:
        ChangeScene("Step2");
        return;
    case 32937:
    case 32938:
        ToggleMasterEffect(id == 32937 ? 0 : 1);
        return;
    case 32939:
        (void)OpenGracenoteLink();
        return;
    case 32940:
        (void)InitializeEngines();
        (void)ImportDVRA1000Project();
        return;
    case 57665:
        GetApplicationController().Close(true);
        return;
    default:
        break;
    }
    // The upper end is exclusive here, and the offset from the first id is the index of the recent
    // project.
    if (id >= kFirstRecentFileCommandId && id < kFirstRecentFileCommandId + kRecentFileMenuEntries) {
        (void)InitializeEngines();
        (void)OpenRecentProject(id - kFirstRecentFileCommandId);
        return;
    }
    if (InRange(id, kFirstPluginHelpId, kLastPluginHelpId)) {
        // The list is fetched afresh instead of being kept from the time the menu was built. Id
        // 32890 means index 3; if the list has become shorter than that, the bounds check below
        // drops the command.
        const std::vector<std::string> files =
            m_controllers.pluginHelpFiles ? m_controllers.pluginHelpFiles() : std::vector<std::string>{};
        const size_t index = id - kFirstPluginHelpId;
        if (index < files.size())
            if (CHelpTopicRef* help = GetHelpTopicRef())
                (void)help->ShowHelpByFileName(m_windowHandle, files[index]);
        return;
    }
    // Extensions are asked in order and the first that accepts the id ends the search. If none
    // does, the command has no effect.
    for (const auto& extension : m_extensions)
        if (extension->OnMenuCommand(*this, id))
            return;
}

// Works out the mode to switch to from the present scene and mode, then requests it through the
// scene change command rather than setting the mode members here.
void CZuStageCustom::ToggleAllMode()
{
    const std::string scene = GetSceneChanger().GetCurrentScene();
    std::string mode;
    if (Is(scene, "Step1")) {
        mode = m_step1Mode1 ? "All" : "Mode1";
    } else if (Is(scene, "Step2")) {
        // Indexed by the current mode: 0 asks for Mode1 and 1 for All, while 2 asks for Mode3 and
        // 3 for Mode2. The order of the entries therefore matters.
        static constexpr const char* kNext[] = {"Mode1", "All", "Mode3", "Mode2"};
        // A mode outside 0 to 3 falls back to All, which also keeps the index inside the table.
        mode = m_step2Mode >= 0 && m_step2Mode <= 3 ? kNext[m_step2Mode] : "All";
    } else if (Is(scene, "Step3")) {
        // Leaving All in Step3 goes to the stored mode number, so a stored 2 gives "Mode2".
        mode = m_step3NotAll ? "All" : "Mode" + std::to_string(m_step3Mode);
    } else {
        return;
    }
    OnSceneChangeCommand({"SceneChange", "Change", {"Mode", mode, scene}, {}, {}});
    // The effect windows stay open only when the requested mode is All.
    if (mode != "All")
        HideEffectWindows();
}

void CZuStageCustom::ShowMainMenu()
{
    (void)ShowPopupMenu(208, 0, BelowItem("MainMenu"));
}

void CZuStageCustom::ShowHelpMenu(const std::optional<StagePoint>& at)
{
    (void)ShowPopupMenu(208, 5, at);
}

// Shows one submenu and runs the chosen command before returning. The result is -1 when the menu
// or a popup at that index is missing, 0 without a window, and otherwise what the window reported,
// even if the command was then refused.
int CZuStageCustom::ShowPopupMenu(uint32_t menuId, int subMenu, const std::optional<StagePoint>& at)
{
    std::optional<CStageMenu> menu = LoadStageMenu(menuId);
    if (!menu || subMenu < 0 || static_cast<size_t>(subMenu) >= menu->Items().size() ||
        !menu->Items()[static_cast<size_t>(subMenu)].IsPopup())
        return -1;
    // The entries are moved out of the loaded menu, which is local to this call and not used
    // again, so edits to the popup affect just this showing.
    CStageMenu popup(std::move(menu->Items()[static_cast<size_t>(subMenu)].items));
    // This must come before UpdateMenu, so that the rules see the entries as they will be shown,
    // with the dynamic ones added and the unsuitable ones removed.
    PrepareMenu(menuId, subMenu, popup);
    UpdateMenu(popup);
    const int chosen = m_window != nullptr ? m_window->TrackPopupMenu(popup, at) : 0;
    if (chosen > 0) {
        const CStageMenuItem* item = popup.Find(static_cast<uint32_t>(chosen));
        // The id is looked up in the popup that was shown, so one it does not contain, or a greyed
        // one, is not run. OnMenuCommand then checks the rules once more.
        if (item != nullptr && item->enabled)
            (void)OnMenuCommand(static_cast<uint32_t>(chosen));
    }
    return chosen;
}

void CZuStageCustom::PrepareMenu(uint32_t /*menuId*/, int /*subMenu*/, CStageMenu& menu)
{
    FillRecentFileMenu(GetRecentFileList(), menu);
    if (menu.HasItem(kPluginHelpPlaceholderId)) {
        const std::vector<std::string> files =
            m_controllers.pluginHelpFiles ? m_controllers.pluginHelpFiles() : std::vector<std::string>{};
        // Caps the list at the 36 reserved ids, because further entries would take ids that belong
        // to other commands. With 40 files, 36 are shown and the trace reports both numbers.
        const size_t count = std::min<size_t>(files.size(), kLastPluginHelpId - kFirstPluginHelpId + 1);
        if (files.size() > count)
            TracePrintf(1, "CZuStageCustom::PrepareMenu: %zu plug-in help files, the menu shows %zu",
                        files.size(), count);
        for (size_t i = 0; i < count; ++i) {
            std::string text = "&";
            text += PluginHelpMnemonic(i);
            text += ' ';
            text += EscapeMenuText(std::filesystem::path(files[i]).filename().string());
            // Inserting each entry before the placeholder keeps the order of the files. The id
            // must be the first id plus i, since ExecuteMenuCommand subtracts it again to find the
            // file.
            menu.InsertItemBefore(kPluginHelpPlaceholderId, kFirstPluginHelpId + static_cast<uint32_t>(i), text);
        }
        // The placeholder goes last, as it marks the insertion point, and it is removed even when
        // there are no files.
        menu.DeleteItem(kPluginHelpPlaceholderId);
    }
    if (IsDSDProject()) {
        // The segment menu's noise reduction and normalize (32778, 32779) are the same
        // PCM-only work as the menu bar's.
        for (uint32_t id : {32801u, 32802u, 32804u, 32937u, 32938u, 32778u, 32779u})
            menu.DeleteItem(id);
    } else if (menu.HasItem(32825)) {
        // Sets the zoom commands apart from what precedes them, but only in menus that contain
        // 32825 and only when the project is not DSD.
        menu.InsertSeparatorBefore(32825);
    }
}
