// The play queue: moves within a row limit, the current entry, counters, id sets, row
// flags, joining of WAVE entries and the playback opening of the current entry.
#include "musiclib/CBwTrackList.h"
#include "musiclib/tests/MlMediaFixture.h"
#include "musiclib/tests/MlProviderFakes.h"

#include <sndfile.h>

#include <fstream>

namespace {

// Fills the queue along the path the library offers: a container is opened in track list 1,
// limited there, and loaded from it into track list 2, the queue.
class PlayQueueTest : public MediaLibraryFixture {
protected:
  // A play list of the tracks, selected and loaded into the queue.
  void Queue(const std::vector<int32_t>& tracks, int32_t limit = -1) {
    list = AddContainer("list", 1);
    // The order numbers start at 1, so the queue follows the vector.
    for (size_t i = 0; i < tracks.size(); ++i) Link(list, tracks[i], static_cast<int32_t>(i) + 1);
    CBwTrackList* selection = db->GetTrackList1();
    ASSERT_EQ(selection->OpenContainer(list, nullptr), S_OK);
    // Set before LoadQueue, so that the limit applies to what is loaded. The default of -1 puts no
    // limit on the short lists used here.
    selection->SetRowLimit(limit);
    (void)db->SetSelectedList(list);
    int32_t n = 0;
    ASSERT_EQ(db->LoadQueue(&n), S_OK);
  }
  int32_t QueueId(int32_t row) {
    int32_t id = -1;
    EXPECT_EQ(db->GetTrackList2()->GetLong(row, -1, id), S_OK);
    return id;
  }
  // The test keeps its own reference to the attached provider, so it can script answers and look
  // at the last player while the library uses it.
  platform::ComPtr<CScriptedProvider> Scripted() {
    platform::ComPtr<CScriptedProvider> p;
    p.Attach(new CScriptedProvider());
    EXPECT_EQ(db->AttachTagProvider(0, p.Get()), S_OK);
    return p;
  }
  int32_t list = -1;
};

TEST_F(PlayQueueTest, MovesStayWithinTheRowLimit) {
  std::vector<int32_t> tracks;
  for (int i = 0; i < 12; ++i) tracks.push_back(AddTrack("t" + std::to_string(i), 10 + i));
  // Twelve tracks with a limit of 10: the reachable entries are tracks[0] to tracks[9].
  Queue(tracks, 10);
  EXPECT_EQ(db->GetPlayingList(), list);
  EXPECT_EQ(db->IsPlayingList(list), 1);
  int32_t count = 0;
  ASSERT_EQ(db->GetQueueCount(&count), S_OK);
  EXPECT_EQ(count, 10);
  // Entry numbers start at 1, and one beyond the end selects the last entry instead of failing.
  ASSERT_EQ(db->SelectQueueEntry(12), S_OK);
  EXPECT_EQ(db->GetCurrentEntryId(), tracks[9]);
  // At the edge a move fails and the current entry stays; MovePreviousEntry does the same at the
  // start.
  EXPECT_EQ(db->MoveNextEntry(), E_FAIL);
  EXPECT_EQ(db->GetCurrentEntryId(), tracks[9]);
  ASSERT_EQ(db->MoveLastEntry(), S_OK);
  EXPECT_EQ(db->GetCurrentEntryId(), tracks[9]);
  int32_t position = 0;
  ASSERT_EQ(db->GetQueuePosition(&position), S_OK);
  EXPECT_EQ(position, 10);
  ASSERT_EQ(db->MoveFirstEntry(), S_OK);
  EXPECT_EQ(db->GetCurrentEntryId(), tracks[0]);
  EXPECT_EQ(db->MovePreviousEntry(), E_FAIL);
  ASSERT_EQ(db->MoveNextEntry(), S_OK);
  EXPECT_EQ(db->GetCurrentEntryId(), tracks[1]);
  std::string name;
  EXPECT_EQ(db->GetCurrentName(name), S_OK);
  EXPECT_EQ(name, "t1");
  // The counter starts at 1 and counts on.
  ASSERT_EQ(db->CountCurrent(), S_OK);
  ASSERT_EQ(db->CountCurrent(), S_OK);
  // CountRows returns whatever the first column holds, here the stored counter rather than a
  // number of rows.
  EXPECT_EQ(CountRows("SELECT Value FROM t_value WHERE ObjectId = ? AND PropertyId = 1145", tracks[1]), 2);
  ASSERT_EQ(db->ResetPlayState(), S_OK);
  EXPECT_EQ(db->GetCurrentEntryId(), -1);
  (void)db->SetSelectedList(-1);
  // With nothing selected the number is -1 too, but -1 still does not count as a playing list.
  EXPECT_EQ(db->IsPlayingList(-1), 0);
}

TEST_F(PlayQueueTest, IdSetsAndRowFlags) {
  const int32_t a = AddTrack("a", 1), b = AddTrack("b", 1), c = AddTrack("c", 1);
  Queue({a, b, c});
  EXPECT_EQ(db->InIdSetA(a), 0);
  // The first number tells how many ids follow.
  const int32_t setA[] = {2, a, c};
  ASSERT_EQ(db->SetIdSetA(setA), S_OK);
  const int32_t empty[] = {0};
  EXPECT_EQ(db->SetIdSetA(empty), E_FAIL);
  EXPECT_EQ(db->InIdSetA(c), 1); // the old set stays
  ASSERT_EQ(db->ReserveIdSetB(1), S_OK);
  for (int32_t id : {b, c, a}) ASSERT_EQ(db->AddToIdSetB(id), S_OK); // past the reserved room
  EXPECT_EQ(db->InIdSetB(a), 1);
  // After this only b is put back, so a and c no longer carry the mark of set B in the rows below.
  ASSERT_EQ(db->ClearIdSetB(), S_OK);
  ASSERT_EQ(db->AddToIdSetB(b), S_OK); // without a reservation
  const int32_t setC[] = {1, c};
  ASSERT_EQ(db->SetIdSetC(setC), S_OK);
  ASSERT_EQ(db->SelectQueueEntry(1), S_OK);
  CBwTrackList& q = *db->GetTrackList2();
  // Being current gives 3, set A 5, set B 9 and set C 0x15, combined by OR. Row 0 is current and
  // in A: 3 | 5 = 7. Row 2 is in A and C: 5 | 0x15 = 0x15, as the bits of 5 are already in it.
  const struct {
    int32_t row, flags;
  } rows[] = {{0, 3 | 5}, {1, 9}, {2, 5 | 0x15}};
  for (const auto& r : rows) {
    int32_t flags = -1;
    ASSERT_EQ(db->GetRowState(q, r.row, &flags), S_OK);
    EXPECT_EQ(flags, r.flags) << r.row;
  }
  // The entry in set C is not opened for playing.
  ASSERT_EQ(db->SelectQueueEntry(3), S_OK);
  void* out = nullptr;
  std::string path;
  // The entry can be selected without trouble; it is the opening that is refused, with a code of
  // its own.
  EXPECT_EQ(db->OpenCurrentContent(IMlPlayback::kIid, &out, path), static_cast<HRESULT>(0x80041210u));
}

TEST_F(PlayQueueTest, WavePairsJoinOnlyWithEqualRateChannelsAndBits) {
  struct Row {
    // The first file is the same in each pass, and each later row changes one property of the
    // second file.
    int rate, channels, subtype, joins;
  } rows[] = {{44100, 2, SF_FORMAT_PCM_16, 1},
              {48000, 2, SF_FORMAT_PCM_16, 0},
              {44100, 1, SF_FORMAT_PCM_16, 0},
              {44100, 2, SF_FORMAT_PCM_24, 0}};
  int i = 0;
  for (const Row& r : rows) {
    const std::string a = Wave("a" + std::to_string(i) + ".wav", 100);
    const std::string b = Wave("b" + std::to_string(i) + ".wav", 100, r.rate, r.channels, r.subtype);
    ++i;
    // Both entries keep the default format, codec and bit rate, so the stored data is equal in all
    // passes and only the files themselves can tell the pairs apart.
    Queue({TrackWith("a", 1, {{a}}), TrackWith("b", 1, {{b}})});
    ASSERT_EQ(db->MoveFirstEntry(), S_OK);
    EXPECT_EQ(db->CanJoinNextEntry(), r.joins) << r.rate << " " << r.channels << " " << r.subtype;
    int32_t joinable = -1, word = 0;
    ASSERT_EQ(db->GetJoinHint(&joinable, &word), S_OK);
    EXPECT_EQ(joinable, r.joins);
    // The word describes the current entry, so it is the same whether or not the next one joins.
    EXPECT_EQ(word, (4098 << 16) | 1);
  }
}

TEST_F(PlayQueueTest, OpenCurrentContentChoosesTheModeAndRetriesOnce) {
  const std::string a = Wave("a.wav", 100), b = Wave("b.wav", 100), c = Wave("c.wav", 100, 48000);
  const std::string m = (temp.Path() / "m.mp3").string();
  { std::ofstream(m) << "x"; }
  Queue({TrackWith("a", 1, {{a}}), TrackWith("b", 1, {{b}}), TrackWith("m", 1, {{m, 4097, 8, 320}}),
         TrackWith("c", 1, {{c}})});
  platform::ComPtr<CScriptedProvider> provider = Scripted();
  // Returns the mode the newest fake player was opened with, or -1 if none was. Each opening makes
  // a new player, so an older mode cannot be mistaken for this one.
  auto open = [&](int32_t entry) {
    EXPECT_EQ(db->SelectQueueEntry(entry), S_OK);
    platform::ComPtr<IMlPlayback> player;
    std::string path;
    const HRESULT hr = db->OpenCurrentContent(IMlPlayback::kIid, player.PutVoid(), path);
    EXPECT_EQ(hr, S_OK) << entry;
    return provider->lastPlayer && !provider->lastPlayer->opens.empty() ? provider->lastPlayer->opens.back().second
                                                                        : -1;
  };
  (void)db->SetLastPlayFlag(0);
  EXPECT_EQ(open(1), 1); // the next WAVE joins without a gap
  EXPECT_EQ(open(2), 3); // a WAVE whose next entry cannot join plays alone
  EXPECT_EQ(open(3), 0); // an MP3 whose next entry cannot join
  EXPECT_EQ(open(4), 3); // the last entry
  (void)db->SetLastPlayFlag(1);
  // The same pair that gave mode 1 above now gives mode 0, so the flag overrides the joining.
  EXPECT_EQ(open(1), 0);

  // The one result that leads to a second attempt. With a single scripted failure the second call
  // finds the answers used up and succeeds; with two, the second failure is returned and there is
  // no third call.
  const HRESULT retry = static_cast<HRESULT>(0x80040416u);
  struct Case {
    std::deque<std::pair<HRESULT, int32_t>> answers;
    HRESULT result;
    int calls;
  } cases[] = {{{{retry, 0}}, S_OK, 2},
               {{{retry, 0}, {retry, 0}}, retry, 2},
               {{{E_FAIL, 0}}, E_FAIL, 1},
               {{{E_FAIL, 0xE006}}, static_cast<HRESULT>(0x80041203u), 1},
               {{{E_FAIL, 0xE005}}, static_cast<HRESULT>(0x80044201u), 1}};
  for (Case& k : cases) {
    // Answers and counter start anew, so no case depends on what the one before left.
    provider->playbackAnswers = k.answers;
    provider->playbackCalls = 0;
    ASSERT_EQ(db->SelectQueueEntry(1), S_OK);
    platform::ComPtr<IMlPlayback> player;
    std::string path;
    EXPECT_EQ(db->OpenCurrentContent(IMlPlayback::kIid, player.PutVoid(), path), k.result);
    EXPECT_EQ(provider->playbackCalls, k.calls);
    // The path is filled in even when the opening fails.
    EXPECT_EQ(path, a);
  }
  // Without a provider nothing opens.
  EXPECT_EQ(db->AttachTagProvider(0, nullptr), E_POINTER);
  platform::ComPtr<IMlPlayback> player;
  std::string path;
  EXPECT_EQ(db->OpenCurrentContent(IMlPlayback::kIid, player.PutVoid(), path), E_FAIL);
  int32_t seconds = 5;
  EXPECT_EQ(db->ReadFileDuration(a, &seconds), E_FAIL);
  // On failure the duration is set to 0 and does not keep the caller's 5.
  EXPECT_EQ(seconds, 0);
}

} // namespace
