/*
 * Finds track boundaries in the listed elements, one element after another, and if wanted looks up
 * titles for the tracks found. The detector and the lookup call in on their own threads; those
 * callbacks only fill a Record and post it, and OnRecord then changes the song, the sections and
 * the view on the UI thread. The end of one element starts the next, and the outer callback hears
 * the end once, after the last element and, where one was started, the last lookup. Undo stops a
 * running detection, saves what it found and restores the earlier state; a later Do restores the
 * findings without detecting again.
 */
#include "editing/commands/CBWCmdTbDetect.h"

#include "editing/CLDControllerEdit.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "shell/stage/RegisteredMessages.h"

namespace {

constexpr platform::MessageId kMsgReport = platform::kMessageApp + 2;

} // namespace

// One message payload for every kind of report. Started needs no other field, Boundary and Refused
// use index and time, Progress and Ended use time alone, and Lookup uses the fields from code
// onwards.
struct CBWCmdTbDetect::Record final : platform::MessagePayload {
    enum Kind { Started, Boundary, Refused, Progress, Ended, Lookup } kind = Started;
    int index = 0;
    double time = 0.0;
    int32_t code = 0;
    int32_t parameter = 0;
    // Stays -1 when the lookup supplies no track number, which OnLookupEvent tests for.
    int32_t number = -1;
    std::string title, artist, genre;
    int32_t count = 0;
    CBwMetaDataLookup::Texts titles, artists, genres, albums;
};

CBWCmdTbDetect::CBWCmdTbDetect(CBwPlayList* playList, std::vector<int> elements, CMtSoundElementCallback* outer,
                               CLDControllerEdit* controller, int maxTracks)
    : CBWPlayListCommand(playList), m_elements(std::move(elements)), m_outer(outer), m_controller(controller),
      m_maxTracks(maxTracks)
{
    // If the window cannot be made, m_window stays null: Post drops its records and Do refuses to
    // run.
    try {
        m_window = std::make_unique<platform::MessageTarget>("", [this](platform::Message& message) {
            if (message.id == kMsgReport && message.payload)
                if (const auto* record = dynamic_cast<const Record*>(message.payload.get()))
                    OnRecord(*record);
            return platform::LResult{0};
        });
    } catch (...) {
        m_window.reset();
    }
}

CBWCmdTbDetect::~CBWCmdTbDetect()
{
    // The detector is stopped first, as its thread calls into this object and posts to the window.
    StopDetection();
    {
        // An event already inside OnLookupEvent finishes before this lock is granted; one that
        // gets the lock later finds m_lookupOpen false and returns without touching the lookup.
        const std::lock_guard<std::mutex> lock(m_lookupGate);
        m_lookupOpen = false;
        if (m_registered && m_lookup != nullptr)
            (void)m_lookup->SetCallback(nullptr);
    }
    m_window.reset();
}

void CBWCmdTbDetect::SetDetectParams(double level, double gap, double offset) noexcept
{
    m_level = level;
    m_gap = gap;
    m_offset = offset;
}

HRESULT CBWCmdTbDetect::SetLookup(CBwMetaDataLookup* lookup, std::string soundFolder)
{
    if (lookup == nullptr)
        return E_FAIL;
    // The folder is put directly in front of bare file names in StartTrackLookup, with no
    // separator added, so it must end with one.
    m_lookup = lookup;
    m_soundFolder = std::move(soundFolder);
    return S_OK;
}

// Needs a lookup and a controller whose setting answers exactly S_OK; another success code counts
// as no.
bool CBWCmdTbDetect::LookupWanted()
{
    return m_lookup != nullptr && m_controller != nullptr && m_controller->IsUseGracenote() == S_OK;
}

// Switches the listed elements between their reference files and their play files. Elements
// without a source are passed over.
void CBWCmdTbDetect::UseReferenceFiles(bool use) noexcept
{
    for (int index : m_elements)
        if (CMtSoundElement* element = Element(index))
            if (CMtSoundSource* source = element->GetSoundSource())
                (void)source->SetUseReference(use);
}

