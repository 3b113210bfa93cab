// The record controller's metadata lookup of recorded sections: each closed section, or
// the whole take at its end, is queued with the lookup object, whose events arrive on
// its worker thread and are handled on the UI thread. A take end waits for the lookup to
// answer without a nested message loop: the result count is read again at every lookup
// event and on a UI timer.

#include "devices/recording/CLDControllerRecordImp.h"

#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CMtSoundSource.h"
#include "platform/messages/Messages.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/RegisteredMessages.h"

#include <array>

namespace {

// The lookup pending mark, kept in the section's owner value.
constexpr int32_t kLookupPending = 1;

bool IsOnline(CBwMetaDataLookup& lookup)
{
    // IsWorkOffline answers 0 while the networking is switched off.
    return lookup.IsWorkOffline() != 0;
}

} // namespace

// One lookup event as the worker raised it, with the result it belongs to: the next
// event overwrites the lookup object's result, so it is read on the worker.
struct CLDControllerRecordImp::LookupEvent final : platform::MessagePayload {
    // The event code picks both the worker's query and the branch taken in OnGracenoteEvent, which
    // ignores codes outside 3 to 10.
    int32_t code = 0;
    int32_t parameter = 0;
    // Stays -1 when the worker reads no section for the event; MarkSection ignores a negative
    // number.
    int32_t number = -1;
    std::string title, artist, genre;
};

// Gives the lookup object only when lookups are enabled, the object exists, and its state query
// succeeds with a non-zero state. A non-null result also proves that m_neighbours is set, which
// both callers rely on when they use it unchecked.
CBwMetaDataLookup* CLDControllerRecordImp::UsableLookup() const
{
    if (m_neighbours == nullptr || !m_neighbours->IsLookupEnabled())
        return nullptr;
    CBwMetaDataLookup* lookup = m_neighbours->GetMetadataLookup();
    int32_t state = 0;
    if (lookup == nullptr || lookup->GetLookupState(&state) != 0 || state == 0)
        return nullptr;
    return lookup;
}

void CLDControllerRecordImp::CallMeBack(CBwMetaDataLookup& lookup)
{
    // Stored before the callback is registered, because OnLookupEvent drops every event while this
    // is null.
    m_callbackOn = &lookup;
    (void)lookup.SetCallback(this);
}

// Finds the file that an element plays and prefixes the project's sound folder when the path isn't
// absolute. An element without a source or file name gives E_FAIL.
HRESULT CLDControllerRecordImp::FileOfElement(CMtSoundElement& element, std::string& path) const
{
    CMtSoundSource* source = element.GetSoundSource();
    if (source == nullptr)
        return E_FAIL;
    // A DSD take is looked up through its PCM reference file.
    const bool dsd = IsDsdProject();
    if (dsd)
        (void)source->SetUseReference(true);
    path.clear();
    const HRESULT hr = source->GetPlayFileName(path);
    // Switched back before the result is tested, so a failed name query doesn't leave the source
    // on its reference file.
    if (dsd)
        (void)source->SetUseReference(false);
    if (FAILED(hr) || path.empty())
        return E_FAIL;
    // A relative "take.wav" with the folder "/music" becomes "/music/take.wav"; when no folder is
    // known the path stays relative.
    if (path.front() != '/' && m_project != nullptr) {
        std::string folder;
        if (CBWSoundDirectory* directory = m_project->GetSoundDirectory())
            (void)directory->GetPath(folder);
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        path = folder + path;
    }
    return S_OK;
}

