/*
 * Turns the stage's edit requests into calls on the edit controller, the selection record and the
 * command controller, all reached through the owner. Changes go to the edit controller, the
 * selection is read afresh from the record on each request, and the undo names, save point and
 * modified state come from the command controller. Callers must keep two kinds of index apart:
 * segments are output rows, while tracks in the list operations are edit tracks, each of which may
 * cover several rows.
 */
#include "editing/CLDStageEditEntry.h"

#include "editing/Editing.h"
#include "editing/chains/CDlgEffectRealtimeChainerZu.h"
#include "editing/timeline/CLDOutputTrackTimeline.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"

#include <algorithm>

namespace {

// Copies the record's array, so the list stays valid when the selection changes later. A null
// array or a count of 0 gives an empty list.
StageIndexList Listed(const int32_t* values, int32_t count)
{
    return values != nullptr && count > 0 ? StageIndexList(values, values + count) : StageIndexList{};
}

int Count(const StageIndexList& list)
{
    return static_cast<int>(list.size());
}

// The operations refuse an empty list with E_INVALIDARG; the stage's commands then do nothing.
const int* Data(const StageIndexList& list)
{
    return list.empty() ? nullptr : list.data();
}

} // namespace

CLDStageEditEntry::~CLDStageEditEntry()
{
    CStageControllers& controllers = m_stage.Controllers();
    // Another entry may have taken the place in the stage's controllers by now; its pointers must
    // stay. The section start callback is cleared along with the entry, so that neither outlives
    // this object.
    if (controllers.edit == this) {
        controllers.edit = nullptr;
        controllers.sectionStart = nullptr;
    }
}

CLDControllerEditImp& CLDStageEditEntry::Controller()
{
    return m_owner.GetEditController(m_stage);
}

// Prefers the edit controller that already exists and turns to GetEditController only when there
// is none. Used mainly by the queries, while the commands go through Controller().
CLDControllerEditImp& CLDStageEditEntry::Current()
{
    CLDControllerEditImp* controller = m_owner.FindEditController();
    return controller != nullptr ? *controller : m_owner.GetEditController(m_stage);
}

CLDElementSelectInfo& CLDStageEditEntry::Record()
{
    return m_owner.GetElementSelectInfo();
}

// Maps an output row to its edit track by adding up the rows of the tracks in order. A track with
// n boundaries takes n + 1 rows: with 2 boundaries in track 0 and none in track 1, rows 0 to 2
// give 0, row 3 gives 1 and row 4 gives -1.
int CLDStageEditEntry::EditTrackOfRow(int32_t row)
{
    CMtManager* manager = Current().GetManager();
    if (manager == nullptr || row < 0)
        return -1;
    int rows = 0;
    for (int i = 0; i < manager->GetEditTrackCount(); ++i) {
        CMtSoundElement* element = manager->GetElement(i, 0);
        // Without its first element a track's row count is unknown, and so is the place of every
        // later row; the search gives up instead of skipping the track.
        if (element == nullptr)
            return -1;
        rows += element->GetTrackBoundaryCount() + 1;
        if (row < rows)
            return i;
    }
    return -1;
}

int CLDStageEditEntry::EditTrackAt(double time)
{
    std::vector<double> starts, ends;
    if (FAILED(Current().GetElementRanges(starts, ends)))
        return -1;
    // The end is exclusive, so a time on a joint belongs to the later track: with ranges 0 to 10
    // and 10 to 25, time 10 gives 1 and time 25 gives -1. Both lists must have the same length, as
    // ends is read with the index of starts.
    for (size_t i = 0; i < starts.size(); ++i)
        if (starts[i] <= time && time < ends[i])
            return static_cast<int>(i);
    return -1;
}

double CLDStageEditEntry::SectionStart(int32_t section)
{
    auto* project = dynamic_cast<CLDModelProject*>(m_stage.GetProjectController().GetProject());
    CBwPlayList* list = project != nullptr ? project->Model().GetPlayer() : nullptr;
    double start = 0.0, end = 0.0;
    // A missing project, player or section gives 0.0, which the caller cannot tell from a section
    // that begins at 0.
    if (list == nullptr || FAILED(list->GetSectionTimes(section, start, end)))
        return 0.0;
    return start;
}