// --- Do and Undo (UI thread) ---

HRESULT CBWCmdTbDetect::Do()
{
    if (Manager() == nullptr || !m_window)
        return E_FAIL;
    // The song state after detection is first saved by Undo, so without it there is nothing to
    // redo and detection has to run.
    if (!m_songAfter)
        return FirstRun();
    return Restore(*m_listAfter, m_after, *m_songAfter);
}

HRESULT CBWCmdTbDetect::FirstRun()
{
    if (m_detecting || m_elements.empty())
        return E_FAIL;
    // Recorded before the old boundaries are removed below, so that Undo brings them back as well.
    m_songBefore = Manager()->CreateSongMemento();
    m_listBefore = PlayList()->CloneSections();
    if (!m_songBefore || !m_listBefore)
        return E_OUTOFMEMORY;
    m_before.clear();
    m_hadEnvelope.clear();
    m_total = 0.0;
    for (int index : m_elements) {
        CMtSoundElement* element = Element(index);
        if (element == nullptr)
            return E_FAIL;
        // The length of all the elements together is the scale on which the outer callback gets
        // its progress.
        m_total += element->GetDuration();
        bool envelope = false;
        m_before.push_back(SaveElementState(*element, envelope));
        m_hadEnvelope.push_back(envelope);
        // From the last boundary to the first, so that a removal does not shift the ones still to
        // do. Each boundary goes from the element, the output tracks, the sections and the view,
        // which have to agree.
        for (int b = element->GetTrackBoundaryCount(); b-- > 0;) {
            const double t = element->GetTrackBoundary(b);
            QVLD_RETURN_IF_FAILED(element->RemoveTrackBoundaryAt(t));
            QVLD_RETURN_IF_FAILED(Manager()->JoinOutputTrack(t));
            QVLD_RETURN_IF_FAILED(PlayList()->JoinSectionAt(t));
            QVLD_RETURN_IF_FAILED(View().OnTrackBoundaryRemoved(t));
        }
        QVLD_RETURN_IF_FAILED(element->SetDetectParams(m_level, m_gap, m_offset));
    }
    // Old titles are cleared only for sections that start exactly where an element does. For an
    // element starting at 100, a section from 100 to 250 loses its name, while one from 0 to 250
    // covers earlier sound and keeps it.
    if (LookupWanted()) {
        for (int index : m_elements) {
            int section = -1;
            const double start = Element(index)->GetStart();
            double s = 0, e = 0;
            if (FAILED(PlayList()->FindSection(start, section)) || FAILED(PlayList()->GetSectionTimes(section, s, e)) ||
                s != start)
                continue;
            (void)PlayList()->SetSectionName(section, "");
            (void)View().OnOutputTrackTitleSet(section, "");
        }
    }
    m_current = 0;
    m_doneDuration = 0.0;
    // A negative end time means that the last element has not ended yet.
    m_endTime = -1.0;
    m_inFlight = 0;
    m_finished = false;
    m_stopped = false;
    m_stop = false;
    // Counted after the old boundaries are joined and before the detector starts, since its thread
    // checks the limit against this number.
    m_trackCount = Manager()->GetOutputTrackCount();
    m_detecting = true;
    const HRESULT hr = StartElement(0);
    if (FAILED(hr))
        m_detecting = false;
    return hr;
}

// Detection reads the reference file. The callback is set before the thread starts, so that the
// first reports are not lost.
HRESULT CBWCmdTbDetect::StartElement(size_t index)
{
    CMtSoundElement* element = Element(m_elements[index]);
    if (element == nullptr)
        return E_FAIL;
    if (CMtSoundSource* source = element->GetSoundSource())
        (void)source->SetUseReference(true);
    QVLD_RETURN_IF_FAILED(element->SetCallback(this));
    return element->StartBufferThread();
}

