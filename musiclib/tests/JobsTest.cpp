// Division and combination of tracks on generated WAVE files: the files, the library
// rows, the messages to the caller's target and the waits on a running worker.
#include "musiclib/CBwTrackList.h"
#include "musiclib/tests/MlMediaFixture.h"
#include "musiclib/tests/MlProviderFakes.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/sync/ManualClock.h"

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One millisecond is exactly 8 frames at this rate, so every split given in milliseconds falls on
// a frame boundary.
constexpr int kRate = 8000;

// Gives each test a message target whose handler records what the jobs send. Requests carry the
// target's handle and endMessage, and tests call Pump to have waiting messages dispatched before
// they look at received.
class JobsTest : public MediaLibraryFixture {
protected:
  void SetUp() override {
    MediaLibraryFixture::SetUp();
    target = std::make_unique<platform::MessageTarget>("", [this](platform::Message& m) {
      received.push_back({m.id, m.wParam, m.lParam});
      return platform::LResult{0};
    });
  }
  void TearDown() override {
    MediaLibraryFixture::TearDown(); // joins the jobs before the target goes
    // The handler writes to received, which is declared after target and would be destroyed before
    // it. Resetting here ends the target while received still exists.
    target.reset();
  }
  // Drains what is queued and returns. A message that arrives later needs another call, so waiting
  // for a job's end means calling this in a loop.
  void Pump() {
    platform::Message m;
    while (platform::PeekMessage(m)) (void)platform::DispatchMessage(m);
  }
  // Uses track list 4 and leaves it open on this one track. A test that wants that list on a
  // container has to open the container after its last call of Text or Long.
  std::string Text(int32_t track, int32_t id) {
    CBwTrackList* t = db->GetTrackList4();
    std::string s;
    EXPECT_EQ(t->OpenObject(track, nullptr), S_OK);
    EXPECT_EQ(t->CBwRecordSet::GetText(0, id, s), S_OK);
    return s;
  }
  // A text that is not a number reads as 0.
  int32_t Long(int32_t track, int32_t id) { return std::atoi(Text(track, id).c_str()); }
  // Split and total are in milliseconds, while TrackWith takes its length in seconds.
  CMlDivisionRequest Request(int32_t track, int32_t split, int32_t total) {
    CMlDivisionRequest r;
    r.window = target->Handle();
    r.message = endMessage;
    r.splitPosition = split;
    r.totalLength = total;
    r.trackId = track;
    return r;
  }

  // Keeps copies of the message fields, since the tests check them after the dispatch has ended.
  struct Received {
    platform::MessageId id;
    platform::WParam w;
    platform::LParam l;
  };
  std::unique_ptr<platform::MessageTarget> target;
  std::vector<Received> received;
  platform::MessageId endMessage = platform::RegisterMessage("musiclib-test-job-end");
};

