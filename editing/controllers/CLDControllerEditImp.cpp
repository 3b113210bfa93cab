/*
 * Turns editor actions into recorded commands and runs the preview playback around them. A typical
 * edit checks its arguments, tests Ready and hands a command to Record, which names it and
 * executes it through the command controller. The divide and fade dialogs work on scratch
 * positions or trial values first, and one command then records the outcome. The player reports to
 * the controller's message target, where OnMessage forwards the time to the caller's window and
 * restarts a finished range. Detection ends through the same target, so its closing dialogs run on
 * the UI thread.
 */
#include "editing/controllers/CLDControllerEditImp.h"

#include "editing/chains/CDlgEffectRealtimeChainerZu.h"
#include "editing/chains/CLDControllerChainTargets.h"
#include "editing/commands/CBWCmdOutputTrack.h"
#include "editing/commands/CBWCmdSegment.h"
#include "editing/commands/CBWCmdTbDetect.h"
#include "editing/commands/CBWCmdTrackBoundary.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/EditTexts.h"
#include "editing/dialogs/EditDialogs.h"
#include "editing/dialogs/LookupDialogs.h"
#include "editing/dialogs/TrackDialogs.h"
#include "effects/chain/CEffectUnit.h"
#include "effects/effect-list/CEffectListManager.h"
#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CMtSoundSource.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWPreferences.h"
#include "shell/stage/RegisteredMessages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <QApplication>
#include <QGuiApplication>

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";

// The controller's own wake-up after a progress state asked to close.
const platform::MessageId g_msgProgressClose = platform::RegisterMessage("QuenvarQVLDControllerEditProgressClose");
// The progress dialog's end, handled on the UI thread.
const platform::MessageId g_msgEndProgress = platform::RegisterMessage("QuenvarQVLDControllerEditEndProgress");

CBWRegistry Settings()
{
    CBWRegistry reg;
    reg.SetKey(kVendor, kProduct, "Settings");
    return reg;
}

// A decimal text read as its leading number (0 when it starts with none).
double LeadingNumber(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

// A null pointer is refused even with a count of 0, while a non-null pointer with 0 passes and
// gives an empty list. Callers that need at least one entry test the count themselves.
bool ValidArray(const int* values, int count) noexcept
{
    return values != nullptr && count >= 0;
}

// While it lives, the wait cursor shows (when a Qt application runs).
class CWaitCursor final {
public:
    // Qt keeps override cursors as a stack, so a restore has to match a set. m_on remembers
    // whether this object pushed one; without an application, or with one that has no widgets, the
    // cast gives null and nothing is pushed or popped.
    CWaitCursor()
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_on = true;
        }
    }
    ~CWaitCursor()
    {
        if (m_on)
            QGuiApplication::restoreOverrideCursor();
    }
    // A copy would restore the cursor a second time and take away an override that belongs to
    // somebody else.
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    bool m_on = false;
};

} // namespace

// The flag goes up before the wake-up is posted, so it is already set when the message arrives.
// OnMessage has no branch for this message: its arrival only wakes the event loop, and the flag
// carries the request.
void CEditProgress::PostClose() noexcept
{
    closeRequested = true;
    if (wake && wakeMessage != 0)
        (void)platform::PostMessage(wake, wakeMessage);
}

CLDControllerEditImp::CLDControllerEditImp()
    : m_detectProgress(std::make_unique<CEditProgress>()), m_lookupProgress(std::make_unique<CDlgGetSongInfoProgress>())
{
    // The target has to exist before the loop below, which gives its handle to both progress
    // states. The handler captures this, so the controller must stay at its address for as long as
    // the target lives.
    m_window = std::make_unique<platform::MessageTarget>(
        "", [this](platform::Message& message) { return OnMessage(message); });
    for (CEditProgress* state : {m_detectProgress.get(), &m_lookupProgress->progress}) {
        state->wake = m_window->Handle();
        state->wakeMessage = g_msgProgressClose;
    }
}

CLDControllerEditImp::~CLDControllerEditImp()
{
    // The lookup object must not call back into a controller that goes.
    if (m_lookup != nullptr)
        (void)m_lookup->SetCallback(nullptr);
    (void)ClearPreviewPlayList();
    DropChains();
    m_lookupWindow.reset();
    m_titleDialog.reset();
    // Destroyed here while the members its handler uses are still alive; left to the member
    // destructors, the moment would depend on the order of declaration.
    m_window.reset();
}

platform::TargetHandle CLDControllerEditImp::GetWindow() const noexcept
{
    return m_window ? m_window->Handle() : platform::TargetHandle{};
}

CDlgSelectTrackTitle& CLDControllerEditImp::GetTitleDialog()
{
    // Made on first use and kept until the destructor, so its entries outlast a run;
    // DetectTrackBoundaries clears them before a detection with lookup.
    if (!m_titleDialog)
        m_titleDialog = std::make_unique<CDlgSelectTrackTitle>();
    return *m_titleDialog;
}

// The lists hold indices into the present song, which is why SetProject empties them on a change.
// GetEditChannelCount reads the first element.
void CLDControllerEditImp::SetEditedElements(std::vector<uint32_t> elements, std::vector<uint32_t> tracks)
{
    m_editedElements = std::move(elements);
    m_editedTracks = std::move(tracks);
}

// Dialogs set from outside take precedence; the Qt ones are made only when first needed and then
// kept.
IEditDialogs& CLDControllerEditImp::Dialogs()
{
    if (m_dialogs != nullptr)
        return *m_dialogs;
    if (!m_qtDialogs)
        m_qtDialogs = CreateQtEditDialogs();
    return *m_qtDialogs;
}

// --- Set-up -------------------------------------------------------------------------

HRESULT CLDControllerEditImp::SetProject(CLDProject* project)
{
    CMtManager* manager = project != nullptr ? project->GetManager() : nullptr;
    // The manager is compared too, because the same project may come back with another one.
    // m_fadeElement points into the old manager's song and must not be used after the change.
    if (project != m_project || manager != m_manager) {
        m_project = project;
        m_settingsLoaded = false;
        m_manager = manager;
        m_fadeElement = nullptr;
        m_previewList.reset();
        // The chain windows show the previous project's chains: they go with it.
        m_editedElements.clear();
        m_editedTracks.clear();
        DropChains();
    }
    // The unit windows and master chainers go in every case; the chainers are made
    // anew when shown next.
    EndChainWindows();
    return S_OK;
}

HRESULT CLDControllerEditImp::SetPlayRecordManager(IEditPlayRecordManager* manager)
{
    m_player = manager;
    return S_OK;
}

HRESULT CLDControllerEditImp::SetCommandController(CBWCommandController* commands)
{
    m_commands = commands;
    return S_OK;
}

HRESULT CLDControllerEditImp::SetMetadataLookup(CBwMetaDataLookup* lookup)
{
    m_lookup = lookup;
    return S_OK;
}

HRESULT CLDControllerEditImp::SetStage(IEditStage* stage)
{
    m_stage = stage;
    return S_OK;
}