HRESULT CBWCmdTbDetect::Undo()
{
    if (Manager() == nullptr || !m_songBefore || !m_listBefore)
        return E_FAIL;
    // The worker must be quiet before the found state is saved, or boundaries could still arrive
    // in between.
    StopDetection();
    m_waiting = false;
    m_stopped = true;
    // Also holds for a detection that was cut short: what it found so far becomes the state that a
    // redo restores.
    if (!m_songAfter) {
        m_songAfter = Manager()->CreateSongMemento();
        m_listAfter = PlayList()->CloneSections();
        if (!m_songAfter || !m_listAfter)
            return E_OUTOFMEMORY;
        m_after.clear();
        for (int index : m_elements) {
            CMtSoundElement* element = Element(index);
            if (element == nullptr)
                return E_FAIL;
            bool envelope = false;
            m_after.push_back(SaveElementState(*element, envelope));
        }
    }
    return Restore(*m_listBefore, m_before, *m_songBefore);
}

HRESULT CBWCmdTbDetect::Restore(const CBwSectionList& snapshot,
                                const std::vector<std::unique_ptr<CMtMementoSoundElement>>& mementos,
                                const CMtMementoSong& song)
{
    // Sections come first, then each element with its boundaries, and the song state last, so that
    // it has the final word over the output tracks joined in between.
    QVLD_RETURN_IF_FAILED(PlayList()->RestoreSections(snapshot));
    for (size_t i = 0; i < m_elements.size() && i < mementos.size(); ++i) {
        CMtSoundElement* element = Element(m_elements[i]);
        if (element == nullptr || !mementos[i])
            return E_FAIL;
        // The boundaries present now are taken out of the output tracks and the view before the
        // memento replaces them, as their times can no longer be read afterwards.
        for (int b = element->GetTrackBoundaryCount(); b-- > 0;) {
            const double t = element->GetTrackBoundary(b);
            (void)Manager()->JoinOutputTrack(t);
            QVLD_RETURN_IF_FAILED(View().OnTrackBoundaryRemoved(t));
        }
        QVLD_RETURN_IF_FAILED(RestoreElementState(*element, *mementos[i], i < m_hadEnvelope.size() && m_hadEnvelope[i]));
        // The restored boundaries are only announced to the view; no output track is divided here,
        // that being left to the song state.
        for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
            QVLD_RETURN_IF_FAILED(View().OnTrackBoundaryAdded(element->GetTrackBoundary(b)));
    }
    return Manager()->SetSongMemento(song);
}

void CBWCmdTbDetect::StopDetection() noexcept
{
    if (!m_detecting)
        return;
    // Raised before the thread is stopped, so that a callback arriving meanwhile answers E_FAIL.
    m_stop = true;
    if (m_current < m_elements.size())
        if (CMtSoundElement* element = Element(m_elements[m_current])) {
            (void)element->StopBufferThread();
            (void)element->SetCallback(nullptr);
        }
    // Detection records still in the queue are dropped by OnRecord from here on.
    m_detecting = false;
    m_waiting = false;
    m_stopped = true;
    UseReferenceFiles(false);
}

// --- Reports, recorded on their threads ---

void CBWCmdTbDetect::Post(std::unique_ptr<Record> record) noexcept
{
    // Called on the reporting threads. A record that cannot be posted is lost without notice to
    // the caller.
    if (m_window)
        (void)platform::PostMessage(m_window->Handle(), kMsgReport, 0, 0, std::move(record));
}

HRESULT CBWCmdTbDetect::OnStartDetectTrackBoundaries(double /*duration*/)
{
    if (m_stop)
        return E_FAIL;
    try {
        // A new Record is of kind Started by default, so nothing has to be filled in.
        Post(std::make_unique<Record>());
    } catch (...) {
    }
    return S_OK;
}