TEST_F(JobsTest, DivisionMakesTwoExactPartsAndACopyInEveryPlayList) {
  const int32_t first = AddContainer("first", 1), second = AddContainer("second", 1);
  // Four other tracks fill places 1 to 4, so the divided track at place 5 is the last one and its
  // copy has to become the sixth.
  for (int i = 1; i <= 4; ++i) Link(first, AddTrack("x" + std::to_string(i), 1), i);
  const std::string src = Wave("Song.wav", 250LL * kRate, kRate, 1);
  const int32_t track = TrackWith("Song", 250, {{src}});
  Link(first, track, 5);
  Link(second, track, 1);

  CMlDivisionRequest r = Request(track, 61500, 250000);
  // StartDivision fills in the part paths, the file entry id and the worker, and CommitDivision
  // works from the same request, so one object has to serve both calls.
  ASSERT_EQ(db->StartDivision(&r), S_OK);
  ASSERT_EQ(db->CommitDivision(&r), S_OK);
  EXPECT_EQ(r.firstPath, (temp.Path() / "Song_1.wav").string());
  // 61500 ms are 492000 frames, and the second part gets the other 1508000 of 2000000: no frame is
  // lost or doubled at the cut.
  EXPECT_EQ(Frames(r.firstPath), 61500LL * kRate / 1000);
  EXPECT_EQ(Frames(r.secondPath), 250LL * kRate - 61500LL * kRate / 1000);
  EXPECT_FALSE(fs::exists(src));

  EXPECT_EQ(Text(track, -3), "Song_1");
  // Lengths are stored in whole seconds and rounded down. 61.5 gives 61 and the copy's 188.5 gives
  // 188, so the two add up to 249 rather than 250.
  EXPECT_EQ(Long(track, 100), 61);
  EXPECT_EQ(Text(track, 203), r.firstPath);
  // This fetches an id, not a count: the copy is the newest track row and so has the highest id
  // besides the track itself.
  const int64_t copy = CountRows("SELECT MAX(ObjectId) FROM t_object WHERE ObjectSpecId = 2 AND ObjectId <> ?", track);
  EXPECT_EQ(Text(static_cast<int32_t>(copy), -3), "Song_2");
  EXPECT_EQ(Long(static_cast<int32_t>(copy), 100), 188);
  EXPECT_EQ(Text(static_cast<int32_t>(copy), 203), r.secondPath);
  EXPECT_EQ(Long(static_cast<int32_t>(copy), 105), static_cast<int32_t>(fs::file_size(r.secondPath)));
  // The copy stands right after the track in the first list and in the second.
  CBwTrackList* t = db->GetTrackList4();
  int32_t n = 0, id = 0;
  ASSERT_EQ(t->OpenContainer(first, &n), S_OK);
  ASSERT_EQ(n, 6);
  // Row 5 is the sixth place, counted from 0, and property -1 reads the object's id.
  ASSERT_EQ(t->GetLong(5, -1, id), S_OK);
  EXPECT_EQ(id, copy);
  ASSERT_EQ(t->OpenContainer(second, &n), S_OK);
  EXPECT_EQ(n, 2);
  // The copy has its own file entry naming the second part.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_containment c JOIN t_object o ON o.ObjectId = c.ChildId"
                      " WHERE c.ParentId = ? AND o.ObjectSpecId = 3", static_cast<int32_t>(copy)),
            1);

  Pump();
  ASSERT_FALSE(received.empty());
  for (size_t i = 0; i + 1 < received.size(); ++i) {
    // Before the end message come progress messages: 0x30000 in the high bits and a value up to
    // 100 in the low 16, so 0x30032 carries 50.
    EXPECT_EQ(received[i].l & ~0xFFFF, 0x30000);
    EXPECT_LE(received[i].l & 0xFFFF, 100);
  }
  EXPECT_EQ(received.back().id, endMessage);
  EXPECT_EQ(received.back().w, 0u);
  // The closing message is told from progress by its id and by -1 in place of a value.
  EXPECT_EQ(received.back().l, -1);

  // A name that ends in a digit already.
  const int32_t live = TrackWith("Live_3", 2, {{Wave("live.wav", 2 * kRate, kRate, 1)}});
  CMlDivisionRequest r2 = Request(live, 1000, 2000);
  ASSERT_EQ(db->StartDivision(&r2), S_OK);
  ASSERT_EQ(db->CommitDivision(&r2), S_OK);
  // The suffix is appended to the whole old name; the 3 is not counted up to 4.
  EXPECT_EQ(Text(live, -3), "Live_3_1");
  const int64_t liveCopy = CountRows("SELECT MAX(ObjectId) FROM t_object WHERE ObjectSpecId = 2 AND ObjectId <> ?", live);
  EXPECT_EQ(Text(static_cast<int32_t>(liveCopy), -3), "Live_3_2");
}

TEST_F(JobsTest, PartNamesAreMadeUniqueAndTracksWithoutOneEntryAreRefused) {
  const std::string src = Wave("song.wav", 2 * kRate, kRate, 1);
  (void)Wave("song_1.wav", 10, kRate, 1);
  const int32_t track = TrackWith("song", 2, {{src}});
  const int32_t twoFiles = TrackWith("two", 2, {{src}, {src}});
  const int32_t noFiles = AddTrack("none", 2);
  CMlDivisionRequest r = Request(track, 1000, 2000);
  ASSERT_EQ(db->StartDivision(&r), S_OK);
  // Each part looks for a free name by itself: song_1.wav is taken and gets (1), while song_2.wav
  // is free. The names are settled at the start, before the commit.
  EXPECT_EQ(r.firstPath, (temp.Path() / "song_1(1).wav").string());
  EXPECT_EQ(r.secondPath, (temp.Path() / "song_2.wav").string());
  ASSERT_EQ(db->CommitDivision(&r), S_OK);
  CMlDivisionRequest two = Request(twoFiles, 1000, 2000), none = Request(noFiles, 1000, 2000);
  // Two entries are an error even though both name the same file.
  EXPECT_EQ(db->StartDivision(&two), E_FAIL);
  // A track without an entry returns S_OK but starts no job, so success alone does not tell a
  // caller that there is a worker.
  EXPECT_EQ(db->StartDivision(&none), S_OK);
  EXPECT_EQ(none.worker, nullptr);
  // Without a provider nothing starts.
  const int32_t other = TrackWith("other", 2, {{Wave("other.wav", 2 * kRate, kRate, 1)}});
  // Passing null reports E_POINTER and still leaves the library without a provider, which is why
  // the otherwise valid request below fails.
  EXPECT_EQ(db->AttachTagProvider(0, nullptr), E_POINTER);
  CMlDivisionRequest r3 = Request(other, 1000, 2000);
  EXPECT_EQ(db->StartDivision(&r3), E_FAIL);
}