// --- Selection --------------------------------------------------------------------

IStageSelection* CLDStageEditEntry::GetSelection()
{
    int32_t count = 0;
    int32_t element = -1;
    (void)Record().GetSelectedRows(&count);
    (void)Record().GetCursorPosition(&element, nullptr);
    // The cursor on an element is enough for a selection, even with no row selected. Callers that
    // get this object can therefore still receive empty lists from it.
    return count > 0 || element >= 0 ? this : nullptr;
}

StageIndexList CLDStageEditEntry::GetSelectedTrack()
{
    int32_t count = 0;
    const int32_t* elements = Record().GetSelectedElements(&count);
    return Listed(elements, count);
}

StageIndexList CLDStageEditEntry::GetSelectedSegment()
{
    int32_t count = 0;
    const int32_t* rows = Record().GetSelectedRows(&count);
    return Listed(rows, count);
}

// The range is the play cursor: its row goes to endMark and its time to time. Both are written
// even when the result is false, endMark then being negative.
bool CLDStageEditEntry::GetSelectionRange(int32_t& endMark, double& time)
{
    int32_t element = -1, row = -1;
    time = Record().GetCursorPosition(&element, &row);
    endMark = row;
    return row >= 0;
}

int32_t CLDStageEditEntry::GetSelectedId()
{
    const int32_t current = Record().GetCurrentRow();
    const StageIndexList rows = GetSelectedSegment();
    // The current row counts only while it is selected. With rows 4, 5, 6 selected, current row 5
    // gives 5, but current row 9 gives 4, the first in selection order.
    if (current >= 0 && std::find(rows.begin(), rows.end(), current) != rows.end())
        return current;
    return rows.empty() ? -1 : rows.front();
}

// The result is the row before which the selection would go, not a selected row; -1 means that
// there is no such place.
int32_t CLDStageEditEntry::FindSelectedId(bool later)
{
    return later ? Record().GetMoveLaterTarget() : Record().GetMoveEarlierTarget();
}

void CLDStageEditEntry::GetSelectionFlags(bool& canMoveEarlier, bool& canMoveLater)
{
    Record().GetSelectionFlags(&canMoveEarlier, &canMoveLater);
}

// --- Track boundaries -------------------------------------------------------------

HRESULT CLDStageEditEntry::AddTrackBoundary(int32_t section, double time)
{
    // The menu names the play-list section of the cursor, the time line its element:
    // the element that holds the time decides.
    const int at = EditTrackAt(time);
    // A time outside every element falls back on the caller's section.
    return Controller().AddTrackBoundary(at >= 0 ? at : section, time);
}

// Looks for the boundary at the given time first and at the picked mark second, the same order as
// in FindTrackBoundary, so that the query and the command agree on the boundary meant. If neither
// finds one, the request goes on with the caller's section and time, and the controller's result
// is returned.
HRESULT CLDStageEditEntry::DeleteTrackBoundary(int32_t section, double time)
{
    CLDControllerEditImp& controller = Controller();
    const int owner = controller.FindBoundaryTrack(time);
    if (owner < 0) {
        // The menu's selected time is the cursor; the picked mark is the boundary meant.
        const double mark = Record().GetMarkTime();
        const int marked = controller.FindBoundaryTrack(mark);
        if (marked >= 0)
            return controller.DeleteTrackBoundary(marked, mark);
    }
    return controller.DeleteTrackBoundary(owner >= 0 ? owner : section, time);
}

HRESULT CLDStageEditEntry::MoveTrackBoundary(int32_t section, double from, double to)
{
    // Only the old position decides the owner; the picked mark is not tried here, unlike in
    // DeleteTrackBoundary.
    const int owner = Current().FindBoundaryTrack(from);
    return Controller().MoveTrackBoundary(owner >= 0 ? owner : section, from, to);
}

// On failure section is left negative, so the caller's earlier value is lost.
bool CLDStageEditEntry::FindTrackBoundary(double time, int32_t& section)
{
    section = Current().FindBoundaryTrack(time);
    if (section < 0)
        section = Current().FindBoundaryTrack(Record().GetMarkTime());
    return section >= 0;
}

