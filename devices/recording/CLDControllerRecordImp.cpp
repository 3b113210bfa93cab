/*
 * Runs the recording step of a project: it readies the play/record manager, starts and ends takes,
 * cuts them into sections and keeps the attached views informed. RecordStart only asks the manager
 * for a take; the manager answers through OnRecordStatus, from where TakeStart puts the new
 * element into the song and TakeEnd measures it and keeps or discards it. Boundary notices are
 * mostly posted as Notify records to a message target and reach the views through OnMessage and
 * Dispatch. The take steps share m_segment, the element of the current take, and
 * m_nextSectionStart, where the section still open begins. A project with a play list must be set
 * before Prepare can succeed, and recording needs a manager as well.
 */
#include "devices/recording/CLDControllerRecordImp.h"
#include "playrec/dsd/CBWDSDPlayRecordManagerImpl.h"

#include "devices/input/CLDControllerInput.h"
#include "devices/recording/RecordingTexts.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtOutputTrack.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/CMtTrackDetector.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/PeakFileCache.h"
#include "platform/keepawake/IKeepAwake.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/registry/Registry.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWPreferences.h"
#include "shell/prefs/PreferenceValues.h"
#include "shell/stage/RegisteredMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <utility>

namespace {

// Limit on sections when the registry holds no MaxTrackCount.
constexpr int kDefaultMaxTrackCount = 99;

// Builds a new registry object for each call, so reading one section never disturbs a caller that
// is working in another.
CBWRegistry Settings(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, section);
    return reg;
}

// The stored text, else the preference default (the machine's "Settings" value, then
// the built-in one), else `fallback`.
std::string ReadText(const char* section, const char* name, const char* fallback)
{
    std::string text;
    // An empty stored text counts as missing and falls through to the preference default.
    if (Settings(section).ReadString(name, text) && !text.empty())
        return text;
    // The default is found by name alone; the section plays no part in this lookup.
    if (CBWPreferences::GetValueOrDefault(name, text) && !text.empty())
        return text;
    // A std::string must not be built from a null pointer, so a null fallback becomes an empty
    // text.
    return fallback != nullptr ? fallback : "";
}

// On unless the text is "0"; a missing value has the given default.
bool ReadFlag(const char* section, const char* name, bool fallback)
{
    std::string text;
    // Unlike ReadText, this does not ask the preference defaults: a missing or empty value goes
    // straight to the caller's fallback.
    if (!Settings(section).ReadString(name, text) || text.empty())
        return fallback;
    // The whole text is compared, so "00" or "off" still read as on.
    return strcasecmp(text.c_str(), "0") != 0;
}

// Takes the number at the start of the text: "3 s" gives 3, while "abc" leaves end at the
// beginning and gives the fallback. The decimal sign follows the C locale in force.
double ToReal(const std::string& text, double fallback)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? fallback : value;
}

} // namespace

// Carries one event by name with its numbers, either through the message queue or straight into
// Dispatch. The meaning of the numbers depends on the name: for OnAddTrackGUIUpdate, value is the
// index, v1 the offset, v2 the end and v3 the start of the section.
struct CLDControllerRecordImp::Notify final : platform::MessagePayload {
    // Names are copied in with snprintf, so a new event name has to fit here with its terminator;
    // a name cut short would match nothing in Dispatch.
    char name[kNameSize] = {};
    int value = 0;
    double v1 = 0, v2 = 0, v3 = 0;
};

// Only a reference to keepAwake is kept, and the destructor may still call it, so it has to
// outlive the controller.
CLDControllerRecordImp::CLDControllerRecordImp(platform::IKeepAwake& keepAwake) : m_keepAwake(keepAwake)
{
    // This target receives both the level timers and the posted Notify records. Its handler
    // captures this, so the target must not outlive the object.
    m_window = std::make_unique<platform::MessageTarget>(
        "", [this](platform::Message& message) { return OnMessage(message); });
}

CLDControllerRecordImp::~CLDControllerRecordImp()
{
    // The lookup object no longer calls back a controller that goes.
    CBwMetaDataLookup* callbackOn = nullptr;
    {
        // Waits for an event being handled on the lookup's worker; later ones find nothing.
        std::lock_guard lock(m_callbackLock);
        callbackOn = m_callbackOn.exchange(nullptr);
    }
    // The remembered lookup is called only while the neighbours still hand out that same object.
    // The call comes after the lock is given back, so it cannot hold up a worker waiting for
    // m_callbackLock.
    if (CBwMetaDataLookup* lookup = callbackOn)
        if (m_neighbours != nullptr && m_neighbours->GetMetadataLookup() == lookup)
            (void)lookup->SetCallback(nullptr);
    // The window goes first, so that no queued record reaches a half-destroyed object.
    m_window.reset();
    // No take outlives its controller.
    ResetFlagsAndRelease();
}

platform::TargetHandle CLDControllerRecordImp::GetWindow() const noexcept
{
    // Once the destructor has dropped the window this gives an empty handle, which PostNotify
    // turns into a failure.
    return m_window ? m_window->Handle() : platform::TargetHandle{};
}

// --- Life and wiring ---

HRESULT CLDControllerRecordImp::Initialize()
{
    // Of the values read here, Uninitialize writes back only m_autoDetectTrackBoundary and
    // m_autoRecordingStart.
    m_autoDetectTrackBoundary = ReadFlag("Settings", "AutoDetectTrackBoundary", true) ? 1 : 0;
    m_autoRecordingStart = ReadFlag("Settings", "AutoRecordingStart", true) ? 1 : 0;
    m_judgeLevel = static_cast<float>(ToReal(ReadText("Settings", "TrackBoundaryJudgeLevel", "0.05154"), 0.05154));
    m_judgeTime = ToReal(ReadText("Settings", "TrackBoundaryJudgeTime", "3"), 3.0);
    std::string offset;
    // Unlike the level and time above, this value has no preference default: a missing or empty
    // text gives 0.5 at once.
    m_judgeOffset = Settings("Settings").ReadString("TrackBoundaryJudgeOffset", offset) && !offset.empty()
                        ? ToReal(offset, 0.5)
                        : 0.5;
    m_autoRecordingStop = ReadFlag("Settings", "AutoRecordingStop", false);
    std::string minutes;
    // Held in minutes and multiplied by 60 wherever the manager wants seconds. The 120 stands in
    // only for a missing or empty value.
    m_maxRecordingTime = Settings("Settings\\Record").ReadString("MaxRecordingTime", minutes) && !minutes.empty()
                             ? std::atoi(minutes.c_str())
                             : 120;
    // The auto-stop and synchro levels are kept as fractions and multiplied by 100 on their way to
    // the manager; the judge level is passed on unscaled.
    m_autoStopLevel = static_cast<float>(ToReal(ReadText("Settings\\Record", "AutoStopLevel", "0.05154"), 0.05154));
    m_autoStopTime = ToReal(ReadText("Settings\\Record", "AutoStopTime", "30"), 30.0);
    m_synchroLevel = static_cast<float>(ToReal(ReadText("Settings\\Record", "SynchroLevel", "0.05154"), 0.05154));
    return S_OK;
}

// Only stores the two flags; a running take, the manager and the views are left alone.
HRESULT CLDControllerRecordImp::Uninitialize(bool save)
{
    if (!save)
        return S_OK;
    CBWRegistry reg = Settings("Settings");
    char text[16];
    std::snprintf(text, sizeof text, "%d", m_autoDetectTrackBoundary != 0 ? 1 : 0);
    bool written = reg.WriteString("AutoDetectTrackBoundary", text, true);
    // The second value is tried only after the first was written, so a registry that cannot be
    // written gives one message and not two.
    if (written) {
        std::snprintf(text, sizeof text, "%d", m_autoRecordingStart != 0 ? 1 : 0);
        written = reg.WriteString("AutoRecordingStart", text, true);
    }
    if (!written) {
        (void)ShowMessageId(5002, MB_ICONSTOP);
        return E_FAIL;
    }
    return S_OK;
}

// The list keeps a bare pointer and does not own the view, so a view has to be removed before it
// is destroyed. A view added twice is told everything twice.
HRESULT CLDControllerRecordImp::AddView(CLDViewRecord* view)
{
    if (view != nullptr)
        m_views.push_back(view);
    return S_OK;
}

HRESULT CLDControllerRecordImp::RemoveView(CLDViewRecord* view)
{
    // Takes out the first match only, so a view that was added twice stays registered once. An
    // unknown view is not an error.
    const auto found = std::find(m_views.begin(), m_views.end(), view);
    if (found != m_views.end())
        m_views.erase(found);
    return S_OK;
}

HRESULT CLDControllerRecordImp::SetPlayRecordManager(CBWPlayRecordManager* manager)
{
    // The old manager gives up its device before the pointer to it is lost. Setting the same
    // manager again leaves its device open.
    if (m_manager != nullptr && m_manager != manager)
        (void)m_manager->CloseDevice();
    m_manager = manager;
    return S_OK;
}

HRESULT CLDControllerRecordImp::SetProject(CLDProject* project)
{
    // Clearing m_prepared makes the next Prepare run in full for the new project. The element
    // pointer belongs to the old project's material, so it is forgotten here and not released.
    m_prepared = 0;
    m_segment = nullptr;
    m_project = project;
    m_playList = project != nullptr ? project->GetPlayer() : nullptr;
    return S_OK;
}

HRESULT CLDControllerRecordImp::SetNoiseReductionType(int type)
{
    m_noiseReductionType = type;
    return S_OK;
}

