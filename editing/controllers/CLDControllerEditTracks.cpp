// The edit controller's track texts, track property dialogs and metadata lookup.

#include "editing/controllers/CLDControllerEditImp.h"

#include "editing/commands/CBWCmdOutputTrack.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/EditTexts.h"
#include "editing/dialogs/LookupDialogs.h"
#include "editing/dialogs/TrackDialogs.h"
#include "effects/chain/CEffectChain.h"
#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundProcessTarget.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/CMtSoundSource.h"
#include "platform/messages/Messages.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/RegisteredMessages.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace {

// Each name is a property that marks one kind of noise reduction on an element; HasOfflineEffect
// treats any one of them as noise reduction being on.
const char* const kNoiseReductions[] = {"CBWEffectBrisholmNoiseReduction", "CBWEffectHissNoiseReduction",
                                        "CBWEffectCrackleNoiseReduction", "CBWEffectHumNoiseReduction"};
constexpr const char* kNormalize = "CBWEffectNormalize";

// Builds a fresh registry object for each call, so the readers and the writer of the lookup
// settings share one key and nothing is kept open in the controller.
CBWRegistry UserSettings()
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    return reg;
}

// Gives null both for a null element and for one of another class. Callers that test only the
// result may therefore use the element after it.
CMtSoundProcessTarget* Target(CMtSoundElement* element)
{
    return dynamic_cast<CMtSoundProcessTarget*>(element);
}

// An element that is missing or is no process target counts as stereo, so callers who must tell
// "no element" apart test the pointer themselves.
int Channels(CMtSoundElement* element)
{
    CMtSoundProcessTarget* target = Target(element);
    return target != nullptr ? target->GetChannelCount() : 2;
}

std::string Number(int value)
{
    return std::to_string(value);
}

// Raised by the lookup's thread: the end of the progress, handled on the UI thread.
const platform::MessageId g_msgEndProgress = platform::RegisterMessage("QuenvarQVLDControllerEditEndProgress");

} // namespace

// --- Texts ---------------------------------------------------------------------------

std::string CLDControllerEditImp::LengthText(double frames, double rate) const
{
    // Adding 0.5 before the cast rounds to the nearest second, and a rate of 0 gives 00:00:00
    // instead of a division by zero. Example: 164272500 frames at 44100 Hz are 3725 seconds, which
    // prints as 01:02:05.
    const long seconds = rate > 0 ? static_cast<long>(frames / rate + 0.5) : 0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buffer;
}

// Up to two channels the count itself goes into the text. Above that the text gets one less than
// the count, so 6 channels fill in 5.
std::string CLDControllerEditImp::ChannelText(int channels) const
{
    return channels <= 2 ? FillTextId(kTextChannelsStereo, {Number(channels)})
                         : FillTextId(kTextChannelsSurround, {Number(channels - 1)});
}

std::string CLDControllerEditImp::FadesText(bool in, bool out) const
{
    // The case of both fades has to be tested first; otherwise a track with both would be reported
    // as having a fade-in only.
    return LoadMessageText(in && out ? kTextFadeBoth : in ? kTextFadeInOnly : out ? kTextFadeOutOnly : kTextFadeNone);
}

HRESULT CLDControllerEditImp::GetTrackInfoText(int track, std::string& out)
{
    CBwPlayList* list = PlayList();
    if (list == nullptr)
        return E_FAIL;
    int count = 0;
    (void)list->GetItemCount(count);
    // While a recording runs, the last item of the play list is taken as the track being recorded.
    const bool recorded = m_player != nullptr && m_player->IsRecording() && track == count - 1;
    std::string title = list->GetSectionName(track);
    if (title.empty())
        title = LoadMessageText(kTextNoTitle);
    std::string artist = list->GetSectionArtist(track);
    if (artist.empty())
        artist = LoadMessageText(kTextNoArtist);
    std::string length;
    // For the track being recorded the length stays an empty string, so the info text shows no
    // time for it.
    if (!recorded) {
        double frames = 0;
        (void)list->GetSectionLength(track, frames);
        length = LengthText(frames, GetSampleRate());
    }
    CMtSoundElement* element = FindTrackElement(track);
    const std::string channels = ChannelText(element != nullptr ? Channels(element) : 2);
    out = FillTextId(kTextTrackInfo, {title, artist, length, channels});
    return S_OK;
}

// Builds the summary from the query methods below. Those fail both for "no" and for a track that
// cannot be resolved, so an invalid track yields the "off" texts rather than an error.
HRESULT CLDControllerEditImp::GetTrackEffectText(int track, std::string& out)
{
    const std::string noise = LoadMessageText(SUCCEEDED(HasNoiseReduction(track)) ? kTextNoiseReductionOn
                                                                                   : kTextNoiseReductionOff);
    const std::string normalize = LoadMessageText(SUCCEEDED(HasNormalize(track)) ? kTextNormalizeOn : kTextNormalizeOff);
    const std::string fades = FadesText(HasFadeIn(track), HasFadeOut(track));
    Texts names;
    std::vector<uint32_t> bypassed;
    std::string realtime = LoadMessageText(kTextRealtimeNone);
    // Three outcomes: without a chain or units the "none" text stays; one unit with bypass 0 is
    // enough for "active"; only when every unit is bypassed is it "bypassed". Flags of 1, 0 give
    // active, and 1, 1 give bypassed.
    if (SUCCEEDED(GetElementChainUnits(FindTrackElement(track), names, bypassed)) && !bypassed.empty())
        realtime = LoadMessageText(std::any_of(bypassed.begin(), bypassed.end(), [](uint32_t b) { return b == 0; })
                                       ? kTextRealtimeActive
                                       : kTextRealtimeBypassed);
    // In project mode 2 only the fades go into the summary; the other three texts are dropped.
    if (m_project != nullptr && m_project->GetMode() == 2)
        out = FillTextId(kTextEffectSummaryDsd, {fades});
    else
        out = FillTextId(kTextEffectSummaryPcm, {noise, normalize, fades, realtime});
    return S_OK;
}