// Queues the section that has just closed, from m_nextSectionStart to end. Both are turned into
// positions relative to the segment's start: with a segment at 100, a section from 400 to 700 is
// queued as 300 to 600. Having no usable lookup, being offline or looking up after recording
// counts as success with nothing queued.
HRESULT CLDControllerRecordImp::LookupSection(double end)
{
    CBwMetaDataLookup* lookup = UsableLookup();
    if (lookup == nullptr || m_neighbours->IsLookupAfterRecording() || !IsOnline(*lookup))
        return S_OK;
    if (m_segment == nullptr)
        return E_FAIL;
    CallMeBack(*lookup);
    std::string path;
    if (HRESULT hr = FileOfElement(*m_segment, path); FAILED(hr))
        return hr;
    const double segmentStart = m_segment->GetStart();
    double start = m_nextSectionStart - segmentStart;
    // A start at most 1 past the segment's start, or before it, snaps to 0, so the first section
    // begins exactly at the start.
    if (start <= 1)
        start = 0;
    const double stop = end - segmentStart;
    // A section that is too short gets a default title and starts no lookup.
    if (!m_neighbours->IsSectionLongEnough(m_lookupSection)) {
        m_neighbours->SetDefaultSectionTitle(m_lookupSection);
        return S_OK;
    }
    // A non-zero code goes back to the caller unchanged, and the lookup isn't started.
    if (int32_t hr = lookup->AddEntryInfo(m_lookupSection, path.c_str(), start, stop); hr != 0)
        return hr;
    (void)lookup->ClearEvent();
    (void)lookup->StartLookup();
    return S_OK;
}

// The counterpart of LookupSection for lookups after recording: the two test
// IsLookupAfterRecording in opposite ways, so a section isn't queued by both under the same
// setting. All entries are added first and the lookup is started once for the whole batch.
HRESULT CLDControllerRecordImp::LookupWholeTake()
{
    CBwMetaDataLookup* lookup = UsableLookup();
    if (lookup == nullptr || !m_neighbours->IsLookupAfterRecording())
        return S_OK;
    // The user is asked only when offline; a refusal or a failed GoOnline skips the lookup without
    // reporting an error.
    if (!IsOnline(*lookup) &&
        (ShowMessageId(6033, MB_YESNO | MB_ICONINFORMATION) != IDYES || lookup->GoOnline() != 0))
        return S_OK;
    CallMeBack(*lookup);
    CMtManager* song = m_project != nullptr ? m_project->GetManager() : nullptr;
    const int tracks = song != nullptr ? song->GetEditTrackCount() : 0;
    // The take is read from the first element of the last edit track; without tracks the element
    // is null and the function fails below.
    CMtSoundElement* element = tracks > 0 ? song->GetElement(tracks - 1, 0) : nullptr;
    std::string path;
    if (element == nullptr || FAILED(FileOfElement(*element, path)))
        return E_FAIL;
    const int sections = GetSectionCount();
    std::vector<double> starts, ends;
    // The emptiness test protects starts.front() below.
    if (FAILED(m_neighbours->GetEditTrackRanges(starts, ends)) || starts.empty())
        return E_FAIL;
    const int boundaries = element->GetTrackBoundaryCount();
    const double elementStart = element->GetStart();
    double previous = starts.front();
    bool queued = false;
    // Each boundary closes the section before it, so the loop handles one section per boundary and
    // leaves the last one for after the loop.
    for (int k = 0; k < boundaries; ++k) {
        const double position = element->GetTrackBoundary(k) - elementStart;
        if (previous <= 1)
            previous = 0;
        // The take's sections are the last ones in the list. With 5 sections and 3 boundaries the
        // loop covers sections 1, 2 and 3, and section 4 is added after it.
        const int section = sections - boundaries + k - 1;
        // A queued section ends 1 before the boundary, where the next one starts.
        if (m_neighbours->IsSectionLongEnough(section)) {
            (void)lookup->AddEntryInfo(section, path.c_str(), previous, position - 1);
            // Remembers the first queued section, since event 5 brings no number and marks
            // m_lookupSection as pending.
            if (!queued)
                m_lookupSection = section;
            queued = true;
        } else {
            m_neighbours->SetDefaultSectionTitle(section);
        }
        // Moves on even after a section that was too short, so the next entry doesn't take in its
        // range.
        previous = position;
    }
    if (previous <= 1)
        previous = 0;
    // The last section is looked up however short it is.
    (void)lookup->AddEntryInfo(sections - 1, path.c_str(), previous, element->GetEnd() - elementStart);
    if (!queued)
        m_lookupSection = sections - 1;
    (void)lookup->ClearEvent();
    (void)lookup->StartLookup();
    return S_OK;
}

