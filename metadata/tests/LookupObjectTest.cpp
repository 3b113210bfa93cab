// The lookup object over a scripted kit: queues, runs and their events, the results,
// the kit binding rules, proxies, languages and the log.
#include "metadata/CBwWaveQelMetaData.h"
#include "metadata/QelLog.h"
#include "metadata/tests/MetadataTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

namespace qel {
namespace {

using namespace qel::testing;
namespace fs = std::filesystem;

// The texts start empty. MakeDisc leaves the artist that way, which is how the tests see the
// artist of the disc used in its place.
struct FakeTrack final : IKitTrack {
    std::string title, artist, genre;
    std::string Title() const override { return title; }
    std::string Artist() const override { return artist; }
    std::string GenreId() const override { return genre; }
};

struct FakeDisc final : IKitDisc {
    std::string title, artist;
    // The position of the single track on the disc. A test passes 0 to play a disc that cannot say
    // which of its tracks matched.
    int32_t number = 1;
    std::shared_ptr<FakeTrack> track = std::make_shared<FakeTrack>();
    std::string Title() const override { return title; }
    std::string Artist() const override { return artist; }
    std::string GenreId() const override { return {}; }
    int32_t TrackNum() const override { return number; }
    // Hands out the track for its own number alone. A lookup that asked for another position would
    // get null and lose the title.
    std::shared_ptr<IKitTrack> GetTrack(int32_t n) const override { return n == number ? track : nullptr; }
};

// Builds a disc with one track. The track gets a title and the genre id g1 but no artist, so an
// event that shows "Disc Artist" proves the fallback from track to disc.
std::shared_ptr<FakeDisc> MakeDisc(std::string album, std::string title, int32_t number = 1)
{
    auto disc = std::make_shared<FakeDisc>();
    disc->title = std::move(album);
    disc->artist = "Disc Artist";
    disc->number = number;
    disc->track->title = std::move(title);
    disc->track->genre = "g1";
    return disc;
}

struct FakeDiscs final : IKitDiscs {
    std::vector<std::shared_ptr<FakeDisc>> discs;
    int32_t Count() const override { return static_cast<int32_t>(discs.size()); }
    // Positions count from 1, so disc 1 is discs[0]. Position 0 or one past the end makes at()
    // throw instead of returning null.
    std::shared_ptr<IKitDisc> GetDisc(int32_t i) const override { return discs.at(static_cast<size_t>(i - 1)); }
};

struct FakeGenres final : IKitGenreList {
    // Knows the single id g1. For other ids the name is emptied as well as the call failing, so no
    // old text can pass for a genre.
    int32_t GetGenreName(const std::string& id, std::string& name) const override
    {
        name = id == "g1" ? "Jazz" : "";
        return id == "g1" ? 0 : E_FAIL;
    }
};

// One scripted answer of LookupFile.
struct Answer {
    int32_t hr = 0;
    int32_t match = kMatchNone;
    // Left empty for a lookup without a match. GetMatchedDisc then gives a null disc and
    // GetMatchedDiscs a list of count 0, both with success.
    std::vector<std::shared_ptr<FakeDisc>> discs;
    std::shared_future<void> gate; // when valid, LookupFile waits for it first
};

// The state behind all the fakes of one kit. They keep a reference to it, so it has to outlive the
// lookup object that owns them. Tests write the script here beforehand and read here afterwards
// what the lookup object passed in.
struct FakeKit {
    std::string controlVersion = "CDDBControl 2.1.0.6";
    KitOptions options;
    std::vector<std::string> clientInfo;
    // Guards answers, last and fed, which the worker of a run and the test thread both touch. The
    // other fields are used without it, so a test should set them while no run is active.
    std::mutex lock;
    std::deque<Answer> answers;
    // The answer LookupFile gave most recently. The kit interface returns a match in two steps,
    // first the kind of match and then the discs, and this field joins them.
    Answer last;
    std::vector<std::pair<int32_t, size_t>> fed; // rate x channels, bytes of each fingerprint
    int32_t noop = 0;
};

class FakeControl final : public IKitControl {
public:
    explicit FakeControl(FakeKit& kit) : m_kit(kit) {}
    int32_t GetVersion(std::string& v) override
    {
        v = m_kit.controlVersion;
        return 0;
    }
    int32_t SetClientInfo(const std::string& id, const std::string& tag, const std::string& version,
                          const std::string& extra) override
    {
        m_kit.clientInfo = {id, tag, version, extra};
        return 0;
    }
    int32_t GetOptions(KitOptions& o) override
    {
        // Options go in and out as one whole struct. What a test puts into the kit beforehand is
        // what Initialize finds, and what the lookup object stores can be compared directly.
        o = m_kit.options;
        return 0;
    }
    int32_t SetOptions(const KitOptions& o) override
    {
        m_kit.options = o;
        return 0;
    }
    int32_t Initialize(void*, int32_t) override { return 0; }
    int32_t ServerNoop() override { return m_kit.noop; }
    int32_t GetLanguageList(std::shared_ptr<IKitLanguageList>& list) override
    {
        // A list of two languages with the ids "1" and "2". Ids are texts here, while the lookup
        // object hands them out as numbers.
        struct List final : IKitLanguageList {
            int32_t Count(int32_t& c) const override
            {
                c = 2;
                return 0;
            }
            int32_t GetLanguage(int32_t i, std::string& id, std::string& name) const override
            {
                id = i == 1 ? "1" : "2";
                name = i == 1 ? "English" : "Japanese";
                return 0;
            }
            int32_t GetLanguageName(const std::string& id, std::string& name) const override
            {
                // An id outside the list fails, which lets a test see what the lookup object does
                // with a stored language the kit does not know.
                if (id != "1" && id != "2")
                    return E_FAIL;
                name = id == "1" ? "English" : "Japanese";
                return 0;
            }
        };
        list = std::make_shared<List>();
        return 0;
    }
    int32_t GetGenreList(std::shared_ptr<IKitGenreList>& list) override
    {
        list = std::make_shared<FakeGenres>();
        return 0;
    }
    int32_t GetMatchedDisc(std::shared_ptr<IKitDisc>& disc) override
    {
        const std::lock_guard l(m_kit.lock);
        // A missing disc is reported as null with a success code, so the caller has to test the
        // pointer and not just the result.
        disc = m_kit.last.discs.empty() ? nullptr : m_kit.last.discs.front();
        return 0;
    }
    int32_t GetMatchedDiscs(std::shared_ptr<IKitDiscs>& discs) override
    {
        const std::lock_guard l(m_kit.lock);
        auto list = std::make_shared<FakeDiscs>();
        list->discs = m_kit.last.discs;
        discs = list;
        return 0;
    }
    int32_t FlushLocalCache(int32_t) override { return 0; }
    void EndSession() override {}

private:
    FakeKit& m_kit;
};

// Listens to no audio. It notes how much was written and in which format, which is enough to check
// which stretch of a file was read.
class FakeFingerprinter final : public IKitFingerprinter {
public:
    explicit FakeFingerprinter(FakeKit& kit) : m_kit(kit) {}
    int32_t BeginAudioStream(int32_t rate, int32_t, int32_t channels) override
    {
        // Rate and channels are folded into one number: 11025 Hz mono gives 11025 and the same
        // rate in stereo 22050.
        m_format = rate * channels;
        return 0;
    }
    int32_t WriteAudioData(const int16_t*, size_t bytes, int32_t& ready) override
    {
        const std::lock_guard l(m_kit.lock);
        // Every write adds one record, so the size of fed counts writes and not files. Both agree
        // as long as a file is fed in a single write.
        m_kit.fed.emplace_back(m_format, bytes);
        ready = 1;
        return 0;
    }
    int32_t EndAudioStream(std::string& fp) override
    {
        // A fixed text, since matches come from the script and not from the audio.
        fp = "FP";
        return 0;
    }

private:
    FakeKit& m_kit;
    int32_t m_format = 0;
};

class FakeMusicId final : public IKitMusicIdManager {
public:
    explicit FakeMusicId(FakeKit& kit) : m_kit(kit) {}
    int32_t Initialize(const std::shared_ptr<IKitControl>&) override { return 0; }
    int32_t GetVersion(std::string& v) override
    {
        v = "CddbMusicID 2.1.0.6";
        return 0;
    }
    int32_t CreateFingerprinter(std::shared_ptr<IKitFingerprinter>& f) override
    {
        f = std::make_shared<FakeFingerprinter>(m_kit);
        return 0;
    }
    // Takes the next scripted answer, waits at its gate if it has one, and then makes it the
    // current match. The arguments are ignored, so answers are dealt out strictly in the order of
    // the calls.
    int32_t LookupFile(const std::string&, double, int32_t, int32_t& match) override
    {
        // Stays at its defaults when the script has run out: success with no match. Tests that do
        // not care about results can therefore queue nothing.
        Answer answer;
        {
            const std::lock_guard l(m_kit.lock);
            if (!m_kit.answers.empty()) {
                answer = m_kit.answers.front();
                m_kit.answers.pop_front();
            }
        }
        // A test that fails before it opens the gate still ends: the worker gives up.
        if (answer.gate.valid() && answer.gate.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            ADD_FAILURE() << "the gate of a held lookup never opened";
        // The lock was released during the wait at the gate and is taken again here. Held
        // throughout, it would block a test that calls Queue while a lookup is held.
        const std::lock_guard l(m_kit.lock);
        m_kit.last = answer;
        match = answer.match;
        return answer.hr;
    }
    int32_t Shutdown() override { return 0; }

private:
    FakeKit& m_kit;
};

// Gives each test a fresh kit, lookup object and recording callback in a sandboxed registry. A
// test scripts answers with Queue, adds entries, calls Start and waits for event 7, which closes a
// run.
class LookupObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = sandbox.Root() / "waves";
        fs::create_directories(folder);
        SetKitFactory({[this] { return std::make_shared<FakeControl>(kit); },
                       [this] { return std::make_shared<FakeMusicId>(kit); }});
        lookup = std::make_unique<CBwWaveQelMetaData>();
        callback = std::make_unique<RecordingCallback>(*lookup);
    }
    void TearDown() override
    {
        // The lookup object goes first, while the callback, the kit and the factory that its run
        // may still use are all alive.
        lookup.reset();
        // The factory functions hold a pointer to this fixture, so they must not stay installed
        // once it is gone.
        SetKitFactory({});
    }
    // A WAVE file of the given length at 11025 Hz.
    std::string Wave(const char* name, double seconds, int channels = 1)
    {
        const fs::path path = folder / name;
        WaveLayout layout;
        layout.channels = channels;
        WriteFile(path, WaveBytes(layout, Signal16(layout.rate, channels, seconds)));
        return path.string();
    }
    // Registers the callback and starts a run. SetCallback sends event 0 at once, and events of an
    // earlier run may still be on record. Both are cleared first, so that the recorded codes begin
    // with this run and WaitFor(7) cannot be satisfied by an old event.
    void Start()
    {
        ASSERT_EQ(lookup->SetCallback(callback.get()), 0);
        callback->Clear();
        ASSERT_EQ(lookup->StartLookup(), 0);
    }
    void Queue(Answer answer)
    {
        const std::lock_guard l(kit.lock);
        kit.answers.push_back(std::move(answer));
    }