// Track indexes count from 0 and the caption from 1, so a first index of 2 and a last of 4 show as
// tracks 3 to 5. Only the first and last entries are used, which means gaps between them do not
// show.
HRESULT CLDControllerEditImp::GetEditedTracksText(std::string& out)
{
    if (m_editedTracks.empty())
        return E_FAIL;
    std::string list;
    if (m_editedTracks.size() == 1)
        list = " " + TwoDigits(static_cast<int>(m_editedTracks.front()) + 1) + " ";
    else
        list = " " + TwoDigits(static_cast<int>(m_editedTracks.front()) + 1) + "-" +
               TwoDigits(static_cast<int>(m_editedTracks.back()) + 1) + " ";
    out = FillTextId(kTextChainCaption, {list});
    return S_OK;
}

// A chain counts as on while its bypass is 0. On failure the output is left untouched.
HRESULT CLDControllerEditImp::IsTrackEffectOn(int track, bool* on)
{
    CMtSoundElement* element = FindTrackElement(track);
    if (element == nullptr || on == nullptr)
        return E_FAIL;
    // Without a chain the track plays as it is: on.
    const auto* chain = dynamic_cast<const CEffectChain*>(element->GetEffect());
    *on = chain == nullptr || chain->GetBypass() == 0;
    return S_OK;
}

// Only the presence of the property matters; the value is fetched because FindProperty needs
// somewhere to put it and is then ignored.
bool CLDControllerEditImp::HasOfflineEffect(CMtSoundElement& element, bool noiseReduction) const
{
    std::string value;
    if (!noiseReduction)
        return SUCCEEDED(element.FindProperty(kNormalize, value));
    for (const char* name : kNoiseReductions)
        if (SUCCEEDED(element.FindProperty(name, value)))
            return true;
    return false;
}

// S_OK means yes. E_FAIL means no, but also that the track or its element was not found. The
// answer comes from the element at the track's start alone; later elements of the same track are
// not looked at.
HRESULT CLDControllerEditImp::HasNoiseReduction(int track)
{
    double start = 0, end = 0;
    if (PlayList() == nullptr || FAILED(PlayList()->GetSectionTimes(track, start, end)))
        return E_FAIL;
    CMtSoundElement* element = ElementAt(start);
    if (element == nullptr)
        return E_FAIL;
    return HasOfflineEffect(*element, true) ? S_OK : E_FAIL;
}

// Works as HasNoiseReduction does, with the normalize property: the element at the track's start
// decides, and E_FAIL covers both "no" and "not found".
HRESULT CLDControllerEditImp::HasNormalize(int track)
{
    double start = 0, end = 0;
    if (PlayList() == nullptr || FAILED(PlayList()->GetSectionTimes(track, start, end)))
        return E_FAIL;
    CMtSoundElement* element = ElementAt(start);
    if (element == nullptr)
        return E_FAIL;
    return HasOfflineEffect(*element, false) ? S_OK : E_FAIL;
}

bool CLDControllerEditImp::HasFadeIn(int track)
{
    double start = 0, end = 0;
    if (PlayList() == nullptr || FAILED(PlayList()->GetSectionTimes(track, start, end)))
        return false;
    CMtSoundElement* element = ElementAt(start);
    CMtSoundProcessTarget* target = Target(element);
    // The fade belongs to the element, so it counts for a track only when both begin at exactly
    // the same position. If an element starting at 0 is divided at 400, the track starting at 400
    // has no fade-in, whatever the element's setting.
    return target != nullptr && element->GetStart() == start && target->GetFadeIn() > 0;
}

bool CLDControllerEditImp::HasFadeOut(int track)
{
    double start = 0, end = 0;
    if (PlayList() == nullptr || FAILED(PlayList()->GetSectionTimes(track, start, end)))
        return false;
    CMtSoundElement* element = ElementAt(start);
    CMtSoundProcessTarget* target = Target(element);
    // The mirror of the test in HasFadeIn: the element found at the track's start must end exactly
    // at the track's end for its fade-out to count.
    return target != nullptr && element->GetEnd() == end && target->GetFadeOut() > 0;
}

bool CLDControllerEditImp::IsNotEditingTitle()
{
    // Without a stage there is no title editor, so the answer is true.
    return m_stage == nullptr || !m_stage->IsEditingTitle();
}

HRESULT CLDControllerEditImp::ClearTrackTexts(int track)
{
    // The negative index has to be refused here because the track is cast to an unsigned value
    // below.
    if (!Ready() || track < 0)
        return E_FAIL;
    // Clearing is recorded as a command like any other text change, with three empty strings under
    // a mask of title, artist and genre.
    auto command = std::make_unique<CBWCmdOtSetMetaData>(PlayList(), CBWCmdOtSetMetaData::kMaskTitle |
                                                                         CBWCmdOtSetMetaData::kMaskArtist |
                                                                         CBWCmdOtSetMetaData::kMaskGenre);
    command->AddEntry(static_cast<uint32_t>(track), "", "", "");
    return Record(std::move(command), CBWCmdOtSetMetaData::kNameIdLookup);
}

