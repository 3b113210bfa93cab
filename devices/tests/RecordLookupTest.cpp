// The record controller's lookup of recorded sections against a scripted lookup object
// whose events come from a worker thread, as the lookup library raises them.

#include "devices/tests/RecordTestSupport.h"
#include "metadata/tests/NullMetaDataLookup.h"

#include <map>
#include <mutex>
#include <thread>

namespace {

using recordtest::RecordFixture;

class ScriptedLookup final : public NullMetaDataLookup {
public:
    struct Entry {
        int32_t number;
        std::string file;
        double start, end;
    };
    struct Raised {
        Raised(int32_t c = 0, int32_t p = 0, int32_t n = -1, std::string t = {}, std::string a = {},
               std::string g = {})
            : code(c), parameter(p), number(n), title(std::move(t)), artist(std::move(a)), genre(std::move(g))
        {
        }
        int32_t code, parameter, number;
        std::string title, artist, genre;
    };

    // Scripted answers (set on the test's thread before a raise).
    int32_t state = 1, queued = 0, trackCount = 1, unmatched = 0;
    bool offline = false;
    std::map<int, std::vector<std::string>> candidates; // section -> titles
    // Calls made.
    std::vector<Entry> entries;
    int starts = 0, wentOnline = 0;

    // Raises one event from a worker thread, as the library does; the callback's answer.
    int32_t RaiseFromWorker(const Raised& event)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_event = event;
        }
        int32_t answer = 0;
        std::thread worker([&] { answer = m_callback != nullptr ? m_callback->OnLookupEvent() : 0; });
        worker.join();
        return answer;
    }
    [[nodiscard]] bool HasCallback() const { return m_callback != nullptr; }

    int32_t SetCallback(CBwGracenoteCallBack* callback) override
    {
        m_callback = callback;
        return callback != nullptr ? 0 : E_FAIL;
    }
    int32_t StartLookup() override
    {
        ++starts;
        return 0;
    }
    int32_t AddEntryInfo(int32_t number, const char* file, double start, double end) override
    {
        entries.push_back({number, file, start, end});
        return 0;
    }
    int32_t GetEvent(int32_t* code, int32_t* parameter) override
    {
        const std::lock_guard lock(m_mutex);
        *code = m_event.code;
        *parameter = m_event.parameter;
        return 0;
    }
    int32_t GetTrackInfo(int32_t* number, std::string*, std::string* title, std::string* artist, std::string* genre,
                         std::string*) override
    {
        const std::lock_guard lock(m_mutex);
        *number = m_event.number;
        *title = m_event.title;
        *artist = m_event.artist;
        *genre = m_event.genre;
        return 0;
    }
    int32_t GetTrackSummary(int32_t* number, std::string*, std::string*, std::string*) override
    {
        const std::lock_guard lock(m_mutex);
        *number = m_event.number;
        return 0;
    }
    int32_t GetTrackCandidates(int32_t number, int32_t* count, Texts* titles, Texts*, Texts*, Texts*) override
    {
        const auto it = candidates.find(number);
        *titles = it != candidates.end() ? it->second : Texts{};
        *count = static_cast<int32_t>(titles->size());
        return 0;
    }
    int32_t GetQueuedCount(int32_t* count) override
    {
        *count = queued;
        return 0;
    }
    int32_t GetTrackCount(int32_t* count) override
    {
        *count = trackCount;
        return 0;
    }
    int32_t GetUnmatchedCount() override { return unmatched; }
    int32_t GetLookupState(int32_t* s) override
    {
        *s = state;
        return 0;
    }
    int32_t IsWorkOffline() override { return offline ? 0 : E_FAIL; }
    int32_t GoOnline() override
    {
        ++wentOnline;
        offline = false;
        return 0;
    }

private:
    std::mutex m_mutex;
    Raised m_event;
    CBwGracenoteCallBack* m_callback = nullptr;
};

// The editing step's side of the lookup, logged.
class LookupNeighbours final : public CLDRecordNeighbours {
public:
    ScriptedLookup* lookup = nullptr;
    bool enabled = true, afterRecording = false;
    double minimumSeconds = 30;
    CBwPlayList* playList = nullptr;
    std::string log;
    std::vector<double> rangeStarts{0}, rangeEnds{0};

