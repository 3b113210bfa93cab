// Automatic play lists from a fixture settings file: every algorithm name (matched
// without case), filtered sections with a bound parameter, counts, row limits, the
// order column and the parameter values kept in the settings.
#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwSummaryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/tests/MlTestSupport.h"

#include <fstream>

namespace {

// Jazz and Tricky name no algorithm and Everything names an unknown one, so all three show what
// happens without a match.
const char* const kIni = R"([Jazz]
ParamName1=Genre
ParamKey1=JazzGenre
FilterPropertySpecId=206
Filter=%s = '%1'
Count=20
[Everything]
Algorithm=whatever
[Random]
Algorithm=RANDOM
[All]
Algorithm=all
[Not]
Algorithm=NOT
ParamName1=Genre
ParamKey1=NotGenre
FilterPropertySpecId=206
Filter=%s = '%1'
[Albums]
Algorithm=newalbum
Count=1
[PlayList]
Algorithm=PlayList
ParamName1=List
ParamKey1=ListId
[Favorite]
Algorithm=favorite
[NewPlayList]
Algorithm=newPlayList
[RandomPlayList]
Algorithm=randomplaylist
[Tricky]
ParamName1=Genre
ParamKey1=TrickyGenre
FilterPropertySpecId=206
Filter=%s = '%1'
)";

const std::string kFilters = "Software\\Quenvar Corporation\\Marovane\\Filters";

// Holds 62 tracks whose property 206 is Jazz for 0 to 49, Rock for 50 to 59, and for 60 and 61 two
// texts that differ only in "_" against "A". A LIKE pattern built from the first would match both.
// Property 300 gets day number i, so a higher track index means a newer date.
class AutoPlayListTest : public LibraryFixture {
protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    std::ofstream(temp.Path() / "filters.ini") << kIni;
    db->SetFilterFolder(temp.Path().string());
    db->SetRandomSeed(7);
    // A stored value is keyed by the filters path, a bar and the section's ParamKey1. The values
    // have to be in place before the first GetFilterList reads them.
    settings->strings[kFilters + "|JazzGenre"] = "Jazz";
    settings->strings[kFilters + "|NotGenre"] = "Jazz";
    settings->strings[kFilters + "|TrickyGenre"] = "It's 100%_x";
    auto& s = *db->GetDatabaseSession();
    auto genre = [&](int i) { return i < 50 ? "Jazz" : i < 60 ? "Rock" : i == 60 ? "It's 100%_x" : "It's 100%Ax"; };
    ASSERT_EQ(s.Begin(), S_OK);
    for (int i = 0; i < 62; ++i) {
      const int32_t t = AddTrack("t" + std::to_string(i), i);
      ASSERT_EQ(s.Execute("UPDATE t_object SET [206] = ?, [300] = ? WHERE ObjectId = ?",
                          {CMlValue(genre(i)), CMlValue(CMlDate{static_cast<double>(i)}), CMlValue(t)}),
                S_OK);
      ids.push_back(t);
    }
    ASSERT_EQ(s.Commit(), S_OK);
    // Type 6 makes this the container that the favorite algorithm is expected to find without a
    // parameter; it holds two tracks.
    list = AddContainer("favourites", 6);
    Link(list, ids[3], 1);
    Link(list, ids[4], 2);
  }
  // Reads the settings file again on each call and returns the section's position, or -1 if the
  // name is absent. Build calls it too, so a test that edits m_value and then builds relies on the
  // edit surviving another GetFilterList.
  int32_t Index(const std::string& name) {
    int32_t n = 0;
    EXPECT_EQ(db->GetFilterList(*db->GetFilterListAddress(), "filters.ini", &n), S_OK);
    for (int32_t i = 0; i < n; ++i)
      if (db->GetFilterAt(i)->m_name == name) return i;
    return -1;
  }
  HRESULT Build(const std::string& section, int32_t& count, int32_t& kind, int32_t& key) {
    count = 0;
    return db->BuildDefaultAutoPlayList("filters.ini", 1, Index(section), &count, &kind, &key);
  }
  std::vector<int32_t> ids;
  int32_t list = -1;
};

TEST_F(AutoPlayListTest, FilteredSectionsBindTheParameterAndLimitTheRows) {
  struct Row {
    const char* section;
    int32_t count, limit;
  } rows[] = {{"Jazz", 20, 20}, {"Everything", 62, 62}, {"Tricky", 1, 1}, {"Not", 12, 12}};
  for (const Row& r : rows) {
    int32_t count = 0, kind = 0, key = 0;
    ASSERT_EQ(Build(r.section, count, kind, key), S_OK) << r.section;
    EXPECT_EQ(count, r.count) << r.section;
    EXPECT_EQ(kind, 2);
    CBwTrackList* t = db->GetTrackList1();
    EXPECT_EQ(t->RowLimit(), r.limit) << r.section;
    int32_t shown = 0;
    // The count returned by the build and the count of the open list must agree, so a cap has to
    // reach both.
    ASSERT_EQ(t->GetCount(shown), S_OK);
    EXPECT_EQ(shown, r.count);
  }
  // The tricky parameter selects its own track only, not the one a pattern would take.
  int32_t count = 0, kind = 0, key = 0;
  ASSERT_EQ(Build("Tricky", count, kind, key), S_OK);
  int32_t id = -1;
  ASSERT_EQ(db->GetTrackList1()->GetLong(0, -1, id), S_OK);
  EXPECT_EQ(id, ids[60]);
  // Without an algorithm of its own every track is listed in the server's order.
  ASSERT_EQ(Build("Everything", count, kind, key), S_OK);
  // The first, second and last rows are enough to show that the order column (107) counts from 0
  // and follows the order in which the tracks were added.
  for (int32_t row : {0, 1, 61}) {
    int32_t order = -1;
    ASSERT_EQ(db->GetTrackList1()->GetLong(row, 107, order), S_OK);
    EXPECT_EQ(order, row);
    ASSERT_EQ(db->GetTrackList1()->GetLong(row, -1, id), S_OK);
    EXPECT_EQ(id, ids[static_cast<size_t>(row)]);
  }
}