// Runs on the lookup's worker thread. It copies the event and its texts into a payload and posts
// that to the window; the play list and the counters are left to the UI thread.
int32_t CLDControllerRecordImp::OnLookupEvent()
{
    std::lock_guard guard(m_callbackLock);
    CBwMetaDataLookup* lookup = m_callbackOn.load();
    if (lookup == nullptr)
        return 0;
    auto event = std::make_unique<LookupEvent>();
    (void)lookup->GetEvent(&event->code, &event->parameter);
    // Copied because the payload is moved into the message before the return value is worked out.
    const int32_t code = event->code;
    std::string file, album;
    // Code 3 carries the full track texts, codes 4 and 6 to 10 a summary; for any other code, 5
    // included, the number stays -1.
    if (code == 3)
        (void)lookup->GetTrackInfo(&event->number, &file, &event->title, &event->artist, &event->genre, &album);
    else if (code >= 4 && code <= 10 && code != 5)
        (void)lookup->GetTrackSummary(&event->number, &file, &event->title, &event->artist);
    const platform::TargetHandle window = GetWindow();
    // Without a window the event is dropped and its payload freed here.
    if (window)
        (void)platform::PostMessage(window, g_msgControllerRecordImpNotify, 0, 0, std::move(event));
    // A failure ends the lookup's run.
    return code == 4 || code == 6 || (code >= 8 && code <= 10) ? E_FAIL : 0;
}

bool CLDControllerRecordImp::DispatchLookupEvent(const platform::MessagePayload* payload)
{
    // The cast gives null for a null payload or one of another type; false then tells the caller
    // that the message wasn't a lookup event.
    const auto* event = dynamic_cast<const LookupEvent*>(payload);
    if (event == nullptr)
        return false;
    (void)OnGracenoteEvent(*event);
    // The queue is checked after the event has been handled, and even when handling it returned a
    // failure.
    if (m_lookupCheck)
        ContinueLookupCheck();
    return true;
}

HRESULT CLDControllerRecordImp::IsSectionLookupPending(int section, int* pending) const
{
    if (m_playList == nullptr)
        return E_FAIL;
    if (section < 0 || section >= GetSectionCount())
        return E_INVALIDARG;
    // A null pending is allowed; the call then only checks that the section exists.
    if (pending != nullptr)
        *pending = (m_playList->GetSectionValue(section) & kLookupPending) != 0 ? 1 : 0;
    return S_OK;
}

// Sets or clears the pending bit and posts a notification, even if the bit didn't change. A
// section out of range is ignored, so callers can pass an event's number unchecked.
void CLDControllerRecordImp::MarkSection(int section, bool pending)
{
    if (m_playList == nullptr || section < 0 || section >= GetSectionCount())
        return;
    const int32_t value = m_playList->GetSectionValue(section);
    // The other bits of the value are kept: clearing the mark in 5 leaves 4, and setting it in 4
    // gives 5.
    m_playList->SetSectionValue(section, pending ? (value | kLookupPending) : (value & ~kLookupPending));
    (void)PostNotify("OnResultMetaData", section);
}

// Counts one finished section and hands on its candidates. Both counters add up over several
// events until event 7 evaluates and resets them.
void CLDControllerRecordImp::HandleLookedUpSection(CBwMetaDataLookup& lookup, int section)
{
    ++m_lookupsDone;
    int32_t count = 0;
    CLDRecordNeighbours::Texts titles, artists, genres, albums;
    (void)lookup.GetTrackCandidates(section, &count, &titles, &artists, &genres, &albums);
    // A single candidate leaves nothing to choose from, so only two or more are passed on.
    if (count > 1 && m_neighbours != nullptr)
        m_neighbours->AddTitleCandidates(section, count, titles, artists, genres, albums);
    // An empty first title counts as no result, even if candidates were reported.
    if (count <= 0 || titles.empty() || titles.front().empty())
        ++m_lookupsWithoutResult;
}