    CBwMetaDataLookup* GetMetadataLookup() override { return lookup; }
    bool IsLookupEnabled() override { return enabled; }
    bool IsLookupAfterRecording() override { return afterRecording; }
    bool IsSectionLongEnough(int section) override
    {
        double length = 0;
        return playList != nullptr && SUCCEEDED(playList->GetSectionLength(section, length)) &&
               length / 44100.0 > minimumSeconds;
    }
    void SetDefaultSectionTitle(int section) override { log += "default(" + std::to_string(section) + ") "; }
    HRESULT GetEditTrackRanges(std::vector<double>& starts, std::vector<double>& ends) override
    {
        starts = rangeStarts;
        ends = rangeEnds;
        return S_OK;
    }
    HRESULT prepared = S_OK;
    HRESULT PrepareLookup(bool ask, bool report) override
    {
        log += "prepare(" + std::to_string(ask) + "," + std::to_string(report) + ") ";
        return prepared;
    }
    void OpenMusicInfoDialog() override { log += "open "; }
    void HideMusicInfoDialog() override { log += "hide "; }
    void FlagMusicInfoDialog() override { log += "flag "; }
    void AddTitleCandidates(int section, int count, const Texts&, const Texts&, const Texts&, const Texts&) override
    {
        log += "candidates(" + std::to_string(section) + "," + std::to_string(count) + ") ";
    }
    void ShowTitleSelection() override { log += "select "; }
    void CheckLookupState() override { log += "check "; }
};

class RecordLookupTest : public RecordFixture {
protected:
    ScriptedLookup lookup;
    LookupNeighbours neighbours;

    void SetUp() override
    {
        RecordFixture::SetUp();
        messages.texts[6031] = "#6031";
        messages.texts[6033] = "#6033";
        neighbours.lookup = &lookup;
        neighbours.playList = project.GetPlayer();
        controller->SetNeighbours(&neighbours);
        Attach();
    }
    void TearDown() override
    {
        controller.reset();
        EXPECT_FALSE(lookup.HasCallback()) << "the controller left its callback behind";
        RecordFixture::TearDown();
    }
    void Start()
    {
        ASSERT_EQ(controller->RecordStart(), S_OK);
        ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    }
    void End(double seconds)
    {
        Record(controller->GetRecordingSegment(), seconds);
        ASSERT_EQ(controller->RecordStop(), S_OK);
        ASSERT_EQ(controller->OnRecordStatus(1, 1024), S_OK);
        Pump();
    }
    // One take of that length, ended as the manager ends it; its wait for the lookup
    // ends at the next event, as nothing is queued.
    void Take(double seconds)
    {
        Start();
        End(seconds);
        if (controller->IsWaitingForLookup()) {
            (void)lookup.RaiseFromWorker({0});
            Pump();
        }
    }
};

TEST_F(RecordLookupTest, EachTakesSectionIsQueuedFromTheNextSectionStartAndShortOnesGetTheirDefaultTitle)
{
    Take(40.0);
    ASSERT_EQ(lookup.entries.size(), 1u);
    EXPECT_EQ(lookup.entries[0].number, 0);
    EXPECT_EQ(lookup.entries[0].start, 0.0);
    EXPECT_EQ(lookup.entries[0].end, 40.0 * 44100);
    EXPECT_EQ(lookup.entries[0].file.front(), '/') << "the path holds the sound folder";
    EXPECT_NE(lookup.entries[0].file.find(".wav"), std::string::npos);
    EXPECT_EQ(lookup.starts, 1);
    // The next take begins one sample before the next section start: sent as 0.
    Take(35.0);
    ASSERT_EQ(lookup.entries.size(), 2u);
    EXPECT_EQ(lookup.entries[1].number, 1);
    EXPECT_EQ(lookup.entries[1].start, 0.0);
    // A short one is not looked up.
    Take(5.0);
    EXPECT_EQ(lookup.entries.size(), 2u);
    EXPECT_NE(neighbours.log.find("default(2)"), std::string::npos);
    // While the service is offline, or lookup is off, nothing is queued.
    lookup.offline = true;
    Take(40.0);
    lookup.offline = false;
    neighbours.enabled = false;
    Take(40.0);
    EXPECT_EQ(lookup.entries.size(), 2u);
}