HRESULT CBWCmdTbDetect::OnDetectTrackBoundary(int index, double time, double /*value*/)
{
    if (m_stop)
        return E_FAIL;
    try {
        auto record = std::make_unique<Record>();
        record->index = index;
        record->time = time;
        // The limit is checked here and not on the UI thread, where boundaries may still be
        // queued. With a limit of 3 and two tracks, one more boundary is taken and makes three;
        // the next is refused.
        if (m_trackCount.load() >= m_maxTracks) {
            // Makes the later start, boundary and progress callbacks fail and keeps ElementEnded
            // from starting another element. One Refused record tells the outer callback why.
            m_stop = true;
            record->kind = Record::Refused;
            Post(std::move(record));
            return E_FAIL;
        }
        ++m_trackCount;
        record->kind = Record::Boundary;
        Post(std::move(record));
        return S_OK;
    } catch (...) {
        // A boundary that could not be recorded stops the detector, whereas a lost start or
        // progress report does not.
        return E_FAIL;
    }
}

HRESULT CBWCmdTbDetect::OnProgressTrackBoundaries(double /*duration*/, double position)
{
    if (m_stop)
        return E_FAIL;
    try {
        auto record = std::make_unique<Record>();
        record->kind = Record::Progress;
        // The position counts from the start of the current element; OnRecord adds the elements
        // already done.
        record->time = position;
        Post(std::move(record));
    } catch (...) {
    }
    return S_OK;
}

// Does not look at m_stop, unlike the other detector callbacks: after a refused boundary the end
// must still reach ElementEnded, which closes the run.
HRESULT CBWCmdTbDetect::OnEndDetectTrackBoundaries(double time)
{
    try {
        auto record = std::make_unique<Record>();
        record->kind = Record::Ended;
        record->time = time;
        Post(std::move(record));
    } catch (...) {
    }
    return S_OK;
}

int32_t CBWCmdTbDetect::OnLookupEvent()
{
    // Held for the whole event, so the destructor cannot detach the lookup while its results are
    // being read.
    const std::lock_guard<std::mutex> lock(m_lookupGate);
    if (!m_lookupOpen || m_lookup == nullptr || m_outer == nullptr)
        return E_FAIL;
    try {
        auto record = std::make_unique<Record>();
        record->kind = Record::Lookup;
        (void)m_lookup->GetEvent(&record->code, &record->parameter);
        // Shared outside this command. Code 5, whose record brings up the lookup window, resets
        // it; the other codes handled below set it.
        CTbGracenoteEvent& shared = TbGracenoteEvent();
        switch (record->code) {
        case 3: {
            shared.Set();
            std::string file, album;
            const int32_t hr = m_lookup->GetTrackInfo(&record->number, &file, &record->title, &record->artist,
                                                      &record->genre, &album);
            // No track number was filled in, so there is no track to name and no record is posted.
            if (record->number < 0)
                return hr;
            Post(std::move(record));
            return S_OK;
        }
        case 5:
            shared.Reset();
            Post(std::move(record));
            return S_OK;
        case 7: {
            shared.Set();
            std::string file, title, artist;
            (void)m_lookup->GetTrackSummary(&record->number, &file, &title, &artist);
            // Candidates are fetched only for a known track, but the record is posted in either
            // case, because OnRecord counts the finished lookup by it.
            if (record->number >= 0)
                (void)m_lookup->GetTrackCandidates(record->number, &record->count, &record->titles, &record->artists,
                                                   &record->genres, &record->albums);
            Post(std::move(record));
            return S_OK;
        }
        case 8:
            shared.Set();
            Post(std::move(record));
            return E_FAIL;
        case 4:
        case 6:
        case 9:
        case 10:
            shared.Set();
            return E_FAIL;
        default:
            return S_OK;
        }
    } catch (...) {
        return E_FAIL;
    }
}

// --- Reports, acted on (UI thread) ---