TEST_F(JobsTest, AWorkerStillRunningAfterFiveSecondsChangesNothingAndALaterCallSucceeds) {
  platform::ManualClock clock;
  db->SetClock(clock);
  platform::ComPtr<CScriptedProvider> provider;
  provider.Attach(new CScriptedProvider());
  // The scripted provider holds the job until release is set, so the first commit is sure to meet
  // a running worker. It must be attached before StartDivision.
  provider->holdDivisions = true;
  ASSERT_EQ(db->AttachTagProvider(0, provider.Get()), S_OK);
  const std::string src = Wave("held.wav", 2 * kRate, kRate, 1);
  const int32_t track = TrackWith("held", 2, {{src}});
  CMlDivisionRequest r = Request(track, 1000, 2000);
  ASSERT_EQ(db->StartDivision(&r), S_OK);
  std::atomic<bool> waiting{true};
  // CommitDivision blocks this thread while it waits on the manual clock, so a second thread has
  // to move the time on. The five seconds then pass without a real wait.
  std::thread advancer([&] {
    while (waiting.load()) {
      clock.Advance(250);
      std::this_thread::yield();
    }
  });
  const HRESULT early = db->CommitDivision(&r);
  waiting = false;
  // The thread is joined before the checks, since destroying a joinable std::thread ends the
  // program.
  advancer.join();
  EXPECT_EQ(early, E_FAIL);
  EXPECT_TRUE(fs::exists(src));
  EXPECT_EQ(Text(track, -3), "held");
  // The timed-out commit leaves the request usable: once the worker may finish, the same object
  // commits normally.
  provider->release.Set();
  ASSERT_EQ(db->CommitDivision(&r), S_OK);
  EXPECT_EQ(Text(track, -3), "held_1");
  EXPECT_FALSE(fs::exists(src));
}

// The track or its file entry went from the library while the worker cut the parts:
// the commit succeeds without a change, the source stays and the orphaned parts go.
TEST_F(JobsTest, ACommitForAVanishedTrackOrEntrySucceedsAndDropsOnlyTheParts) {
  for (const char* gone : {"track", "entry"}) {
    SCOPED_TRACE(gone);
    // File and list names differ in each pass, so the second does not meet files left by the
    // first.
    const std::string name = std::string("gone-") + gone;
    const std::string src = Wave(name + ".wav", 2 * kRate, kRate, 1);
    const int32_t track = TrackWith(name, 2, {{src}});
    const int32_t list = AddContainer(name + "-list", 1);
    Link(list, track, 1);
    CMlDivisionRequest r = Request(track, 1000, 2000);
    ASSERT_EQ(db->StartDivision(&r), S_OK);
    // The job's end message says the parts are written.
    received.clear();
    // Real time, since a real job runs here; the limit turns a job that hangs into a failed check
    // instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The parts are awaited as well: the end message may come while the second part is still
    // being closed.
    const auto ended = [&] {
      return !received.empty() && received.back().id == endMessage && fs::exists(r.firstPath) &&
             fs::exists(r.secondPath);
    };
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop may also end by its deadline, so each condition is checked again and the failed one
    // is named.
    ASSERT_FALSE(received.empty()) << "the division job never ended";
    ASSERT_EQ(received.back().id, endMessage);
    ASSERT_TRUE(fs::exists(r.firstPath));
    ASSERT_TRUE(fs::exists(r.secondPath));
    // The entry's id is known only because StartDivision has put it into the request.
    const int32_t victim = std::string(gone) == "track" ? track : r.fileEntryId;
    ASSERT_EQ(db->GetDatabaseSession()->Execute("DELETE FROM t_object WHERE ObjectId = ?", {CMlValue(victim)}), S_OK);
    // No row has the id -1, so the condition lets every row count. Both counts are taken after the
    // deletion, which leaves the commit as the only possible cause of a difference.
    const int64_t objects = CountRows("SELECT COUNT(*) FROM t_object WHERE ObjectId <> ?", -1);
    const int64_t places = CountRows("SELECT COUNT(*) FROM t_containment WHERE ContainmentId <> ?", -1);

    EXPECT_EQ(db->CommitDivision(&r), S_OK);
    EXPECT_TRUE(fs::exists(src));
    // The source is also unchanged in length: 2 seconds, 16000 frames.
    EXPECT_EQ(Frames(src), 2 * kRate);
    EXPECT_FALSE(fs::exists(r.firstPath));
    EXPECT_FALSE(fs::exists(r.secondPath));
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_object WHERE ObjectId <> ?", -1), objects);
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_containment WHERE ContainmentId <> ?", -1), places);
  }
}