TEST_F(RecordLookupTest, EachStartReadiesTheLookupAndShowsItsWindowOnlyWhenThatSucceeds)
{
    struct Case {
        HRESULT prepared;
        const char* log;
    };
    for (const Case& c : {Case{S_OK, "prepare(1,0) open "}, Case{E_FAIL, "prepare(1,0) "}}) {
        neighbours.prepared = c.prepared;
        neighbours.log.clear();
        Start();
        EXPECT_EQ(neighbours.log, c.log);
        // The take goes on either way.
        EXPECT_NE(controller->GetRecordingSegment(), nullptr);
        End(40.0);
        if (controller->IsWaitingForLookup()) {
            (void)lookup.RaiseFromWorker({0});
            Pump();
        }
    }
}

TEST_F(RecordLookupTest, LookupEventsFromTheWorkerChangeThePlayListOnTheUiThread)
{
    Take(40.0);
    CBwPlayList& list = *project.GetPlayer();
    struct Case {
        ScriptedLookup::Raised event;
        int32_t answer;     // the callback's answer to the lookup object
        int32_t pending;    // section 0's pending mark after the event
        const char* log;    // what the editing step heard
    } cases[] = {
        {{5, 0, -1}, 0, 1, "hide "},
        {{3, 0, 0, "Title", "Artist", "Genre"}, 0, 0, ""},
        {{5, 0, -1}, 0, 1, "hide "},
        {{9, 0, 0}, E_FAIL, 0, ""},
        {{5, 0, -1}, 0, 1, "hide "},
        {{8, 207, 0}, E_FAIL, 0, "flag "},
        {{5, 0, -1}, 0, 1, "hide "},
        {{2, 0, 0}, 0, 1, ""},
        {{11, 0, 0}, 0, 1, ""},
    };
    neighbours.log.clear();
    for (const Case& c : cases) {
        neighbours.log.clear();
        const int32_t before = list.GetSectionValue(0);
        EXPECT_EQ(lookup.RaiseFromWorker(c.event), c.answer) << c.event.code;
        EXPECT_EQ(list.GetSectionValue(0), before) << "nothing changes off the UI thread";
        Pump();
        EXPECT_EQ(list.GetSectionValue(0) & 1, c.pending) << c.event.code;
        int pending = -1;
        EXPECT_EQ(controller->IsSectionLookupPending(0, &pending), S_OK);
        EXPECT_EQ(pending, c.pending) << c.event.code;
        EXPECT_EQ(neighbours.log, c.log) << c.event.code;
    }
    int pending = -1;
    EXPECT_EQ(controller->IsSectionLookupPending(-1, &pending), E_INVALIDARG);
    EXPECT_EQ(controller->IsSectionLookupPending(controller->GetSectionCount(), &pending), E_INVALIDARG);
    EXPECT_EQ(CLDControllerRecordImp(keepAwake).IsSectionLookupPending(0, &pending), E_FAIL); // no play list
    EXPECT_EQ(pending, -1);
    EXPECT_EQ(list.GetSectionName(0), "Title");
    EXPECT_EQ(list.GetSectionArtist(0), "Artist");
    EXPECT_EQ(list.GetSectionGenre(0), "Genre");
}

