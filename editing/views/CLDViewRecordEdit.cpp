/*
 * Keeps the edit step's time line and track list in line with the project's tracks and enables the
 * buttons that suit the current state. Stage commands enter through OnCommand, which moves cursor,
 * selection and scroll position or passes a prepared command on. The record, import, edit and play
 * controllers report back through the On... methods; an edit reaches the time line first, then the
 * list is refilled from the project's play list. m_recording, m_standby and m_takeRow are shared
 * by these paths and decide row counts and buttons. OnXMLLoadEnd registers the view for the
 * notices, and Unregister takes it out again.
 */
#include "editing/views/CLDViewRecordEdit.h"

#include "editing/Editing.h"
#include "editing/timeline/CLDOutputTrackPlayListView.h"
#include "editing/timeline/CLDOutputTrackTimeline.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/CLDControllerProject.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/CZuStageCustom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::EqualsNoCase;

namespace {

constexpr std::string_view kButton = "CZuItemButton";
constexpr std::string_view kTipButton = "CZuItemToolTipButton";
constexpr std::string_view kTextBox = "CZuItemTextBox";
constexpr std::string_view kPlain = "CZuItemPlain";

// Halves round up: 59.5 gives 60 and 59.4 gives 59. Zero and negative lengths give 0, so the cast
// to unsigned does not meet a negative value.
unsigned RoundSeconds(double seconds)
{
    return seconds > 0.0 ? static_cast<unsigned>(seconds + 0.5) : 0u;
}

// Hours, minutes and seconds with the hour shown even when it is 0: 3725 gives 3725 / 3600 = 1, 62
// % 60 = 2 and 3725 % 60 = 5, so "1:02:05".
std::string Clock(unsigned seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%01u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// An item of another class is passed over, so callers may hand in whatever the look-up found
// without checking its class first.
void SetTip(CZuItem& item, const std::string& text)
{
    if (auto* button = dynamic_cast<CZuItemToolTipButton*>(&item))
        button->SetToolTipText(text);
}

CZuCommand Command(const std::string& group, const std::string& name)
{
    CZuCommand command;
    command.group = group;
    command.name = name;
    return command;
}

} // namespace

// Unregister checks m_registered itself, so a view whose layout did not get as far as registering
// can be destroyed the same way.
CLDViewRecordEdit::~CLDViewRecordEdit()
{
    Unregister();
}

// --- Look-ups ---------------------------------------------------------------------

CZuStageCustom* CLDViewRecordEdit::Stage() const
{
    return dynamic_cast<CZuStageCustom*>(GetStage());
}

CLDEditingExtension* CLDViewRecordEdit::Extension() const
{
    CZuStageCustom* stage = Stage();
    return stage != nullptr ? stage->FindExtension<CLDEditingExtension>() : nullptr;
}

// The pointer is fetched on first use and then kept. A failed look-up is not remembered, so a call
// made before the view has its stage simply tries again later. Unregister reads m_selection
// directly, because it has to detach from exactly the object this view attached to.
CLDElementSelectInfo* CLDViewRecordEdit::Selection()
{
    if (m_selection == nullptr)
        if (CLDEditingExtension* extension = Extension())
            m_selection = &extension->GetElementSelectInfo();
    return m_selection;
}

// Looked up afresh on each call, since the project controller can hand out another project at any
// time. Callers test for null and should not keep the pointer beyond the notification they are
// handling.
CLDProject* CLDViewRecordEdit::Project() const
{
    CZuStageCustom* stage = Stage();
    auto* project = stage != nullptr ? dynamic_cast<CLDModelProject*>(stage->GetProjectController().GetProject()) : nullptr;
    return project != nullptr ? &project->Model() : nullptr;
}

CBwPlayList* CLDViewRecordEdit::ProjectPlayList() const
{
    CLDProject* project = Project();
    return project != nullptr ? project->GetPlayer() : nullptr;
}

bool CLDViewRecordEdit::IsDsd() const
{
    CLDProject* project = Project();
    return project != nullptr && project->GetMode() == 2;
}

// Falls back to 44100 when there is no project or the project reports no rate. The result is
// therefore above 0, and callers divide sample counts by it without a check.
int CLDViewRecordEdit::Rate() const
{
    int channels = 0, bits = 0, rate = 0;
    if (CLDProject* project = Project())
        project->GetAudioFormat(channels, bits, rate);
    return rate > 0 ? rate : 44100;
}

// Finds the list once by name and class and keeps the pointer; a miss is retried on the next call.
// The item found has to stay alive for as long as the view uses it, since nothing here resets the
// pointer. Timeline() works the same way.
CLDOutputTrackPlayListView* CLDViewRecordEdit::PlayList()
{
    if (m_playList == nullptr)
        m_playList = dynamic_cast<CLDOutputTrackPlayListView*>(SearchChildCItem("PlayListOnStep1Hint2", "CLDOutputTrackPlayListView", true));
    return m_playList;
}

CLDOutputTrackTimeline* CLDViewRecordEdit::Timeline()
{
    if (m_timeline == nullptr)
        m_timeline = dynamic_cast<CLDOutputTrackTimeline*>(SearchChildCItem("TrackTimelineEdit", "CLDOutputTrackTimeline", true));
    return m_timeline;
}

CZuItem* CLDViewRecordEdit::Item(std::string_view name, std::string_view cls) const
{
    return SearchChildCItem(name, cls, true);
}

void CLDViewRecordEdit::EnableItem(std::string_view name, bool enable, std::string_view cls)
{
    if (CZuItem* item = Item(name, cls))
        item->SetEnable(enable);
}

void CLDViewRecordEdit::ShowItem(std::string_view name, bool show, std::string_view cls)
{
    if (CZuItem* item = Item(name, cls))
        item->SetVisible(show);
}

void CLDViewRecordEdit::SendOwn(const CZuCommand& command)
{
    SendCommand(command);
}

// Prepared edit commands go to the parent instead of through SendOwn. A view without a parent
// gives the command straight to the stage, so it is not lost.
void CLDViewRecordEdit::SendParent(const CZuCommand& command)
{
    if (GetParent() != nullptr)
        GetParent()->SendCommand(command);
    else if (GetStage() != nullptr)
        GetStage()->DispatchCommand(command);
}

int CLDViewRecordEdit::PlayListRows()
{
    CLDOutputTrackPlayListView* list = PlayList();
    return list != nullptr ? list->GetLineCount() : 0;
}

// Appends one empty line. The recording and boundary notices call this before
// RefillTrackList(false), so that the line count already matches there and the list need not be
// emptied and built again.
void CLDViewRecordEdit::AddPlayListRow()
{
    if (CLDOutputTrackPlayListView* list = PlayList())
        list->InsertLines(list->GetLineCount(), 1);
}

// During a take the last edit track stands for the one being recorded, so its first element tells
// the channel count. Without a project, manager, track or element the answer is 2: with 0 tracks,
// last becomes -1 and no element is asked for.
int CLDViewRecordEdit::LastEditTrackChannels() const
{
    CLDProject* project = Project();
    CMtManager* manager = project != nullptr ? project->GetManager() : nullptr;
    const int last = manager != nullptr ? manager->GetEditTrackCount() - 1 : -1;
    CMtSoundElement* element = last >= 0 ? manager->GetElement(last, 0) : nullptr;
    return element != nullptr ? element->GetChannelCount() : 2;
}

// --- Set-up -----------------------------------------------------------------------

void CLDViewRecordEdit::OnXMLLoadEnd()
{
    // The stage reads "UseQel" once; asking it keeps the lookup buttons and the edit
    // controller in agreement.
    CZuStageCustom* stage = Stage();
    m_showExtraButton = stage != nullptr && stage->IsMetadataLookupEnabled();
    ShowItem("MoodLogicOnStep2Hint2", m_showExtraButton);
    // The extra button above is set on every load, but the registrations below are made once.
    // Without this test a second load would add the view to its controllers twice while Unregister
    // removes it once.
    if (stage == nullptr || m_registered)
        return;
    stage->GetProjectController().AddView(this);
    if (CLDEditingExtension* extension = Extension()) {
        // The edit controller and the selection are kept as pointers here because Unregister needs
        // them later, when it no longer asks the extension for them.
        m_editController = &extension->GetEditController(*stage);
        (void)m_editController->AddView(this);
        extension->GetElementSelectInfo().SetObserver(this);
        m_selection = &extension->GetElementSelectInfo();
    }
    // The recording step's controllers: takes and playback of the step reach the time
    // line and the play list from the moment the layout stands.
    SetRecordController(dynamic_cast<IRecordEditRecordController*>(stage->Controllers().record));
    SetInputController(dynamic_cast<IRecordEditInputController*>(stage->Controllers().input));
    if (CLDControllerImport* import = stage->Controllers().import) {
        (void)import->AddView(this);
        m_import = import;
    }
    stage->AddCommandObserver("ViewRecord", this);
    stage->AddCommandObserver("Play", this);
    stage->AddCommandObserver("Edit", this);
    // Set last, once the registrations above are made. Unregister does nothing until this is true.
    m_registered = true;
}

// Undoes the registrations of OnXMLLoadEnd. Each pointer is tested on its own, because a stage may
// lack an extension, a record controller or an import controller. Clearing m_registered at the end
// makes a second call harmless, such as the one from the destructor.
void CLDViewRecordEdit::Unregister()
{
    if (!m_registered)
        return;
    // The stage destroys its items before its controllers: they are still here.
    if (CZuStageCustom* stage = Stage()) {
        stage->RemoveCommandObserver(this);
        stage->GetProjectController().RemoveView(this);
    }
    if (m_editController != nullptr)
        (void)m_editController->RemoveView(this);
    if (m_selection != nullptr)
        m_selection->SetObserver(nullptr);
    if (m_record != nullptr)
        (void)m_record->RemoveView(this);
    if (m_import != nullptr)
        (void)m_import->RemoveView(this);
    m_import = nullptr;
    m_registered = false;
}

// Swaps the controller this view listens to. The old one lets go of the view before the new one
// takes it, so notices do not come from both; passing null just detaches.
void CLDViewRecordEdit::SetRecordController(IRecordEditRecordController* record)
{
    if (m_record != nullptr)
        (void)m_record->RemoveView(this);
    m_record = record;
    if (m_record != nullptr)
        (void)m_record->AddView(this);
}

// --- Control states -----------------------------------------------------------------

void CLDViewRecordEdit::UpdateStep2Buttons(bool enable)
{
    // Undo, redo, the plug-in chainer and the realtime effect are left out on purpose: they depend
    // on the command history and on the bypass, not on whether there are tracks. SetStep2Busy
    // looks after those.
    static constexpr std::string_view kNames[] = {
        "StopPlaylistOnStep2Hint2", "PlayPlaylistOnStep2Hint2", "PrevPlaylistOnStep2Hint2", "NextPlaylistOnStep2Hint2",
        "WholePluginBypassCheckOnStep2Hint2", "DeleteOnStep2Hint2", "MoodLogicOnStep2Hint2", "NoiseReductionOnToolBox",
        "NormalizeOnToolBox", "DivideOnToolBox", "FadeInOutOnToolBox", "AutoMarkingOnToolBox", "DivideByMarkOnToolBox"};
    for (std::string_view name : kNames)
        EnableItem(name, enable);
    ShowItem("NormalizeOnToolBox0", false);
}

// Sets the step's controls for a running or waiting take, going by the flag in the table. With
// busy false it enables buttons whether or not there are tracks, so callers follow it with
// UpdateStep2Buttons, which switches them off again for an empty list. Calling the two in the
// other order would leave an empty list with working buttons.
void CLDViewRecordEdit::SetStep2Busy(bool busy)
{
    struct Entry {
        std::string_view name;
        int flag; // 0 none, 1 bypass, 2 undo/redo, 3 hidden, 4 divide
    };
    static constexpr Entry kTable[] = {
        {"StopPlaylistOnStep2Hint2", 0},  {"PlayPlaylistOnStep2Hint2", 0}, {"PrevPlaylistOnStep2Hint2", 0},
        {"NextPlaylistOnStep2Hint2", 0},  {"UndoOnStep2Hint2", 2},         {"RedoOnStep2Hint2", 2},
        {"ShowPluginChainerOnStep2Hint2", 1}, {"WholePluginBypassCheckOnStep2Hint2", 0},
        {"MarkTimelineOnStep2Hint2", 0},  {"DeleteOnStep2Hint2", 0},       {"MoodLogicOnStep2Hint2", 0},
        {"NoiseReductionOnToolBox", 0},   {"NormalizeOnToolBox", 0},       {"NormalizeOnToolBox0", 3},
        {"DivideOnToolBox", 4},           {"RealtimeEffectOnToolBox", 1},  {"FadeInOutOnToolBox", 0},
        {"AutoMarkingOnToolBox", 0},      {"DivideByMarkOnToolBox", 0}};
    // Undo and redo both carry flag 2, but UpdateUndoRedoButtons sets the pair in one go. This
    // remembers that it has run, so it is not repeated for the second entry.
    bool undoDone = false;
    for (const Entry& entry : kTable) {
        CZuItem* item = Item(entry.name);
        if (item == nullptr)
            continue;
        switch (entry.flag) {
        case 2:
            if (busy)
                item->SetEnable(false);
            else if (!undoDone) {
                UpdateUndoRedoButtons();
                undoDone = true;
            }
            break;
        case 3:
            item->SetVisible(false);
            break;
        case 4:
            // Divide stays usable while a take runs, because pressing it then places a track
            // boundary in the take (see PrepareAddTB in OnCommand). It is off in standby, when
            // there is no take position to mark. The tip below changes along with busy for the
            // same reason.
            item->SetEnable(!m_standby);
            break;
        case 1:
            // These open or change effects, so they need both an idle step and an effect chain
            // that is not bypassed. OnBypassChanged applies the same pair of conditions when the
            // bypass changes.
            item->SetEnable(!busy && !m_bypass);
            break;
        default:
            item->SetEnable(!busy);
            break;
        }
    }
    ShowItem("RecordingCaptionOnStep2Hint2", busy, kTextBox);
    if (CZuItem* divide = Item("DivideOnToolBox", kTipButton))
        SetTip(*divide, LoadMessageText(busy ? 6029 : 6028));
    std::vector<CZuItem*> effects;
    FindChildren("TrackEffectSetup", kButton, true, effects);
    for (CZuItem* item : effects)
        item->SetEnable(!busy);
}

// The history decides the state: an empty name means there is nothing to undo or redo, so the
// button is disabled and its tip cleared. Otherwise the name is added to the tip in brackets. The
// buttons are searched on the whole stage, not just below this view.
void CLDViewRecordEdit::UpdateUndoRedoButtons()
{
    CZuStageCustom* stage = Stage();
    CLDEditingExtension* extension = Extension();
    if (stage == nullptr || extension == nullptr)
        return;
    const std::vector<CZuItem*> undo = stage->SearchItem("UndoOnStep2Hint2", kTipButton);
    if (undo.empty())
        return;
    const auto apply = [](CZuItem& button, const std::string& name, uint32_t textId) {
        if (name.empty()) {
            SetTip(button, "");
            button.SetEnable(false);
        } else {
            SetTip(button, LoadMessageText(textId) + " (" + name + ")");
            button.SetEnable(true);
        }
    };
    std::string name;
    extension->GetCommandController().GetUndoName(name);
    apply(*undo.front(), name, 15018);
    const std::vector<CZuItem*> redo = stage->SearchItem("RedoOnStep2Hint2", kTipButton);
    if (redo.empty())
        return;
    // The same string is used for both names. Emptying it keeps the undo name from showing on the
    // redo button should GetRedoName write nothing.
    name.clear();
    extension->GetCommandController().GetRedoName(name);
    apply(*redo.front(), name, 15019);
}

// The zoom limits read the wide way round: the maximum is where zooming out ends and the minimum
// is where zooming in ends. Call this after every change of the visible range, or a button stays
// enabled at its limit.
void CLDViewRecordEdit::UpdateZoomButtons()
{
    CLDOutputTrackTimeline* timeline = Timeline();
    if (timeline == nullptr)
        return;
    EnableItem("ZoomOutOnStep2Hint2", !timeline->IsMaxZoom(), kButton);
    EnableItem("ZoomInOnStep2Hint2", !timeline->IsMinZoom(), kButton);
}

void CLDViewRecordEdit::ApplyAudioFormat(int /*channels*/, int /*bits*/, int rate, bool resetZoom)
{
    CLDOutputTrackTimeline* timeline = Timeline();
    if (timeline == nullptr)
        return;
    // The rate is the time line's scale, so positions and lengths given to it are in samples.
    timeline->SetTimeScale(rate);
    if (resetZoom) {
        (void)timeline->SetVisibleRange(1, rate);
        UpdateZoomButtons();
        // Marks the zoom as still to be fitted. If there is no row yet, FitNewSong returns with
        // the flag still set, and the next caller that has rows, such as the end of an import or a
        // take, does the fitting.
        m_newSong = true;
        FitNewSong();
    }
}

// Fits the view to the end of the last row, once per new song. m_newSong is cleared only after a
// row was found, so calls on an empty time line cost nothing, and later calls leave the zoom
// chosen by the user alone.
void CLDViewRecordEdit::FitNewSong()
{
    CLDOutputTrackTimeline* timeline = Timeline();
    double start = 0, end = 0;
    if (!m_newSong || timeline == nullptr || !timeline->GetRowBounds(timeline->GetRowCount() - 1, &start, &end))
        return;
    m_newSong = false;
    (void)timeline->FitLength(end);
    UpdateZoomButtons();
}

void CLDViewRecordEdit::ShowKindItems(bool dsd)
{
    ShowItem("DsdLogoOnStep2Hint2", dsd, kPlain);
    ShowItem("EffectMenuOnStep2Hint2", !dsd, kPlain);
    if (CZuItem* toolBox = SearchChildCItem("ToolBox", kPlain, false))
        toolBox->SetMode(dsd ? "DSD" : "PCM");
    if (!dsd)
        ShowItem("MoodLogicOnStep2Hint2", m_showExtraButton);
}

// Mode 1 selects "Mode1", and other values select "Mode2". Callers use 2 once there are tracks and
// 1 while there are none. The first command changes the mode of this step, the second brings the
// step itself to the front.
void CLDViewRecordEdit::SendSceneMode(int mode)
{
    CZuCommand command = Command("SceneChange", "Change");
    command.texts = {"Mode", mode == 1 ? "Mode1" : "Mode2", "Step2"};
    SendOwn(command);
    // A take runs in the recording step: its first row changes this step's mode only,
    // for the scene change would stop the take.
    if (m_recording || m_standby)
        return;
    // The command is reused: texts[2] still holds "Step2" from above, so it now reads "Scene",
    // "Step2", "Step2".
    command.texts[0] = "Scene";
    command.texts[1] = "Step2";
    SendOwn(command);
}

void CLDViewRecordEdit::EnableStopButton(bool enable)
{
    EnableItem("StopPlaylistOnStep2Hint2", enable, kButton);
}

HRESULT CLDViewRecordEdit::OnBypassChanged(int bypass, int unit)
{
    // A unit of 0 or more is a bypass within the chain and changes nothing here; a negative unit
    // stands for the chain as a whole.
    if (unit >= 0)
        return S_OK;
    m_bypass = bypass != 0;
    if (CZuItem* check = Item("WholePluginBypassCheckOnStep2Hint2"))
        check->SetMode(m_bypass ? "Off" : "On");
    EnableItem("ShowPluginChainerOnStep2Hint2", !m_bypass && !m_recording);
    EnableItem("RealtimeEffectOnToolBox", !m_bypass && !m_recording);
    if (CLDOutputTrackTimeline* timeline = Timeline())
        timeline->HideEffectGlow(m_bypass);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnZoomIn()
{
    if (CLDOutputTrackTimeline* timeline = Timeline())
        (void)timeline->ZoomIn();
    UpdateZoomButtons();
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnZoomOut()
{
    if (CLDOutputTrackTimeline* timeline = Timeline())
        (void)timeline->ZoomOut();
    UpdateZoomButtons();
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnSelectAll()
{
    if (CLDOutputTrackTimeline* timeline = Timeline())
        timeline->SelectAllElements();
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnEditTitle()
{
    CLDElementSelectInfo* selection = Selection();
    CLDOutputTrackPlayListView* list = PlayList();
    if (selection != nullptr && list != nullptr && selection->GetCurrentRow() >= 0)
        (void)list->DoTextEditMode(selection->GetCurrentRow(), "Title");
    return S_OK;
}

void CLDViewRecordEdit::SendRowDown(int row)
{
    CZuCommand command = Command("Edit", "PlayListElementDown");
    command.SetInt(0, row);
    SendOwn(command);
}

// Kinds 0 and 1 step to the previous and next row, 2 and 3 do the same but just while a title is
// being edited, 4 and 5 page up and down, and 6 and 7 go to the first and last row. Moves are sent
// as PlayListElementDown commands, so keys take the same way through OnCommand as the mouse.
HRESULT CLDViewRecordEdit::OnKeyNavigate(int kind)
{
    CLDOutputTrackPlayListView* list = PlayList();
    CLDElementSelectInfo* selection = Selection();
    if (list == nullptr || selection == nullptr || kind < 0 || kind > 7)
        return S_OK;
    const bool editing = list->IsTextEditMode();
    // During a title edit the edited line is the starting point, since it may differ from the
    // current row.
    const int row = editing ? list->GetEditLine() : selection->GetCurrentRow();
    const int n = list->GetLineCount();
    // Closes an open edit with the text the column holds, or an empty one if the line is gone. It
    // tests the edit mode again because sending the row command may already have ended the edit.
    const auto endEdit = [&] {
        if (list->IsTextEditMode()) {
            const std::string text = list->GetLine(list->GetEditLine()) != nullptr
                                         ? list->GetLine(list->GetEditLine())->GetColumnText(list->GetEditColumn())
                                         : std::string();
            list->EndEdit(false, text);
        }
    };
    if (kind <= 3) {
        if ((kind == 2 || kind == 3) && !editing)
            return S_OK;
        const bool previous = kind == 0 || kind == 2;
        const int target = previous ? row - 1 : row + 1;
        // Stepping past either end does nothing; there is no wrap-around, and an open edit stays
        // open.
        if (previous ? target < 0 : target >= n)
            return S_OK;
        SendRowDown(target);
        // Stepping while editing carries the edit along: the old line is closed first, then the
        // title of the target row is opened.
        if (editing) {
            endEdit();
            (void)list->DoTextEditMode(target, "Title");
        }
        return S_OK;
    }
    endEdit();
    if (kind == 6 || kind == 7) {
        SendRowDown(kind == 6 ? 0 : n - 1);
        return S_OK;
    }
    // Without a time line, the whole list counts as one page.
    int first = 0, last = n - 1, page = n;
    if (CLDOutputTrackTimeline* timeline = Timeline())
        page = timeline->GetVisibleRows(&first, &last);
    int target = 0;
    // The first press goes to the edge of the visible rows, the next one moves a page with one row
    // of overlap. With rows 5 to 14 visible and page 10, page down from row 8 gives 14, and from
    // 14 gives 14 + 10 - 1 = 23. Page up from 5 gives -4, which the clamp below turns into 0.
    if (row <= first || row >= last)
        target = kind == 4 ? row - page + 1 : row + page - 1;
    else
        target = kind == 4 ? first : last;
    // The inner max keeps the upper bound at 0 for an empty list; std::clamp requires that it is
    // not below the lower bound.
    SendRowDown(std::clamp(target, 0, std::max(0, n - 1)));
    return S_OK;
}

// --- Stage commands ---------------------------------------------------------------

bool CLDViewRecordEdit::OnCommand(const CZuCommand& command)
{
    const auto is = [&](std::string_view name) { return EqualsNoCase(command.name, name); };
    CLDOutputTrackTimeline* timeline = Timeline();
    if (EqualsNoCase(command.group, "ViewRecord")) {
        // List and time line scroll together vertically: each one's notice is applied to the
        // other, with the other's own horizontal position kept.
        if (is("TimelineScrollPositionChanged")) {
            if (CLDOutputTrackPlayListView* list = PlayList())
                list->SetScrollPosition(list->GetVisibleRect().x, command.Int(0));
        } else if (is("PlaylistScrollPositionChanged")) {
            if (timeline != nullptr && timeline->GetScrollView() != nullptr)
                timeline->GetScrollView()->SetScrollPosition(timeline->GetScrollView()->GetVisibleRect().x, command.Int(0));
        } else if (is("AddFirstSegment")) {
            SendSceneMode(2);
        } else {
            return false;
        }
        return true;
    }
    if (EqualsNoCase(command.group, "Play")) {
        // Turns a request to play into a "Play" command for the row under the cursor, with the
        // start given relative to that row. With the cursor at 529200 and the row starting at
        // 441000, reals[0] is 88200. If no row lies under the cursor nothing is sent, but the
        // command still counts as handled.
        if (is("PreparePlay")) {
            if (timeline != nullptr) {
                int row = -1;
                const double at = timeline->GetCursorRow(&row);
                double start = 0, end = 0;
                if (at >= 0 && row >= 0 && timeline->GetRowBounds(row, &start, &end)) {
                    CZuCommand play = command;
                    play.name = "Play";
                    play.ints = {1, row};
                    play.reals[0] = at - start;
                    SendOwn(play);
                }
            }
            return true;
        }
        // "Stop", "Next" and "Prev" are the stage's.
        return false;
    }
    if (!EqualsNoCase(command.group, "Edit"))
        return false;
    if (is("ShowToolBox") || is("HideToolBox")) {
        CZuItem* toolBox = SearchChildCItem("ToolBox", kPlain, false);
        CZuStageCustom* stage = Stage();
        if (toolBox != nullptr) {
            // The stage is asked where possible, because an item can be marked visible while
            // something around it is hidden.
            const bool visible = stage != nullptr ? stage->IsShown(*toolBox) : toolBox->IsVisible();
            // ShowToolBox works as a switch: if the box is already showing, the branch below hides
            // it. HideToolBox on a hidden box does nothing.
            if (is("ShowToolBox") && !visible) {
                toolBox->BringToTop();
                toolBox->FadeIn(300);
            } else if (visible) {
                toolBox->SetVisible(false);
            }
        }
        return true;
    }
    static constexpr std::pair<std::string_view, std::string_view> kPrepared[] = {
        {"PrepareNormalize", "Normalize"},       {"PrepareReduceNoise", "ReduceNoise"},
        {"PrepareAutoMarking", "AutoMarking"},   {"PrepareDivideByMark", "DivideByMark"},
        {"PrepareDelete", "Delete"},             {"PrepareDivideMenu", "DivideMenu"},
        {"PrepareRealtimeEffect", "RealtimeEffect"}, {"PrepareFadeInOut", "FadeInOut"}};
    for (const auto& [from, to] : kPrepared)
        if (is(from)) {
            if (timeline != nullptr) {
                // The arguments are copied and just the name changes, "PrepareDelete" becoming
                // "Delete". The new name is not in the table, so the command would not be turned
                // round again if it came back here.
                CZuCommand next = command;
                next.group = "Edit";
                next.name = std::string(to);
                SendParent(next);
            }
            return true;
        }
    // One button, two meanings. During a take the record controller sets the boundary at the
    // take's current position; when idle, an AddTB command is sent for the element and position
    // under the cursor. In standby neither happens, yet the command is taken.
    if (is("PrepareAddTB")) {
        if (m_recording) {
            if (!m_standby && m_record != nullptr)
                (void)m_record->AddTrackBoundaryNow();
        } else if (!m_standby && timeline != nullptr) {
            int32_t element = -1, row = -1;
            const double at = Selection() != nullptr ? Selection()->GetCursorPosition(&element, &row) : 0.0;
            CZuCommand next = command;
            next.name = "AddTB";
            next.ints = {element};
            next.reals[0] = at;
            SendParent(next);
        }
        return true;
    }
    if (is("ZoomIn"))
        return SUCCEEDED(OnZoomIn());
    if (is("ZoomOut"))
        return SUCCEEDED(OnZoomOut());
    if (is("SelectAll"))
        return SUCCEEDED(OnSelectAll());
    if (is("PlayListElementDown") || is("PlayListElementClick")) {
        if (timeline != nullptr) {
            const int row = command.Int(0);
            // While something plays, the cursor belongs to OnPlayTime, so a click on a row selects
            // it without moving the cursor.
            if (!m_playing)
                timeline->MoveCursorToRow(row);
            timeline->FocusRow(row);
            // The second argument is true for a click and false for a mere press, so the two
            // commands share everything but how the row is selected.
            timeline->SelectRow(row, is("PlayListElementClick"));
        }
        return true;
    }
    if (is("PlayListElementDrag")) {
        CLDOutputTrackPlayListView* list = PlayList();
        if (list != nullptr) {
            const int row = command.Int(0);
            // A target of -1 means there is no place to drop. The edit controller decides where
            // the selected track would land, so the cursor shows the same place that a drop is
            // judged by.
            const int target = row < 0 || m_editController == nullptr
                                   ? -1
                                   : m_editController->GetTrackMoveTarget(list->GetFirstSelected(), row);
            list->ShowDropCursor(target);
        }
        return true;
    }
    if (is("PlayListElementDrop")) {
        if (timeline != nullptr)
            timeline->RequestRearrange(command.Int(0), command.Int(1));
        return true;
    }
    return false;
}

// --- Track list -----------------------------------------------------------------

std::string CLDViewRecordEdit::FormatRowTime(double seconds)
{
    // Rounds before splitting, so that a carry reaches the minutes: 59.6 seconds shows as "01:00".
    // The hour appears when there is one: 185.5 gives "03:06" and 3725 gives "1:02:05".
    const unsigned s = RoundSeconds(seconds);
    char text[32];
    if (s / 3600 > 0)
        std::snprintf(text, sizeof text, "%01u:%02u:%02u", s / 3600, s % 3600 / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%02u:%02u", s % 3600 / 60, s % 60);
    return text;
}

// Above two channels one is counted as the ".1": 6 gives "5.1" and 3 gives "2.1", while 1 and 2
// are shown as they are.
std::string CLDViewRecordEdit::FormatChannels(int channels)
{
    return channels > 2 ? std::to_string(channels - 1) + ".1" : std::to_string(channels);
}

void CLDViewRecordEdit::SetRowTitle(int row, const std::string& title, bool flag)
{
    CLDOutputTrackPlayListView* list = PlayList();
    auto* line = list != nullptr ? list->GetLine(row) : nullptr;
    if (line != nullptr)
        line->SetColumnText("Title", title.empty() ? LoadMessageText(flag ? 13005 : 13003) : title);
}

void CLDViewRecordEdit::DrawTrackRow(int row, int number, const std::string& title, double seconds, int channels,
                                     bool flag)
{
    CLDOutputTrackPlayListView* list = PlayList();
    auto* line = list != nullptr ? list->GetLine(row) : nullptr;
    if (line == nullptr)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%02d", number);
    line->SetColumnText("No.", text);
    SetRowTitle(row, title, flag);
    line->SetColumnText("Time", FormatRowTime(seconds));
    line->SetColumnText("CH", FormatChannels(channels));
}

void CLDViewRecordEdit::ShowRecordingTime(unsigned seconds)
{
    if (CZuItem* text = Item("RecordingTime", kTextBox))
        text->SetText(Clock(seconds));
}

void CLDViewRecordEdit::SetRecordingTotalTime(unsigned seconds)
{
    if (CZuItem* text = Item("RecordingTotalTime", kTextBox))
        text->SetText(Clock(seconds));
}

// Redraws the list from the project's play list. The lines are created anew if force is set or the
// count is off; otherwise the texts are written into the existing lines. During a take there is
// one line more than sections: with 3 sections the list has 4 lines, the loop fills rows 0 to 2,
// and SetRecordingTime fills row 3.
void CLDViewRecordEdit::RefillTrackList(bool force)
{
    CLDProject* project = Project();
    if (project == nullptr)
        return;
    const bool dsd = project->GetMode() == 2;
    // Header and list get the same widths so that their columns line up. A DSD project hides
    // channels and effects and gives the room to the other two: 133 + 46 + 32 + 72 and 221 + 62
    // both make 283. Change them together.
    const auto setColumns = [&](CZuItem* item) {
        auto* list = dynamic_cast<platform::ui::stage::CZuItemListView*>(item);
        if (list == nullptr)
            return;
        list->SetMode(dsd ? "DSD" : "PCM");
        (void)list->SetColumnWidth("Title", dsd ? 221 : 133);
        (void)list->SetColumnWidth("Time", dsd ? 62 : 46);
        (void)list->SetColumnWidth("CH", dsd ? 0 : 32);
        (void)list->SetColumnWidth("Effect", dsd ? 0 : 72);
    };
    setColumns(Item("PlayListHeaderOnStep1Hint2", "CZuItemListView"));
    CLDOutputTrackPlayListView* list = PlayList();
    setColumns(list);
    if (list != nullptr)
        list->m_bEffectButton = !dsd;
    if (CZuItem* scroll = Item("TrackTimelineEditScrollView", "CLDOutputTrackTimelineScrollView"))
        scroll->SetMode(dsd ? "DSD" : "PCM");
    if (!dsd) {
        std::vector<CZuItem*> effects;
        FindChildren("TrackEffectSetup", kButton, true, effects);
        for (CZuItem* item : effects)
            item->SetEnable(!m_recording);
    }
    // Cleared before the early return below, so that a project without a usable play list shows a
    // total of zero and not the previous one.
    SetRecordingTotalTime(0);
    const double rate = Rate();
    CBwPlayList* playList = project->GetPlayer();
    int n = 0;
    if (list == nullptr || playList == nullptr || FAILED(playList->GetItemCount(n)))
        return;
    if (force || n + (m_recording ? 1 : 0) != list->GetLineCount()) {
        auto* scroll = Timeline() != nullptr ? Timeline()->GetScrollView() : nullptr;
        // Emptying the list may move its scroll position, which OnCommand copies to the time line.
        // The old offset is therefore read first and set again after the lines are back.
        const int top = scroll != nullptr ? scroll->GetVisibleRect().y : 0;
        list->DeleteAllLines();
        list->InsertLines(0, n + (m_recording ? 1 : 0));
        if (scroll != nullptr)
            scroll->SetScrollPosition(scroll->GetVisibleRect().x, top);
    }
    CMtManager* manager = project->GetManager();
    unsigned total = 0;
    double lastEnd = 0.0;
    for (int i = 0; i < n; ++i) {
        double start = 0, end = 0;
        // A section that cannot be read is shown with length 0 instead of ending the loop, so the
        // rows below it keep their numbers.
        if (FAILED(playList->GetSectionTimes(i, start, end)))
            start = end = 0;
        const double length = (end - start) / rate;
        // Adds up the rounded lengths, so the total agrees with the times in the rows: two
        // sections of 1.5 seconds show 2 each and a total of 4.
        total += RoundSeconds(length);
        const bool flag = playList->GetSectionValue(i) != 0;
        int channels = 2;
        CMtSoundElement* element = nullptr;
        // While a take runs its elements are not searched for; the channel count comes from the
        // last edit track, and the effect marks of the rows are left alone because element stays
        // null.
        if (m_recording) {
            channels = LastEditTrackChannels();
        } else if (manager != nullptr) {
            int track = -1, index = -1;
            if (SUCCEEDED(manager->FindElement(start, end, &track, &index, &element)) && element != nullptr)
                channels = element->GetChannelCount();
        }
        DrawTrackRow(i, i + 1, playList->GetSectionName(i), length, channels, flag);
        lastEnd = end;
        if (element != nullptr)
            list->SetElementEffectOn(i, element->GetEffect() != nullptr);
    }
    if (CLDOutputTrackTimeline* timeline = Timeline()) {
        double takeStart = 0, takeLength = 0;
        // During a take the range starts at the take's row; otherwise it covers everything from 0
        // to the end of the last section.
        if (m_recording && timeline->GetRowRange(m_takeRow, &takeStart, &takeLength))
            timeline->SetMarkRange(takeStart, lastEnd - takeStart, true);
        else
            timeline->SetMarkRange(0, lastEnd, false);
    }
    SetRecordingTotalTime(total);
    // The lines may have just been created, without any selection, so selection and current row
    // are put back from the shared selection object.
    OnSelectedElementsChanged();
    OnCurrentElementChanged();
}

void CLDViewRecordEdit::BuildTimeline(bool resetZoom)
{
    // Building the rows can let the stage's project notices run (a project handed out again
    // as new shows its tracks through this same build): such a build only asks this one to
    // start over, so that the rows stand once.
    if (m_buildingTimeline) {
        // A nested call returns before the rows are there, and its resetZoom is not kept: the
        // repeated rounds use the value of the outer call.
        m_timelineStale = true;
        return;
    }
    m_buildingTimeline = true;
    for (int round = 0; round < 4; ++round) { // a notice asks once; never loop for ever
        m_timelineStale = false;
        BuildTimelineRows(resetZoom);
        if (!m_timelineStale)
            break;
    }
    m_buildingTimeline = false;
}

void CLDViewRecordEdit::BuildTimelineRows(bool resetZoom)
{
    CLDOutputTrackTimeline* timeline = Timeline();
    CLDProject* project = Project();
    if (timeline == nullptr || project == nullptr)
        return;
    int channels = 0, bits = 0, rate = 0;
    project->GetAudioFormat(channels, bits, rate);
    timeline->DeleteRows(0, -1, true, 0.0);
    timeline->SetMarkRange(0, 0, false);
    // The old rows are gone by now, so the fitting that this call tries finds nothing and stays
    // pending. It is done after the loop, when the new rows exist.
    ApplyAudioFormat(channels, bits, rate > 0 ? rate : 44100, resetZoom);
    CMtManager* manager = project->GetManager();
    for (int i = 0; manager != nullptr && i < manager->GetEditTrackCount(); ++i) {
        CMtSoundElement* element = manager->GetElement(i, 0);
        if (element == nullptr)
            continue;
        // After the previous element, so that the timeline's total length grows with it.
        timeline->AppendElement(element->GetEnd() - element->GetStart(), false, true, -1.0);
        // Marks are added right after their element, so the rows they make follow in the same
        // order as the sections of the play list. RefreshFadeMarks relies on this when it uses one
        // index for both.
        for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
            (void)timeline->AddMark(element->GetTrackBoundary(b));
    }
    if (resetZoom)
        FitNewSong();
    RefreshFadeMarks();
}

void CLDViewRecordEdit::RefreshFadeMarks()
{
    CLDOutputTrackTimeline* timeline = Timeline();
    CBwPlayList* playList = ProjectPlayList();
    if (timeline == nullptr || playList == nullptr || m_editController == nullptr)
        return;
    try {
        int n = 0;
        (void)playList->GetItemCount(n);
        for (int i = 0; i < n && i < timeline->GetRowCount(); ++i) {
            timeline->SetRowFadeIn(i, m_editController->HasFadeIn(i));
            timeline->SetRowFadeOut(i, m_editController->HasFadeOut(i));
        }
    } catch (...) {
        // A pass that cannot finish leaves the remaining marks as they are.
    }
}

void CLDViewRecordEdit::ResetTakeState()
{
    ShowItem("RecordingTime", false, kTextBox);
    if (m_recording) {
        // Cleared before the refill, which would otherwise still count a line for the take. With 3
        // sections and 4 lines, the count now differs and the extra line goes.
        m_recording = false;
        if (CLDOutputTrackTimeline* timeline = Timeline(); timeline != nullptr && m_takeRow >= 0)
            timeline->DeleteRow(m_takeRow, true, 0.0);
        m_takeRow = -1;
        RefillTrackList(false);
    }
    m_standby = false;
}

// --- Record notifications -----------------------------------------------------------

HRESULT CLDViewRecordEdit::OnRecordStatus(int status, double time)
{
    // 513 and 512 switch standby on and off, 1025 starts a take, 1024 ends it and -1 drops it.
    // Whatever the case, the code after the switch then sets cursor, editing and buttons from the
    // two flags, so a case should change the flags and leave the controls to it.
    CLDOutputTrackTimeline* timeline = Timeline();
    switch (status) {
    case 513:
        m_standby = true;
        break;
    case 512:
        m_standby = false;
        break;
    case 1025:
        m_recording = true;
        m_standby = false;
        ShowItem("RecordingTime", true, kTextBox);
        AddPlayListRow();
        if (timeline != nullptr) {
            // The take gets a row of its own at the end, and m_takeRow remembers it so that
            // SetRecordingTime can let it grow.
            timeline->AppendElement(m_record != nullptr ? m_record->GetRecordTargetLength() : 0.0, false, true, -1.0);
            m_takeRow = timeline->GetRowCount() - 1;
        }
        break;
    case 1024:
        // A time other than 0 is the finished length of the take. With 0 nothing was kept, and
        // ResetTakeState removes the row again.
        if (time != 0.0) {
            m_recording = m_standby = false;
            ShowItem("RecordingTime", false, kTextBox);
            if (timeline != nullptr && m_takeRow >= 0)
                timeline->SetRowLength(m_takeRow, time, true);
            // Runs after m_recording is cleared, so the list has one line per section and no
            // longer an extra one for the take.
            RefillTrackList(false);
            if (CBwPlayList* playList = ProjectPlayList()) {
                int n = 0;
                double start = 0, end = 0;
                // This break leaves the switch, not just the block: with no section to show, the
                // fitting and the selection of the take are skipped, but the controls after the
                // switch are still updated.
                if (FAILED(playList->GetItemCount(n)) || n <= 0 || FAILED(playList->GetSectionTimes(n - 1, start, end)))
                    break;
                const double rate = Rate();
                ShowRecordingTime(RoundSeconds((end - start) / rate));
                SetRecordingTotalTime(RoundSeconds(end / rate));
            }
            FitNewSong();
            if (timeline != nullptr && m_takeRow >= 0) {
                timeline->SelectRow(m_takeRow, true);
                timeline->FocusRow(m_takeRow);
                timeline->MoveCursorToRow(m_takeRow);
            }
            break;
        }
        ResetTakeState();
        break;
    case -1:
        ResetTakeState();
        break;
    default:
        break;
    }
    const bool busy = m_recording || m_standby;
    if (timeline != nullptr) {
        timeline->SetCursorBlink(!m_recording);
        timeline->ShowCursor(!m_recording);
        timeline->SetRowMoveEnabled(!busy);
        // A take's file is read for its peaks once it is complete.
        timeline->HoldPeaks(busy);
    }
    if (CLDOutputTrackPlayListView* list = PlayList())
        list->SetEditable(!busy);
    SetStep2Busy(busy);
    // SetStep2Busy(false) has enabled the buttons regardless of content; this switches them off if
    // the list is empty.
    if (!busy)
        UpdateStep2Buttons(PlayListRows() > 0);
    return S_OK;
}

HRESULT CLDViewRecordEdit::SetRecordingTime(int recorded)
{
    // The argument is in whole seconds, and a negative one counts as 0. The time line wants
    // samples, hence the multiplication by the rate below.
    const unsigned seconds = recorded > 0 ? static_cast<unsigned>(recorded) : 0u;
    if (Project() == nullptr)
        return S_OK;
    const double rate = Rate();
    const double samples = rate * seconds;
    CLDOutputTrackTimeline* timeline = Timeline();
    double takeStart = 0, takeLength = 0;
    if (timeline != nullptr && m_takeRow >= 0) {
        timeline->SetRowLength(m_takeRow, samples, true);
        if (timeline->GetRowRange(m_takeRow, &takeStart, &takeLength)) {
            timeline->SetMarkRange(takeStart, takeLength, m_recording);
            timeline->MoveCursor(takeStart + takeLength, false);
        }
    }
    const int n = PlayListRows();
    if (n > 0) {
        double boundary = 0.0;
        // The last line shows the time since the last boundary, not since the start of the take.
        // At 44100 with 10 seconds recorded, samples is 441000; if the row before ends 176400
        // after the take's start, the line shows (441000 - 176400) / 44100 = 6 seconds.
        if (n >= 2 && timeline != nullptr && timeline->GetRow(n - 2) != nullptr) {
            double start = 0, end = 0;
            (void)timeline->GetRowBounds(n - 2, &start, &end);
            boundary = end - takeStart;
        }
        CBwPlayList* playList = ProjectPlayList();
        const bool flag = playList != nullptr && playList->GetSectionValue(n - 1) != 0;
        DrawTrackRow(n - 1, n, LoadMessageText(13002), std::round((samples - boundary) / rate), LastEditTrackChannels(), flag);
    }
    ShowRecordingTime(seconds);
    double takeEnd = 0;
    if (timeline != nullptr && m_takeRow >= 0) {
        double start = 0;
        (void)timeline->GetRowBounds(m_takeRow, &start, &takeEnd);
    }
    SetRecordingTotalTime(RoundSeconds(takeEnd / rate));
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnTrackBoundary(int, double recorded, double boundary)
{
    if (CLDOutputTrackTimeline* timeline = Timeline()) {
        // The row is first stretched to the recorded length, so that the new mark falls inside it.
        if (m_takeRow >= 0)
            timeline->SetRowLength(m_takeRow, recorded, true);
        (void)timeline->AddMark(boundary);
    }
    RefreshFadeMarks();
    // The new section needs a further line; adding it here lets the refill find the right count
    // and keep the existing lines.
    AddPlayListRow();
    RefillTrackList(false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::SetSectionTexts(const std::string&, const std::string&, const std::string&)
{
    RefillTrackList(false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::RefreshRecordInfo()
{
    RefillTrackList(false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnRecordOfflineEffect(bool)
{
    ShowItem("RecordingTime", false, kTextBox);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnPlayStatus(int, int status)
{
    CLDOutputTrackTimeline* timeline = Timeline();
    CLDOutputTrackPlayListView* list = PlayList();
    // 256 means stopped and 257 playing. A start is ignored if the list exists but is empty. Other
    // values change nothing, and the Stop button then follows m_playing as it was.
    if (status == 256) {
        m_playing = false;
        ShowItem("RecordingTime", false, kTextBox);
        if (CZuItem* play = SearchChildCItem("PlayPlaylistOnStep2Hint2", kButton, false))
            play->SetMode("Stop");
        if (timeline != nullptr) {
            timeline->SetPlaying(false);
            timeline->SetCursorBlink(true);
        }
        if (list != nullptr)
            for (int i = 0; i < list->GetLineCount(); ++i)
                list->SetElementPlaying(i, false);
    } else if (status == 257 && (list == nullptr || list->GetLineCount() > 0)) {
        m_playing = true;
        ShowItem("RecordingTime", true, kTextBox);
        if (CZuItem* play = SearchChildCItem("PlayPlaylistOnStep2Hint2", kButton, false))
            play->SetMode("Playing");
        if (timeline != nullptr) {
            timeline->SetPlaying(true);
            timeline->SetCursorBlink(false);
        }
    }
    EnableStopButton(m_playing);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnPlayTime(int track, double position)
{
    CLDOutputTrackPlayListView* list = PlayList();
    if (list != nullptr)
        list->SetElementPlaying(track, m_playing);
    CBwPlayList* playList = ProjectPlayList();
    double absolute = position;
    double within = position;
    CLDProject* project = Project();
    // Two positions are needed: one on the whole time line for the cursor and one within the track
    // for the text. In mode 1 the play list reports both. Otherwise position counts from the start
    // of the track: with a start of 441000 and a position of 88200, the cursor goes to 529200 and
    // the text at 44100 shows "0:00:02".
    if (project != nullptr && project->GetMode() == 1 && playList != nullptr) {
        (void)playList->GetPosition(absolute);
        int index = 0;
        double offset = 0;
        if (SUCCEEDED(playList->GetCurrentPosition(index, offset)))
            within = offset;
    } else if (playList != nullptr) {
        double start = 0, end = 0;
        if (SUCCEEDED(playList->GetSectionTimes(track, start, end)))
            absolute = start + position;
    }
    const unsigned seconds = static_cast<unsigned>(std::max(0.0, within / Rate()));
    if (CLDOutputTrackTimeline* timeline = Timeline())
        timeline->MoveCursor(absolute, true);
    if (CZuItem* text = Item("RecordingTime", kTextBox)) {
        char value[96];
        std::snprintf(value, sizeof value, "%01u:%02u:%02u  (%s %d)", seconds / 3600, seconds / 60 % 60, seconds % 60,
                      LoadMessageText(13004).c_str(), track + 1);
        text->SetText(value);
    }
    return S_OK;
}

// --- Project notifications ---------------------------------------------------------

void CLDViewRecordEdit::OnNewProject(ILDProject*)
{
    // Reset comes first, as it empties list and time line. Just the fact that there are tracks is
    // noted after it; they are drawn by ShowHeldTracks.
    OnProjectReset(Project());
    // Leaving the opening screen hands the current project out again as a new one: a
    // project that already holds tracks (back from the output step, say) shows them
    // again once the scene has changed (ShowHeldTracks), as after opening it.
    int sections = 0;
    CBwPlayList* playList = ProjectPlayList();
    m_tracksHeld = playList != nullptr && SUCCEEDED(playList->GetItemCount(sections)) && sections > 0;
}

void CLDViewRecordEdit::ShowHeldTracks()
{
    if (!m_tracksHeld)
        return;
    // Cleared before the tracks are drawn, so that a call arriving meanwhile does not draw them a
    // second time.
    m_tracksHeld = false;
    OnProjectOpened(Project());
}

void CLDViewRecordEdit::OnOpenProject(ILDProject*)
{
    OnProjectReset(Project());
}

void CLDViewRecordEdit::OnOpenProjectDone(ILDProject*)
{
    OnProjectOpened(Project());
}

// Brings the view to the state of a project without tracks: rows, marks and times go, and the next
// row will be fitted to the width. The step is put in "Mode2" if the input says it cannot record,
// and in "Mode1" otherwise, also when there is no input controller.
void CLDViewRecordEdit::OnProjectReset(CLDProject* project)
{
    if (CLDOutputTrackPlayListView* list = PlayList())
        list->DeleteAllLines();
    if (CLDOutputTrackTimeline* timeline = Timeline()) {
        timeline->DeleteRows(0, -1, true, 0.0);
        timeline->SetMarkRange(0, 0, false);
    }
    m_takeRow = -1;
    m_newSong = true;
    if (project != nullptr)
        ShowKindItems(project->GetMode() == 2);
    SetStep2Busy(false);
    SetRecordingTotalTime(0);
    CZuCommand command = Command("SceneChange", "Change");
    command.texts = {"Mode", m_input != nullptr && !m_input->IsRecordingPossible() ? "Mode2" : "Mode1", "Step2"};
    SendOwn(command);
    // Comes after SetStep2Busy(false), which has just enabled these buttons; there are no tracks
    // for them to work on yet.
    UpdateStep2Buttons(false);
}

void CLDViewRecordEdit::OnProjectOpened(CLDProject* project)
{
    // The time line goes first: the refill sets the mark range on it, which building the rows
    // would clear again, and row 0 must exist before it can be selected.
    BuildTimeline(true);
    RefillTrackList(true);
    if (CLDOutputTrackTimeline* timeline = Timeline()) {
        timeline->SelectRow(0, true);
        timeline->FocusRow(0);
        timeline->MoveCursor(0, true);
    }
    if (project != nullptr)
        ShowKindItems(project->GetMode() == 2);
    // The opened songs' rows are there: the step's commands work on them, as after an import.
    const bool rows = PlayListRows() > 0;
    SendSceneMode(rows ? 2 : 1);
    UpdateStep2Buttons(rows);
}

void CLDViewRecordEdit::OnAudioFormatChanged(int channels, int bits, int rate)
{
    ApplyAudioFormat(channels, bits, rate, true);
}

void CLDViewRecordEdit::OnPlayListChanged()
{
    int n = 0;
    if (CBwPlayList* playList = ProjectPlayList())
        (void)playList->GetItemCount(n);
    SendSceneMode(n > 0 ? 2 : 1);
    UpdateStep2Buttons(PlayListRows() > 0);
}

// --- Import notifications ----------------------------------------------------------

HRESULT CLDViewRecordEdit::OnSegmentImported(double length, const std::string&, bool select)
{
    CLDOutputTrackTimeline* timeline = Timeline();
    // The new section starts one frame after the last one ends, as its row does.
    if (timeline != nullptr)
        timeline->AppendElement(length, false, true, -1.0);
    // The play list has one section more than the list has lines, so the refill builds the lines
    // anew even without force.
    if (PlayList() != nullptr)
        RefillTrackList(false);
    if (select && timeline != nullptr) {
        const int r = timeline->GetRowCount() - 1;
        timeline->SelectRow(r, true);
        timeline->FocusRow(r);
        timeline->MoveCursorToRow(r);
    }
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnImportFinished()
{
    FitNewSong();
    if (CZuStageCustom* stage = Stage())
        stage->UpdateProjectTitle();
    SendSceneMode(2);
    UpdateStep2Buttons(PlayListRows() > 0);
    return S_OK;
}

int CLDViewRecordEdit::OnImportSection(double duration, const std::string& name, bool first)
{
    // The section flagged as first is the one that gets selected, so an import of several leaves
    // the cursor at its beginning.
    return static_cast<int>(OnSegmentImported(duration, name, first));
}

int CLDViewRecordEdit::OnImportDone(ILDProject*)
{
    return static_cast<int>(OnImportFinished());
}

int CLDViewRecordEdit::OnImportFormat(int, int, int)
{
    // The format arrives with the project's distribution.
    return 0;
}

// --- Edit notifications ----------------------------------------------------------------

HRESULT CLDViewRecordEdit::OnTrackBoundaryAdded(double time)
{
    if (CLDOutputTrackTimeline* timeline = Timeline())
        (void)timeline->AddMark(time);
    // The mark has split a row, so the rows behind it have moved by one and their fade marks must
    // be set again.
    RefreshFadeMarks();
    AddPlayListRow();
    RefillTrackList(false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnTrackBoundaryRemoved(double time)
{
    if (CLDOutputTrackTimeline* timeline = Timeline())
        (void)timeline->RemoveMarkAt(time, false);
    RefreshFadeMarks();
    RefillTrackList(false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnTrackBoundaryMoved(double from, double to)
{
    if (CLDOutputTrackTimeline* timeline = Timeline())
        timeline->MoveMark(from, to);
    RefillTrackList(false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnOutputTracksRearranged(const int* indices, int count, int position)
{
    if (CLDOutputTrackTimeline* timeline = Timeline())
        timeline->MoveElements(indices, count, position);
    RefillTrackList(false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnMetaDataSet(const std::vector<uint32_t>& tracks, const std::vector<std::string>& titles,
                                         const std::vector<std::string>&, const std::vector<std::string>&)
{
    for (size_t i = 0; i < tracks.size() && i < titles.size(); ++i)
        SetRowTitle(static_cast<int>(tracks[i]), titles[i], false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnOutputTrackTitleSet(int track, const std::string& title)
{
    SetRowTitle(track, title, false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnElementDivided(double time)
{
    if (CLDOutputTrackTimeline* timeline = Timeline())
        (void)timeline->RemoveMarkAt(time, true);
    // Dividing turns a boundary into an element border and need not change the number of sections,
    // so the refill is forced; the count alone would not cause the lines to be rebuilt.
    RefillTrackList(true);
    int32_t count = 0;
    const int32_t* selected = Selection() != nullptr ? Selection()->GetSelectedElements(&count) : nullptr;
    if (selected != nullptr && count > 0) {
        CZuCommand command = Command("Edit", "PlayListElementClick");
        command.SetInt(0, selected[0]);
        SendOwn(command);
    }
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnElementsJoined(double time)
{
    if (CLDOutputTrackTimeline* timeline = Timeline())
        timeline->JoinAt(time);
    RefreshFadeMarks();
    RefillTrackList(true);
    return S_OK;
}

// An element may cover several sections, so its fade-in belongs to the row that starts with it and
// its fade-out to the row that ends with it. For an element from 0 to 300 with sections ending at
// 100, 200 and 300, row 0 gets the fade-in and row 2 the fade-out.
HRESULT CLDViewRecordEdit::OnFadeSet(int element, double fadeIn, double fadeOut)
{
    CLDProject* project = Project();
    CLDOutputTrackTimeline* timeline = Timeline();
    CBwPlayList* playList = ProjectPlayList();
    if (project == nullptr || timeline == nullptr || playList == nullptr || project->GetManager() == nullptr)
        return S_OK;
    try {
        CMtManager* manager = project->GetManager();
        if (element < 0 || element >= manager->GetEditTrackCount())
            return S_OK;
        CMtSoundElement* first = manager->GetElement(element, 0);
        if (first == nullptr)
            return S_OK;
        const double start = first->GetStart();
        const double end = first->GetEnd();
        int n = 0;
        (void)playList->GetItemCount(n);
        int from = -1;
        for (int i = 0; i < n; ++i) {
            double s = 0, e = 0;
            // The times must be exactly equal to match. If no section starts with the element,
            // from stays -1 and the search for the end does not run.
            if (SUCCEEDED(playList->GetSectionTimes(i, s, e)) && s == start) {
                timeline->SetRowFadeIn(i, fadeIn > 0);
                from = i;
                break;
            }
        }
        for (int i = std::max(0, from); from >= 0 && i < n; ++i) {
            double s = 0, e = 0;
            if (SUCCEEDED(playList->GetSectionTimes(i, s, e)) && e == end) {
                timeline->SetRowFadeOut(i, fadeOut > 0);
                break;
            }
        }
    } catch (...) {
        // The flags stay as they were.
    }
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnOfflineEffectApplied(int)
{
    if (CLDOutputTrackTimeline* timeline = Timeline(); timeline != nullptr && Selection() != nullptr)
        timeline->FocusRow(Selection()->GetCurrentRow());
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnElementsDeleted(const int* elements, int count)
{
    if (elements == nullptr || count <= 0)
        return S_OK;
    // Goes from the last index to the first, so that a deletion does not shift those still to
    // come: for 1 and 3, element 3 goes first and 1 is still in its place. The indices must be in
    // ascending order.
    if (CLDOutputTrackTimeline* timeline = Timeline())
        for (int i = count - 1; i >= 0; --i)
            timeline->DeleteElement(elements[i]);
    RefillTrackList(true);
    UpdateStep2Buttons(PlayListRows() > 0);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnElementsRestored(const int* elements, int count)
{
    CLDProject* project = Project();
    CMtManager* manager = project != nullptr ? project->GetManager() : nullptr;
    if (manager != nullptr && elements != nullptr) {
        (void)manager->SortEditTrack(0);
        CLDOutputTrackTimeline* timeline = Timeline();
        // The edit track has been sorted above, so the indices match the restored order. Going
        // upwards, each insertion finds the earlier elements already in place; the marks of an
        // element follow it at once.
        for (int i = 0; i < count && timeline != nullptr; ++i) {
            CMtSoundElement* element = manager->GetElement(elements[i], 0);
            if (element == nullptr)
                continue;
            timeline->InsertElement(elements[i], element->GetEnd() - element->GetStart());
            for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
                (void)timeline->AddMark(element->GetTrackBoundary(b));
        }
    }
    RefreshFadeMarks();
    RefillTrackList(true);
    UpdateStep2Buttons(PlayListRows() > 0);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnRealtimeEffectChanged(int element)
{
    if (element < 0)
        RefillTrackList(false);
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnCommandExecuted()
{
    UpdateUndoRedoButtons();
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnCommandUndone()
{
    UpdateUndoRedoButtons();
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnCommandRedone()
{
    UpdateUndoRedoButtons();
    return S_OK;
}

HRESULT CLDViewRecordEdit::OnHistoryCleared()
{
    UpdateUndoRedoButtons();
    return S_OK;
}

// --- Selection notifications ----------------------------------------------------------

void CLDViewRecordEdit::OnSelectedElementsChanged()
{
    CLDOutputTrackPlayListView* list = PlayList();
    CLDElementSelectInfo* selection = Selection();
    if (list == nullptr || selection == nullptr)
        return;
    int32_t count = 0;
    // The selection object is the source and the list just shows it. Without selected rows the
    // loop does nothing, and the current row is still set afterwards.
    const int32_t* rows = selection->GetSelectedRows(&count);
    for (int32_t i = 0; rows != nullptr && i < count; ++i)
        list->SetElementSelected(rows[i], true, i == 0);
    list->SetElementCurrent(selection->GetCurrentRow(), true);
}

void CLDViewRecordEdit::OnCurrentElementChanged()
{
    CLDOutputTrackPlayListView* list = PlayList();
    CLDElementSelectInfo* selection = Selection();
    if (list != nullptr && selection != nullptr)
        list->SetElementCurrent(selection->GetCurrentRow(), true);
}