HRESULT CLDControllerRecordImp::SetPlayStart(int section, double position)
{
    if (m_playList == nullptr)
        return E_FAIL;
    // PlayItem counts from the start of the section, while position counts along the whole song:
    // in a section that starts at 1000, position 1500 plays from 500.
    double start = 0;
    (void)m_playList->GetItemStart(start, section);
    return m_playList->PlayItem(section, position - start);
}

HRESULT CLDControllerRecordImp::SetStage(CZuStageCustom* stage)
{
    m_stage = stage;
    return S_OK;
}

HRESULT CLDControllerRecordImp::Prepare()
{
    // m_prepared is set only at the very end, so a call that failed halfway is repeated from the
    // beginning.
    if (m_prepared != 0)
        return S_OK;
    // Pushes the stored settings to the manager even when no project is set yet. With the built-in
    // defaults, 120 minutes become 7200 seconds, level 0.05154 becomes 5.154, and the stop time is
    // 30 + 3 = 33 seconds because the judge time is added to the auto-stop time.
    if (m_manager != nullptr) {
        (void)m_manager->SetStopAtMaxRecordTime(true);
        (void)m_manager->SetMaxRecordTime(m_maxRecordingTime * 60.0);
        (void)m_manager->SetRecStopDetection(m_autoRecordingStop);
        (void)m_manager->SetRecStopDetectionLevel(m_autoStopLevel * 100.0f, m_autoStopTime + m_judgeTime);
        (void)m_manager->SetPreRecord(false);
        (void)m_manager->SetRecStartLevel(m_synchroLevel * 100.0f);
        (void)m_manager->SetReservedRecordFlag(false);
        (void)m_manager->SetPreRecordTime(0.0);
    }
    if (m_project == nullptr || m_playList == nullptr)
        return E_UNEXPECTED;
    if (m_manager != nullptr) {
        const HRESULT hr = m_manager->SetRecordPlayList(m_playList);
        if (FAILED(hr))
            return hr;
    }
    // The project may already have sections from earlier work, so the views are given the range
    // and texts of each before they refresh.
    int count = 0;
    HRESULT hr = m_playList->GetItemCount(count);
    if (FAILED(hr))
        return hr;
    for (int i = 0; i < count; ++i) {
        double start = 0, end = 0;
        hr = m_playList->GetSectionTimes(i, start, end);
        if (FAILED(hr))
            return hr;
        for (CLDViewRecord* view : m_views) {
            if (FAILED(hr = view->SetSectionRange(i, start, end)))
                return hr;
            if (FAILED(hr = view->SetSectionTexts(m_playList->GetSectionName(i), m_playList->GetSectionArtist(i),
                                                  m_playList->GetSectionGenre(i))))
                return hr;
        }
    }
    for (CLDViewRecord* view : m_views) {
        if (FAILED(hr = view->SetAutoDetectTrackBoundary(m_autoDetectTrackBoundary)) ||
            FAILED(hr = view->SetAutoRecordingStart(m_autoRecordingStart)) || FAILED(hr = view->RefreshRecordInfo()))
            return hr;
    }
    if (m_input != nullptr && m_neighbours != nullptr) {
        // In a DSD project the two check boxes appear only when an input device exists; other
        // projects show them regardless.
        const bool visible = !IsDsdProject() || m_input->HasAnyInputDevice();
        m_neighbours->ShowCheckBoxes("SynchroRec", visible);
        m_neighbours->ShowCheckBoxes("AutoMarking", visible);
    }
    m_prepared = 1;
    return S_OK;
}

// --- Sections ---

int CLDControllerRecordImp::GetSectionCount() const
{
    // A missing play list or a failed count reads as 0. The two getters below rely on this: every
    // index is then out of range, so they can use m_playList without a null check of their own.
    int count = 0;
    if (m_playList == nullptr || FAILED(m_playList->GetItemCount(count)))
        return 0;
    return count;
}

HRESULT CLDControllerRecordImp::GetSectionTimes(int section, double* start, double* end) const
{
    if (section < 0 || section >= GetSectionCount() || start == nullptr || end == nullptr)
        return E_INVALIDARG;
    return m_playList->GetSectionTimes(section, *start, *end);
}

// A null pointer means that the caller does not want that text.
HRESULT CLDControllerRecordImp::GetSectionTexts(int section, std::string* title, std::string* artist,
                                                std::string* genre) const
{
    if (section < 0 || section >= GetSectionCount())
        return E_INVALIDARG;
    if (title != nullptr)
        *title = m_playList->GetSectionName(section);
    if (artist != nullptr)
        *artist = m_playList->GetSectionArtist(section);
    if (genre != nullptr)
        *genre = m_playList->GetSectionGenre(section);
    return S_OK;
}

// --- Manager notices ---

HRESULT CLDControllerRecordImp::NotifyStatus(int code, double value)
{
    // Goes directly to Dispatch and not through the queue, so the views have been told by the time
    // this returns, on the caller's thread.
    Notify record;
    std::snprintf(record.name, sizeof record.name, "%s", "OnRecordStatusNotify");
    record.value = code;
    record.v1 = value;
    Dispatch(record);
    return S_OK;
}

// Translates the manager's status and event into the codes that the views receive, running
// TakeStart and TakeEnd on the way. The status is examined first: device, disk warning and
// boundary statuses are dealt with whatever the event says.
HRESULT CLDControllerRecordImp::OnRecordStatus(int status, int event)
{
    if (status == playrec::kRecordStatusDiskWarning || status == playrec::kRecordStatusDeviceRemovedClosed ||
        status == playrec::kRecordStatusDeviceArrived)
        return S_OK;
    if (status == playrec::kRecordStatusTrackBoundary)
        return AddDetectedTrackBoundary();
    if (status == playrec::kRecordStatusDeviceRemovedOpen) {
        // Asked before StopRecord, which changes the answer. The mark is also set before the stop,
        // because TakeEnd reads and clears it when the manager reports the end of the take.
        const bool takeRuns = m_manager != nullptr && m_manager->IsRecording();
        if (takeRuns || m_segment != nullptr)
            m_deviceLostInTake = true;
        (void)ShowStatusMessage(status);
        const HRESULT stopped = m_manager != nullptr ? m_manager->StopRecord() : S_OK;
        // A stand-by that the lost device ended is over for the views too, or they would
        // keep offering to cancel it with the selectors greyed; a take tells them at its end.
        if (!takeRuns && m_autoRecordingStart != 0)
            (void)NotifyStatus(playrec::kRecordEventMonitorEnded, 0);
        return stopped;
    }
    int code = 0;
    double value = 0;
    HRESULT hr = S_OK;
    switch (event) {
    case playrec::kRecordEventStandbyEnded:
        (void)StartInputLevelTimer();
        code = 256;
        break;
    case 257:
    case playrec::kRecordEventMonitorEnded:
    case playrec::kRecordEventStandbyArmed:
        code = event;
        break;
    case playrec::kRecordEventTakeStarted:
    case playrec::kRecordEventTakeStartedByLevel:
        // The take has to be in the song before the views hear 1025, so TakeStart runs first and
        // its failure ends the step.
        if (status == playrec::kRecordStatusOk) {
            hr = TakeStart(status);
            if (FAILED(hr))
                return hr;
            code = 1025;
        } else {
            // The manager reported a start that failed. The element prepared by RecordStart is
            // released, and ShowStatusMessage also resets the start flags, so that the user can
            // start again.
            code = -1;
            if (m_playList != nullptr && m_manager != nullptr) {
                m_playList->ReleaseSoundElement(m_segment);
                m_segment = nullptr;
                if (!m_manager->IsDSD())
                    if (FAILED(hr = m_manager->SetPreRecord(false)))
                        return hr;
            }
            (void)ShowStatusMessage(status);
        }
        break;
    case playrec::kRecordEventTakeEnded:
    case playrec::kRecordEventTakeEndedByLevel:
        // TakeEnd tells the views itself on every path.
        return TakeEnd(status, event, code, value);
    case 9216:
        (void)ShowMessageId(6020, MB_ICONEXCLAMATION);
        return S_OK;
    default:
        // An event not listed above still reaches the views, as code 0.
        code = 0;
        break;
    }
    (void)NotifyStatus(code, value);
    return hr;
}

HRESULT CLDControllerRecordImp::OnRecordTime(int seconds, int /*unused*/)
{
    // The first view that fails ends the round: later views are not told the time and none is
    // refreshed.
    for (CLDViewRecord* view : m_views) {
        const HRESULT hr = view->SetRecordingTime(seconds);
        if (FAILED(hr))
            return hr;
    }
    return RefreshViews();
}