HRESULT CLDControllerEditImp::LoadSettings()
{
    // Read once per project: SetProject lowers the flag when the project or its manager changes.
    // Without a stored FadePlayDuration, m_fadePlaySeconds keeps the value it has.
    if (m_settingsLoaded)
        return S_OK;
    uint32_t seconds = 0;
    if (Settings().ReadDword("FadePlayDuration", seconds))
        m_fadePlaySeconds = static_cast<int>(seconds);
    m_settingsLoaded = true;
    return S_OK;
}

// --- Observers and broadcasts -------------------------------------------------------

HRESULT CLDControllerEditImp::AddView(CLDViewEdit* view)
{
    if (view == nullptr)
        return S_OK;
    // A view is entered twice: here for this controller's broadcasts and in the command controller
    // for the notifications of commands. SetCommandController does not pass on views added before
    // it, so the command controller has to be set first.
    m_views.push_back(view);
    view->SetController(this);
    if (m_commands != nullptr)
        (void)m_commands->AddView(view);
    return S_OK;
}

HRESULT CLDControllerEditImp::RemoveView(CLDViewEdit* view)
{
    const auto it = std::find(m_views.begin(), m_views.end(), view);
    if (view == nullptr || it == m_views.end())
        return E_FAIL;
    // The view leaves this list before the command controller is asked, so a failure from there
    // still means that no further broadcast reaches it, unless it was added twice.
    m_views.erase(it);
    if (m_commands != nullptr) {
        const HRESULT hr = m_commands->RemoveView(view);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Calls the views in the order they were added and stops at the first failure, so later views do
// not hear of it. `none` is the answer when there is no view: the zoom, navigation and selection
// calls report E_FAIL then, title editing and the level changes S_OK.
template <class F>
HRESULT CLDControllerEditImp::Broadcast(HRESULT none, F&& call)
{
    if (m_views.empty())
        return none;
    HRESULT hr = S_OK;
    // A view may add or remove views while it is called, which would invalidate an iteration over
    // m_views itself. The round goes on over the copy, so a view removed meanwhile is still called
    // and has to live until the end of the round.
    const std::vector<CLDViewEdit*> views = m_views;
    for (CLDViewEdit* view : views) {
        hr = call(*view);
        if (FAILED(hr))
            return hr;
    }
    return hr;
}

HRESULT CLDControllerEditImp::EditTrackTitle()
{
    return Broadcast(S_OK, [](CLDViewEdit& v) { return v.OnEditTitle(); });
}
HRESULT CLDControllerEditImp::ZoomIn()
{
    return Broadcast(E_FAIL, [](CLDViewEdit& v) { return v.OnZoomIn(); });
}
HRESULT CLDControllerEditImp::ZoomOut()
{
    return Broadcast(E_FAIL, [](CLDViewEdit& v) { return v.OnZoomOut(); });
}
HRESULT CLDControllerEditImp::KeyNavigate(int kind)
{
    return Broadcast(E_FAIL, [kind](CLDViewEdit& v) { return v.OnKeyNavigate(kind); });
}
HRESULT CLDControllerEditImp::SelectAll()
{
    return Broadcast(E_FAIL, [](CLDViewEdit& v) { return v.OnSelectAll(); });
}

// --- History ----------------------------------------------------------------------

HRESULT CLDControllerEditImp::ClearPreviewPlayList()
{
    if (m_previewList)
        m_previewList->RemoveAllSections();
    return S_OK;
}

HRESULT CLDControllerEditImp::HideAllChainers()
{
    (void)HideMasterChainer(-1);
    return S_OK;
}

// Playback stops first, since the player works on the play list that the command may change. The
// result is dropped: StopPlayback answers E_FAIL when there is no player, and undoing must work
// then too.
HRESULT CLDControllerEditImp::Undo()
{
    (void)StopPlayback();
    return m_commands != nullptr ? m_commands->Undo() : E_FAIL;
}

HRESULT CLDControllerEditImp::Redo()
{
    (void)StopPlayback();
    return m_commands != nullptr ? m_commands->Redo() : E_FAIL;
}

// Touches only the flag. With 2 commands done and a saved size of 1, IsModified stays true even
// after SetModified(0).
HRESULT CLDControllerEditImp::SetModified(uint8_t modified)
{
    if (m_commands != nullptr)
        m_commands->SetModified(modified != 0);
    return S_OK;
}

// --- Helpers ------------------------------------------------------------------------

bool CLDControllerEditImp::Ready() const noexcept
{
    return m_commands != nullptr && m_manager != nullptr && m_project != nullptr;
}

// The command must not be null, as it is named before the controller could test it. The name is
// set first because afterwards the command belongs to the history or is gone; a command that fails
// is deleted by this overload of Execute.
HRESULT CLDControllerEditImp::Record(std::unique_ptr<CBWCommand> command, int nameId)
{
    if (m_commands == nullptr)
        return E_FAIL;
    command->SetName(LoadMessageText(static_cast<uint32_t>(nameId)));
    return m_commands->Execute(std::move(command));
}

CBwPlayList* CLDControllerEditImp::PlayList() const noexcept
{
    return m_project != nullptr ? m_project->GetPlayer() : nullptr;
}

CMtSoundElement* CLDControllerEditImp::Element(int editTrack) const
{
    if (m_manager == nullptr || editTrack < 0 || editTrack >= m_manager->GetEditTrackCount())
        return nullptr;
    return m_manager->GetElement(editTrack, 0);
}

// Finds the element that holds an output track: an element with b boundaries covers b + 1 tracks.
// With 2 and 0 boundaries the running total is 3, then 4, so track 2 lies in edit track 0 and
// track 3 in edit track 1. Past the last track the answer is null and *editTrack stays -1.
CMtSoundElement* CLDControllerEditImp::FindTrackElement(int track, int* editTrack) const
{
    if (editTrack != nullptr)
        *editTrack = -1;
    if (m_manager == nullptr || track < 0)
        return nullptr;
    int total = 0;
    for (int i = 0; i < m_manager->GetEditTrackCount(); ++i) {
        CMtSoundElement* element = m_manager->GetElement(i, 0);
        if (element == nullptr)
            return nullptr;
        total += element->GetTrackBoundaryCount() + 1;
        if (total > track) {
            if (editTrack != nullptr)
                *editTrack = i;
            return element;
        }
    }
    return nullptr;
}

CMtSoundElement* CLDControllerEditImp::ElementAt(double position) const
{
    if (m_manager == nullptr)
        return nullptr;
    int track = -1, index = -1;
    CMtSoundElement* element = nullptr;
    if (FAILED(m_manager->FindElement(position, position, &track, &index, &element)))
        return nullptr;
    return element;
}

double CLDControllerEditImp::PlayListRate() const
{
    // GetSampleRate is not declared const although it only reads the project, hence the cast.
    return static_cast<double>(const_cast<CLDControllerEditImp*>(this)->GetSampleRate());
}

int CLDControllerEditImp::GetSampleRate()
{
    if (m_project == nullptr)
        return 0;
    int channels = 0, bits = 0, rate = 0;
    m_project->GetAudioFormat(channels, bits, rate);
    return rate;
}

double CLDControllerEditImp::GetSongLength()
{
    return m_manager != nullptr ? m_manager->GetSongLength() : 0.0;
}

// --- Output tracks and elements -----------------------------------------------------

HRESULT CLDControllerEditImp::RearrangeOutputTracks(const int* tracks, int count, int target)
{
    if (!ValidArray(tracks, count))
        return E_INVALIDARG;
    const HRESULT stop = StopPlayback();
    // Without a player StopPlayback fails as well, but then nothing can be playing and the edit
    // goes on. Only a player that refuses to stop ends it; the other edits on arrays of tracks use
    // the same test.
    if (FAILED(stop) && m_player != nullptr)
        return stop;
    if (!Ready())
        return E_FAIL;
    // Tracks put down inside their own place stay where they are: nothing to record.
    const int total = m_manager->GetOutputTrackCount();
    // The target is limited to 0..total for this question only; the command below receives it as
    // the caller gave it. S_FALSE counts as success and tells the caller that no command was
    // recorded.
    if (CBWCmdOtRearrange::MovesNothing(std::vector<int>(tracks, tracks + count), std::clamp(target, 0, total)))
        return S_FALSE;
    return Record(std::make_unique<CBWCmdOtRearrange>(PlayList(), tracks, count, target), CBWCmdOtRearrange::kNameId);
}

HRESULT CLDControllerEditImp::DeleteElements(const int* editTracks, int count)
{
    if (editTracks == nullptr || count <= 0)
        return E_INVALIDARG;
    const HRESULT stop = StopPlayback();
    if (FAILED(stop) && m_player != nullptr)
        return stop;
    if (!Ready())
        return E_FAIL;
    int has = 0;
    if (FAILED(m_manager->HasTrackBoundaries(editTracks, count, &has)))
        return E_FAIL;
    // Elements without boundaries are deleted without a question. Declining returns S_OK, so the
    // result alone does not tell the caller whether anything was deleted.
    if (has != 0 && Dialogs().RunDeleteConfirm(m_project->GetMode()) != IDOK)
        return S_OK;
    return Record(std::make_unique<CBWCmdSeDelete>(PlayList(), std::vector<int>(editTracks, editTracks + count)),
                  CBWCmdSeDelete::kNameId);
}

HRESULT CLDControllerEditImp::SetTrackTitle(int track, const std::string& title)
{
    if (!Ready())
        return E_FAIL;
    return Record(std::make_unique<CBWCmdOtSetTitle>(PlayList(), track, title), CBWCmdOtSetTitle::kNameId);
}

HRESULT CLDControllerEditImp::SetDefaultSectionTitle(int section)
{
    return SetTrackTitle(section, std::string());
}

// Widens a move of output tracks to whole elements. With 2, 0 and 1 boundaries the elements cover
// tracks 0-2, 3 and 4-5. From 1 to 2 stays inside one element and gives -1; from 1 to 4 goes
// forward and gives 5, the last track of the element there; from 5 to 1 goes backward and gives 0,
// its first.
int CLDControllerEditImp::GetTrackMoveTarget(int from, int to)
{
    if (m_manager == nullptr)
        return 0;
    const int tracks = m_manager->GetEditTrackCount();
    int first = 0;
    for (int i = 0; i < tracks; ++i) {
        CMtSoundElement* element = m_manager->GetElement(i, 0);
        if (element == nullptr)
            break;
        const int last = first + element->GetTrackBoundaryCount();
        if (from <= last) {
            if (first <= to && to <= last)
                return -1;
            // The source counts from the first track of its element from now on, so the comparison
            // below asks whether the whole element lies after the target.
            from = first;
            break;
        }
        first = last + 1;
    }
    first = 0;
    for (int i = 0; i < tracks; ++i) {
        CMtSoundElement* element = m_manager->GetElement(i, 0);
        if (element == nullptr)
            return first;
        const int last = first + element->GetTrackBoundaryCount();
        if (to <= last)
            return from > to ? first : last;
        first = last + 1;
    }
    // A target behind all elements gives the number of output tracks, 6 for the elements 0-2, 3
    // and 4-5.
    return first;
}

// --- Track boundaries ---------------------------------------------------------------

int CLDControllerEditImp::FindBoundaryTrack(double position)
{
    if (m_manager == nullptr)
        return -1;
    for (int i = 0; i < m_manager->GetEditTrackCount(); ++i) {
        CMtSoundElement* element = m_manager->GetElement(i, 0);
        if (element == nullptr)
            return -1;
        for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
            if (element->GetTrackBoundary(b) == position)
                return i;
    }
    return -1;
}

HRESULT CLDControllerEditImp::GetMaxTrackCount(int* count)
{
    if (count == nullptr)
        return E_FAIL;
    *count = kDefaultMaxTracks;
    uint32_t value = 0;
    if (Settings().ReadDword("MaxTrackCount", value))
        *count = static_cast<int>(value);
    return S_OK;
}

namespace {

// A boundary lies on a whole frame: a time between two frames (a cursor placed at a
// zoom of several frames per pixel, a dragged mark) goes to the frame it lies in.
// Output tracks start one frame after a boundary and carry their material along by
// whole frames, so a fraction would part a track from the sound under it.
double WholeFrame(double time) noexcept
{
    // A negative time passes unchanged; 1234.7 becomes 1234.
    return time < 0 ? time : std::floor(time);
}

} // namespace

HRESULT CLDControllerEditImp::AddTrackBoundary(int editTrack, double position)
{
    if (!Ready())
        return E_FAIL;
    position = WholeFrame(position);
    int sections = 0;
    if (FAILED(PlayList()->GetItemCount(sections)) || sections == 0)
        return E_FAIL;
    int max = 0;
    const HRESULT hr = GetMaxTrackCount(&max);
    if (FAILED(hr))
        return hr;
    // The new boundary makes one section more, so a list that has reached the limit is refused:
    // with a limit of 10, nine sections accept another and ten do not.
    if (sections >= max) {
        (void)ShowMessageId(6016, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    CMtSoundElement* element = Element(editTrack);
    if (element == nullptr)
        return E_FAIL;
    const double rate = m_manager->GetSourceSampleRate();
    if (rate <= 0)
        return E_FAIL;
    // Samples become whole milliseconds, cut and not rounded: at 44100 Hz, 44099 samples give 999
    // and 44100 give 1000.
    const auto ms = [rate](double samples) { return std::fabs(std::trunc(samples / rate * 1000.0)); };
    const double p = ms(position), s = ms(element->GetStart()), e = ms(element->GetEnd());
    // Keeps a second free at both ends of the element. For one running from 0 to 441000 at 44100
    // Hz, s is 0 and e is 10000: position 44099 gives 999 and is refused, 44100 is the first
    // accepted, and 396900, at 9000 ms, still passes.
    if (std::fabs(p - s) < 1000.0 || p > std::fabs(e - 1000.0))
        return E_FAIL;
    // A second must also lie between neighbouring boundaries. With one at 88200 (2000 ms at 44100
    // Hz), position 132299 gives 2999 and is refused, while 132300 gives 3000 and passes.
    for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
        if (std::fabs(element->GetTrackBoundary(b) / rate * 1000.0 - p) < 1000.0)
            return E_FAIL;
    return Record(std::make_unique<CBWCmdTbAdd>(PlayList(), element, position), CBWCmdTbAdd::kNameId);
}

HRESULT CLDControllerEditImp::DeleteTrackBoundary(int editTrack, double position)
{
    CMtSoundElement* element = Element(editTrack);
    if (!Ready() || element == nullptr)
        return E_FAIL;
    return Record(std::make_unique<CBWCmdTbDelete>(PlayList(), element, position), CBWCmdTbDelete::kNameId);
}

HRESULT CLDControllerEditImp::MoveTrackBoundary(int editTrack, double from, double to)
{
    // Rounded before the comparison, so a drag inside one frame is no move: from 1000 to 1000.6
    // becomes 1000 and is refused. `from` stays unrounded because it names a boundary as it is
    // stored, which need not lie on a whole frame.
    to = WholeFrame(to);
    if (!Ready() || from == to)
        return E_FAIL;
    return Record(std::make_unique<CBWCmdTbMove>(PlayList(), std::vector<int>{editTrack}, std::vector<double>{from},
                                                 std::vector<double>{to}),
                  CBWCmdTbMove::kNameId);
}

HRESULT CLDControllerEditImp::ClearTrackBoundaries(const int* editTracks, int count)
{
    if (!ValidArray(editTracks, count))
        return E_INVALIDARG;
    const HRESULT stop = StopPlayback();
    if (FAILED(stop) && m_player != nullptr)
        return stop;
    if (!Ready())
        return E_FAIL;
    return Record(std::make_unique<CBWCmdTbClear>(PlayList(), std::vector<int>(editTracks, editTracks + count)),
                  CBWCmdTbClear::kNameId);
}

HRESULT CLDControllerEditImp::DivideAtTrackBoundaries(const int* editTracks, int count)
{
    if (!ValidArray(editTracks, count))
        return E_INVALIDARG;
    const HRESULT stop = StopPlayback();
    if (FAILED(stop) && m_player != nullptr)
        return stop;
    auto command =
        std::make_unique<CBWCmdSeDivideAtTbs>(m_manager, std::vector<int>(editTracks, editTracks + count));
    if (m_commands == nullptr)
        return E_FAIL;
    return Record(std::move(command), CBWCmdSeDivideAtTbs::kNameId);
}

HRESULT CLDControllerEditImp::CountTrackBoundaries(const int* editTracks, int count, int* total)
{
    if (!ValidArray(editTracks, count) || total == nullptr)
        return E_INVALIDARG;
    *total = 0;
    // A track without an element adds nothing, and a track listed twice is counted twice.
    for (int i = 0; i < count; ++i)
        if (CMtSoundElement* element = Element(editTracks[i]))
            *total += element->GetTrackBoundaryCount();
    return S_OK;
}

HRESULT CLDControllerEditImp::DetectTrackBoundaries(const int* editTracks, int count)
{
    if (editTracks == nullptr || count <= 0)
        return S_OK;
    const CWaitCursor wait;
    (void)StopPlayback();
    if (!Ready())
        return E_FAIL;
    std::string level, time, offsetText;
    // Level and time fall back on the preference defaults when the registry has no value, the
    // offset on 0.5. All three are texts read by LeadingNumber, so an unreadable one counts as 0.
    const CBWRegistry reg = Settings();
    if (!reg.ReadStringHKCU("TrackBoundaryJudgeLevel", level))
        (void)CBWPreferences::GetValueOrDefault("TrackBoundaryJudgeLevel", level);
    if (!reg.ReadStringHKCU("TrackBoundaryJudgeTime", time))
        (void)CBWPreferences::GetValueOrDefault("TrackBoundaryJudgeTime", time);
    double offset = 0.5;
    if (reg.ReadStringHKCU("TrackBoundaryJudgeOffset", offsetText))
        offset = LeadingNumber(offsetText);
    int max = kDefaultMaxTracks;
    (void)GetMaxTrackCount(&max);
    // OnDetectTrackBoundary adds to these during the run and OnEndDetect chooses its message by
    // them, so they must start afresh.
    m_detectCancelled = false;
    m_detectFound = 0;
    auto command = std::make_unique<CBWCmdTbDetect>(PlayList(), std::vector<int>(editTracks, editTracks + count),
                                                    this, this, max);
    // Named here and not through Record, because the command is executed later, from inside the
    // progress dialog.
    command->SetName(LoadMessageText(CBWCmdTbDetect::kNameId));
    // Titles are looked up only when the connection succeeds, the state is 1 and the project has a
    // sound directory; in any other case the detection runs without a lookup.
    if (SUCCEEDED(ConnectLookup(1, 0)) && m_lookup != nullptr) {
        int32_t state = 0;
        if (SUCCEEDED(m_lookup->GetLookupState(&state)) && state == 1 && m_project->GetSoundDirectory() != nullptr) {
            (void)command->SetLookup(m_lookup, m_project->GetSoundDirectory()->Path());
            (void)ShowLookupWindow();
            GetTitleDialog().ClearEntries();
        }
    }
    command->SetDetectParams(LeadingNumber(level), LeadingNumber(time), offset);

    // The detection progress: the dialog runs the command and stays until the end.
    if (m_lookup != nullptr)
        (void)m_lookup->ClearEvent();
    // The state is reused from run to run. A cancelled flag left from the last one would make
    // OnProgressTrackBoundaries refuse the first progress call of this one.
    CEditProgress& progress = *m_detectProgress;
    progress.cancelled = false;
    progress.closeRequested = false;
    progress.SetProgress(0, 0);
    m_currentProgress = &progress;
    if (m_lookupWindow) {
        m_lookupWindow->SetProgressDialog(&progress);
        m_lookupWindow->SetCloseFlag(0);
    }
    // Kept outside the callback and passed as an lvalue: a command that the history does not take
    // stays in `owned` and is deleted only after the dialog has returned.
    std::unique_ptr<CBWCommand> owned = std::move(command);
    (void)Dialogs().RunProgress(6003, progress, [this, &owned] {
        const HRESULT hr = m_commands->Execute(owned);
        // After a failed start the dialog is closed from here, without waiting for the end of a
        // detection; after a successful one the closing starts from OnEndDetect.
        if (FAILED(hr))
            m_detectProgress->PostClose();
        return hr;
    });
    m_currentProgress = nullptr;
    if (SUCCEEDED(IsUseGracenote()) && m_lookup != nullptr) {
        (void)m_lookup->ClearEvent();
        (void)CheckLookupConnected();
    }
    return S_OK;
}

HRESULT CLDControllerEditImp::OnStartDetectTrackBoundaries(double)
{
    return S_OK;
}

HRESULT CLDControllerEditImp::OnDetectTrackBoundary(int index, double, double)
{
    // This index value is no boundary but the sign that the track limit was reached, so it is not
    // counted as a find.
    if (index == CBWCmdTbDetect::kTooManyTracks)
        m_detectCancelled = true;
    else
        ++m_detectFound;
    return S_OK;
}

// The detection may end on a worker thread, so this only posts. OnEndDetect then shows its message
// boxes on the UI thread when the target handles the message.
HRESULT CLDControllerEditImp::OnEndDetectTrackBoundaries(double time)
{
    (void)platform::PostMessage(GetWindow(), g_msgControllerEditEndDetectTrack,
                                static_cast<platform::WParam>(static_cast<int64_t>(time)), 0);
    return S_OK;
}

HRESULT CLDControllerEditImp::OnProgressTrackBoundaries(double duration, double position)
{
    // Cancelling travels back as an answer: once the dialog has set the flag, the next progress
    // call gets E_FAIL and the display is left alone.
    if (m_detectProgress->cancelled)
        return E_FAIL;
    m_detectProgress->SetProgress(duration, position);
    return S_OK;
}

void CLDControllerEditImp::OnEndDetect()
{
    // Reaching the track limit takes precedence over finding nothing, and a run the user cancelled
    // gets neither message.
    if (m_detectCancelled)
        (void)ShowMessageId(6017, MB_ICONEXCLAMATION);
    else if (m_detectFound == 0 && !m_detectProgress->cancelled)
        (void)ShowMessageId(kMessageNoBoundaryFound, MB_ICONEXCLAMATION); // a run to its end that found nothing
    // While the lookup window is visible it is told to close, having received the progress state
    // before the run; otherwise the progress dialog is asked directly.
    if (m_lookupWindow && m_lookupWindow->isVisible())
        m_lookupWindow->SetCloseFlag(1);
    else
        m_detectProgress->PostClose();
    if (m_project != nullptr && m_project->GetMode() == 1 && m_lookup != nullptr && SUCCEEDED(IsUseGracenote())) {
        int32_t tracks = 0;
        // Shown only when no track was matched: 5 tracks with 5 unmatched bring the message, 5
        // with 4 do not.
        if (SUCCEEDED(m_lookup->GetTrackCount(&tracks)) && tracks == m_lookup->GetUnmatchedCount())
            (void)ShowMessageId(6031, MB_ICONEXCLAMATION);
    }
}

HRESULT CLDControllerEditImp::ShowDivideSettingDialog(double position)
{
    (void)StopPlayback();
    (void)HideMasterChainer(-1);
    // Set before the dialog opens, because GetTrackBoundaryList compares each boundary with it to
    // tell the caller which one is current.
    m_dividePosition = position;
    CLDStageDialog* dialog = m_stage != nullptr ? m_stage->FindDialog("CLDDlgDivideSetting", "LDDlgDivideSetting")
                                                : nullptr;
    if (dialog == nullptr)
        return S_OK;
    // The boundaries as they stand; a dialog that hands back no positions moves none.
    std::vector<double> scratch;
    (void)GetTrackBoundaryList(scratch, nullptr);
    m_newPositions = m_boundaryPositions;
    dialog->SetController(this);
    // The menu bar is off only while the modal dialog runs and comes back before any of the
    // returns below.
    m_stage->EnableMenuBar(false);
    m_waveDirty = 1;
    const int result = dialog->DoModal();
    m_stage->EnableMenuBar(true);
    (void)StopLoop();
    if (result == IDCANCEL)
        return S_OK;
    if (m_commands == nullptr || m_project == nullptr)
        return E_FAIL;
    // Merged by index over the length both lists share: {100, 200, 300} with the answer {100, 250}
    // becomes {100, 250, 300}. The result therefore has the same length as the element and
    // position lists that go into the command with it.
    std::vector<double> next = m_boundaryPositions;
    for (size_t i = 0; i < m_newPositions.size() && i < next.size(); ++i)
        next[i] = m_newPositions[i];
    // Nothing moved: no edit to undo, and the project stays as it was.
    if (next == m_boundaryPositions)
        return S_OK;
    return Record(std::make_unique<CBWCmdTbMove>(PlayList(), m_boundaryElements, m_boundaryPositions, std::move(next)),
                  CBWCmdTbMove::kNameId);
}

// Fills two parallel lists, in which entry k of m_boundaryElements is the edit track of the
// boundary at entry k of m_boundaryPositions; the move command later receives both. *current is
// written only on an exact match with the divide position, so the caller has to preset it.
HRESULT CLDControllerEditImp::GetTrackBoundaryList(std::vector<double>& positions, int* current)
{
    if (m_manager == nullptr)
        return E_FAIL;
    m_boundaryElements.clear();
    m_boundaryPositions.clear();
    positions.clear();
    for (int i = 0; i < m_manager->GetEditTrackCount(); ++i) {
        CMtSoundElement* element = m_manager->GetElement(i, 0);
        if (element == nullptr)
            return E_FAIL;
        for (int b = 0; b < element->GetTrackBoundaryCount(); ++b) {
            const double at = element->GetTrackBoundary(b);
            m_boundaryElements.push_back(i);
            m_boundaryPositions.push_back(at);
            positions.push_back(at);
            if (at == m_dividePosition && current != nullptr)
                *current = static_cast<int>(positions.size()) - 1;
        }
    }
    return S_OK;
}

HRESULT CLDControllerEditImp::SetDividePositions(const std::vector<double>& positions)
{
    // A boundary the dialog left where it was stays exactly there.
    m_newPositions.clear();
    for (size_t i = 0; i < positions.size(); ++i) {
        // A boundary stored at 500.5 and not moved stays 500.5, while one moved to 600.5 goes to
        // 600. Rounding the untouched one would make it differ from the stored list, and an edit
        // would be recorded for nothing.
        const bool kept = i < m_boundaryPositions.size() && positions[i] == m_boundaryPositions[i];
        m_newPositions.push_back(kept ? positions[i] : WholeFrame(positions[i]));
    }
    return S_OK;
}

HRESULT CLDControllerEditImp::GetElementRangeAt(double position, double* start, double* end)
{
    if (m_manager == nullptr)
        return E_FAIL;
    CMtSoundElement* element = ElementAt(position);
    if (element == nullptr)
        return E_FAIL;
    if (start != nullptr)
        *start = element->GetStart();
    if (end != nullptr)
        *end = element->GetEnd();
    return S_OK;
}

HRESULT CLDControllerEditImp::GetElementRanges(std::vector<double>& starts, std::vector<double>& ends)
{
    if (m_manager == nullptr)
        return E_FAIL;
    starts.clear();
    ends.clear();
    // Tracks without an element are skipped in both lists, so starts and ends match each other by
    // index but need not match the edit track numbers.
    for (int i = 0; i < m_manager->GetEditTrackCount(); ++i)
        if (CMtSoundElement* element = m_manager->GetElement(i, 0)) {
            starts.push_back(element->GetStart());
            ends.push_back(element->GetEnd());
        }
    return S_OK;
}

// --- Fades --------------------------------------------------------------------------

HRESULT CLDControllerEditImp::ShowFadeDialog(const int* editTracks, int count)
{
    if (editTracks == nullptr || count <= 0)
        return S_OK;
    (void)StopPlayback();
    (void)HideMasterChainer(-1);
    // Only the first element is shown and heard in the dialog, whose fade getters and setters work
    // on m_fadeElement. The values chosen there are then applied to all the given tracks.
    m_fadeElement = Element(editTracks[0]);
    if (m_fadeElement == nullptr)
        return E_FAIL;
    auto* target = dynamic_cast<CMtSoundProcessTarget*>(m_fadeElement);
    if (target == nullptr)
        return E_FAIL;
    const double inBefore = target->GetFadeIn(), outBefore = target->GetFadeOut();
    const int inCurveBefore = target->GetFadeInCurve(), outCurveBefore = target->GetFadeOutCurve();
    // The dialog's trial fades make an envelope; an element that had none gets none back.
    const bool hadEnvelope = target->GetEnvelope() != nullptr;
    CLDStageDialog* dialog =
        m_stage != nullptr ? m_stage->FindDialog("CLDDlgFadeInOutSetting", "LDDlgFadeInOutSetting") : nullptr;
    if (dialog == nullptr)
        return S_OK;
    dialog->SetController(this);
    m_stage->EnableMenuBar(false);
    const int result = dialog->DoModal();
    m_stage->EnableMenuBar(true);
    (void)StopFadePlay();
    // The chosen values are read before the trial is taken back. The element must have its old
    // fades and curves again before the command runs, so that the command alone makes the change
    // and a cancelled dialog leaves none.
    const double inAfter = target->GetFadeIn(), outAfter = target->GetFadeOut();
    const int inCurveAfter = target->GetFadeInCurve(), outCurveAfter = target->GetFadeOutCurve();
    (void)target->SetFadeIn(inBefore);
    (void)target->SetFadeOut(outBefore);
    (void)target->SetFadeInCurve(inCurveBefore);
    (void)target->SetFadeOutCurve(outCurveBefore);
    if (!hadEnvelope)
        target->SetEnvelope(nullptr);
    if (result == IDCANCEL)
        return S_OK;
    if (m_commands == nullptr)
        return E_FAIL;
    const HRESULT hr = Record(std::make_unique<CBWCmdSeFadeInOut>(PlayList(), std::vector<int>(editTracks, editTracks + count),
                                                                  inAfter, outAfter, inCurveAfter, outCurveAfter),
                              CBWCmdSeFadeInOut::kNameId);
    return FAILED(hr) ? hr : S_OK;
}

namespace {
// Null for a null element and for one that cannot carry fades, so callers need a single test.
CMtSoundProcessTarget* Target(CMtSoundElement* element)
{
    return dynamic_cast<CMtSoundProcessTarget*>(element);
}

// The curves live in the element's envelope, which an element without fades has not yet:
// it gets one (with no fades), so that a curve chosen before any length is kept.
void EnsureEnvelope(CMtSoundProcessTarget& target)
{
    if (target.GetEnvelope() == nullptr)
        (void)target.SetFadeIn(0.0);
}
} // namespace

// Fades are kept in samples and shown in whole seconds, cut down: 66150 samples at 44100 Hz read
// as 1. SetFadeInTime goes the other way, 3 seconds becoming 132300 samples. Without a sample rate
// the answer is 0, which avoids the division.
int CLDControllerEditImp::GetFadeInTime()
{
    CMtSoundProcessTarget* t = Target(m_fadeElement);
    const int rate = GetSampleRate();
    return t != nullptr && rate > 0 ? static_cast<int>(t->GetFadeIn() / rate) : 0;
}

HRESULT CLDControllerEditImp::SetFadeInTime(int seconds)
{
    if (CMtSoundProcessTarget* t = Target(m_fadeElement))
        (void)t->SetFadeIn(static_cast<double>(GetSampleRate()) * seconds);
    return S_OK;
}

int CLDControllerEditImp::GetFadeOutTime()
{
    CMtSoundProcessTarget* t = Target(m_fadeElement);
    const int rate = GetSampleRate();
    return t != nullptr && rate > 0 ? static_cast<int>(t->GetFadeOut() / rate) : 0;
}

HRESULT CLDControllerEditImp::SetFadeOutTime(int seconds)
{
    if (CMtSoundProcessTarget* t = Target(m_fadeElement))
        (void)t->SetFadeOut(static_cast<double>(GetSampleRate()) * seconds);
    return S_OK;
}

int CLDControllerEditImp::GetFadeInCurve()
{
    CMtSoundProcessTarget* t = Target(m_fadeElement);
    return t != nullptr ? t->GetFadeInCurve() : 0;
}

HRESULT CLDControllerEditImp::SetFadeInCurve(int curve)
{
    if (CMtSoundProcessTarget* t = Target(m_fadeElement)) {
        EnsureEnvelope(*t);
        (void)t->SetFadeInCurve(curve);
    }
    return S_OK;
}

int CLDControllerEditImp::GetFadeOutCurve()
{
    CMtSoundProcessTarget* t = Target(m_fadeElement);
    return t != nullptr ? t->GetFadeOutCurve() : 0;
}

HRESULT CLDControllerEditImp::SetFadeOutCurve(int curve)
{
    if (CMtSoundProcessTarget* t = Target(m_fadeElement)) {
        EnsureEnvelope(*t);
        (void)t->SetFadeOutCurve(curve);
    }
    return S_OK;
}

double CLDControllerEditImp::GetFadeElementStart()
{
    return m_fadeElement != nullptr ? m_fadeElement->GetStart() : 0.0;
}

double CLDControllerEditImp::GetFadeElementEnd()
{
    return m_fadeElement != nullptr ? m_fadeElement->GetEnd() : 0.0;
}

HRESULT CLDControllerEditImp::PlayFadeIn(platform::TargetHandle window, platform::MessageId message)
{
    // m_fadePlayState is 1 while the fade-in plays, 2 for the fade-out and 0 for neither. The
    // other fade is stopped before this one takes over the player and its range.
    if (m_fadePlayState == 2)
        (void)StopFadePlay();
    if (m_fadeElement == nullptr || PlayList() == nullptr)
        return E_FAIL;
    const double start = m_fadeElement->GetStart();
    // Plays the first m_fadePlaySeconds of the element: starting at 441000 with 5 seconds at 44100
    // Hz, the range is 441000 to 661500.
    const HRESULT hr = StartRange(window, message, start, start + PlayListRate() * m_fadePlaySeconds);
    if (SUCCEEDED(hr))
        m_fadePlayState = 1;
    return hr;
}

HRESULT CLDControllerEditImp::PlayFadeOut(platform::TargetHandle window, platform::MessageId message)
{
    if (m_fadePlayState == 1)
        (void)StopFadePlay();
    if (m_fadeElement == nullptr || m_project == nullptr || PlayList() == nullptr)
        return E_FAIL;
    const double end = m_fadeElement->GetEnd();
    // Counted back from the end of the element; if that falls before the start of the song,
    // StartRange begins at 0.
    const HRESULT hr = StartRange(window, message, end - PlayListRate() * m_fadePlaySeconds, end);
    if (SUCCEEDED(hr))
        m_fadePlayState = 2;
    return hr;
}

HRESULT CLDControllerEditImp::StopFadePlay()
{
    m_fadePlayState = 0;
    return StopRange();
}

// --- Preview playback ---------------------------------------------------------------

bool CLDControllerEditImp::InputRefuses()
{
    return m_input != nullptr && m_input->CheckDevice() == 1 && m_input->GetCurrentDevice() == 0;
}

// Plays a range of the project's play list and repeats it until StopRange. The range fields are
// what OnMessage and OnPlayStatus go by, so they are filled only after the player has started: a
// failed start leaves nothing that could be forwarded or repeated.
HRESULT CLDControllerEditImp::StartRange(platform::TargetHandle window, platform::MessageId message, double start,
                                         double end)
{
    if (m_player == nullptr)
        return E_FAIL;
    if (start < 0)
        start = 0;
    // Written as a negated comparison, so that a range with a NaN end is refused as well as an
    // empty or reversed one.
    if (!platform::IsTarget(window) || message == 0 || !(start < end))
        return E_INVALIDARG;
    HRESULT hr = m_player->SetPlayList(PlayList());
    if (SUCCEEDED(hr))
        hr = m_player->SetPlayRange(start, end, 1);
    // The player reports to the controller's own target and not to the caller's window: the status
    // is needed here to repeat the range, and OnMessage passes the time on.
    if (SUCCEEDED(hr))
        hr = m_player->SetPlayNotifyWindow(GetWindow());
    if (SUCCEEDED(hr))
        hr = m_player->SetRangeTimeNotifyMessage(g_msgControllerEditPlayTime);
    if (SUCCEEDED(hr))
        hr = m_player->SetPlayStatusNotifyMessage(g_msgControllerEditPlayStatus);
    if (FAILED(hr))
        return hr;
    if (InputRefuses()) {
        (void)ShowMessageId(13105, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    hr = m_player->StartPlayAt(0, start);
    if (FAILED(hr))
        return hr;
    m_rangeWindow = window;
    m_rangeMessage = message;
    m_rangeStart = start;
    m_rangeEnd = end;
    m_rangePlaying = true;
    return S_OK;
}

HRESULT CLDControllerEditImp::StopRange()
{
    // Cleared before the player is stopped, so that a status message caused by the stop no longer
    // finds m_rangePlaying set and does not start the range again.
    m_rangeStart = m_rangeEnd = 0.0;
    m_rangeMessage = 0;
    m_rangeWindow = {};
    m_rangePlaying = false;
    if (m_player == nullptr)
        return S_OK;
    const HRESULT hr = m_player->StopPlayback();
    if (FAILED(hr))
        return hr;
    return m_player->ClearPlayRange();
}

HRESULT CLDControllerEditImp::GetLoopRange(int mode, double time, double* start, double* end)
{
    if (PlayList() == nullptr)
        return E_FAIL;
    uint32_t seconds = kDefaultLoopSeconds;
    // A stored 0 is replaced by the default, since it would give an empty range that StartRange
    // refuses.
    if (!Settings().ReadDword("DivideSettingLoopTime", seconds) || seconds == 0)
        seconds = kDefaultLoopSeconds;
    const double rate = PlayListRate();
    // Mode 1 starts at the time, mode 2 puts the time in the middle. For time 441000 and 4 seconds
    // at 44100 Hz, mode 1 gives 441000 to 617400 and mode 2 gives 352800 to 529200.
    if (mode == 1)
        *start = time;
    else if (mode == 2)
        *start = time - rate * seconds * 0.5;
    else
        return E_FAIL;
    *end = *start + rate * seconds;
    return S_OK;
}

HRESULT CLDControllerEditImp::PlayLoop(platform::TargetHandle window, platform::MessageId message, double time,
                                       int mode)
{
    // Kept for RestartLoop, which computes its range by the same mode. A failed start sets it back
    // to 0, a mode that GetLoopRange refuses.
    m_loopMode = mode;
    double start = 0, end = 0;
    HRESULT hr = GetLoopRange(mode, time, &start, &end);
    if (SUCCEEDED(hr))
        hr = StartRange(window, message, start, end);
    if (FAILED(hr))
        m_loopMode = 0;
    return hr;
}

HRESULT CLDControllerEditImp::StopLoop()
{
    m_loopMode = 0;
    return StopRange();
}

HRESULT CLDControllerEditImp::RestartLoop(double time)
{
    double start = 0, end = 0;
    // While no loop is on, the mode is 0 and this fails, so the player's range is left as it is.
    const HRESULT hr = GetLoopRange(m_loopMode, time, &start, &end);
    if (FAILED(hr))
        return hr;
    if (m_player == nullptr)
        return E_FAIL;
    return m_player->SetPlayRange(start, end, 1);
}

HRESULT CLDControllerEditImp::PlayPreviewList(platform::TargetHandle window, platform::MessageId message)
{
    if (m_player == nullptr)
        return E_FAIL;
    // A preview already playing counts as success and is not started afresh; the window and
    // message given now are then not registered.
    if (m_player->IsPlaying())
        return S_OK;
    HRESULT hr = m_player->SetPlayList(nullptr);
    if (FAILED(hr))
        return hr;
    if (!m_previewList)
        m_previewList = std::make_unique<CBwPlayList>();
    double start = 0, end = 0;
    // With no first section to ask for times, the range step is skipped and the list goes to the
    // player as it is.
    if (SUCCEEDED(m_previewList->GetSectionTimes(0, start, end))) {
        hr = m_player->SetPlayRange(start, end, 1);
        if (FAILED(hr))
            return hr;
    }
    hr = m_player->SetPlayList(m_previewList.get());
    if (SUCCEEDED(hr))
        hr = m_player->SetPlayNotifyWindow(window);
    // Here the time goes straight to the caller's window, unlike in StartRange, because a preview
    // is not repeated by the controller.
    if (SUCCEEDED(hr))
        hr = m_player->SetPlayTimeNotifyMessage(message);
    if (FAILED(hr))
        return hr;
    if (InputRefuses()) {
        (void)ShowMessageId(13105, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    return m_player->StartPlayAt(0, 0.0);
}

// The play range is cleared only after a successful stop, while the meter timer is restarted
// whatever the player answered. Without a player the result is E_FAIL, which callers either ignore
// or tell apart by testing m_player.
HRESULT CLDControllerEditImp::StopPlayback()
{
    if (m_player == nullptr)
        return E_FAIL;
    HRESULT hr = m_player->StopPlayback();
    if (SUCCEEDED(hr))
        hr = m_player->ClearPlayRange();
    if (m_record != nullptr)
        (void)m_record->RestartMeterTimer();
    return hr;
}

double CLDControllerEditImp::GetPreviewSongLength()
{
    if (!m_previewList)
        return 0.0;
    double length = 0.0;
    return SUCCEEDED(m_previewList->GetLength(length)) ? length : 0.0;
}

HRESULT CLDControllerEditImp::SeekPreviewPercent(int percent)
{
    double start = 0, end = 0, length = 0;
    if (m_player == nullptr || !m_player->IsPlaying() || !m_previewList ||
        FAILED(m_previewList->GetSectionTimes(0, start, end)) || FAILED(m_previewList->GetSectionLength(0, length)))
        return E_FAIL;
    // Percent counts from the start of the first section and is cut to a whole frame: start 0,
    // length 441000 and 25 percent give 110250.
    return m_player->SetPlayPosition(std::floor(start + length * percent * 0.01));
}

bool CLDControllerEditImp::IsPlaying()
{
    return m_player != nullptr && m_player->IsPlaying();
}

HRESULT CLDControllerEditImp::SetDownmixPlay(int on)
{
    if (m_player == nullptr)
        return E_FAIL;
    (void)m_player->SetDownmixPlay(on);
    return S_OK;
}

void CLDControllerEditImp::OnPlayStatus(intptr_t status)
{
    if (status != 256)
        return;
    // This is what repeats a range. The player is asked whether it has really stopped, so a status
    // message that comes while it is playing does not throw it back to the start.
    if (m_rangePlaying) {
        if (m_player != nullptr && !m_player->IsPlaying())
            (void)m_player->StartPlayAt(0, m_rangeStart);
    } else if (m_record != nullptr) {
        (void)m_record->RestartMeterTimer();
    }
}

// --- Bus levels and channels ----------------------------------------------------------

namespace {
// The level unit of the bus: the master level (-1) or a bus channel's send level.
CEffectUnit* LevelUnit(CMtManager* manager, int channel)
{
    if (manager == nullptr || manager->GetSong() == nullptr || manager->GetSong()->GetBus() == nullptr)
        return nullptr;
    CMtBus* bus = manager->GetSong()->GetBus();
    // Any negative channel selects the master. A missing level, or one that is not an effect unit,
    // gives null, which the callers turn into E_FAIL.
    return dynamic_cast<CEffectUnit*>(channel < 0 ? bus->GetInput(0) : bus->GetSendLevel(channel));
}

// The unit's parameter query with three scratch texts, which are dropped.
HRESULT QueryLevel(CEffectUnit* unit, int parameter)
{
    if (unit == nullptr)
        return E_FAIL;
    // The value is dropped like the texts; only the result code goes back to the caller.
    float value = 0;
    std::string a, b, c;
    return unit->GetParameter(parameter, &value, &a, &b, &c);
}
} // namespace

// Changes the unit directly and not through a command, so there is nothing to undo and the project
// has to be marked as changed by hand. The views are told only after the unit has accepted the
// level, and their answers do not affect the result.
HRESULT CLDControllerEditImp::SetMasterLevel(float level)
{
    if (level > 1.0f)
        return E_FAIL;
    CEffectUnit* unit = LevelUnit(m_manager, -1);
    if (unit == nullptr || FAILED(unit->SetParameter(0, level)))
        return E_FAIL;
    (void)Broadcast(S_OK, [level](CLDViewEdit& v) { return v.OnMasterLevelChanged(level, 0); });
    return SetModified(1);
}

HRESULT CLDControllerEditImp::SetChannelLevel(float level, int channel)
{
    if (level > 1.0f)
        return E_FAIL;
    CEffectUnit* unit = LevelUnit(m_manager, channel);
    if (unit == nullptr || FAILED(unit->SetParameter(0, level)))
        return E_FAIL;
    (void)Broadcast(S_OK, [level, channel](CLDViewEdit& v) { return v.OnChannelLevelChanged(level, channel); });
    return SetModified(1);
}

HRESULT CLDControllerEditImp::QueryMasterLevel(int parameter)
{
    return QueryLevel(LevelUnit(m_manager, -1), parameter);
}

HRESULT CLDControllerEditImp::QueryChannelLevel(int parameter, int channel)
{
    return QueryLevel(LevelUnit(m_manager, channel), parameter);
}

int CLDControllerEditImp::GetEditChannelCount(int selector)
{
    // A selector of 0 or more decides by itself: 0 means 2 channels, any other value 6. A negative
    // one asks the first edited element, with 0 when there is none.
    if (selector >= 0)
        return selector != 0 ? 6 : 2;
    if (m_editedElements.empty())
        return 0;
    CMtSoundProcessTarget* target = Target(Element(static_cast<int>(m_editedElements.front())));
    return target != nullptr ? target->GetChannelCount() : 0;
}

int CLDControllerEditImp::GetRangeChannelCount(double start, double end)
{
    if (m_manager == nullptr)
        return 2;
    int first = 0, last = 0, index = 0;
    CMtSoundElement* element = nullptr;
    if (FAILED(m_manager->FindElement(start, start, &first, &index, &element)))
        first = 0;
    if (FAILED(m_manager->FindElement(end, end, &last, &index, &element)))
        last = 0;
    // One element with more than 5 channels is enough to make the whole range 6; otherwise the
    // answer is 2, whatever the elements' own counts.
    for (int i = first; i <= last; ++i) {
        CMtSoundProcessTarget* target = Target(Element(i));
        if (target != nullptr && target->GetChannelCount() > 5)
            return 6;
    }
    return 2;
}

int CLDControllerEditImp::GetCursorChannelCount()
{
    CMtSoundProcessTarget* target = Target(ElementAt(m_viewCursor));
    // A cursor that lies over no element counts as stereo.
    return target != nullptr ? target->GetChannelCount() : 2;
}

HRESULT CLDControllerEditImp::GetChannelModes(std::vector<uint32_t>& modes)
{
    modes = {2, 6};
    return S_OK;
}

int CLDControllerEditImp::GetChannelMode()
{
    if (m_manager == nullptr || m_manager->GetSong() == nullptr || m_project == nullptr)
        return -1;
    int channels = 0, bits = 0, rate = 0;
    m_project->GetAudioFormat(channels, bits, rate);
    // 0 stands for a format with neither 2 nor 6 channels, as distinct from the -1 above for a
    // missing song or project.
    return channels == 2 ? 4 : channels == 6 ? 5 : 0;
}

// --- Messages -----------------------------------------------------------------------

intptr_t CLDControllerEditImp::OnMessage(platform::Message& message)
{
    const platform::MessageId id = message.id;
    // Message ids are registered at run time and are no constants, so they are compared one by one
    // instead of in a switch.
    if (id == g_msgControllerEditPlayTime) {
        // Time messages may still be queued when a range is stopped; StopRange has cleared both
        // fields by then, and the late ones are dropped here.
        if (m_rangeMessage != 0 && platform::IsTarget(m_rangeWindow))
            (void)platform::PostMessage(m_rangeWindow, m_rangeMessage, message.wParam, message.lParam);
    } else if (id == g_msgControllerEditPlayStatus) {
        OnPlayStatus(message.lParam);
    } else if (id == g_msgControllerEditViewMetaData) {
        ApplyFoundTexts();
    } else if (id == g_msgControllerEditSelectTitle) {
        (void)ChooseTitles();
    } else if (id == g_msgControllerEditEndDetectTrack) {
        OnEndDetect();
    } else if (id == g_msgEndProgress) {
        // wParam chooses the action: 1 arms the lookup window if there is one, 2 refreshes it, and
        // any other value closes the progress window.
        if (message.wParam == 1) {
            if (m_lookupWindow)
                m_lookupWindow->Arm();
        } else if (message.wParam == 2) {
            (void)RefreshLookupWindow();
        } else {
            CloseProgressWindow();
        }
    }
    return 0;
}