void CBWCmdTbDetect::OnRecord(const Record& record)
{
    // Handled ahead of the m_detecting test, since lookup answers may come in after the last
    // element has ended. They are ignored once the command has been stopped or the user has
    // cancelled the lookup.
    if (record.kind == Record::Lookup) {
        if (m_stopped || (m_controller != nullptr && m_controller->CancelLookupIfRequested(0) == S_OK))
            return;
        switch (record.code) {
        case 3:
            (void)Manager()->SetOutputTrackText(record.number, "title", record.title);
            (void)Manager()->SetOutputTrackText(record.number, "artist", record.artist);
            (void)Manager()->SetOutputTrackText(record.number, "genre", record.genre);
            (void)PlayList()->SetSectionName(record.number, record.title);
            (void)PlayList()->SetSectionArtist(record.number, record.artist);
            (void)PlayList()->SetSectionGenre(record.number, record.genre);
            (void)View().OnMetaDataSet({static_cast<uint32_t>(record.number)}, {record.title}, {record.artist},
                                       {record.genre});
            break;
        case 5:
            if (m_controller != nullptr)
                (void)m_controller->ShowLookupWindowLater();
            break;
        case 7:
            // Pairs with the increment in StartTrackLookup; the test keeps the count from going
            // below zero.
            if (m_inFlight > 0)
                --m_inFlight;
            // A choice is offered only when there is more than one candidate.
            if (record.number >= 0 && record.count > 1 && m_controller != nullptr)
                (void)m_controller->AddTitleCandidates(record.number, record.count, record.titles, record.artists,
                                                       record.genres, record.albums);
            // The held-back end is released by the last answer. With two lookups under way and the
            // end at 300, the first answer leaves one and the second calls Finish(300), after
            // which the user can choose titles.
            if (m_endTime >= 0 && m_inFlight == 0 && !m_finished) {
                Finish(m_endTime);
                if (m_controller != nullptr)
                    (void)m_controller->ChooseTitles();
            }
            break;
        case 8:
            if (record.parameter == 207 && m_controller != nullptr)
                (void)m_controller->RefreshLookupWindow();
            break;
        default:
            break;
        }
        return;
    }
    // Reports that were queued before a stop must not change the song after it.
    if (!m_detecting)
        return;
    switch (record.kind) {
    case Record::Started:
        // Only the first element's start is passed on, with the total length, so the outer
        // callback sees one run however many elements there are.
        if (m_current == 0 && m_outer != nullptr)
            (void)m_outer->OnStartDetectTrackBoundaries(m_total);
        break;
    case Record::Refused:
        if (m_outer != nullptr)
            (void)m_outer->OnDetectTrackBoundary(kTooManyTracks, record.time, m_total);
        break;
    case Record::Boundary: {
        if (m_outer != nullptr)
            (void)m_outer->OnDetectTrackBoundary(record.index, record.time, m_total);
        int index = -1;
        // If the output track cannot be divided, sections and view stay as they are and no lookup
        // starts, so they keep matching the output tracks.
        if (FAILED(Manager()->DivideOutputTrack(record.time, &index)))
            break;
        (void)PlayList()->SplitSectionAt(record.time, index);
        (void)View().OnTrackBoundaryAdded(record.time);
        (void)StartTrackLookup(record.time);
        break;
    }
    case Record::Progress:
        // With elements of 60 and 40, position 10 in the second is reported as 70 of 100.
        if (m_outer != nullptr)
            (void)m_outer->OnProgressTrackBoundaries(m_total, m_doneDuration + record.time);
        break;
    case Record::Ended:
        ElementEnded(record.time);
        break;
    case Record::Lookup:
        break;
    }
}

void CBWCmdTbDetect::ElementEnded(double time)
{
    CMtSoundElement* element = Element(m_elements[m_current]);
    if (element != nullptr) {
        (void)element->StopBufferThread(); // its last report is in; the thread is ending
        (void)element->SetCallback(nullptr);
        m_doneDuration += element->GetDuration();
    }
    const size_t next = m_current + 1;
    // m_stop is set here when the track limit was reached; the remaining elements are then skipped
    // and the run ends with this one.
    if (next < m_elements.size() && !m_stop) {
        // The element's last track ends with the element and not at a boundary, so its lookup is
        // started here and not by a Boundary record.
        if (m_lookup != nullptr && time > 0)
            (void)StartTrackLookup(time);
        // Moved on before the start, so that StopDetection stops the element that is really
        // running.
        m_current = next;
        if (FAILED(StartElement(next)))
            Finish(time);
        return;
    }
    bool waitForLookup = false;
    if (m_lookup != nullptr && time > 0) {
        m_endTime = time;
        // If the last lookup cannot start, there is no answer to wait for and the run finishes at
        // once.
        waitForLookup = SUCCEEDED(StartTrackLookup(time));
    }
    UseReferenceFiles(false);
    if (!waitForLookup)
        Finish(time);
    else {
        // Detection is over but the outer callback has not been told; the last lookup answer calls
        // Finish.
        m_detecting = false;
        m_waiting = true;
    }
}