TEST_F(AutoPlayListTest, EveryAlgorithmNameSelectsItsList) {
  int32_t count = 0, kind = 0, key = 0;
  ASSERT_EQ(Build("Random", count, kind, key), S_OK);
  EXPECT_EQ(count, 62);
  EXPECT_EQ(db->GetTrackList1()->RowLimit(), -1);
  ASSERT_EQ(Build("All", count, kind, key), S_OK);
  EXPECT_EQ(count, 62);
  EXPECT_EQ(db->IsShowingAll(), 1);
  ASSERT_EQ(Build("Albums", count, kind, key), S_OK);
  // Building another list must clear the flag that the All section set just before.
  EXPECT_EQ(db->IsShowingAll(), 0);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(key, 206);
  EXPECT_EQ(count, 1);
  std::string album;
  ASSERT_EQ(db->GetSummaryList1()->CBwRecordSet::GetText(0, 206, album), S_OK);
  // Track 61 alone carries day 61, the highest date, so its group leads and is the one row that
  // Count=1 keeps.
  EXPECT_EQ(album, "It's 100%Ax"); // the newest date first
  db->GetFilterAt(Index("PlayList"))->m_value = std::to_string(list);
  ASSERT_EQ(Build("PlayList", count, kind, key), S_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(Build("Favorite", count, kind, key), S_OK);
  EXPECT_EQ(count, 2);
  // The favourites container is still the only one here, so the random choice has one candidate
  // and its two tracks are certain. The second container is added only afterwards for that reason.
  ASSERT_EQ(Build("RandomPlayList", count, kind, key), S_OK);
  EXPECT_EQ(count, 2);
  (void)AddContainer("new", 1);
  ASSERT_EQ(Build("NewPlayList", count, kind, key), S_OK);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(count, 1);
  // Past the last section: an empty list.
  int32_t n = 0;
  ASSERT_EQ(db->GetFilterList(*db->GetFilterListAddress(), "filters.ini", &n), S_OK);
  // Starting from 5 shows that the refused call itself writes zero; n is one past the last valid
  // index.
  count = 5;
  EXPECT_EQ(db->BuildDefaultAutoPlayList("filters.ini", 1, n, &count, &kind, &key), E_INVALIDARG);
  EXPECT_EQ(count, 0);
}

// Passes 0 where Build passes 1. The incoming count of 3 must not act as a limit, while the
// section's own Count of 20 still does.
TEST_F(AutoPlayListTest, WithoutAQueueTheListShowsTheRowsItHolds) {
  int32_t count = 3, kind = 0, key = 0;
  ASSERT_EQ(db->BuildDefaultAutoPlayList("filters.ini", 0, Index("Everything"), &count, &kind, &key), S_OK);
  EXPECT_EQ(count, 62);
  ASSERT_EQ(db->BuildDefaultAutoPlayList("filters.ini", 0, Index("Jazz"), &count, &kind, &key), S_OK);
  EXPECT_EQ(count, 20);
}

TEST_F(AutoPlayListTest, ParametersComeFromTheSettingsAndGoBackAtClose) {
  EXPECT_EQ(db->GetFilterAt(Index("Jazz"))->m_value, "Jazz");
  EXPECT_EQ(db->GetFilterAt(Index("Random"))->m_key, "");
  db->GetFilterAt(Index("Jazz"))->m_value = "Rock";
  ASSERT_EQ(db->Close(1), S_OK);
  EXPECT_EQ(settings->written.at(kFilters + "|JazzGenre"), "Rock");
  // Sections without a ParamKey1 have an empty key and must not be written back under a nameless
  // setting.
  EXPECT_EQ(settings->written.count(kFilters + "|"), 0u);
  // Only a bare file name is looked for beside the program.
  ASSERT_EQ(db->Open(0x103, "Quenvar Corporation", "Marovane", 0), S_OK);
  db->SetFilterFolder(temp.Path().string());
  // Starting from -1 proves that zero was written: a refused name gives an empty list with S_OK,
  // not an error.
  int32_t n = -1;
  ASSERT_EQ(db->GetFilterList(*db->GetFilterListAddress(), "../filters.ini", &n), S_OK);
  EXPECT_EQ(n, 0);
}

} // namespace