TEST_F(RecordLookupTest, ADiscResultOffersCandidatesAndABatchThatFoundNothingShowsItsMessage)
{
    Take(40.0);
    Take(40.0);
    neighbours.log.clear();
    // No take runs: each result is a batch of its own. Section 1 has two candidates.
    lookup.candidates[1] = {"One", "Two"};
    EXPECT_EQ(lookup.RaiseFromWorker({7, 0, 1}), 0);
    Pump();
    EXPECT_EQ(neighbours.log, "candidates(1,2) select ");
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(controller->GetLookupsDone(), 0) << "the counters are cleared while no take runs";
    // Section 0 has none: the batch found nothing.
    EXPECT_EQ(lookup.RaiseFromWorker({7, 0, 0}), 0);
    Pump();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "#6031");
    // During a take the counters add up over the sections and nothing is shown yet.
    messages.shown.clear();
    Start();
    EXPECT_EQ(lookup.RaiseFromWorker({7, 0, 0}), 0);
    Pump();
    EXPECT_EQ(controller->GetLookupsDone(), 1);
    EXPECT_EQ(controller->GetLookupsWithoutResult(), 1);
    EXPECT_TRUE(messages.shown.empty());
    End(40.0);
    // After recording, the result's track count says which sections it covers and the
    // lookup object counts those without a match.
    neighbours.afterRecording = true;
    neighbours.log.clear();
    lookup.trackCount = 2;
    lookup.unmatched = 0;
    lookup.candidates[0] = {"A", "B", "C"};
    EXPECT_EQ(lookup.RaiseFromWorker({7, 0, 1}), 0);
    Pump();
    // The last take end's wait for the lookup ends at this event too.
    EXPECT_EQ(neighbours.log, "candidates(0,3) candidates(1,2) select check ");
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(RecordLookupTest, ATakeEndWaitsForTheLookupToAnswerWithoutANestedLoop)
{
    platform::ManualClock clock{0};
    platform::SetThreadMessageClock(clock);
    Start();
    lookup.queued = 1;
    End(40.0);
    EXPECT_TRUE(controller->IsWaitingForLookup());
    EXPECT_EQ(neighbours.log.find("check"), std::string::npos);
    // While the lookup is answered, a new take does not start.
    manager.calls.clear();
    EXPECT_EQ(controller->RecordStart(), S_OK);
    EXPECT_TRUE(manager.calls.empty());
    EXPECT_EQ(controller->GetRecordingSegment(), nullptr);
    // An event with results still queued changes nothing; once none are, the check runs.
    EXPECT_EQ(lookup.RaiseFromWorker({3, 0, 0, "T", "A", "G"}), 0);
    Pump();
    EXPECT_TRUE(controller->IsWaitingForLookup());
    lookup.queued = 0;
    EXPECT_EQ(lookup.RaiseFromWorker({0, 0, -1}), 0);
    Pump();
    EXPECT_FALSE(controller->IsWaitingForLookup());
    EXPECT_EQ(neighbours.log.find("check"), neighbours.log.rfind("check")) << "one check";
    EXPECT_NE(neighbours.log.find("check"), std::string::npos);

    // Without events, the timer reads the count again.
    neighbours.log.clear();
    Start();
    lookup.queued = 1;
    End(40.0);
    clock.Advance(CLDControllerRecordImp::kLookupCheckMs);
    Pump();
    EXPECT_TRUE(controller->IsWaitingForLookup());
    lookup.queued = 0;
    clock.Advance(CLDControllerRecordImp::kLookupCheckMs);
    Pump();
    EXPECT_FALSE(controller->IsWaitingForLookup());
    EXPECT_EQ(neighbours.log, "prepare(1,0) open check ") << "the start readied the lookup; the end checked it once";
    platform::SetThreadMessageClock(platform::SystemClock());
}

TEST_F(RecordLookupTest, AfterRecordingTheWholeTakeIsQueuedOnceTheUserGoesOnline)
{
    neighbours.afterRecording = true;
    lookup.offline = true;
    messages.answer = IDNO;
    Take(40.0);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "#6033");
    EXPECT_TRUE(lookup.entries.empty());
    messages.answer = IDYES;
    Take(50.0);
    EXPECT_EQ(lookup.wentOnline, 1);
    // The last take's element is queued whole as the last section.
    ASSERT_EQ(lookup.entries.size(), 1u);
    EXPECT_EQ(lookup.entries[0].number, 1);
    EXPECT_EQ(lookup.entries[0].start, 0.0);
    EXPECT_EQ(lookup.entries[0].end, 50.0 * 44100);
    EXPECT_EQ(controller->GetLookupSection(), 1);
}

} // namespace