int32_t CLDStageEditEntry::CountTrackBoundaries(const StageIndexList& segments)
{
    StageIndexList tracks;
    for (int32_t row : segments) {
        const int track = EditTrackOfRow(row);
        // Several rows can belong to one edit track, and each track may be passed on only once:
        // all three rows of a track with 2 boundaries would otherwise name it three times. Rows
        // that match no track are dropped.
        if (track >= 0 && std::find(tracks.begin(), tracks.end(), track) == tracks.end())
            tracks.push_back(track);
    }
    int total = 0;
    if (tracks.empty() || FAILED(Current().CountTrackBoundaries(tracks.data(), Count(tracks), &total)))
        return 0;
    return total;
}

HRESULT CLDStageEditEntry::DivideAtTrackBoundaries(const StageIndexList& tracks)
{
    return Controller().DivideAtTrackBoundaries(Data(tracks), Count(tracks));
}

HRESULT CLDStageEditEntry::ClearTrackBoundaries(const StageIndexList& tracks)
{
    return Controller().ClearTrackBoundaries(Data(tracks), Count(tracks));
}

HRESULT CLDStageEditEntry::DetectTrackBoundaries(const StageIndexList& tracks)
{
    return Controller().DetectTrackBoundaries(Data(tracks), Count(tracks));
}

// --- Tracks -----------------------------------------------------------------------

HRESULT CLDStageEditEntry::DeleteTracks(const StageIndexList& tracks)
{
    return Controller().DeleteElements(Data(tracks), Count(tracks));
}

HRESULT CLDStageEditEntry::RearrangeTracks(const StageIndexList& segments, int32_t place)
{
    return Controller().RearrangeOutputTracks(Data(segments), Count(segments), place);
}

HRESULT CLDStageEditEntry::EditTitle()
{
    return Controller().EditTrackTitle();
}

HRESULT CLDStageEditEntry::ShowTrackProperty(const StageIndexList& segments, int32_t id)
{
    // Refused before Controller() is asked for, so an empty list does not reach the edit
    // controller at all.
    if (segments.empty())
        return E_INVALIDARG;
    return Controller().ShowTrackProperties(segments.data(), Count(segments), id);
}

HRESULT CLDStageEditEntry::ChangePlaylistTrackTitle(int32_t track, const std::string& title)
{
    return Controller().SetTrackTitle(track, title);
}

HRESULT CLDStageEditEntry::ShowDivideSettingDialog(double time)
{
    return Controller().ShowDivideSettingDialog(time);
}

HRESULT CLDStageEditEntry::ShowFadeInOutDialog(const StageIndexList& tracks)
{
    return Controller().ShowFadeDialog(Data(tracks), Count(tracks));
}

// --- Effects ----------------------------------------------------------------------

HRESULT CLDStageEditEntry::ShowRealtimeEffect(const StageIndexList& segments)
{
    if (segments.empty())
        return E_INVALIDARG;
    return Controller().EditTrackEffects(segments.data(), Count(segments));
}

HRESULT CLDStageEditEntry::ShowRealtimeEffectSlot(int32_t /*slot*/)
{
    // The slot is ignored: the effects of all selected rows are opened, and with no row selected
    // the result is E_INVALIDARG.
    return ShowRealtimeEffect(GetSelectedSegment());
}

bool CLDStageEditEntry::IsEffectUnavailable(int32_t /*segment*/)
{
    // The answer holds for the whole song, whatever the segment: effects need a manager and a song
    // length above 0. The manager is tested first, so the length is not asked for without one.
    return Current().GetManager() == nullptr || Current().GetSongLength() <= 0.0;
}

HRESULT CLDStageEditEntry::ShowMasterEffect(int32_t window)
{
    return Controller().ShowMasterChainer(window);
}

bool CLDStageEditEntry::IsEffectWindowVisible(int32_t window)
{
    // Asks only for an existing controller, since a mere visibility query has no need of a new
    // one. No controller and no chainer both count as not visible.
    CLDControllerEditImp* controller = m_owner.FindEditController();
    const CDlgEffectRealtimeChainerZu* chainer = controller != nullptr ? controller->GetMasterChainer(window) : nullptr;
    return chainer != nullptr && chainer->isVisible();
}