// Picks the dialog by where the tracks start: if all of them start in one edit track the single
// dialog opens for `current`, otherwise the multiple dialog opens for the whole list. Two output
// tracks divided from the same edit track therefore still get the single dialog.
HRESULT CLDControllerEditImp::ShowTrackProperties(const int* tracks, int count, int current)
{
    if (tracks == nullptr || count < 0)
        return E_INVALIDARG;
    if (!Ready() || count == 0)
        return E_FAIL;
    // -2 means that no track has been examined yet. It must differ from -1, the value editTrack
    // starts with.
    int first = -2;
    bool same = true;
    for (int i = 0; i < count; ++i) {
        double start = 0, end = 0;
        if (FAILED(PlayList()->GetSectionTimes(tracks[i], start, end)))
            return E_FAIL;
        int editTrack = -1, index = -1;
        CMtSoundElement* element = nullptr;
        // Start and end are the same position, so the search asks for the element at one point,
        // the beginning of the track.
        const HRESULT hr = m_manager->FindElement(start, start, &editTrack, &index, &element);
        if (FAILED(hr))
            return hr;
        if (first == -2)
            first = editTrack;
        else if (first != editTrack)
            same = false;
    }
    if (same)
        return RunSingleDialog(current);
    return RunMultipleDialog(std::vector<int>(tracks, tracks + count));
}