void CBWCmdTbDetect::Finish(double time)
{
    m_detecting = false;
    m_waiting = false;
    // Keeps a late lookup answer from reporting the end a second time.
    m_finished = true;
    if (m_outer != nullptr)
        (void)m_outer->OnEndDetectTrackBoundaries(time);
}

// Looks up the track that ends at the given time. Success means that a lookup is under way and its
// answer will come; ElementEnded relies on this to decide whether to wait.
HRESULT CBWCmdTbDetect::StartTrackLookup(double time)
{
    if (!LookupWanted())
        return E_FAIL;
    {
        // The destructor reads this flag under the same lock to know whether a callback has to be
        // taken back.
        const std::lock_guard<std::mutex> lock(m_lookupGate);
        m_registered = true;
    }
    (void)m_lookup->SetCallback(this);
    int track = -1, elementIndex = -1;
    CMtSoundElement* element = nullptr;
    QVLD_RETURN_IF_FAILED(Manager()->FindElement(time, time, &track, &elementIndex, &element));
    if (element == nullptr)
        return E_FAIL;
    // The track that ends at `time`: from the boundary before it (or the element's
    // start) to it; at the element's end, the element's last track. Read from the
    // boundaries as they are now, since the detector may already have found more.
    double start = element->GetStart();
    // For an element from 0 to 300 with boundaries at 100 and 200: time 100 gives 0 to 100, time
    // 200 gives 101 to 200, and time 300, which is no boundary, gives 201 to 300.
    double end = element->GetEnd();
    int boundary = -1;
    if (SUCCEEDED(element->FindTrackBoundary(time, &boundary)) && boundary >= 0) {
        end = time;
        if (boundary > 0)
            start = element->GetTrackBoundary(boundary - 1) + 1;
    } else if (const int n = element->GetTrackBoundaryCount(); n > 0) {
        start = element->GetTrackBoundary(n - 1) + 1;
    }
    // Turns song times into times within the file. An element that starts at 50 in the song and at
    // 20 in its file has an offset of -30, so 101 becomes 71.
    const double offset = element->GetMediaStart() - element->GetStart();
    start += offset;
    end += offset;
    std::string path;
    if (auto* file = dynamic_cast<CBWSoundFile*>(element->GetSoundSource())) {
        // The reference file is switched on just to read its path and then set back, as the
        // detector or the player may be using the other setting.
        const bool was = file->GetUseReference();
        (void)file->SetUseReference(true);
        path = file->GetFullPath();
        (void)file->SetUseReference(was);
    } else if (CMtSoundSource* source = element->GetSoundSource()) {
        (void)source->GetPlayFileName(path);
        // A name without a slash is a bare file name and gets the sound folder in front.
        if (path.find('/') == std::string::npos)
            path = m_soundFolder + path;
    }
    int outputTrack = -1;
    QVLD_RETURN_IF_FAILED(Manager()->FindOutputTrack(time, &outputTrack));
    if (m_controller == nullptr || !m_controller->IsTrackLongEnough(outputTrack))
        return E_FAIL;
    QVLD_RETURN_IF_FAILED(m_lookup->AddEntryInfo(outputTrack, path.c_str(), start, end));
    int32_t pending = 0;
    // Nothing is waiting to be looked up, so no answer would come and the caller must not wait for
    // one.
    if (FAILED(m_lookup->GetPendingCount(&pending)) || pending <= 0)
        return E_FAIL;
    QVLD_RETURN_IF_FAILED(m_lookup->StartLookup());
    // Counted only after a successful start; the record with code 7 takes it off again.
    ++m_inFlight;
    return S_OK;
}