HRESULT CLDStageEditEntry::HideEffectWindow(int32_t window)
{
    CLDControllerEditImp* controller = m_owner.FindEditController();
    // Without an edit controller there is nothing to hide, which counts as success.
    return controller != nullptr ? controller->HideMasterChainer(window) : S_OK;
}

// --- Time line --------------------------------------------------------------------

HRESULT CLDStageEditEntry::ZoomIn()
{
    return Controller().ZoomIn();
}

HRESULT CLDStageEditEntry::ZoomOut()
{
    return Controller().ZoomOut();
}

bool CLDStageEditEntry::IsMinZoom()
{
    auto* timeline = dynamic_cast<CLDOutputTrackTimeline*>(m_stage.FindItem("TrackTimelineEdit", "CLDOutputTrackTimeline"));
    // Without a timeline both IsMinZoom and IsMaxZoom answer true, so neither direction is
    // reported as having room left. The cast also gives null when the item found is of another
    // type.
    return timeline == nullptr || timeline->IsMinZoom();
}

bool CLDStageEditEntry::IsMaxZoom()
{
    auto* timeline = dynamic_cast<CLDOutputTrackTimeline*>(m_stage.FindItem("TrackTimelineEdit", "CLDOutputTrackTimeline"));
    return timeline == nullptr || timeline->IsMaxZoom();
}

HRESULT CLDStageEditEntry::MoveCursor(int32_t direction)
{
    return Controller().KeyNavigate(direction);
}

HRESULT CLDStageEditEntry::SelectAll()
{
    return Controller().SelectAll();
}

// --- History ----------------------------------------------------------------------

HRESULT CLDStageEditEntry::Undo()
{
    return Controller().Undo();
}

HRESULT CLDStageEditEntry::Redo()
{
    return Controller().Redo();
}

std::string CLDStageEditEntry::GetUndoName()
{
    std::string name;
    // The result is not checked; the name stays empty if the command controller writes none.
    m_owner.GetCommandController().GetUndoName(name);
    return name;
}

std::string CLDStageEditEntry::GetLastCommandName()
{
    std::string name;
    // Despite the method's name this is the redo name, the counterpart of GetUndoName.
    m_owner.GetCommandController().GetRedoName(name);
    return name;
}

void CLDStageEditEntry::ClearHistory()
{
    m_owner.GetCommandController().ClearHistory();
}

bool CLDStageEditEntry::IsModified()
{
    return m_owner.GetCommandController().IsModified();
}

void CLDStageEditEntry::SetModified(bool modified)
{
    m_owner.GetCommandController().SetModified(modified);
}

void CLDStageEditEntry::SetSavePoint()
{
    (void)m_owner.GetCommandController().SetSavePoint();
}

// Takes the edits back to the save point while the views are suspended. The views are resumed
// whether or not the revert succeeded, so no early return may be put between the two calls. The
// history is cleared in both cases too, which means that a failed revert cannot be followed by
// undo steps; the caller gets the result of the revert itself.
HRESULT CLDStageEditEntry::RevertToSavePoint()
{
    CBWCommandController& commands = m_owner.GetCommandController();
    (void)commands.SuspendViews();
    const HRESULT hr = commands.RevertToSavePoint();
    (void)commands.ResumeViews();
    commands.ClearHistory();
    return hr;
}

// --- Others -----------------------------------------------------------------------

HRESULT CLDStageEditEntry::LookUpTrackInfo()
{
    return Controller().LookupSelectedTracks();
}

HRESULT CLDStageEditEntry::DoMoodLogic()
{
    return S_OK;
}

HRESULT CLDStageEditEntry::MoveTrackToTop()
{
    return S_OK;
}

HRESULT CLDStageEditEntry::SetPlayDownMix(bool on)
{
    return Controller().SetDownmixPlay(on ? 1 : 0);
}

HRESULT CLDStageEditEntry::StopPlayback()
{
    // Stopping must also work before an edit controller exists, so the lookup does not fall back
    // on GetEditController and a missing one gives S_OK.
    CLDControllerEditImp* controller = m_owner.FindEditController();
    return controller != nullptr ? controller->StopPlayback() : S_OK;
}