TEST_F(JobsTest, CombinationJoinsTheSingleFileTracksUnderAUniqueName) {
  const int32_t list = AddContainer("list", 1);
  const std::string a = Wave("a.wav", 3 * kRate, kRate, 1), b = Wave("b.wav", 4 * kRate, kRate, 1),
                    c = Wave("c.wav", 5 * kRate, kRate, 1);
  (void)Wave("a_C.wav", 10, kRate, 1); // taken: the output gets the next free name
  const int32_t ta = TrackWith("A", 3, {{a}}), tb = TrackWith("B", 4, {{b}}), tc = TrackWith("C", 5, {{c}});
  const int32_t twoFiles = TrackWith("two", 9, {{a}, {b}});
  Link(list, ta, 1);
  Link(list, tb, 2);
  Link(list, twoFiles, 3);
  Link(list, tc, 4);
  CBwTrackList* tracks = db->GetTrackList1();
  ASSERT_EQ(tracks->OpenContainer(list, nullptr), S_OK);
  CMlCombinationRequest r;
  r.window = target->Handle();
  r.message = endMessage;
  // Row 2 is the track with two files; it is selected too, but skipped rather than failing the
  // whole request.
  r.selectedRows = {0, 1, 2, 3};
  ASSERT_EQ(db->StartCombination(&r), S_OK);
  // The name joins the first file's name, a, with the last track's title, C; (1) follows because
  // a_C.wav exists.
  EXPECT_EQ(r.outputPath, (temp.Path() / "a_C(1).wav").string());
  ASSERT_EQ(db->CommitCombination(&r), S_OK);
  // 3 + 4 + 5 seconds. The skipped track adds nothing, although its files are a.wav and b.wav too.
  EXPECT_EQ(Frames(r.outputPath), 12LL * kRate);
  // The first track lives on as the combined one with a new title, length and path; the other
  // joined tracks lose their rows.
  EXPECT_EQ(Text(ta, -3), "A_C");
  EXPECT_EQ(Long(ta, 100), 12);
  EXPECT_EQ(Text(ta, 203), r.outputPath);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_object WHERE ObjectId = ?", tb), 0);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_object WHERE ObjectId = ?", tc), 0);
  // The track that gave no file stays, and so does every file it names.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_object WHERE ObjectId = ?", twoFiles), 1);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  // Only track C named c.wav, so this file goes with the track.
  EXPECT_FALSE(fs::exists(c));
  Pump();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().id, endMessage);
  EXPECT_EQ(received.back().l, -1);
}

TEST_F(JobsTest, CombinationIsRefusedWithoutFilesOrProvider) {
  const int32_t list = AddContainer("list", 1);
  Link(list, AddTrack("none", 1), 1);
  CBwTrackList* tracks = db->GetTrackList1();
  ASSERT_EQ(tracks->OpenContainer(list, nullptr), S_OK);
  CMlCombinationRequest r;
  // No row is selected yet, which is refused even with a container open.
  EXPECT_EQ(db->StartCombination(&r), E_FAIL);
  r.selectedRows = {0};
  // Unlike a division, which returns S_OK for a track without an entry, a combination that finds
  // no file fails.
  EXPECT_EQ(db->StartCombination(&r), E_FAIL);
  EXPECT_EQ(r.worker, nullptr);
}

} // namespace