HRESULT CLDControllerRecordImp::RefreshViews()
{
    for (CLDViewRecord* view : m_views) {
        const HRESULT hr = view->RefreshRecordInfo();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CLDControllerRecordImp::OnPlayStatus(int status, int event)
{
    HRESULT hr = S_OK;
    for (CLDViewRecord* view : m_views)
        if (FAILED(hr = view->OnPlayStatus(status, event)))
            break;
    // The level timer starts even if a view failed above; that failure is still returned.
    if (event == 256)
        (void)StartPlayLevelTimer();
    return hr;
}

HRESULT CLDControllerRecordImp::OnPlayTime(int value, int time)
{
    for (CLDViewRecord* view : m_views) {
        const HRESULT hr = view->OnPlayTime(value, static_cast<double>(time));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CLDControllerRecordImp::OnPlayLevelUpdate()
{
    if (m_manager == nullptr)
        return E_FAIL;
    float levels[6] = {};
    int count = 0;
    // A failed read counts as no channels, so the loop below sends the views nothing this time.
    if (FAILED(m_manager->GetPlayLevels(6, &count, levels))) {
        std::fill(std::begin(levels), std::end(levels), 0.0f);
        count = 0;
    }
    platform::Event* events[6] = {};
    int eventCount = 0;
    if (FAILED(m_manager->GetPlayChannelValues(6, &eventCount, events)))
        return E_FAIL;
    // Keeps the index inside the six-element arrays whatever count the manager reports.
    count = std::clamp(count, 0, 6);
    const bool dsd = IsDsdProject();
    for (int i = 0; i < count; ++i) {
        // Wait(0) only polls the clip event and does not block the timer. ClearClipIndicator
        // resets the same events. DSD projects are never shown as clipped.
        const bool clip = !dsd && i < eventCount && events[i] != nullptr && events[i]->Wait(0);
        for (CLDViewRecord* view : m_views)
            (void)view->SetPlayLevel(i, levels[i], clip);
    }
    return S_OK;
}

// --- Commands ---

HRESULT CLDControllerRecordImp::SetAutoDetectTrackBoundary(int on)
{
    // A PCM take already running keeps the marking it was given in RecordStart.
    // PlaceLastBoundaryOfAutoStop, however, depends on the value that holds when the take ends.
    m_autoDetectTrackBoundary = on;
    for (CLDViewRecord* view : m_views) {
        const HRESULT hr = view->SetAutoDetectTrackBoundary(on);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CLDControllerRecordImp::GetAutoDetectTrackBoundary(int* on) const
{
    if (on != nullptr)
        *on = m_autoDetectTrackBoundary;
    return S_OK;
}

HRESULT CLDControllerRecordImp::StartMonitor()
{
    // Done before the checks, so the start flags and the keep-awake request are cleared even when
    // there is no manager.
    ResetFlagsAndRelease();
    if (m_playList == nullptr || m_manager == nullptr)
        return E_FAIL;
    if (m_manager->IsMonitoring())
        return S_OK;
    HRESULT hr = S_OK;
    // RecordStart arms a stand-by with pre-record on followed by StartMonitor. Plain monitoring
    // uses the same call, so pre-record has to be off first; the DSD manager is left out of this
    // step.
    if (!m_manager->IsDSD() && FAILED(hr = m_manager->SetPreRecord(false)))
        return hr;
    hr = m_manager->StartMonitor(false);
    // Other success codes are flattened to S_OK, here and in the similar returns below, so that a
    // caller may compare with S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// The two flags are set as an opposite pair and undone together in ResetFlagsAndRelease. While
// they stand like this, RecordStart returns without doing anything.
void CLDControllerRecordImp::SetStartFlags()
{
    s_recording = 1;
    s_idle = 0;
}

// May be called any number of times: m_awake lets it withdraw only a request that HoldKeepAwake
// really made.
void CLDControllerRecordImp::ResetFlagsAndRelease()
{
    s_recording = 0;
    s_idle = 1;
    // Releasing never switches the screen saver on; it only ends the inhibitor.
    if (m_awake) {
        m_keepAwake.SetSystemRequired(false);
        m_awake = false;
    }
}

void CLDControllerRecordImp::HoldKeepAwake()
{
    // The flags are checked again because an error message or the end of a take may already have
    // reset them during the start. A request made then would have no take to end it.
    if (s_recording == 1 && s_idle == 0 && !m_awake) {
        m_keepAwake.SetSystemRequired(true);
        m_awake = true;
    }
}

// Starts a take or, with m_autoRecordingStart, a stand-by that waits for the signal. S_OK does not
// prove that a take runs: a repeated start and a start held back by a lookup return it too. The
// song changes only later, in TakeStart.
HRESULT CLDControllerRecordImp::RecordStart()
{
    if (s_recording == 1 || s_idle == 0)
        return S_OK;
    // A lookup still being answered holds the next take back.
    if (m_neighbours != nullptr && m_neighbours->IsLookupEnabled())
        if (CBwMetaDataLookup* lookup = m_neighbours->GetMetadataLookup()) {
            int32_t results = 0;
            // Only a successful query with a count above zero holds the take back; a query that
            // fails does not block recording.
            if (lookup->GetQueuedCount(&results) == 0 && results > 0)
                return S_OK;
        }
    if (m_playList == nullptr || m_project == nullptr)
        return E_FAIL;
    int count = 0;
    HRESULT hr = m_playList->GetItemCount(count);
    if (FAILED(hr))
        return hr;
    // With the default limit, a project that already has 99 sections refuses the take. The flags
    // are not set yet, so there is nothing to undo.
    if (count >= static_cast<int>(MaxTrackCount())) {
        (void)ShowMessageId(13154, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    SetStartFlags();
    int errorStatus = -1;
    // From here on a failure leaves the flags set: later starts return at once until a
    // stop, a stand-by stop, the input monitor, a take end or an error message resets them.
    (void)Stop();
    // An element left from a start that never became a take is released here; otherwise the
    // pointer to it would be overwritten below.
    if (m_segment != nullptr) {
        m_playList->ReleaseSoundElement(m_segment);
        m_segment = nullptr;
    }
    if (m_manager == nullptr)
        return E_FAIL;
    // Only a PCM take gets its file and element here. For DSD the manager adds the take to the
    // song itself, and TakeStart fetches the element from there.
    const bool pcm = IsPcmProject();
    if (pcm) {
        m_takeChannels = m_manager->GetRecordChannelCount();
        // A six-channel take on a device with two channels is refused in the same way as a take
        // of, say, four channels.
        if ((m_takeChannels != 2 && m_takeChannels != 6) || m_takeChannels > m_manager->GetDeviceChannelCount(0)) {
            // Takes are two or six channels: the user is told why none starts, and the
            // next click is a start again.
            ResetFlagsAndRelease();
            (void)ShowMessageText(FillNumbers(LoadMessageText(13160), {m_manager->GetDeviceChannelCount(0)}),
                                  MB_ICONEXCLAMATION);
            return E_FAIL;
        }
        CMtSoundElement* segment = nullptr;
        hr = m_playList->CreateSoundFileForTrack(&segment, m_takeChannels);
        if (FAILED(hr))
            return hr;
        if (segment == nullptr)
            return E_FAIL;
        // Held until the take starts; the next start detaches it when none does.
        m_segment = segment;
    }
    // The editing step readies the lookup of the new take and shows its window.
    if (m_neighbours != nullptr && SUCCEEDED(m_neighbours->PrepareLookup(true, false)))
        m_neighbours->OpenMusicInfoDialog();
    if (pcm) {
        // The element carries the noise reduction type and the marking settings through the take.
        // With this object as its callback, the boundaries found come back through
        // OnDetectTrackBoundary.
        m_segment->SetRecordValue(m_noiseReductionType);
        // TakeEnd reads this back with GetDetectTracks to learn whether the take was marked while
        // it ran.
        m_segment->SetDetectTracks(m_autoDetectTrackBoundary);
        (void)m_segment->SetDetectParams(m_judgeLevel, m_judgeTime, m_judgeOffset);
        (void)m_segment->SetCallback(this);
    } else if (auto* dsd = dynamic_cast<CBWDSDPlayRecordManagerImpl*>(m_manager)) {
        // The DSD manager marks the tracks of the take itself.
        if (FAILED(hr = dsd->SetTrackDivision(m_autoDetectTrackBoundary != 0, m_judgeLevel, m_judgeTime)))
            return hr;
    }
    // Has to come before the device is opened for the take below, since it settles the rate and
    // bits with the manager.
    if (FAILED(hr = ApplyRecordFormat()))
        return hr;
    // The step's input monitor may have opened the device before the take's format was
    // agreed: the recorder then captures in another format and refuses the take. The
    // monitor ends here, and the start below opens the device again in the agreed format.
    if (pcm && m_manager->IsMonitoring() && !m_manager->IsRecording())
        (void)m_manager->StopRecord();
    bool startFailed = false;
    // With automatic start the manager only monitors, with pre-record on, and later reports the
    // beginning of the take itself. Otherwise recording begins at once.
    if (m_autoRecordingStart != 0) {
        (void)m_manager->SetPreRecord(true);
        if (FAILED(hr = m_manager->StartMonitor(false))) {
            errorStatus = -10;
            startFailed = true;
        }
    } else {
        (void)m_manager->SetPreRecord(false);
        if (m_manager->IsRecording())
            (void)m_manager->StartMonitor(false);
        if (FAILED(hr = m_manager->StartRecord())) {
            errorStatus = -10;
            startFailed = true;
        }
    }
    // A DSD start that fails here counts as started: the DSD manager tells of its own
    // failures through its record status (a take start with an error status), whose
    // message ends the take's state.
    if (startFailed && pcm) {
        // No take will come, so the prepared element is taken out of the song. The play list
        // releases it only if the song could not remove it, so that it is not given up twice.
        if (m_segment != nullptr) {
            if (CMtManager* song = m_project->GetManager()) {
                if (FAILED(song->RemoveElement(0, m_segment, false)))
                    m_playList->ReleaseSoundElement(m_segment);
            }
            m_segment = nullptr;
        }
        (void)ShowStatusMessage(errorStatus);
        return FAILED(hr) ? hr : E_FAIL;
    }
    HoldKeepAwake();
    return S_OK;
}

HRESULT CLDControllerRecordImp::RecordStop()
{
    // Only ends the request and stops the manager. The sections and files of the take are settled
    // in TakeEnd, when the manager reports the end through OnRecordStatus.
    ResetFlagsAndRelease();
    if (m_manager == nullptr)
        return E_FAIL;
    const HRESULT hr = m_manager->Stop();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CLDControllerRecordImp::RecordStandByStop()
{
    ResetFlagsAndRelease();
    if (m_manager == nullptr)
        return E_FAIL;
    // Pre-record goes off before the stop, so the stand-by is already disarmed when the manager
    // stops. If that fails the manager is not stopped.
    const HRESULT hr = m_manager->SetPreRecord(false);
    if (FAILED(hr))
        return hr;
    (void)m_manager->Stop();
    return S_OK;
}

HRESULT CLDControllerRecordImp::SetAutoRecordingStart(int on)
{
    // RecordStart reads this, so a stand-by or take already under way is not changed by it.
    m_autoRecordingStart = on;
    for (CLDViewRecord* view : m_views) {
        const HRESULT hr = view->SetAutoRecordingStart(on);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CLDControllerRecordImp::GetAutoRecordingStart(int* on) const
{
    if (on != nullptr)
        *on = m_autoRecordingStart;
    return S_OK;
}

HRESULT CLDControllerRecordImp::Play(int32_t section, double position)
{
    if (m_manager == nullptr)
        return E_FAIL;
    HRESULT hr = S_OK;
    // The format and channel count are settled only when nothing is playing; a call during
    // playback just moves on to the new place. Without a project, two channels, 24 bits and 44100
    // are used.
    if (!m_manager->IsPlaying()) {
        int channels = 2, bits = 24, rate = 44100;
        if (m_project != nullptr)
            m_project->GetAudioFormat(channels, bits, rate);
        if (FAILED(hr = m_manager->NegotiateStreamFormat(&rate, &bits))) {
            (void)ShowMessageId(13105, MB_ICONEXCLAMATION);
            return hr;
        }
        (void)m_manager->SetPlayChannelCount(channels);
    }
    if (FAILED(hr = m_manager->SetPlayPlayList(m_playList)))
        return hr;
    // Input devices exist but the selected one is 0: playback is refused with the same text as a
    // failed format negotiation.
    if (m_input != nullptr && m_input->HasAnyInputDevice() && m_input->GetSelectedDevice() == 0) {
        (void)ShowMessageId(13105, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    // StopRecord also ends the input monitor, so the device is free of recording before playback
    // starts.
    if (FAILED(hr = m_manager->StopRecord()))
        return hr;
    (void)m_manager->SetPlayRange(0.0, 0.0, false);
    hr = m_manager->StartPlay(section, position);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CLDControllerRecordImp::Stop()
{
    if (m_manager == nullptr)
        return E_FAIL;
    // Stops playback only, and is a success when nothing plays. A take is ended by RecordStop;
    // RecordStart calls this to silence playback first.
    if (m_manager->IsPlaying()) {
        const HRESULT hr = m_manager->StopPlay();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CLDControllerRecordImp::PreviousSection()
{
    // During playback the manager makes the jump; otherwise the play list steps by itself.
    // NextSection works the same way.
    if (m_manager != nullptr && m_manager->IsPlaying())
        return m_manager->GoToPreviousElement();
    return m_playList != nullptr ? m_playList->Previous() : E_FAIL;
}

HRESULT CLDControllerRecordImp::NextSection()
{
    if (m_manager != nullptr && m_manager->IsPlaying())
        return m_manager->GoToNextElement();
    return m_playList != nullptr ? m_playList->Next() : E_FAIL;
}

HRESULT CLDControllerRecordImp::ClearClipIndicator(int channel)
{
    // 1 is a success code to FAILED(), unlike the E_FAIL that the other commands return without a
    // manager.
    if (m_manager == nullptr)
        return 1;
    platform::Event* events[6] = {};
    int count = 0;
    if (FAILED(m_manager->GetPlayChannelValues(6, &count, events)))
        return E_FAIL;
    // The channel is checked against the array as well as the reported count, since the count
    // comes from the manager and is not clamped here.
    if (channel >= 0 && channel < 6 && channel < count && events[channel] != nullptr)
        events[channel]->Reset();
    return S_OK;
}

HRESULT CLDControllerRecordImp::SetMasterGain(float gain)
{
    if (m_project != nullptr)
        if (CMtManager* song = m_project->GetManager())
            (void)song->SetSongOutputGain(gain);
    if (m_neighbours != nullptr)
        m_neighbours->SetProjectModified();
    for (CLDViewRecord* view : m_views) {
        const HRESULT hr = view->SetMasterGain(gain);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

double CLDControllerRecordImp::GetRecordTargetLength()
{
    // Without an element there is no current take, so the answer is 0 whatever length the manager
    // would report.
    if (m_manager == nullptr || m_segment == nullptr)
        return 0.0;
    return static_cast<double>(m_manager->GetRecordedLength());
}

// --- Settings ---

HRESULT CLDControllerRecordImp::SetMaxRecordingTime(int minutes)
{
    // The value is stored even without a manager, and Prepare hands it over later. E_FAIL then
    // means only that no manager has received it yet; the setters below that return E_FAIL work
    // the same way.
    m_maxRecordingTime = minutes;
    return m_manager != nullptr ? m_manager->SetMaxRecordTime(minutes * 60.0) : E_FAIL;
}

HRESULT CLDControllerRecordImp::SetTrackBoundaryJudgeTime(double seconds)
{
    m_judgeTime = seconds;
    // The manager's stop time is the sum of the judge time and the auto-stop time, so a change of
    // either one has to be sent again.
    if (m_manager == nullptr)
        return E_FAIL;
    (void)m_manager->SetRecStopDetectionLevel(m_autoStopLevel * 100.0f, seconds + m_autoStopTime);
    return S_OK;
}

HRESULT CLDControllerRecordImp::SetTrackBoundaryJudgeLevel(float level)
{
    // Nothing is sent to the manager here: the level reaches the detector with the next
    // RecordStart.
    m_judgeLevel = level;
    return S_OK;
}

HRESULT CLDControllerRecordImp::SetAutoRecordingStop(bool on)
{
    m_autoRecordingStop = on;
    return m_manager != nullptr ? m_manager->SetRecStopDetection(on) : E_FAIL;
}

HRESULT CLDControllerRecordImp::SetAutoStop(float level, int seconds)
{
    m_autoStopLevel = level;
    // PlaceLastBoundaryOfAutoStop also uses this time, as the length of the tail it cuts from the
    // end of the take.
    m_autoStopTime = seconds;
    return m_manager != nullptr ? m_manager->SetRecStopDetectionLevel(level * 100.0f, seconds + m_judgeTime) : E_FAIL;
}

HRESULT CLDControllerRecordImp::SetSynchroLevel(float level)
{
    m_synchroLevel = level;
    return m_manager != nullptr ? m_manager->SetRecStartLevel(level * 100.0f) : E_FAIL;
}

// Agrees the take's format with the device. Only a fresh PCM project takes its format from the
// settings and is updated with the result; a project with content keeps its own, and just the
// local copies of rate and bits are negotiated.
HRESULT CLDControllerRecordImp::ApplyRecordFormat()
{
    if (m_manager == nullptr || m_project == nullptr)
        return E_FAIL;
    int channels = 2, bits = 24, rate = 44100;
    // Fresh means no sections, the new-project mark still set and an unmodified history. If one of
    // these fails, material may already depend on the project's format, so the settings must not
    // replace it.
    const bool fresh = GetSectionCount() == 0 && m_project->GetNewProjectMark() != 0 &&
                       (m_neighbours == nullptr || !m_neighbours->IsHistoryModified());
    HRESULT hr = S_OK;
    if (fresh) {
        if (IsPcmProject()) {
            const int device = m_input != nullptr ? m_input->GetSelectedDevice() : 0;
            const auto read = [](const char* name, int fallback) {
                std::string text;
                if (!Settings("Settings\\Project").ReadString(name, text) || text.empty())
                    return fallback;
                return std::atoi(text.c_str());
            };
            // An empty value keeps the new project's own (made from the same values), so
            // that the first take does not give the project another format than it shows.
            int ownChannels = 2, ownBits = 24, ownRate = 44100;
            m_project->GetAudioFormat(ownChannels, ownBits, ownRate);
            channels = read("Channel", ownChannels > 0 ? ownChannels : 2);
            bits = read("BitsPerSample", ownBits > 0 ? ownBits : 24);
            // A selected device of 3 reads FrequencyDx and one of 4 reads FrequencyAsio. Without
            // an input controller the device counts as 0.
            rate = read(device < 4 ? "FrequencyDx" : "FrequencyAsio", ownRate > 0 ? ownRate : 44100);
        } else {
            m_project->GetAudioFormat(channels, bits, rate);
        }
        // Remembered because the negotiation may change bits for the device. The project takes the
        // negotiated rate but keeps the bits that were asked for: if 24 were read and the device
        // settles on 16, the project still says 24.
        const int readBits = bits;
        if (FAILED(hr = m_manager->NegotiateStreamFormat(&rate, &bits)))
            return hr;
        if (!IsDsdProject())
            m_project->SetAudioFormat(channels, readBits, rate);
    } else {
        m_project->GetAudioFormat(channels, bits, rate);
        if (FAILED(hr = m_manager->NegotiateStreamFormat(&rate, &bits)))
            return hr;
    }
    if (m_neighbours != nullptr)
        m_neighbours->UpdateProjectTitle();
    return S_OK;
}

// Gives the longest take in seconds, the smaller of the time limit and the length at which the
// data reaches 4 GiB.
int CLDControllerRecordImp::GetMaxRecordSeconds() const
{
    int channels = 2, bits = 24, rate = 44100;
    if (m_project != nullptr)
        m_project->GetAudioFormat(channels, bits, rate);
    int minutes = m_maxRecordingTime;
    // A DSD project is limited to 100 minutes even when the setting allows more.
    if (IsDsdProject())
        minutes = std::min(minutes, 100);
    const int64_t byMinutes = static_cast<int64_t>(minutes) * 60;
    // The first factor is widened so that the whole product is computed in 64 bits.
    const int64_t bytesPerSecond = static_cast<int64_t>(bits / 8) * channels * rate;
    // Without a positive byte rate only the minute limit applies.
    if (bytesPerSecond <= 0)
        return static_cast<int>(byMinutes);
    // Stereo at 24 bits and 44100 needs 264600 bytes a second and could run 16231 seconds, so a
    // limit of 120 minutes (7200) wins. Six channels at 24 bits and 96000 need 1728000 bytes a
    // second, and the file limit of 2485 seconds wins.
    const int64_t byFile = 4294967296LL / bytesPerSecond;
    return static_cast<int>(std::min(byMinutes, byFile));
}

// --- Level timers ---

int CLDControllerRecordImp::StartPlayLevelTimer()
{
    // Counting starts again from zero, so a call while the timer is running extends it by a full
    // round of kLevelTimerTicks.
    m_playTicks = 0;
    return platform::SetTimer(GetWindow(), kPlayLevelTimer, kLevelTimerMs) ? 1 : 0;
}

int CLDControllerRecordImp::StartInputLevelTimer()
{
    m_inputTicks = 0;
    return platform::SetTimer(GetWindow(), kInputLevelTimer, kLevelTimerMs) ? 1 : 0;
}

void CLDControllerRecordImp::OnTimer(uintptr_t id)
{
    // The lookup timer has no tick count here, so this method never ends it.
    if (id == kLookupCheckTimer) {
        ContinueLookupCheck();
        return;
    }
    // Points at the counter of the timer that fired, so that both level timers share the ending
    // below.
    unsigned* ticks = nullptr;
    if (id == kInputLevelTimer) {
        if (m_input != nullptr)
            (void)m_input->PollRecordLevels();
        ticks = &m_inputTicks;
    } else if (id == kPlayLevelTimer) {
        (void)OnPlayLevelUpdate();
        ticks = &m_playTicks;
    } else {
        return;
    }
    // A level timer that nobody restarts ends itself after kLevelTimerTicks ticks, so the polling
    // does not go on for good.
    if (++*ticks >= kLevelTimerTicks) {
        (void)platform::KillTimer(GetWindow(), id);
        *ticks = 0;
    }
}

// --- Messages ---

CLDControllerRecordImp::ErrorMessage CLDControllerRecordImp::ErrorMessageOf(int status, bool asioFamily) noexcept
{
    // An unlisted status gives an empty record, and ShowStatusMessage then shows nothing.
    switch (status) {
    case 5:
        return {13201, MB_ICONINFORMATION};
    case 4:
        return {13200, MB_ICONEXCLAMATION};
    case 3:
        return {13104, MB_ICONEXCLAMATION};
    case -1:
    case -4:
    case -6:
    case -7:
    case -8:
    case -9:
        return {13100, MB_ICONEXCLAMATION};
    case -2:
        // The only status whose text depends on the device family.
        return {asioFamily ? 13101u : 13109u, MB_ICONEXCLAMATION};
    case -3:
        return {13102, MB_ICONEXCLAMATION};
    case -5:
    case -10:
        return {13103, MB_ICONEXCLAMATION};
    case -11:
        return {13152, MB_ICONEXCLAMATION};
    case -12:
        return {13153, MB_ICONEXCLAMATION};
    default:
        return {};
    }
}

HRESULT CLDControllerRecordImp::ShowStatusMessage(int status)
{
    // Comes before the message box, so the start flags and the keep-awake request are gone while
    // the box is open, and also when the status has no text.
    ResetFlagsAndRelease();
    const ErrorMessage message = ErrorMessageOf(status, m_manager != nullptr && m_manager->IsAsioFamilySelected());
    if (message.id != 0)
        (void)ShowMessageId(message.id, message.icon);
    return S_OK;
}

// Queues an event for the views: the caller does not wait for them, and Dispatch handles the
// record when OnMessage receives it.
HRESULT CLDControllerRecordImp::PostNotify(const char* name, int value, double v1, double v2, double v3)
{
    auto record = std::make_unique<Notify>();
    std::snprintf(record->name, sizeof record->name, "%s", name);
    record->value = value;
    record->v1 = v1;
    record->v2 = v2;
    record->v3 = v3;
    const platform::TargetHandle window = GetWindow();
    // Without a window the record is simply freed here by its unique_ptr.
    if (!window)
        return E_FAIL;
    // The layer frees the record when the post fails or the target has gone.
    return platform::PostMessage(window, g_msgControllerRecordImpNotify, 0, 0, std::move(record)) ? S_OK : E_FAIL;
}

platform::LResult CLDControllerRecordImp::OnMessage(platform::Message& message)
{
    if (message.id == platform::kMessageTimer) {
        OnTimer(message.wParam);
        return 0;
    }
    if (message.id == g_msgControllerRecordImpNotify) {
        // Moved out so that it is freed here once handled, whatever the handler does.
        std::unique_ptr<platform::MessagePayload> payload = std::move(message.payload);
        // Two kinds of payload share this message id. Whatever is not a Notify goes to the lookup
        // handler.
        if (const auto* record = dynamic_cast<const Notify*>(payload.get()))
            Dispatch(*record);
        else
            (void)DispatchLookupEvent(payload.get());
        return 0;
    }
    return 0;
}

void CLDControllerRecordImp::Dispatch(const Notify& record)
{
    // The length is bounded by the array, so the name is read correctly even if it fills the array
    // completely.
    const std::string_view name(record.name, strnlen(record.name, sizeof record.name));
    // Calls the views in turn until one fails. The loop runs over a copy, because a view that adds
    // or removes views in its handler would otherwise invalidate the iteration.
    const auto each = [&](auto call) {
        for (CLDViewRecord* view : std::vector<CLDViewRecord*>(m_views))
            if (FAILED(call(*view)))
                break;
    };
    if (name == "OnStartDetectTrackBoundaries")
        each([&](CLDViewRecord& v) { return v.OnStartDetectTrackBoundaries(record.v1); });
    else if (name == "OnDetectTrackBoundary")
        (void)BoundaryStep(record.value, record.v1, record.v2);
    else if (name == "OnEndDetectTrackBoundaries")
        each([&](CLDViewRecord& v) { return v.OnEndDetectTrackBoundaries(record.v1); });
    else if (name == "OnProgressTrackBoundaries")
        each([&](CLDViewRecord& v) { return v.OnProgressTrackBoundaries(record.v1, record.v2); });
    else if (name == "OnResultMetaData")
        each([&](CLDViewRecord& v) { return v.OnResultMetaData(); });
    else if (name == "OnRecordStatusNotify")
        each([&](CLDViewRecord& v) {
            (void)v.OnRecordStatus(record.value, record.v1);
            // The view's own result is dropped so that one failing view cannot keep the status
            // from the others.
            return S_OK;
        });
    else if (name == "OnAddTrackGUIUpdate")
        each([&](CLDViewRecord& v) {
            (void)v.SetSectionRange(record.value, record.v3, record.v2);
            // The range is set first, so the view knows the section (v3 to v2) before it hears of
            // the boundary that closed it. BoundaryStep keeps the same order.
            return v.OnTrackBoundary(record.value, record.v1, record.v2);
        });
    else if (name == "OnRecordOfflineEffect")
        each([&](CLDViewRecord& v) { return v.OnRecordOfflineEffect(record.value != 0); });
    else if (name == "OnGracenoteCheck")
        StartLookupCheck();
    // Other names are ignored.
}

// --- Helpers ---

bool CLDControllerRecordImp::IsDsdProject() const
{
    return m_project != nullptr && m_project->GetMode() == CLDProject::kModeDsd;
}

bool CLDControllerRecordImp::IsPcmProject() const
{
    // Without a project both mode checks are false, so one is not the opposite of the other.
    return m_project != nullptr && m_project->GetMode() == CLDProject::kModePcm;
}

int CLDControllerRecordImp::ProjectRate() const
{
    int channels = 2, bits = 24, rate = 44100;
    if (m_project != nullptr)
        m_project->GetAudioFormat(channels, bits, rate);
    // Positions in a DSD project are counted at 44100 a second, whatever rate its audio format
    // names. Every conversion between positions and seconds in the take code goes through this.
    return IsDsdProject() ? 44100 : rate;
}

uint32_t CLDControllerRecordImp::MaxTrackCount() const
{
    uint32_t count = kDefaultMaxTrackCount;
    // Read at each call, so a changed registry value takes effect at once.
    if (!Settings("Settings").ReadDword("MaxTrackCount", count))
        count = kDefaultMaxTrackCount;
    return count;
}

double CLDControllerRecordImp::DetectMinimumTrack()
{
    // The same value, read the same way, as the detector's own.
    return ReadDetectMinimumTrackSeconds();
}

// --- Takes ---

HRESULT CLDControllerRecordImp::TakeStart(int /*status*/)
{
    // Gives the take its place in the song and sets m_nextSectionStart to where its first section
    // will begin. Runs when the manager reports that recording has really started.
    CMtManager* song = m_project != nullptr ? m_project->GetManager() : nullptr;
    if (IsPcmProject()) {
        if (song == nullptr)
            return S_OK;
        // m_takeOutputTrack receives the index of the new edit track; TakeEnd uses it with
        // GetEditTrack, not to find an output track.
        HRESULT hr = song->AddEditTrack(&m_takeOutputTrack, m_takeChannels > 0 ? m_takeChannels : 2, 0, 0);
        if (FAILED(hr))
            return hr;
        // Ownership moves from the song's current segment to this pointer and then, through
        // AddElement, to the edit track; m_segment stays a bare pointer to the same object. Any
        // other segment than the one RecordStart prepared is refused.
        std::unique_ptr<CMtSoundSegment> owned = song->TakeCurrentSegment();
        if (!owned || owned.get() != m_segment)
            return E_FAIL;
        if (FAILED(hr = song->AddElement(m_takeOutputTrack, std::move(owned))))
            return hr;
        // The take's own edit track is already counted, so two or more means that something was
        // there before it.
        if (song->GetEditTrackCount() >= 2) {
            // The take follows the last closed section of the song.
            const int outputs = song->GetOutputTrackCount();
            CMtOutputTrack* previous =
                song->GetSong() != nullptr && outputs > 0 ? song->GetSong()->GetOutputTrack(outputs - 1) : nullptr;
            if (previous != nullptr && m_segment != nullptr) {
                // Section ends are inclusive: if the last section ends at 99999, the take begins
                // at 100000. Start and end are set to the same point, so the element is empty for
                // now.
                m_nextSectionStart = previous->end + 1;
                m_segment->SetStart(m_nextSectionStart);
                m_segment->SetEnd(m_nextSectionStart);
            }
        } else {
            m_nextSectionStart = 0;
        }
        return S_OK;
    }
    if (m_manager == nullptr)
        return E_FAIL;
    // In a DSD project the manager builds the element and adds it to the song, so it has to be
    // looked up afterwards.
    HRESULT hr = m_manager->AddRecordedTakeToSong();
    if (FAILED(hr))
        return hr;
    if (song == nullptr)
        return E_FAIL;
    // The take was added last, so it is the first element of the last edit track. If there is no
    // track, m_segment becomes null and TakeEnd passes over the section work.
    const int n = song->GetEditTrackCount();
    m_segment = n > 0 ? song->GetElement(n - 1, 0) : nullptr;
    m_takeOutputTrack = n - 1;
    if (n <= 1) {
        m_nextSectionStart = 0;
    } else if (m_segment != nullptr && song->GetSong() != nullptr && song->GetOutputTrackCount() > 0) {
        if (CMtOutputTrack* previous = song->GetSong()->GetOutputTrack(song->GetOutputTrackCount() - 1))
            m_nextSectionStart = previous->end + 1;
    }
    return S_OK;
}

HRESULT CLDControllerRecordImp::AppendSectionAndTrack(double end)
{
    CMtManager* song = m_project != nullptr ? m_project->GetManager() : nullptr;
    if (m_playList == nullptr || song == nullptr)
        return E_FAIL;
    // Closes the open section in the play list and adds the matching output track to the song,
    // since the two lists describe the same sections. The caller has to move m_nextSectionStart on
    // afterwards.
    HRESULT hr = m_playList->AddSection(m_nextSectionStart, end);
    if (FAILED(hr))
        return hr;
    return song->AppendOutputTrack(end, m_takeChannels > 0 ? m_takeChannels : 2);
}

void CLDControllerRecordImp::RegisterRecordedFiles()
{
    // Makes the recording and, if there is one, its reference file known to the song.
    // GetPlayFileName answers for whichever of the two SetUseReference has selected, so the choice
    // is switched for the queries and put back at the end.
    CMtManager* song = m_project != nullptr ? m_project->GetManager() : nullptr;
    CMtSoundSource* source = m_segment != nullptr ? m_segment->GetSoundSource() : nullptr;
    if (song == nullptr || source == nullptr)
        return;
    std::string folder;
    if (CBWSoundDirectory* directory = m_project->GetSoundDirectory())
        (void)directory->GetPath(folder);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string name;
    const bool wasReference = source->GetUseReference();
    (void)source->SetUseReference(false);
    if (SUCCEEDED(source->GetPlayFileName(name)) && !name.empty()) {
        // The song gets the bare file name, with the folder passed separately.
        name = std::filesystem::path(name).filename().string();
        song->RegisterFile(name, folder.c_str());
        song->SetFileFlags(name, 4);
    }
    std::string reference;
    if (source->SetUseReference(true) && SUCCEEDED(source->GetPlayFileName(reference)) && !reference.empty()) {
        reference = std::filesystem::path(reference).filename().string();
        // If both names are the same, a second registration would replace the flags 4 just set
        // with 68.
        if (reference != name) {
            song->RegisterFile(reference, folder.c_str());
            song->SetFileFlags(reference, 68);
        }
    }
    (void)source->SetUseReference(wasReference);
}

// Gives the full path of the take's play file, or an empty string if there is none. The element is
// read here, so this has to be called before it is released.
std::string CLDControllerRecordImp::TakeFileOf(CMtSoundElement* segment) const
{
    CMtSoundSource* source = segment != nullptr ? segment->GetSoundSource() : nullptr;
    if (source == nullptr)
        return {};
    // The caller's choice between play and reference file is restored below; this is only a query.
    const bool wasReference = source->GetUseReference();
    (void)source->SetUseReference(false);
    std::string path;
    if (FAILED(source->GetPlayFileName(path)))
        path.clear();
    (void)source->SetUseReference(wasReference);
    // A bare name is placed in the project's sound folder: "x.wav" in "/a/b" becomes "/a/b/x.wav".
    // A path that starts with a slash stays as it is.
    if (!path.empty() && path.front() != '/' && m_project != nullptr) {
        std::string folder;
        if (CBWSoundDirectory* directory = m_project->GetSoundDirectory())
            (void)directory->GetPath(folder);
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        path = folder + path;
    }
    return path;
}

void CLDControllerRecordImp::DiscardUnusedTakeFile(const std::string& path) const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status does not follow links, so only a real regular file is ever deleted. A missing
    // file or an empty path ends here without an error.
    if (path.empty() || !fs::is_regular_file(fs::symlink_status(path, ec)))
        return;
    const std::string name = fs::path(path).filename().string();
    if (CMtManager* song = m_project != nullptr ? m_project->GetManager() : nullptr) {
        // Looks for any element in the song that still uses the file. Only file names are
        // compared, not folders, so a file of the same name elsewhere also counts as a use, and in
        // that case the file is kept.
        for (int t = 0; t < song->GetEditTrackCount(); ++t)
            for (int e = 0; e < song->GetElementCount(t); ++e) {
                CMtSoundElement* element = song->GetElement(t, e);
                CMtSoundSource* source = element != nullptr ? element->GetSoundSource() : nullptr;
                if (source == nullptr)
                    continue;
                const bool wasReference = source->GetUseReference();
                for (const bool reference : {false, true}) {
                    std::string used;
                    // The pass for the play file goes on whatever SetUseReference returns; the
                    // pass for the reference file counts only if the switch succeeded.
                    if ((source->SetUseReference(reference) || !reference) && SUCCEEDED(source->GetPlayFileName(used)) &&
                        fs::path(used).filename().string() == name) {
                        (void)source->SetUseReference(wasReference);
                        return;
                    }
                }
                (void)source->SetUseReference(wasReference);
            }
    }
    DeletePeakFileFor(path);
    // With the error code passed in, remove does not throw. A file that cannot be deleted is
    // traced and otherwise left where it is.
    if (!fs::remove(path, ec))
        TracePrintf(0, "CLDControllerRecordImp: the take's file %s could not be deleted: %s", path.c_str(),
                    ec.message().c_str());
}

void CLDControllerRecordImp::DeleteTakeReferenceFile()
{
    if (CMtSoundSource* source = m_segment != nullptr ? m_segment->GetSoundSource() : nullptr)
        (void)source->DeleteReferenceFile();
}

std::string CLDControllerRecordImp::EarlyEndText(int status, bool deviceLost, double keptSeconds)
{
    // Checked in order of weight: a lost device explains the end better than the status that
    // followed it, and the last branch catches any other negative status.
    uint32_t reason = 0;
    if (deviceLost)
        reason = 13153;
    else if (status == playrec::kRecordStatusFailed)
        reason = 13156; // the take writer fell behind the input: the disk is too slow
    else if (status == playrec::kRecordStatusDeliveryFailed)
        reason = 13157; // the take's file could not be written: the disk is full
    else if (status == playrec::kRecordStatusOpenFailed)
        reason = 13158;
    else if (status < 0)
        reason = 13156;
    // The end was an ordinary one, so there is nothing to tell.
    if (reason == 0)
        return {};
    // Whole seconds are told, rounded down: 12.7 gives 12. A negative value means that nothing was
    // kept and selects the other text.
    const std::string kept = keptSeconds >= 0
                                 ? FillNumbers(LoadMessageText(13159), {static_cast<long long>(std::floor(keptSeconds))})
                                 : LoadMessageText(6019);
    return LoadMessageText(reason) + "\n" + kept;
}

std::string CLDControllerRecordImp::StreamLossText(const std::string& take, double lostSeconds, double atSeconds)
{
    char lost[32], at[32];
    std::snprintf(lost, sizeof lost, "%.3f", lostSeconds);
    // An unknown place arrives as -1 and is shown as 0.00.
    std::snprintf(at, sizeof at, "%.2f", std::max(atSeconds, 0.0));
    // The stream can be broken without a measured loss; the second text then names only the take.
    return lostSeconds > 0 ? FillTextId(13175, {take, lost, at}) : FillTextId(13176, {take});
}

// Settles a finished take: one shorter than a second is thrown away with its files, any other has
// its last section closed and its files registered. It then looks the music up and runs the noise
// reduction if wanted. code and value are what the views are told.
HRESULT CLDControllerRecordImp::TakeEnd(int status, int event, int& code, double& value)
{
    // Read and cleared before any return, so the mark can never colour the next take.
    const bool deviceLost = std::exchange(m_deviceLostInTake, false);
    // A take that ended by itself is told once its end is known: whether it was kept and
    // how much of it. A lost device was told when it went.
    const bool early = status < 0 || deviceLost;
    // Starts from an empty record, so nothing told about the previous take remains.
    m_lastTakeEnd = {};
    m_lastTakeEnd.status = status;
    m_lastTakeEnd.endedEarly = early || status == playrec::kRecordStatusDiskStop;
    m_lastTakeEnd.deviceLost = deviceLost;
    // Records how much was kept and, only for an early end, builds and shows the text. 441000
    // frames at 44100 tell of 10 seconds; 0 frames become -1, which means nothing was kept.
    const auto tellEarlyEnd = [&](double keptFrames) {
        const double rate = ProjectRate();
        m_lastTakeEnd.keptFrames = std::max(keptFrames, 0.0);
        if (!early)
            return;
        m_lastTakeEnd.told = EarlyEndText(status, deviceLost, keptFrames > 0 && rate > 0 ? keptFrames / rate : -1.0);
        TracePrintf(0, "CLDControllerRecordImp: the take ended by itself (status %d); %.0f frames kept", status,
                    m_lastTakeEnd.keptFrames);
        // A lost device already had its message box in OnRecordStatus, so here the text is only
        // stored and traced.
        if (!deviceLost)
            (void)ShowMessageText(m_lastTakeEnd.told, MB_ICONEXCLAMATION);
    };
    ResetFlagsAndRelease();
    (void)StartInputLevelTimer();
    code = status != 0 ? 1024 : -1;
    value = 0;
    if (m_manager == nullptr)
        return E_FAIL;
    HRESULT hr = m_manager->SetPreRecord(false);
    if (FAILED(hr)) {
        (void)PostNotify("OnGracenoteCheck", 0);
        return hr;
    }
    m_takeChannels = m_manager->GetRecordChannelCount();
    // Status 0 means there is no take to settle. An element still held stays for the next
    // RecordStart to release.
    if (status == 0) {
        (void)PostNotify("OnGracenoteCheck", 0);
        (void)NotifyStatus(-1, 0);
        return S_OK;
    }
    CMtManager* song = m_project != nullptr ? m_project->GetManager() : nullptr;
    const double rate = ProjectRate();
    // Compares whole milliseconds: at 44100, 44099 frames give 999 and are too short, while 44100
    // give 1000 and are kept. Without a positive rate nothing counts as too short.
    const auto tooShort = [&](double length) {
        return rate > 0 && std::trunc(std::fabs(length) / rate * 1000.0) < 1000.0;
    };
    if (m_segment != nullptr && song != nullptr) {
        // The take's track is the edit track that its start made (or the DSD manager
        // added); it spans the take from here on. The song's output tracks are the
        // sections: the ones that marks closed during the take are theirs, and the
        // closing one is appended below.
        CMtEditTrack* takeTrack = song->GetEditTrack(m_takeOutputTrack);
        if (takeTrack == nullptr)
            return E_FAIL;
        const double start = m_segment->GetStart();
        double end = 0;
        if (IsDsdProject()) {
            // The DSD element has not been given its end yet, so the length comes from the manager
            // and sets both the element and its edit track.
            const double length = m_manager->GetRecordedLength();
            value = length;
            end = start + length;
            m_segment->SetEnd(end);
            takeTrack->SetRange(start, end);
            if (tooShort(length)) {
                (void)m_manager->Stop();
                m_segment->SetStart(0);
                m_segment->SetEnd(0);
                DeleteTakeReferenceFile();
                // The take is not kept: its recording goes with it.
                const std::string take = TakeFileOf(m_segment);
                // The order matters: the path is read while the element still exists, and the file
                // is deleted only after the release, because an element still in the song would
                // count as a user of the file and keep it.
                m_playList->ReleaseSoundElement(m_segment);
                m_segment = nullptr;
                DiscardUnusedTakeFile(take);
                if (early)
                    tellEarlyEnd(0);
                else
                    (void)ShowMessageId(6019, MB_ICONEXCLAMATION);
                (void)NotifyStatus(code, 0);
                return S_OK;
            }
            // Closes what lies behind the last boundary: after a boundary at 50000 the next
            // section starts at 50001, and a take ending at 90000 gives a section from 50001 to
            // 90000. If nothing is left, no section is added.
            if (m_nextSectionStart < end) {
                if (FAILED(hr = AppendSectionAndTrack(end)))
                    return hr;
                RegisterRecordedFiles();
            }
            if (event == playrec::kRecordEventTakeEnded) {
                m_lookupSection = GetSectionCount() - 1;
                if (m_takeChannels <= 2)
                    (void)LookupSection(end);
            }
        } else {
            // A PCM element already knows its end, unlike the DSD one above.
            end = m_segment->GetEnd();
            // The take's edit track was made before the take had its place and length.
            // Deleting the take moves the later songs by its span, and the song sorts its
            // edit tracks by their starts.
            takeTrack->SetRange(start, end);
            // The take plays from now on; its record value (the noise reduction type)
            // stays for the noise reduction below.
            m_segment->SetRecordMode(false);
            if (event == playrec::kRecordEventTakeEndedByLevel) {
                // Placing a last boundary moves m_nextSectionStart. The old value is needed below
                // to look up the stretch before that boundary.
                const double remembered = m_nextSectionStart;
                if (m_autoDetectTrackBoundary != 0)
                    PlaceLastBoundaryOfAutoStop();
                // Without marking during the take, the stretch up to the last boundary is
                // looked up here (an empty one is not).
                const double current = m_nextSectionStart;
                if (m_segment->GetDetectTracks() == 0 && current > remembered) {
                    // LookupSection is given only an end, so the old start is put back for the
                    // call and the moved one restored afterwards.
                    m_nextSectionStart = remembered;
                    (void)LookupSection(current);
                    m_nextSectionStart = current;
                }
            }
            value = end - start;
            if (tooShort(end - start)) {
                std::string take;
                // The element can be short while its recording is long. Then only the element is
                // released; take stays empty and DiscardUnusedTakeFile returns at once, so the
                // file survives.
                if (tooShort(m_segment->GetMediaEnd() - m_segment->GetMediaStart())) {
                    m_segment->SetStart(0);
                    m_segment->SetEnd(0);
                    DeleteTakeReferenceFile();
                    // The take is not kept: its recording goes with it.
                    take = TakeFileOf(m_segment);
                }
                m_playList->ReleaseSoundElement(m_segment);
                m_segment = nullptr;
                DiscardUnusedTakeFile(take);
                if (early)
                    tellEarlyEnd(0);
                else
                    (void)ShowMessageId(m_manager->IsDigitalLineSelected() ? 6024 : 6019, MB_ICONEXCLAMATION);
                (void)NotifyStatus(code, 0);
                return S_OK;
            }
            if (m_nextSectionStart < end) {
                if (FAILED(hr = AppendSectionAndTrack(end))) {
                    (void)PostNotify("OnGracenoteCheck", 0);
                    return hr;
                }
                RegisterRecordedFiles();
            }
            // After a stop by level the closing section may be no more than the quiet tail behind
            // the last boundary, so it is not looked up here.
            if (event == playrec::kRecordEventTakeEnded) {
                m_lookupSection = GetSectionCount() - 1;
                if (m_takeChannels <= 2)
                    (void)LookupSection(end);
            }
            m_nextSectionStart = end + 1;
        }
    }
    // Both paths that discard a take have returned by now, so false means that no element was held
    // in the first place.
    const bool kept = m_segment != nullptr;
    // A kept DSD take whose stream from the device broke (buffers the machine was too
    // busy to take) is told so, with how much it lost and where.
    if (kept && IsDsdProject())
        if (const auto* dsd = dynamic_cast<const CBWDSDPlayRecordManagerImpl*>(m_manager)) {
            const SDsdDeviceLoss loss = dsd->GetTakeDeviceLoss();
            if (loss.broken || loss.samples > 0) {
                // The same 44100 positions a second that ProjectRate gives for DSD: 4410 lost
                // samples are 0.1 seconds. A negative firstAt is stored as -1, for an unknown
                // place.
                constexpr double kPositions = 44100.0;
                m_lastTakeEnd.streamBroken = true;
                m_lastTakeEnd.lostSeconds = static_cast<double>(loss.samples) / kPositions;
                m_lastTakeEnd.lostAtSeconds = loss.firstAt >= 0 ? static_cast<double>(loss.firstAt) / kPositions : -1;
                const std::string file = std::filesystem::path(TakeFileOf(m_segment)).filename().string();
                m_lastTakeEnd.toldLoss =
                    StreamLossText(file, m_lastTakeEnd.lostSeconds, m_lastTakeEnd.lostAtSeconds);
                TracePrintf(0, "CLDControllerRecordImp: the take %s lost %lld samples from %lld", file.c_str(),
                            static_cast<long long>(loss.samples), static_cast<long long>(loss.firstAt));
                (void)ShowMessageText(m_lastTakeEnd.toldLoss, MB_ICONEXCLAMATION);
            }
        }
    // A DSD stand-by that ended before its trigger made its take's files without a take:
    // no project names them.
    if (!kept && IsDsdProject())
        if (const auto* dsd = dynamic_cast<const CBWDSDPlayRecordManagerImpl*>(m_manager)) {
            DiscardUnusedTakeFile(dsd->GetRecordedFilePath());
            DiscardUnusedTakeFile(dsd->GetReferenceFilePath());
        }
    // Only the pointer is dropped; the song keeps the element. From here on the controller has no
    // current take.
    m_segment = nullptr;
    // This end returns early: the whole-take lookup and the noise reduction below are not run for
    // it.
    if (status == playrec::kRecordStatusDiskStop) {
        m_lastTakeEnd.keptFrames = kept ? value : 0;
        m_lastTakeEnd.told = LoadMessageText(13104);
        (void)NotifyStatus(code, value);
        (void)ShowStatusMessage(status);
        return S_OK;
    }
    tellEarlyEnd(kept ? value : 0);
    (void)PostNotify("OnGracenoteCheck", 0);
    if (m_takeChannels <= 2)
        (void)LookupWholeTake();
    if (IsPcmProject() && m_input != nullptr && m_input->GetUseNoiseReduction() != 0 && m_takeChannels <= 2) {
        // Dispatched directly and not posted, so the views hear of the offline effect before the
        // noise reduction starts.
        Notify effect;
        std::snprintf(effect.name, sizeof effect.name, "%s", "OnRecordOfflineEffect");
        effect.value = 1;
        Dispatch(effect);
        hr = m_neighbours != nullptr ? m_neighbours->RunRecordNoiseReduction() : E_FAIL;
        if (FAILED(hr))
            return hr;
    }
    (void)NotifyStatus(code, value);
    return S_OK;
}

// --- Track marking ---

HRESULT CLDControllerRecordImp::OnStartDetectTrackBoundaries(double value)
{
    return PostNotify("OnStartDetectTrackBoundaries", 0, value);
}

HRESULT CLDControllerRecordImp::OnDetectTrackBoundary(int index, double offset, double position)
{
    // While PlaceLastBoundaryOfAutoStop is running, the boundary is worked in at once. Otherwise
    // it is queued, and m_nextSectionStart moves only when Dispatch handles the record.
    if (m_synchronous)
        return BoundaryStep(index, offset, position);
    return PostNotify("OnDetectTrackBoundary", index, offset, position);
}

HRESULT CLDControllerRecordImp::OnEndDetectTrackBoundaries(double value)
{
    return PostNotify("OnEndDetectTrackBoundaries", 0, value);
}

HRESULT CLDControllerRecordImp::OnProgressTrackBoundaries(double first, double second)
{
    return PostNotify("OnProgressTrackBoundaries", 0, first, second);
}

// Closes the open section at position and opens the next one behind it. From a start of 0, a
// boundary at 441000 gives the section 0 to 441000 and moves m_nextSectionStart to 441001.
HRESULT CLDControllerRecordImp::BoundaryStep(int index, double offset, double position)
{
    if (m_playList == nullptr)
        return E_FAIL;
    // With a limit of 99, a boundary is accepted while there are at most 97 sections: it makes the
    // 98th, and the end of the take adds the 99th.
    int count = 0;
    HRESULT hr = m_playList->GetItemCount(count);
    if (FAILED(hr))
        return hr;
    // Room must stay for the section that closes the take.
    if (static_cast<uint32_t>(count + 1) >= MaxTrackCount())
        return E_FAIL;
    if (FAILED(hr = AppendSectionAndTrack(position)))
        return hr;
    // Index of the section just appended, noted before the lookup for it begins.
    m_lookupSection = GetSectionCount() - 1;
    // Has to run before m_nextSectionStart moves on, because the section to look up still starts
    // there. A PCM take that was not marked while running is looked up in TakeEnd instead.
    if (IsDsdProject() || (m_segment != nullptr && m_segment->GetDetectTracks() != 0))
        (void)LookupSection(position);
    // Kept because the views still need the start of the section that has just been closed.
    const double previous = m_nextSectionStart;
    m_nextSectionStart = position + 1;
    // Inside TakeEnd the views are not called from here; they get the same values later through
    // OnAddTrackGUIUpdate, with offset, end and start in that order.
    if (m_synchronous)
        return PostNotify("OnAddTrackGUIUpdate", index, offset, position, previous);
    for (CLDViewRecord* view : std::vector<CLDViewRecord*>(m_views)) {
        (void)view->SetSectionRange(index, previous, position);
        if (FAILED(hr = view->OnTrackBoundary(index, offset, position)))
            return hr;
    }
    return S_OK;
}

HRESULT CLDControllerRecordImp::ReportBoundary(int index, double offset, double position)
{
    // Boundaries set by hand, by the DSD manager or at an automatic stop take the same path as
    // those from the detector.
    return OnDetectTrackBoundary(index, offset, position);
}

void CLDControllerRecordImp::ResetDetectEvent()
{
    // The detector starts its search for a silence anew behind a boundary set here.
    if (auto* segment = dynamic_cast<CMtSoundSegment*>(m_segment))
        if (CMtTrackDetector* detector = segment->GetDetector())
            detector->ResetDetectEvent();
}

HRESULT CLDControllerRecordImp::AddTrackBoundaryNow()
{
    // Without a current take there is nothing to mark, and that is not an error.
    if (m_segment == nullptr)
        return S_OK;
    if (m_manager == nullptr)
        return E_FAIL;
    const double rate = ProjectRate();
    // The recorded length counts from the start of the take, while boundaries are song positions:
    // a take that starts at 100000 with 50000 recorded is marked at 150000.
    const double position = m_manager->GetRecordedLength() + m_segment->GetStart();
    ResetDetectEvent();
    // A new boundary must lie more than one second after the previous one.
    if (!(position - rate > m_nextSectionStart))
        return S_OK;
    HRESULT hr = m_segment->AddTrackBoundary(position);
    if (FAILED(hr))
        return hr;
    // The boundary just added is taken to be the last one. The offset is relative to the take, the
    // position to the song.
    hr = ReportBoundary(m_segment->GetTrackBoundaryCount() - 1, position - m_segment->GetStart(), position);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CLDControllerRecordImp::AddDetectedTrackBoundary()
{
    if (m_segment == nullptr)
        return S_OK;
    if (m_project == nullptr || m_manager == nullptr)
        return E_FAIL;
    // The DSD manager's last boundary (samples into the take, -1 for none); another
    // manager marks at the recorded length.
    double offset = m_manager->GetRecordedLength();
    if (const auto* dsd = dynamic_cast<const CBWDSDPlayRecordManagerImpl*>(m_manager)) {
        const int64_t boundary = dsd->GetLastTrackBoundary();
        if (boundary < 0)
            return S_OK;
        offset = static_cast<double>(boundary);
    }
    // Unlike AddTrackBoundaryNow, this does not require a second since the previous boundary: the
    // manager's own choice is accepted.
    const double position = m_segment->GetStart() + offset;
    ResetDetectEvent();
    HRESULT hr = m_segment->AddTrackBoundary(position);
    if (FAILED(hr))
        return hr;
    hr = ReportBoundary(m_segment->GetTrackBoundaryCount() - 1, position - m_segment->GetStart(), position);
    return FAILED(hr) ? hr : S_OK;
}

void CLDControllerRecordImp::PlaceLastBoundaryOfAutoStop()
{
    if (m_segment == nullptr)
        return;
    // An automatic stop comes only after a stretch of quiet, so a boundary is placed that far
    // before the end to separate the music from its tail. With 30 seconds at 44100, the tail is
    // 1323000 frames, and a take ending at 4410000 is cut at 3087000.
    const double minimum = DetectMinimumTrack();
    const double rate = ProjectRate();
    const double tail = rate * m_autoStopTime;
    const double position = m_segment->GetEnd() - tail;
    // What lies between the last boundary and this one must be longer than the minimum track.
    // Otherwise no boundary is set, and the rest stays one section together with its tail.
    if (!(position - rate * minimum > m_nextSectionStart))
        return;
    if (FAILED(m_segment->AddTrackBoundary(position)))
        return;
    // TakeEnd reads m_nextSectionStart right after this method, so the boundary has to be worked
    // in now and not when a queued message arrives.
    m_synchronous = true;
    (void)ReportBoundary(m_segment->GetTrackBoundaryCount() - 1, position - m_segment->GetStart() + tail, position);
    // Has to be switched off again, or later boundaries would also bypass the message queue.
    m_synchronous = false;
}

HRESULT CLDControllerRecordImp::DivideTakeAtBoundaries()
{
    CMtManager* song = m_project != nullptr ? m_project->GetManager() : nullptr;
    if (song == nullptr)
        return E_FAIL;
    // The element is divided first, because the output tracks are then made from the resulting
    // pieces.
    HRESULT hr = song->DivideEditTrack(0, m_segment);
    if (FAILED(hr))
        return hr;
    hr = song->MakeOutputTracksFromElements(0);
    return FAILED(hr) ? hr : S_OK;
}