    platform::testing::RegistrySandbox sandbox;
    fs::path folder;
    // Declared before the lookup object, so it is destroyed after it even if TearDown did not run.
    FakeKit kit;
    std::unique_ptr<CBwWaveQelMetaData> lookup;
    std::unique_ptr<RecordingCallback> callback;
};

// Entry ranges are given in samples, so seconds times this rate makes a range: 31 s is 341775
// samples.
constexpr double kRate = 11025;

TEST_F(LookupObjectTest, QueueAndAccessorRulesBeforeAnyRun)
{
    // Starting at -1 shows whether a call wrote the value at all, because 0 is one of the expected
    // answers.
    int32_t code = -1, parameter = -1, count = -1;
    EXPECT_EQ(lookup->StartLookup(), E_FAIL); // nothing queued: event 4
    lookup->GetEvent(&code, &parameter);
    EXPECT_EQ(code, 4);
    // With an empty queue the two counters differ: the pending count fails, while the queued count
    // succeeds with 0.
    EXPECT_EQ(lookup->GetPendingCount(&count), E_FAIL);
    EXPECT_EQ(lookup->GetQueuedCount(&count), 0);
    EXPECT_EQ(count, 0);

    // Lookups switched off: nothing queued, StartLookup fails without an event.
    lookup->SetLookupState(0);
    // Success does not mean the entry was taken. With lookups off it is dropped, as the failing
    // pending count shows.
    EXPECT_EQ(lookup->AddEntryInfo(1, "x.wav", 0, 1), 0);
    EXPECT_EQ(lookup->GetPendingCount(&count), E_FAIL);
    // Event 4 from the first StartLookup is still stored. Without this reset the code read below
    // would be 4 and could not show that the second failure raised no event.
    lookup->ResetLookupEvent();
    EXPECT_EQ(lookup->StartLookup(), E_FAIL);
    lookup->GetEvent(&code, &parameter);
    EXPECT_EQ(code, 0);
    lookup->SetLookupState(1);

    // A null callback is refused and calls nobody later; a real one hears event 0 at once.
    EXPECT_EQ(lookup->SetCallback(nullptr), E_FAIL);
    // The queue is still empty, so this raises event 4 again, and the recording callback must not
    // hear of it because it was never registered.
    EXPECT_EQ(lookup->StartLookup(), E_FAIL);
    EXPECT_TRUE(callback->Events().empty());
    EXPECT_EQ(lookup->SetCallback(callback.get()), 0);
    EXPECT_EQ(callback->Codes(), std::vector<int32_t>{0});

    int32_t number = -5;
    // Outside a run the number and the file are overwritten with 0 and an empty text, while the
    // other four texts keep what the caller had in them.
    std::string file = "kept", title = "kept", artist = "kept", genre = "kept", album = "kept";
    EXPECT_EQ(lookup->GetTrackInfo(&number, &file, &title, &artist, &genre, &album), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(file, "");
    EXPECT_EQ(title + artist + genre + album, "keptkeptkeptkept");
    EXPECT_EQ(lookup->GetTrackCount(&count), E_FAIL);
    lookup->AddUnmatched();
    lookup->AddUnmatched();
    EXPECT_EQ(lookup->GetUnmatchedCount(), 2);
    EXPECT_EQ(lookup->GetEntryInfo(0, &number, &file, nullptr, nullptr), E_FAIL); // outside a run
    EXPECT_EQ(lookup->UpdateQueuedCount(), E_FAIL);                              // no run list yet
}

TEST_F(LookupObjectTest, RunFillsResultsPerEntryAndEndsWithTheResultList)
{
    ASSERT_EQ(lookup->Initialize(nullptr), 0);
    const std::string exact = Wave("exact.wav", 31), twoDiscs = Wave("two.wav", 40), shortOne = Wave("short.wav", 31);
    // A six-channel file is never fingerprinted.
    WaveLayout sixLayout;
    sixLayout.channels = 6;
    WriteFile(folder / "six.wav", WaveBytes(sixLayout, Signal16(sixLayout.rate, 6, 31)));
    // Four answers serve six entries, because entries 3 and 4 do not reach LookupFile. The answers
    // go to the first, second, fifth and sixth entry, so the service error lands on number 5.
    Queue({0, kMatchExact, {MakeDisc("Album A", "Song A")}, {}});
    Queue({0, kMatchMultiple, {MakeDisc("Album B", "Song B"), MakeDisc("Album C", "Song C", 0)}, {}});
    Queue({static_cast<int32_t>(0x82FA0100u), 0, {}, {}}); // a service error: the run goes on
    Queue({0, kMatchExact, {MakeDisc("Album D", "Song D")}, {}});

    lookup->AddEntryInfo(1, exact.c_str(), 0, 31 * kRate);
    lookup->AddEntryInfo(2, twoDiscs.c_str(), 0, 40 * kRate);
    // The file holds 31 s. It is the range that is too short: 30 * 11025 = 330750 samples, which
    // shows that the limit is above 30 s and not at it.
    lookup->AddEntryInfo(3, shortOne.c_str(), 0, 30 * kRate);   // 30 s: not enough
    lookup->AddEntryInfo(4, (folder / "six.wav").c_str(), 0, 31 * kRate);
    lookup->AddEntryInfo(5, exact.c_str(), -100, 31 * kRate);  // negative start counts as 0
    lookup->AddEntryInfo(2, exact.c_str(), 0, 31 * kRate);     // the same number again
    int32_t pending = 0;
    ASSERT_EQ(lookup->GetPendingCount(&pending), 0);
    EXPECT_EQ(pending, 6);
    Start();
    // Returns everything recorded so far, not just event 7. Index 0 is the start event 5, so
    // events[1] to events[6] line up with the six entries in the order they were added.
    const auto events = callback->WaitFor(7);
    std::vector<int32_t> codes, parameters;
    for (const auto& e : events) {
        codes.push_back(e.code);
        parameters.push_back(e.parameter);
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{5, 3, 3, 3, 3, 3, 3, 7}));
    // The one 1000 stands at index 5, the entry with the service error. Entries that merely found
    // nothing carry 0, which is how a listener tells the two apart.
    EXPECT_EQ(parameters, (std::vector<int32_t>{0, 0, 0, 0, 0, 1000, 0, 0}));
    EXPECT_EQ(events[1].title, "Song A");
    EXPECT_EQ(events[1].artist, "Disc Artist"); // the track has none
    EXPECT_EQ(events[1].genre, "Jazz");
    EXPECT_EQ(events[1].album, "Album A");
    EXPECT_EQ(events[3].title, "");           // too short: no match
    EXPECT_EQ(events[3].number, 3);
    EXPECT_EQ(events[4].number, 4);           // six channels: no match
    EXPECT_EQ(events[6].title, "Song D");     // after the service error

    // Entries 3, 4 and 5 all ended without a disc, yet the count is 2, so not every entry without
    // a result counts as unmatched.
    EXPECT_EQ(lookup->GetUnmatchedCount(), 2);
    int32_t count = 0;
    ASSERT_EQ(lookup->GetTrackCount(&count), 0);
    EXPECT_EQ(count, 6);
    CBwMetaDataLookup::Texts titles, artists, genres, albums;
    ASSERT_EQ(lookup->GetTrackCandidates(2, &count, &titles, &artists, &genres, &albums), 0);
    EXPECT_EQ(count, 2); // the first entry numbered 2
    // The lists run in parallel, one place per disc. Album C keeps its place with an empty title,
    // otherwise its album would slide against the titles.
    EXPECT_EQ(titles, (CBwMetaDataLookup::Texts{"Song B", ""}));  // a disc without track number
    EXPECT_EQ(albums, (CBwMetaDataLookup::Texts{"Album B", "Album C"}));
    EXPECT_EQ(lookup->GetTrackCandidates(99, &count, &titles, &artists, &genres, &albums), E_FAIL);
    ASSERT_EQ(lookup->GetQueuedCount(&count), 0);
    EXPECT_EQ(count, 0);

    // Only whole fingerprint stretches were fed: 15 s of one channel at most.
    const std::lock_guard l(kit.lock);
    // One write each for the first, second, fifth and sixth entry. The short range and the
    // six-channel file were turned away before any audio was fed.
    ASSERT_EQ(kit.fed.size(), 4u);
    // Each write holds 11025 * 15 * 2 = 330750 bytes, which is 15 s of 16-bit mono, although the
    // ranges are 31 s and 40 s long.
    for (const auto& [format, bytes] : kit.fed)
        EXPECT_EQ(bytes, static_cast<size_t>(kRate) * 15 * 2);
}

TEST_F(LookupObjectTest, SecondRunWaitsForTheFirstAndBothAreCounted)
{
    ASSERT_EQ(lookup->Initialize(nullptr), 0);
    const std::string file = Wave("a.wav", 31);
    std::promise<void> release;
    // The answer holds the first run inside LookupFile until release is set, so the second start
    // below is certain to meet a run still in progress.
    Queue({0, kMatchNone, {}, release.get_future().share()});
    lookup->AddEntryInfo(1, file.c_str(), 0, 31 * kRate);
    Start();
    lookup->AddEntryInfo(2, file.c_str(), 0, 31 * kRate);
    lookup->AddEntryInfo(3, file.c_str(), 0, 31 * kRate);
    // Starting again during a run succeeds. The two new entries form a run of their own that waits
    // its turn.
    ASSERT_EQ(lookup->StartLookup(), 0);
    callback->WaitFor(5);
    int32_t queued = 0;
    ASSERT_EQ(lookup->GetQueuedCount(&queued), 0);
    // One entry of the held run plus the two of the waiting run.
    EXPECT_EQ(queued, 3);
    release.set_value();
    // Waits for the second event 7. The first one only closes the held run.
    callback->WaitFor(7, 2);
    ASSERT_EQ(lookup->GetQueuedCount(&queued), 0);
    EXPECT_EQ(queued, 0);
    // The second 5 follows the first 7: runs do not overlap, and each reports its own start and
    // end.
    EXPECT_EQ(callback->Codes(), (std::vector<int32_t>{5, 3, 7, 5, 3, 3, 7}));
}

TEST_F(LookupObjectTest, NetworkFailureSwitchesLookupsOffUntilSwitchedOn)
{
    ASSERT_EQ(lookup->Initialize(nullptr), 0);
    const std::string file = Wave("a.wav", 31);
    Queue({static_cast<int32_t>(0x82FA0008u), 0, {}, {}});
    lookup->AddEntryInfo(1, file.c_str(), 0, 31 * kRate);
    lookup->AddEntryInfo(2, file.c_str(), 0, 31 * kRate);
    Start();
    callback->WaitFor(7);
    EXPECT_EQ(callback->Codes(), (std::vector<int32_t>{5, 7})); // no event for the failed entry
    // Starts at 1, so that the 0 expected below must have been written by the call.
    int32_t state = 1;
    lookup->GetLookupState(&state);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(lookup->StartLookup(), E_FAIL);

    // CheckConnection switches lookups on again when the service answers, off when not.
    EXPECT_EQ(lookup->CheckConnection(), 0);
    lookup->GetLookupState(&state);
    EXPECT_EQ(state, 1);
    kit.noop = static_cast<int32_t>(0x82FA000Au);
    EXPECT_EQ(lookup->CheckConnection(), E_FAIL);
    int32_t code = 0, parameter = 0;
    lookup->GetEvent(&code, &parameter);
    // A failed check stores event 8, and its parameter 207 is the mapped form of the kit error set
    // above.
    EXPECT_EQ(std::pair(code, parameter), std::pair(8, 207));
    lookup->GetLookupState(&state);
    EXPECT_EQ(state, 0);
}

TEST_F(LookupObjectTest, CancelAndACallbackFailureStopARunAfterTheCurrentEntry)
{
    ASSERT_EQ(lookup->Initialize(nullptr), 0);
    const std::string file = Wave("a.wav", 31);
    for (int i = 1; i <= 3; ++i)
        lookup->AddEntryInfo(i, file.c_str(), 0, 31 * kRate);
    // Runs on the worker, inside the event of the first entry. CancelLookup must return while the
    // run is still active, since the run goes on only after this callback does.
    callback->answer3 = [&](const RecordingCallback::Seen&) {
        lookup->CancelLookup();
        return 0;
    };
    Start();
    callback->WaitFor(7);
    EXPECT_EQ(callback->Codes(), (std::vector<int32_t>{5, 3, 7}));
    int32_t count = 0;
    ASSERT_EQ(lookup->GetTrackCount(&count), 0);
    EXPECT_EQ(count, 3); // every entry of the run, the first with its result

    // The second way to stop: the callback itself returns a failure. The run still closes with
    // event 7, so a listener may rely on that event in both cases.
    callback->answer3 = [](const RecordingCallback::Seen&) { return static_cast<int32_t>(E_FAIL); };
    for (int i = 1; i <= 3; ++i)
        lookup->AddEntryInfo(i, file.c_str(), 0, 31 * kRate);
    Start();
    callback->WaitFor(7);
    EXPECT_EQ(callback->Codes(), (std::vector<int32_t>{5, 3, 7}));
}

TEST_F(LookupObjectTest, KitVersionsDecideWhetherTheControlIsConfigured)
{
    struct Case {
        const char* version;
        bool configured;
    };
    const Case cases[] = {{"CDDBControl 2.1.0.6", true},  {"CDDBControl 3.0.0.0", true},
                          {"CDDBControl 2.1.0.5", false}, {"CDDBControl 2.0.9.9", false},
                          {"CDDBControl 2.1", false}};
    PutSetting(platform::RegistryHive::LocalMachine, "App", "QelClientId", "123456");
    for (const Case& c : cases) {
        kit.controlVersion = c.version;
        // All cases share one kit, so the record of the case before must go first. Otherwise a
        // refused version would seem to be configured.
        kit.clientInfo.clear();
        CBwWaveQelMetaData object;
        // Initialize succeeds for old versions too. They merely skip the client information.
        EXPECT_EQ(object.Initialize(nullptr), 0) << c.version;
        EXPECT_EQ(!kit.clientInfo.empty(), c.configured) << c.version;
        if (c.configured) {
            EXPECT_EQ(kit.clientInfo, (std::vector<std::string>{"123456", "", "1", ""}));
        }
    }
}

TEST_F(LookupObjectTest, ProxyComesFromTheEnvironment)
{
    struct Case {
        const char* https;
        const char* http;
        int32_t result;
        std::string host;
        int32_t port;
    };
    // Scheme, user name, password and trailing slash are dropped, leaving host and port. A bare
    // number is a port without a host, a bare name without a port yields neither but still
    // succeeds, and no variable at all is a failure.
    const Case cases[] = {
        {"http://proxy.example:8080/", nullptr, 0, "proxy.example", 8080},
        {nullptr, "user:secret@cache.local:3128", 0, "cache.local", 3128},
        {"8000", nullptr, 0, "", 8000},
        {"proxyname", nullptr, 0, "", 0},
        {nullptr, nullptr, E_FAIL, "", 0},
    };
    // Clears both spellings of both variables, so that a proxy set on the machine running the
    // tests cannot decide a case.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
        unsetenv(name);
    for (const Case& c : cases) {
        c.https ? setenv("https_proxy", c.https, 1) : unsetenv("https_proxy");
        c.http ? setenv("http_proxy", c.http, 1) : unsetenv("http_proxy");
        ProxySetting proxy;
        EXPECT_EQ(ReadProxySettings(proxy), c.result);
        EXPECT_EQ(proxy.host, c.host);
        EXPECT_EQ(proxy.port, c.port);
    }
    unsetenv("https_proxy");
    unsetenv("http_proxy");

    // Set before Initialize, which copies host and port into the options of the kit.
    setenv("https_proxy", "proxy.example:8080", 1);
    ASSERT_EQ(lookup->Initialize(nullptr), 0);
    EXPECT_EQ(kit.options.proxyServer, "proxy.example");
    EXPECT_EQ(kit.options.proxyServerPort, 8080);
    // The environment belongs to the whole process and would otherwise reach later tests.
    unsetenv("https_proxy");
}

TEST_F(LookupObjectTest, LanguagesKeptDefaultedAndUnknown)
{
    kit.options.language = "2";
    ASSERT_EQ(lookup->Initialize(nullptr), 0);
    EXPECT_EQ(kit.options.language, "2"); // a chosen language is kept
    std::string name;
    EXPECT_EQ(lookup->GetLanguageName(&name), 0);
    EXPECT_EQ(name, "Japanese");
    kit.options.language = "77";
    name = "x";
    // An unknown id gives 1, which is neither success nor E_FAIL, and empties the name.
    EXPECT_EQ(lookup->GetLanguageName(&name), 1);
    EXPECT_EQ(name, "");
    std::vector<uint32_t> ids;
    EXPECT_EQ(lookup->GetLanguageIds(&ids), 0);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
    // Lower case on purpose: the list says "English", so names match without regard to case.
    std::string english = "english";
    EXPECT_EQ(lookup->SetLanguageByName(&english), 0);
    EXPECT_EQ(kit.options.language, "1");

    int32_t id = 0;
    EXPECT_EQ(lookup->GetDefaultLanguageId(&id), 0);
    EXPECT_EQ(id, 1);
    PutSetting(platform::RegistryHive::LocalMachine, "App", "QelDefaultLangId", "2");
    // A second kit whose language is still empty. The first kit already has a language, which
    // would be kept and hide the default. It is declared before the object that uses it and so
    // outlives it.
    FakeKit other;
    SetKitFactory({[&] { return std::make_shared<FakeControl>(other); }, {}});
    CBwWaveQelMetaData second;
    ASSERT_EQ(second.Initialize(nullptr), 0);
    EXPECT_EQ(other.options.language, "2"); // an empty language takes the default
    EXPECT_EQ(second.SetUIParent(nullptr), 0);
    // Null is accepted, while a real pointer is refused.
    EXPECT_EQ(second.SetUIParent(&id), E_FAIL);
}

TEST_F(LookupObjectTest, LogOnlyWhereTheSettingPointsAndNeverTheClientTag)
{
    const fs::path log = sandbox.Root() / "lookup.log";
    // No path is set yet, so this call must leave no log file behind.
    lookup->AddEntryInfo(1, "a.wav", 0, 1);
    EXPECT_FALSE(fs::exists(log));

    // Points into a folder that does not exist. Logging must neither create the folder nor make
    // the calls fail.
    PutSetting(platform::RegistryHive::CurrentUser, "Settings", "WaveInfoLog", (sandbox.Root() / "missing" / "x.log").string());
    lookup->SetCallback(callback.get());
    lookup->AddEntryInfo(2, "b.wav", 0, 1); // fails silently
    EXPECT_FALSE(fs::exists(sandbox.Root() / "missing"));

    PutSetting(platform::RegistryHive::CurrentUser, "Settings", "WaveInfoLog", log.string());
    PutSetting(platform::RegistryHive::LocalMachine, "App", "QelClientTag", "SECRETTAG0123456789ABCDEF");
    lookup->SetCallback(callback.get());
    // The tag is set before this call, so if anything wrote it to the log while the kit is set up,
    // the search below would find it.
    ASSERT_EQ(lookup->Initialize(nullptr), 0);
    lookup->AddEntryInfo(3, "c.wav", 0, 1);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(text.str().find("AddEntryInfo（3, c.wav"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("SECRETTAG"), std::string::npos);
    PutSetting(platform::RegistryHive::CurrentUser, "Settings", "WaveInfoLog", "");
    // Reads the emptied setting, so that the path into this sandbox does not stay in force after
    // the test.
    ReadWaveInfoLogPath();
}

} // namespace
} // namespace qel