// Fills the dialog from the play list, the project format and the element at the track's start,
// then records the edited texts as one command. ShowTrackProperties has checked Ready() before, so
// list and project are used here without a test.
HRESULT CLDControllerEditImp::RunSingleDialog(int current)
{
    CBwPlayList* list = PlayList();
    double start = 0, end = 0, frames = 0;
    if (FAILED(list->GetSectionTimes(current, start, end)))
        return E_FAIL;
    CMtSoundElement* element = ElementAt(start);
    if (element == nullptr)
        return E_FAIL;
    (void)list->GetSectionLength(current, frames);
    CDlgSongPropSingle dialog;
    dialog.layoutKind = m_project->GetMode();
    dialog.title = list->GetSectionName(current);
    dialog.artist = list->GetSectionArtist(current);
    dialog.genre = list->GetSectionGenre(current);
    int channels = 0, bits = 0, rate = 0;
    m_project->GetAudioFormat(channels, bits, rate);
    // Bit depth and rate are shown in project mode 1 only; any other mode gets the fixed text.
    dialog.format = m_project->GetMode() == 1 ? FillText("%d bit, %d Hz", {Number(bits), Number(rate)}) : "DSD";
    dialog.length = LengthText(frames, rate);
    const int elementChannels = Channels(element);
    // Below 6 channels the element's own count is shown; from 6 on the surround text gets a fixed
    // 5.
    dialog.channels = elementChannels < 6 ? FillTextId(kTextChannelsStereo, {Number(elementChannels)})
                                          : FillTextId(kTextChannelsSurround, {Number(5)});
    dialog.effects = LoadMessageText(HasOfflineEffect(*element, true) ? kTextNoiseReductionOn : kTextNoiseReductionOff);
    dialog.normalize = LoadMessageText(HasOfflineEffect(*element, false) ? kTextNormalizeOn : kTextNormalizeOff);
    Texts names;
    std::vector<uint32_t> bypassed;
    (void)GetElementChainUnits(element, names, bypassed);
    dialog.SetEffectRows(names, bypassed);
    dialog.fades = FadesText(HasFadeIn(current), HasFadeOut(current));
    // Leaving the dialog without OK is no error: nothing is recorded and the caller sees success.
    if (Dialogs().RunSongPropSingle(dialog) != IDOK)
        return S_OK;
    auto command = std::make_unique<CBWCmdOtSetMetaData>(PlayList(), CBWCmdOtSetMetaData::kMaskTitle |
                                                                         CBWCmdOtSetMetaData::kMaskArtist |
                                                                         CBWCmdOtSetMetaData::kMaskGenre);
    // The mask covers all three texts, so the entry needs a value for each. Artist and genre that
    // were not changed in the dialog are read again from the play list, which writes back what is
    // already there.
    command->AddEntry(static_cast<uint32_t>(current), dialog.title,
                      dialog.artistChanged ? dialog.artist : list->GetSectionArtist(current),
                      dialog.genreChanged ? dialog.genre : list->GetSectionGenre(current));
    const HRESULT hr = Record(std::move(command), CBWCmdOtSetMetaData::kNameIdDialog);
    // Other success codes from the command controller are reduced to S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Edits artist and genre of several tracks in one command. Needs at least one track, since the
// first one supplies the values the others are compared with; ShowTrackProperties returns earlier
// for a count of 0.
HRESULT CLDControllerEditImp::RunMultipleDialog(const std::vector<int>& tracks)
{
    CBwPlayList* list = PlayList();
    CDlgSongPropMultiple dialog;
    const std::string artist = list->GetSectionArtist(tracks.front());
    const std::string genre = list->GetSectionGenre(tracks.front());
    bool sameArtist = true, sameGenre = true;
    double total = 0;
    for (int t : tracks) {
        // The comparison ignores case, so "abba" and "ABBA" count as one artist and the dialog
        // shows the first track's spelling. After the first difference the flag stays false.
        sameArtist = sameArtist && strcasecmp(list->GetSectionArtist(t).c_str(), artist.c_str()) == 0;
        sameGenre = sameGenre && strcasecmp(list->GetSectionGenre(t).c_str(), genre.c_str()) == 0;
        double length = 0;
        (void)list->GetSectionLength(t, length);
        total += length;
    }
    // Texts that differ between the tracks are offered as empty fields.
    dialog.artist = sameArtist ? artist : "";
    dialog.genre = sameGenre ? genre : "";
    int channels = 0, bits = 0, rate = 0;
    m_project->GetAudioFormat(channels, bits, rate);
    dialog.format = m_project->GetMode() == 1 ? FillText("%dbit, %dHz", {Number(bits), Number(rate)}) : "DSD";
    dialog.length = LengthText(total, rate);
    dialog.count = Number(static_cast<int>(tracks.size()));
    if (Dialogs().RunSongPropMultiple(dialog) != IDOK)
        return S_OK;
    auto command = std::make_unique<CBWCmdOtSetMetaData>(PlayList(), CBWCmdOtSetMetaData::kMaskArtist |
                                                                         CBWCmdOtSetMetaData::kMaskGenre);
    for (int t : tracks) {
        std::string a = dialog.artist, g = dialog.genre;
        // Mode 1 only fills gaps: a track that has an artist or genre keeps it, and the dialog's
        // text goes to tracks without one. In the other modes the dialog's texts replace those of
        // each track, even when a field was left empty.
        if (dialog.applyMode == 1) {
            if (!list->GetSectionArtist(t).empty())
                a = list->GetSectionArtist(t);
            if (!list->GetSectionGenre(t).empty())
                g = list->GetSectionGenre(t);
        }
        // The title is passed empty because the mask has no title bit; it is only a placeholder
        // for the argument.
        command->AddEntry(static_cast<uint32_t>(t), "", a, g);
    }
    const HRESULT hr = Record(std::move(command), CBWCmdOtSetMetaData::kNameIdList);
    return FAILED(hr) ? hr : S_OK;
}

// --- Lookup settings and connection ---------------------------------------------------

HRESULT CLDControllerEditImp::IsUseGracenote()
{
    std::string value;
    // A missing or empty setting reads as "0", so the service stays off until exactly "1" has been
    // stored.
    if (!UserSettings().ReadStringHKCU("UseGracenote", value) || value.empty())
        value = "0";
    return value == "1" ? S_OK : E_FAIL;
}

bool CLDControllerEditImp::IsGNAfterRecording()
{
    // Preset to "off" because the result of the read is ignored.
    std::string value = "0";
    (void)UserSettings().ReadStringHKCU("GNAfterRecording", value);
    return strcasecmp(value.c_str(), "1") == 0;
}

HRESULT CLDControllerEditImp::SetUseGracenote(const std::string& value)
{
    CBWRegistry reg = UserSettings();
    return reg.WriteString("UseGracenote", value, true) ? S_OK : E_FAIL;
}

HRESULT CLDControllerEditImp::IsUseQel()
{
    return m_useQel ? S_OK : E_FAIL;
}

// Prepares the lookup connection. With `ask` set, the user setting must be on; with `report` set,
// an unusable state is told to the user. A disabled or absent lookup returns S_OK, so success
// alone does not prove that a connection exists. The callback is removed first, which is why
// StartLookupRun has to install it again.
HRESULT CLDControllerEditImp::ConnectLookup(int ask, int report)
{
    if (FAILED(IsUseQel()) || m_lookup == nullptr)
        return S_OK;
    (void)m_lookup->SetCallback(nullptr);
    if (ask != 0 && FAILED(IsUseGracenote())) {
        (void)SetUseGracenote("0");
        return E_FAIL;
    }
    if (SUCCEEDED(m_lookup->CheckConnection())) {
        // IsWorkOffline answers through its HRESULT: failure means not offline. When offline, the
        // user is asked before the lookup goes online.
        if (FAILED(m_lookup->IsWorkOffline()))
            (void)m_lookup->EndBrowserSession();
        else if (ShowMessageId(16503, MB_YESNO | MB_ICONEXCLAMATION) == IDYES)
            (void)m_lookup->GoOnline();
        // The state read after those steps decides, not the answer to the question: any value but
        // 0 is accepted.
        int32_t state = 0;
        (void)m_lookup->GetLookupState(&state);
        if (state != 0)
            return S_OK;
        if (report != 0)
            (void)ShowMessageId(16502, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    (void)m_lookup->SetLookupState(1);
    // Reached when the connection check failed: the user may start the lookup now, and only a
    // successful start counts as connected.
    if (ShowMessageId(6033, MB_YESNO | MB_ICONINFORMATION) == IDYES) {
        if (SUCCEEDED(m_lookup->StartLookup()))
            return S_OK;
        int32_t code = 0, parameter = 0;
        (void)m_lookup->GetEvent(&code, &parameter);
        // This event parameter has a message of its own; after any other failed start the method
        // returns without one.
        if (parameter == 207)
            (void)ShowMessageId(5037, MB_ICONEXCLAMATION);
    }
    return E_FAIL;
}

HRESULT CLDControllerEditImp::CheckLookupConnected()
{
    // With the lookup switched off or absent there is nothing to complain about, so this passes
    // without a message.
    if (FAILED(IsUseQel()) || m_lookup == nullptr)
        return S_OK;
    int32_t state = 0;
    (void)m_lookup->GetLookupState(&state);
    if (state == 1)
        return S_OK;
    (void)ShowMessageId(16502, MB_ICONEXCLAMATION);
    return E_FAIL;
}

// Besides answering, this counts each refused track in m_shortTracks, also when the list, rate or
// length is unavailable. Calling it twice for one track counts it twice, so the lookup runs reset
// the counter before they start checking.
bool CLDControllerEditImp::IsTrackLongEnough(int track)
{
    double length = 0;
    const int rate = GetSampleRate();
    // The cast drops the fraction before the comparison, so at least 31 full seconds are needed:
    // 30.9 seconds become 30 and are refused, 31.0 pass.
    if (PlayList() != nullptr && rate > 0 && SUCCEEDED(PlayList()->GetSectionLength(track, length)) &&
        static_cast<long>(length / rate) > 30)
        return true;
    ++m_shortTracks;
    return false;
}

bool CLDControllerEditImp::IsStereoTrack(int track)
{
    // This test must come first: it succeeds only with a play list present, and the lines below
    // use the list without checking. A track it refuses is also added to the short track count.
    if (!IsTrackLongEnough(track))
        return false;
    double start = 0, end = 0;
    (void)PlayList()->GetSectionTimes(track, start, end);
    CMtSoundElement* element = ElementAt(start);
    return element != nullptr && Channels(element) == 2;
}

// --- Lookup runs ---------------------------------------------------------------------

HRESULT CLDControllerEditImp::LookupAllTracks()
{
    if (m_lookup == nullptr)
        return S_OK;
    int sections = 0;
    if (PlayList() == nullptr || FAILED(PlayList()->GetItemCount(sections)) || sections < 1)
        return S_OK;
    // The arguments skip the check of the user setting but let the connection report a bad state.
    // Its messages are shown there, so a failure ends the lookup quietly with S_OK.
    if (FAILED(ConnectLookup(0, 1))) {
        (void)m_lookup->ClearEvent();
        return S_OK;
    }
    (void)ShowLookupWindow();
    CDlgGetSongInfoConfirm confirm;
    confirm.ResetChoices();
    // Choice 2 looks up the selected rows and makes no sense without a selection.
    if (m_stage == nullptr || m_stage->GetSelectedRows().empty())
        confirm.SetChoiceEnabled(2, false);
    if (m_manager != nullptr) {
        // Choice 0 looks up untitled tracks only, so it is offered only if at least one section
        // has no title.
        confirm.SetChoiceEnabled(0, false);
        for (int i = 0; i < sections; ++i)
            if (PlayList()->GetSectionName(i).empty()) {
                confirm.SetChoiceEnabled(0, true);
                break;
            }
    }
    if (Dialogs().RunGetSongInfoConfirm(confirm) != IDOK)
        return S_OK;
    // The choice number is used directly as the lookup mode: 0 takes untitled tracks, 2 the
    // selected rows, and any other value applies no filter.
    m_lookupMode = confirm.GetChoice();
    if (m_lookupMode == 2)
        return LookupSelectedTracks();
    return StartLookupRun();
}

// Checks the selection before connecting, so that the user is not asked about a connection when no
// selected track can be looked up. LookupAllTracks comes here for choice 2; called directly, the
// method sets the mode itself.
HRESULT CLDControllerEditImp::LookupSelectedTracks()
{
    if (m_lookup == nullptr || PlayList() == nullptr)
        return S_OK;
    const std::vector<int> rows = m_stage != nullptr ? m_stage->GetSelectedRows() : std::vector<int>{};
    m_shortTracks = 0;
    int wide = 0;
    bool qualifying = false;
    for (int row : rows) {
        double start = 0, end = 0;
        if (FAILED(PlayList()->GetSectionTimes(row, start, end)))
            return E_FAIL;
        CMtSoundElement* element = ElementAt(start);
        if (element == nullptr)
            return E_FAIL;
        // Channels are tested before length, so a track with more than two channels is counted as
        // wide and not as too short as well.
        if (Channels(element) > 2)
            ++wide;
        else if (IsTrackLongEnough(row))
            qualifying = true;
    }
    // This message is for a selection made up entirely of wide tracks. With 3 rows, 3 wide ones
    // bring it up; 2 wide and 1 short one fall through to the last message, as does an empty
    // selection.
    if (!rows.empty() && wide == static_cast<int>(rows.size())) {
        (void)ShowMessageId(6030, MB_ICONEXCLAMATION);
    } else if (qualifying) {
        if (SUCCEEDED(ConnectLookup(0, 1))) {
            (void)ShowLookupWindow();
            m_lookupMode = 2;
            return StartLookupRun();
        }
        (void)m_lookup->ClearEvent();
    } else {
        (void)ShowMessageId(6031, MB_ICONEXCLAMATION);
    }
    return S_OK;
}

// Walks all sections, hands those that fit the mode and are long enough to the lookup with their
// place in the sound file, and starts the progress run if any entry is pending. A section without
// a segment or sound source ends the run with E_FAIL, even if the mode would have skipped it.
HRESULT CLDControllerEditImp::StartLookupRun()
{
    (void)m_lookup->SetCallback(this);
    // The check of the selection may have counted short tracks already; starting again from 0
    // keeps them from counting twice.
    m_shortTracks = 0;
    CBwPlayList* list = PlayList();
    int sections = 0;
    (void)list->GetItemCount(sections);
    const std::vector<int> rows = m_stage != nullptr ? m_stage->GetSelectedRows() : std::vector<int>{};
    for (int n = 0; n < sections; ++n) {
        double start = 0, end = 0;
        if (FAILED(list->GetSectionTimes(n, start, end)))
            return E_FAIL;
        CMtSoundElement* element = ElementAt(start);
        auto* segment = dynamic_cast<CMtSoundSegment*>(element);
        if (segment == nullptr || segment->GetSoundSource() == nullptr)
            return E_FAIL;
        CMtSoundSource* source = segment->GetSoundSource();
        std::string path;
        const bool dsd = m_project->GetMode() == 2;
        // In project mode 2 the file name is fetched with the reference flag on. The flag belongs
        // to the source and outlives this call, so its earlier value is kept and put back right
        // after.
        const bool wasReference = source->GetUseReference();
        if (dsd)
            (void)source->SetUseReference(true);
        (void)source->GetPlayFileName(path);
        if (dsd)
            (void)source->SetUseReference(wasReference);
        // A name without a slash or colon carries no directory, so the project's sound directory
        // is put in front of it.
        if (path.find('/') == std::string::npos && path.find(':') == std::string::npos &&
            m_project->GetSoundDirectory() != nullptr)
            path = m_project->GetSoundDirectory()->Path() + path;
        if (m_lookupMode == 0 && !list->GetSectionName(n).empty())
            continue;
        if (m_lookupMode == 2 && std::find(rows.begin(), rows.end(), n) == rows.end())
            continue;
        // The length test comes after the mode filters, so tracks the user did not ask for do not
        // add to the short track count.
        if (IsTrackLongEnough(n)) {
            double length = 0;
            (void)list->GetSectionLength(n, length);
            // Converts the track's start from the timeline to a position in the file. For an
            // element starting at 1000 with media start 5000, a track starting at 1600 begins at
            // 5600 in the file; with a length of 300 the entry covers 5600 to 5900.
            const double inFile = segment->GetMediaStart() + (start - segment->GetStart());
            (void)m_lookup->AddEntryInfo(n, path.c_str(), inFile, inFile + length);
        }
    }
    int32_t entries = 0;
    (void)m_lookup->GetPendingCount(&entries);
    if (entries > 0)
        return RunLookupProgress();
    (void)ShowMessageId(6031, MB_ICONEXCLAMATION);
    return S_OK;
}

// Runs as the start function given to RunProgress; RunLookupProgress sets `lookup` beforehand, and
// without it the start fails.
HRESULT CDlgGetSongInfoProgress::Start() const
{
    if (lookup == nullptr)
        return E_FAIL;
    const HRESULT hr = lookup->StartLookup();
    return FAILED(hr) ? hr : S_OK;
}

// Runs one lookup under the progress dialog. The flags are reset and the progress runner published
// before the start, because events then arrive on the lookup's thread and read them; afterwards
// the runner is withdrawn and the result checked.
HRESULT CLDControllerEditImp::RunLookupProgress()
{
    (void)m_lookup->ClearEvent();
    // EndProgress sends the found texts only while this is false; a value left over from the last
    // run would suppress them.
    m_lookupFinished = false;
    CEditProgress& progress = m_lookupProgress->progress;
    // A cancel left from an earlier run would otherwise end this one at its first event.
    progress.cancelled = false;
    progress.closeRequested = false;
    progress.SetProgress(0, 0);
    m_currentProgress = &progress;
    if (m_lookupWindow) {
        m_lookupWindow->SetProgressDialog(&progress);
        m_lookupWindow->SetCloseFlag(0);
    }
    m_lookupProgress->lookup = m_lookup;
    (void)Dialogs().RunProgress(kTextLookupProgress, progress, [this] { return m_lookupProgress->Start(); });
    // From here on OnLookupEvent returns at once, so late events no longer change lists or
    // progress.
    progress.visible = false;
    m_currentProgress = nullptr;
    // The check has already told the user, so nothing is added here.
    if (FAILED(CheckLookupConnected()))
        return S_OK;
    int32_t tracks = 0;
    (void)m_lookup->GetTrackCount(&tracks);
    const int32_t unmatched = m_lookup->GetUnmatchedCount();
    // Reports "nothing found" when the two counts are equal and something was unmatched or too
    // short. Counts of 3 and 3 give the message, 3 and 2 do not, and 0 and 0 give it only if a
    // short track was left out.
    if ((unmatched > 0 || m_shortTracks > 0) && tracks == unmatched)
        (void)ShowMessageId(6031, MB_ICONEXCLAMATION);
    (void)m_lookup->ClearEvent();
    return S_OK;
}

int32_t CLDControllerEditImp::OnLookupEvent()
{
    CEditProgress& progress = m_lookupProgress->progress;
    // Events outside the time the progress is shown are ignored.
    if (!progress.visible || m_lookup == nullptr)
        return 0;
    int32_t code = 0, parameter = 0;
    (void)m_lookup->GetEvent(&code, &parameter);
    // Success here means that the user has cancelled, whatever the event was. EndProgress has to
    // run before the finished flag is set, since it skips the found texts once the flag is true;
    // the ending cases below keep the same order.
    if (SUCCEEDED(CancelLookupIfRequested(0))) {
        EndProgress();
        m_lookupFinished = true;
        return 0;
    }
    switch (code) {
    case 3: {
        progress.done = static_cast<double>(++m_lookupCount);
        // Stays -1 if the lookup supplies no track, and then nothing is added to the lists.
        int32_t number = -1;
        std::string file, title, artist, genre, album;
        (void)m_lookup->GetTrackInfo(&number, &file, &title, &artist, &genre, &album);
        if (number != -1) {
            // The four lists are appended under one lock, so that an index means the same track in
            // each of them.
            const std::lock_guard<std::mutex> lock(m_foundLock);
            m_foundTracks.push_back(number);
            m_foundTitles.push_back(title);
            m_foundArtists.push_back(artist);
            m_foundGenres.push_back(genre);
        }
        return progress.visible ? 0 : E_FAIL;
    }
    // Resets the count and drops earlier results before new ones are collected, then takes the
    // number of pending entries as the total of the progress.
    case 5: {
        m_lookupCount = 0;
        {
            const std::lock_guard<std::mutex> lock(m_foundLock);
            m_foundTracks.clear();
            m_foundTitles.clear();
            m_foundArtists.clear();
            m_foundGenres.clear();
        }
        int32_t results = 0;
        (void)m_lookup->GetPendingCount(&results);
        progress.total = static_cast<double>(results);
        (void)platform::PostMessage(GetWindow(), g_msgEndProgress, 1, 0); // arms the lookup window
        return 0;
    }
    case 7:
        progress.done = static_cast<double>(++m_lookupCount);
        // The texts are applied by a blocking send inside this call. The title choice posted below
        // therefore finds its candidates already filled in.
        EndProgress();
        m_lookupFinished = true;
        (void)platform::PostMessage(GetWindow(), g_msgControllerEditSelectTitle);
        return E_FAIL;
    case 8:
        // Posted ahead of the 0 that EndProgress posts, so it is handled first.
        if (parameter == 207)
            (void)platform::PostMessage(GetWindow(), g_msgEndProgress, 2, 0);
        EndProgress();
        m_lookupFinished = true;
        return E_FAIL;
    // These codes end the run without a message of their own; whatever was found up to then is
    // still applied through EndProgress.
    case 4:
    case 6:
    case 9:
    case 10:
        EndProgress();
        m_lookupFinished = true;
        return E_FAIL;
    default:
        return 0;
    }
}

// Called on the lookup's thread, which waits in the send until the UI thread has applied the
// texts. The caller must not hold m_foundLock here: ApplyFoundTexts takes it on the UI thread, and
// both would wait for each other.
void CLDControllerEditImp::EndProgress()
{
    if (!m_lookupFinished)
        (void)platform::SendMessage(GetWindow(), g_msgControllerEditViewMetaData);
    (void)platform::PostMessage(GetWindow(), g_msgEndProgress, 0, 0);
}

void CLDControllerEditImp::CloseProgressWindow()
{
    // A visible lookup window is told through its close flag; only otherwise is the progress
    // dialog closed directly, if one is current.
    if (m_lookupWindow && m_lookupWindow->isVisible())
        m_lookupWindow->SetCloseFlag(1);
    else if (CEditProgress* progress = m_currentProgress.load())
        progress->PostClose();
}

// Returns a copy taken under the lock, so callers can walk it while the lookup's thread appends.
std::vector<int> CLDControllerEditImp::GetFoundTracks()
{
    const std::lock_guard<std::mutex> lock(m_foundLock);
    return m_foundTracks;
}

// Turns the found lists into one metadata command. It serves both the end of a lookup and the
// user's choice among several titles; m_titlesChosen tells the two apart.
void CLDControllerEditImp::ApplyFoundTexts()
{
    std::vector<int> tracks;
    Texts titles, artists, genres;
    {
        // The lists are copied and the lock released before going on. FillTitleCandidates locks
        // the same mutex again through GetFoundTracks, and a std::mutex must not be locked twice
        // by one thread.
        const std::lock_guard<std::mutex> lock(m_foundLock);
        tracks = m_foundTracks;
        titles = m_foundTitles;
        artists = m_foundArtists;
        genres = m_foundGenres;
    }
    if (titles.empty() || PlayList() == nullptr || m_commands == nullptr)
        return;
    FillTitleCandidates();
    auto command = std::make_unique<CBWCmdOtSetMetaData>(PlayList(), CBWCmdOtSetMetaData::kMaskTitle |
                                                                         CBWCmdOtSetMetaData::kMaskArtist |
                                                                         CBWCmdOtSetMetaData::kMaskGenre);
    // Titles picked by the user must also replace existing ones, which mode 0 would refuse. The
    // mode stays 2 afterwards, until the next lookup sets it.
    if (m_titlesChosen)
        m_lookupMode = 2;
    for (size_t a = 0; a < tracks.size(); ++a) {
        const int t = tracks[a];
        const bool titled = !PlayList()->GetSectionName(t).empty();
        // Mode 0 fills gaps: a track that has a title keeps all its texts, and a result without a
        // title is not used.
        if (m_lookupMode == 0 && (titled || titles[a].empty()))
            continue;
        // The other modes overwrite existing titles. A result with an empty title is skipped
        // unless it comes from the user's own choice.
        if (m_lookupMode != 0 && titles[a].empty() && !m_titlesChosen)
            continue;
        command->AddEntry(static_cast<uint32_t>(t), titles[a], artists[a], genres[a]);
    }
    // An exception thrown while recording stops here and, like a failed HRESULT, is not reported;
    // the found lists stay as they are.
    try {
        (void)Record(std::move(command), CBWCmdOtSetMetaData::kNameIdLookup);
    } catch (...) {
    }
}

void CLDControllerEditImp::FillTitleCandidates()
{
    // While the user's choice is being applied, the dialog must not be filled with the same
    // candidates again.
    if (m_titlesChosen || m_lookup == nullptr)
        return;
    GetTitleDialog().ClearEntries();
    for (int track : GetFoundTracks()) {
        int32_t count = 0;
        Texts titles, artists, genres, albums;
        // Only tracks with more than one candidate need a decision; a single match is already in
        // the found lists.
        if (SUCCEEDED(m_lookup->GetTrackCandidates(track, &count, &titles, &artists, &genres, &albums)) && count > 1)
            (void)AddTitleCandidates(track, count, titles, artists, genres, albums);
    }
}

HRESULT CLDControllerEditImp::AddTitleCandidates(int track, int count, const Texts& titles, const Texts& artists,
                                                 const Texts& genres, const Texts& albums)
{
    CDlgSelectTrackTitle& dialog = GetTitleDialog();
    // The texts must be handed over first, because AddCandidates is given only the track and the
    // count.
    dialog.CopyFourStringArrays(titles, artists, genres, albums);
    dialog.AddCandidates(track, count);
    return S_OK;
}

// Lets the user pick among several matches, replaces the found lists with the picks and applies
// them by the same message as a finished lookup. The entries are cleared and the flag is reset
// after Cancel too.
HRESULT CLDControllerEditImp::ChooseTitles()
{
    CDlgSelectTrackTitle& dialog = GetTitleDialog();
    if (dialog.GetEntryCount() == 0)
        return S_OK;
    // Must be set before the send below, since ApplyFoundTexts reads it to accept empty titles and
    // overwrite existing ones.
    m_titlesChosen = true;
    if (Dialogs().RunSelectTrackTitle(dialog) == IDOK) {
        {
            // The lock's block ends before the send, whose handler takes the same lock.
            const std::lock_guard<std::mutex> lock(m_foundLock);
            m_foundTracks.clear();
            m_foundTitles.clear();
            m_foundArtists.clear();
            m_foundGenres.clear();
            for (int i = 0; i < dialog.GetEntryCount(); ++i) {
                int track = 0;
                std::string title, artist, genre, album;
                dialog.GetChoice(i, &track, &title, &artist, &genre, &album);
                m_foundTracks.push_back(track);
                m_foundTitles.push_back(title);
                m_foundArtists.push_back(artist);
                m_foundGenres.push_back(genre);
            }
        }
        (void)platform::SendMessage(GetWindow(), g_msgControllerEditViewMetaData);
    }
    dialog.ClearEntries();
    m_titlesChosen = false;
    return S_OK;
}

// Success means that a cancel was requested; without a current, visible and cancelled progress it
// fails. OnLookupEvent passes 0 for `close` because it closes the progress through EndProgress.
HRESULT CLDControllerEditImp::CancelLookupIfRequested(int close)
{
    CEditProgress* progress = m_currentProgress.load();
    if (progress == nullptr || !progress->visible || !progress->cancelled)
        return E_FAIL;
    (void)RefreshLookupWindow();
    if (close != 0)
        progress->PostClose();
    return S_OK;
}

HRESULT CLDControllerEditImp::ShowLookupWindow()
{
    if (FAILED(IsUseQel()) || m_lookup == nullptr)
        return S_OK;
    if (!m_lookupWindow) {
        m_lookupWindow = std::make_unique<CDlgGetMusicInfo>();
        m_lookupWindow->Create(m_lookup);
        // Outside a run this is null; RunLookupProgress passes the real progress to an existing
        // window when it starts.
        m_lookupWindow->SetProgressDialog(m_currentProgress.load());
    }
    return S_OK;
}

HRESULT CLDControllerEditImp::ShowLookupWindowLater()
{
    // Only an existing window can be brought up later; this method does not create one. The posted
    // 1 is the same request OnLookupEvent posts when a run begins.
    if (!m_lookupWindow)
        return E_FAIL;
    (void)platform::PostMessage(GetWindow(), g_msgEndProgress, 1, 0);
    return S_OK;
}

HRESULT CLDControllerEditImp::RefreshLookupWindow()
{
    if (!m_lookupWindow)
        return E_FAIL;
    m_lookupWindow->Refresh();
    return S_OK;
}

int CLDControllerEditImp::GetWavePeaks(double start, double end, int points, float* buffer, CBWPeakFileCallback* build)
{
    return GetRangePeaks(start, end, points, GetCursorChannelCount(), buffer, build);
}

// Fills the buffer element by element with interleaved peaks and returns the number of values
// written, not points. Each element gets the share of points matching its part of the range. A
// result below points times channels means that some peaks were unavailable, for example because a
// peak file is still being built.
int CLDControllerEditImp::GetRangePeaks(double start, double end, int points, int wanted, float* buffer,
                                        CBWPeakFileCallback* build)
{
    // Written as a negated comparison so that a NaN position is refused as well.
    if (buffer == nullptr || points <= 0 || wanted <= 0 || !(start < end))
        return 0;
    const size_t size = static_cast<size_t>(points) * static_cast<size_t>(wanted);
    int done = 0;     // points
    int written = 0;  // values
    double time = start;
    std::vector<float> scratch;
    while (done < points && time <= end) {
        CMtSoundElement* element = ElementAt(time);
        if (element == nullptr) {
            std::fill(buffer, buffer + size, 0.0f);
            return written;
        }
        // The element's share ends at the range's end when the element reaches past
        // it, and never takes more than the points still free.
        const double stop = std::min(element->GetEnd(), end);
        // Rounded share of the points. For a range of 0 to 1000 with 100 points, an element ending
        // at 250 gets 25; the next one, from 251 to 1000, computes 74.9 and gets 75.
        int share = static_cast<int>((stop - time) * points / (end - start) + 0.5);
        share = std::min(share, points - done);
        // An element too short for half a point ends the loop, and the remaining points are not
        // written.
        if (share <= 0)
            break;
        auto* segment = dynamic_cast<CMtSoundSegment*>(element);
        auto* file = segment != nullptr ? dynamic_cast<CBWSoundFile*>(segment->GetSoundSource()) : nullptr;
        CBWPeakFile* peaks = file != nullptr ? file->GetPeakFile() : nullptr;
        // Without finished peaks the loop stops and returns what the earlier elements delivered.
        if (peaks == nullptr || peaks->IsBuilding())
            break;
        // The peaks are only requested here, with `build` as the callback; this call does not wait
        // for them.
        if (!peaks->IsBuilt()) {
            (void)file->RequestPeaks(build);
            break;
        }
        // Added to a timeline position, this gives the position in the file: with media start 5000
        // and element start 1000 it is 4000, so 1600 reads from 5600. The segment cannot be null
        // here, because the peak file was reached through it.
        const double offset = segment->GetMediaStart() - element->GetStart();
        const int fileChannels = file->GetChannelCount();
        float* out = buffer + static_cast<size_t>(done) * static_cast<size_t>(wanted);
        if (fileChannels == wanted) {
            const int got = peaks->GetPeaks(time + offset, stop + offset, share, out);
            written += std::max(got, 0);
        } else if (fileChannels > 0) {
            // The file is read in its own channel count first, because its values are interleaved
            // differently from the caller's buffer.
            scratch.assign(static_cast<size_t>(share) * static_cast<size_t>(fileChannels), 0.0f);
            const int got = peaks->GetPeaks(time + offset, stop + offset, share, scratch.data());
            // GetPeaks is taken to return values, so dividing by the file's channels gives whole
            // points; a negative result counts as none.
            const int frames = std::max(got, 0) / fileChannels;
            // Example for a mono file and two wanted channels: point 3 puts scratch[3] into out[6]
            // and 0 into out[7].
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < wanted; ++c)
                    out[f * wanted + c] = c < fileChannels ? scratch[static_cast<size_t>(f * fileChannels + c)] : 0.0f;
            written += frames * wanted;
        }
        // Advances by the full share even if fewer peaks came back, so that the next element still
        // lands at its place in the buffer.
        done += share;
        // One past the stop, so the next search does not start on the position just handled; once
        // the stop was the range's end, this also ends the loop.
        time = stop + 1.0;
    }
    return written;
}