HRESULT CLDControllerRecordImp::OnGracenoteEvent(const LookupEvent& event)
{
    CBwMetaDataLookup* lookup = m_neighbours != nullptr ? m_neighbours->GetMetadataLookup() : nullptr;
    // A null m_neighbours also gives a null lookup, so the cases below can use m_neighbours
    // unchecked.
    if (lookup == nullptr || event.code < 3 || event.code > 10)
        return S_OK;
    switch (event.code) {
    case 3:
        if (event.number >= 0 && m_playList != nullptr) {
            (void)m_playList->SetSectionName(event.number, event.title);
            (void)m_playList->SetSectionArtist(event.number, event.artist);
            (void)m_playList->SetSectionGenre(event.number, event.genre);
            MarkSection(event.number, false);
        }
        return S_OK;
    case 5:
        MarkSection(m_lookupSection, true);
        m_neighbours->HideMusicInfoDialog();
        return S_OK;
    case 7: {
        const bool afterRecording = m_neighbours->IsLookupAfterRecording();
        if (event.number >= 0) {
            MarkSection(event.number, false);
            int32_t tracks = 1;
            if (afterRecording)
                (void)lookup->GetTrackCount(&tracks);
            // After recording, the event's number is the last section of the batch: number 4 with
            // 3 tracks covers sections 2, 3 and 4. Otherwise tracks is 1 and only the section
            // itself is handled.
            for (int i = 0; i < tracks; ++i)
                HandleLookedUpSection(*lookup, event.number - tracks + 1 + i);
            // Replaces the count gathered in the loop with the lookup's own figure for the batch.
            if (afterRecording)
                m_lookupsWithoutResult = lookup->GetUnmatchedCount();
        }
        // While a segment is still set, the counters keep adding up, and the message and title
        // selection wait for a later event.
        if (m_segment == nullptr) {
            // The message appears only if every section failed: 3 misses out of 3 show it, 2 out
            // of 3 don't.
            if (m_lookupsWithoutResult > 0 && m_lookupsWithoutResult == m_lookupsDone)
                (void)ShowMessageId(6031, MB_ICONEXCLAMATION);
            m_lookupsDone = 0;
            m_lookupsWithoutResult = 0;
            m_neighbours->ShowTitleSelection();
            MarkSection(event.number, false);
        }
        return S_OK;
    }
    case 8:
        MarkSection(event.number, false);
        if (event.parameter == 207)
            m_neighbours->FlagMusicInfoDialog();
        return E_FAIL;
    default: // 4, 6, 9, 10
        MarkSection(event.number, false);
        return E_FAIL;
    }
}

void CLDControllerRecordImp::StartLookupCheck()
{
    if (m_neighbours == nullptr || !m_neighbours->IsLookupEnabled() || m_neighbours->GetMetadataLookup() == nullptr)
        return;
    // The flag makes DispatchLookupEvent continue the check after each event, alongside the timer.
    m_lookupCheck = true;
    (void)platform::SetTimer(GetWindow(), kLookupCheckTimer, kLookupCheckMs);
}

void CLDControllerRecordImp::ContinueLookupCheck()
{
    CBwMetaDataLookup* lookup = m_neighbours != nullptr ? m_neighbours->GetMetadataLookup() : nullptr;
    // Stays 0 when the lookup is gone or has been disabled meanwhile, so the check ends instead of
    // waiting for answers.
    int32_t results = 0;
    if (lookup != nullptr && m_neighbours->IsLookupEnabled())
        (void)lookup->GetQueuedCount(&results);
    // Timer and flag stay set, so the next event or tick reads the count again.
    if (results > 0)
        return;
    (void)platform::KillTimer(GetWindow(), kLookupCheckTimer);
    m_lookupCheck = false;
    if (m_neighbours != nullptr)
        m_neighbours->CheckLookupState();
    if (lookup != nullptr)
        (void)lookup->ClearEvent();
}
