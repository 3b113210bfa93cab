/*
 * These tests fill a library database with tracks, containers and file entries, open a listing on
 * one of the list classes, and read it back by row number and property number. Helpers of the base
 * fixture or plain SQL insert the rows first, because a listing shows what was stored when it was
 * opened. Row numbers are positions in the listing opened last, so opening another changes what
 * row 0 means. Property numbers such as -1, -3 and 100 have the same meaning across the tests.
 */
#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CBwSummaryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlTestSupport.h"

#include <fstream>
#include <vector>

namespace {

class RecordSetFixture : public LibraryFixture {
protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // The size texts expected for property 105 end in this same text.
    db->SetListText(5, "MB");
    tracks = db->GetTrackList3();
    ASSERT_NE(tracks, nullptr);
  }
  CBwTrackList* tracks = nullptr;
};

TEST_F(RecordSetFixture, TrackTextsAreFormattedByProperty) {
  const int32_t id = AddTrack("t", 0);
  int32_t count = 0;
  ASSERT_EQ(tracks->OpenObject(id, &count), S_OK);
  ASSERT_EQ(count, 1);
  struct Case { int32_t property; CMlValue value; const char* text; };
  // Minutes do not roll over into hours: 3725 s is 62 * 60 + 5, so "62:05". Sizes are divided by
  // 1048576 and cut, not rounded: 3670016 gives 3.50, while 1048575 stays at 0.99 instead of
  // becoming 1.00. A genre number in brackets is looked up, an unknown one gives an empty text,
  // and a plain word passes through.
  const Case cases[] = {
      {100, CMlValue(3725), "62:05"},        {100, CMlValue(59), "00:59"},
      {105, CMlValue(3670016), " 3.50MB"},   {105, CMlValue(1048575), " 0.99MB"},
      {103, CMlValue(18), "Arvex3plus"},     {103, CMlValue(99), ""},
      {200, CMlValue("(17)"), "Rock"},       {200, CMlValue("(200)"), ""},
      {200, CMlValue("Jazzy"), "Jazzy"},     {104, CMlValue(1234.0), "1234"},
      {109, CMlValue(-7), "-7"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(tracks->SetValue(0, c.property, c.value), S_OK) << c.property;
    std::string text;
    EXPECT_EQ(tracks->GetText(0, c.property, text), S_OK);
    EXPECT_EQ(text, c.text) << c.property;
  }
  // A codec of 0 is derived from the format.
  ASSERT_EQ(tracks->SetValue(0, 108, CMlValue(4097)), S_OK);
  // The row needs both values, since the text read for 103 comes from the 4097 stored in 108 once
  // 103 itself is 0.
  ASSERT_EQ(tracks->SetValue(0, 103, CMlValue(0)), S_OK);
  std::string codec;
  ASSERT_EQ(tracks->GetText(0, 103, codec), S_OK);
  EXPECT_EQ(codec, "MPEG1 Audio Layer3");
}

TEST_F(RecordSetFixture, ValueWritesFollowTheRules) {
  AddTrack("t", 0);
  ASSERT_EQ(tracks->OpenAll(nullptr), S_OK);
  EXPECT_EQ(tracks->SetValue(0, 201, CMlValue(std::string(255, 'a'))), S_OK);
  // The limit is 255 characters. A longer text is refused rather than cut, and the reads below
  // check that the 255 letters "a" stored before are still there.
  EXPECT_EQ(tracks->SetValue(0, 201, CMlValue(std::string(256, 'b'))), ml::E_TEXT_TOOLONG);
  std::string text;
  ASSERT_EQ(tracks->GetText(0, 201, text), S_OK);
  EXPECT_EQ(text, std::string(255, 'a'));
  EXPECT_EQ(tracks->SetValue(0, 118, CMlValue(1)), E_FAIL);
  // Only the leading digits count when a text is written to a number property, so the trailing
  // word is dropped and 125 is stored.
  EXPECT_EQ(tracks->SetValueText(0, 100, "125 seconds"), S_OK);
  int32_t seconds = 0;
  ASSERT_EQ(tracks->GetLong(0, 100, seconds), S_OK);
  EXPECT_EQ(seconds, 125);
  EXPECT_EQ(tracks->SetValueText(0, 300, "not a date"), ml::E_STORE_REFUSED);
  // A leap day shows that the date is checked against the calendar without refusing a valid 29
  // February, and the text must come back unchanged.
  EXPECT_EQ(tracks->SetValueText(0, 300, "2024-02-29 12:30:00"), S_OK);
  ASSERT_EQ(tracks->GetText(0, 300, text), S_OK);
  EXPECT_EQ(text, "2024-02-29 12:30:00");
  // A property that was not written reports its own code, so a caller can tell a missing value
  // from a stored 0.
  EXPECT_EQ(tracks->GetLong(0, 205, seconds), ml::E_NOVALUE);
}

TEST_F(RecordSetFixture, ValuesOf202AreKeptAsTheListOf1232) {
  AddTrack("t", 0);
  ASSERT_EQ(tracks->OpenAll(nullptr), S_OK);
  ASSERT_EQ(tracks->SetValues(0, 202, {CMlValue("a"), CMlValue("b")}), S_OK);
  std::vector<CMlValue> list;
  ASSERT_EQ(tracks->GetValues(0, 1232, list), S_OK);
  EXPECT_EQ(list, (std::vector<CMlValue>{CMlValue("a"), CMlValue("b")}));
  ASSERT_EQ(tracks->GetValues(0, 202, list), S_OK);
  EXPECT_EQ(list.size(), 2u);
  // A single write to 202 does not replace the list: "c" goes to the front of "a", "b", giving
  // "c", "a", "b".
  ASSERT_EQ(tracks->SetValue(0, 202, CMlValue("c")), S_OK);
  ASSERT_EQ(tracks->GetValues(0, 202, list), S_OK);
  EXPECT_EQ(list, (std::vector<CMlValue>{CMlValue("c"), CMlValue("a"), CMlValue("b")}));
}

// The quote must reach the database as data, not as the end of an SQL string. The empty value must
// work as a real condition: treated as "no filter" it would return all three tracks instead of
// one.
TEST_F(RecordSetFixture, OpenWhereMatchesQuotesAndEmptyValues) {
  const int32_t a = AddTrack("O'Brien", 1);
  const int32_t b = AddTrack("", 1);
  AddTrack("Other", 1);
  struct Case { std::string value; int32_t id; };
  for (const Case& c : {Case{"O'Brien", a}, Case{"", b}}) {
    int32_t count = 0;
    ASSERT_EQ(tracks->OpenWhere(-3, c.value, &count), S_OK);
    ASSERT_EQ(count, 1) << c.value;
    int32_t id = 0;
    ASSERT_EQ(tracks->GetLong(0, -1, id), S_OK);
    EXPECT_EQ(id, c.id);
  }
}

TEST_F(RecordSetFixture, RowLimitCapsTheCount) {
  for (int i = 0; i < 25; ++i) AddTrack("t" + std::to_string(i), i);
  int32_t count = 0;
  // The tracks have 0 to 24 seconds and are sorted by 100 in descending order, so the cap of 10
  // must keep the longest ones, starting at 24. A limit of -1 further down lifts the cap and all
  // 25 come back.
  ASSERT_EQ(tracks->Query(-1, 2, {}, 100, -1, 10, &count), S_OK);
  EXPECT_EQ(count, 10);
  int32_t first = 0;
  ASSERT_EQ(tracks->GetLong(0, 100, first), S_OK);
  EXPECT_EQ(first, 24);  // descending
  ASSERT_EQ(tracks->Query(-1, 2, {}, 0, 1, -1, &count), S_OK);
  EXPECT_EQ(count, 25);
  EXPECT_EQ(tracks->MoveTo(-1), S_OK);
}

TEST_F(RecordSetFixture, FileEntriesAreChosenByQualityAndDeletedSafely) {
  const int32_t track = AddTrack("t", 1);
  auto& s = *db->GetDatabaseSession();
  auto addEntry = [&](int32_t codec, int32_t rate, const std::string& path) {
    ASSERT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId, [103], [104], [108], [203]) VALUES(3, ?, ?, 1, ?)",
                        {CMlValue(codec), CMlValue(rate), CMlValue(path)}),
              S_OK);
    // The id has to be read before the next insert replaces it. All the entries get the same order
    // number, so the test cannot rely on their row positions.
    Link(track, static_cast<int32_t>(s.LastInsertId()), 1);
  };
  const std::string a = (temp.Path() / "a.wav").string(), b = (temp.Path() / "b.wav").string();
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  addEntry(16, 132000, a);
  addEntry(18, 256000, b);
  addEntry(1, 0, (temp.Path() / "missing.wav").string());
  CBwFileEntryList* files = db->GetFileEntryList();
  ASSERT_NE(files, nullptr);
  int32_t count = 0;
  ASSERT_EQ(files->ListEntriesOf(track, &count), S_OK);
  ASSERT_EQ(count, 3);
  CBwEntryChoice choice;
  ASSERT_EQ(files->ChooseBestEntry(choice), S_OK);
  EXPECT_EQ(choice.path, b); // codec 1 ranks first but its file is missing
  // The seek makes the matching entry the current row, and row -1 in the next read stands for that
  // current row. GetPosition then turns it into the real row number that the deletion needs.
  ASSERT_EQ(files->SeekFormatCodec(-1, 16), S_OK);
  std::string path;
  ASSERT_EQ(files->GetText(-1, 203, path), S_OK);
  EXPECT_EQ(path, a);
  int32_t row = -1;
  ASSERT_EQ(files->GetPosition(row), S_OK);
  const int32_t rows[] = {row};
  ASSERT_EQ(files->DeleteEntries(rows, true, &count), S_OK);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  ASSERT_EQ(files->ListEntriesOf(track, &count), S_OK);
  // The entry whose file is missing still counts: a listing shows stored rows, whether or not
  // their files exist.
  EXPECT_EQ(count, 2);
}

// A removed file cannot be brought back by undoing database work, so files may go only after every
// row deletion has succeeded.
TEST_F(RecordSetFixture, FailedDeletionKeepsEveryRowAndFile) {
  const int32_t track = AddTrack("t", 10);
  auto& s = *db->GetDatabaseSession();
  std::vector<std::string> paths;
  for (const char* name : {"a.wav", "b.wav"}) {
    const std::string path = (temp.Path() / name).string();
    std::ofstream(path) << name;
    ASSERT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId, [203]) VALUES(3, ?)", {CMlValue(path)}), S_OK);
    // The size is taken before the push_back below, so the two links get the orders 1 and 2.
    Link(track, static_cast<int32_t>(s.LastInsertId()), static_cast<int32_t>(paths.size() + 1));
    paths.push_back(path);
  }
  CBwFileEntryList* files = db->GetFileEntryList();
  ASSERT_NE(files, nullptr);
  int32_t count = 0;
  ASSERT_EQ(files->ListEntriesOf(track, &count), S_OK);
  ASSERT_EQ(count, 2);
  // Rows go from the last element to the first: row 0 is deleted, then row 7 fails.
  const int32_t rows[] = {7, 0};
  EXPECT_TRUE(FAILED(files->DeleteEntries(rows, true, &count)));
  for (const std::string& p : paths) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  // The listing is asked again without being reopened, so the failed call must also leave its rows
  // in place.
  ASSERT_EQ(files->GetCount(count), S_OK);
  EXPECT_EQ(count, 2);
  // The same deletion without the bad row removes both rows, then both files.
  const int32_t good[] = {0, 1};
  ASSERT_EQ(files->DeleteEntries(good, true, &count), S_OK);
  // The count handed back is what remains in the listing, not the number deleted, which would be 2
  // here.
  EXPECT_EQ(count, 0);
  for (const std::string& p : paths) EXPECT_FALSE(std::filesystem::exists(p)) << p;
}

TEST_F(RecordSetFixture, FindsAndThreeKeyQueriesWorkOnTheListing) {
  const int32_t list = AddContainer("list", 1);
  const char* names[] = {"b", "a", "b", "c"};
  const int32_t seconds[] = {20, 30, 10, 30};
  std::vector<int32_t> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(AddTrack(names[i], seconds[i]));
    Link(list, ids.back(), i + 1);
  }
  int32_t count = 0;
  // Three sort keys apply in turn: 100 descending, then -3 ascending, then -1 ascending. The two
  // tracks of 30 s come first as "a", "c", then "b" with 20 and "b" with 10, giving "acbb".
  ASSERT_EQ(tracks->QueryBy3(-1, 2, {}, 100, -1, -3, 1, -1, 1, -1, &count), S_OK);
  ASSERT_EQ(count, 4);
  std::string order;
  for (int32_t r = 0; r < count; ++r) {
    std::string n;
    ASSERT_EQ(tracks->CBwRecordSet::GetText(r, -3, n), S_OK);
    order += n;
  }
  EXPECT_EQ(order, "acbb");
  ASSERT_EQ(tracks->OpenContainer(list, &count), S_OK);
  struct Case { int32_t property; CMlValue value; HRESULT hr; int32_t row; };
  // The container lists its members by link order: "b", "a", "b", "c". With several matches the
  // first row wins, so "b" gives row 0, not 2, and 30 s gives row 1, not 3.
  const Case cases[] = {
      {-3, CMlValue("b"), S_OK, 0},           {100, CMlValue(30), S_OK, 1},
      {-1, CMlValue(ids[3]), S_OK, 3},        {-3, CMlValue("zz"), ml::E_SERVER_NOTFOUND, -1},
      {200, CMlValue(), S_OK, 0},             {-1, CMlValue(999999), ml::E_SERVER_NOTFOUND, -1},
  };
  for (const Case& c : cases) {
    int32_t row = -1;
    EXPECT_EQ(tracks->Find(c.property, c.value, &row), c.hr) << c.property;
    if (c.hr == S_OK) {
      EXPECT_EQ(row, c.row) << c.property;
    }
  }
  int32_t row = -1;
  ASSERT_EQ(tracks->FindText(-3, "c", &row), S_OK);
  EXPECT_EQ(row, 3);
  ASSERT_EQ(tracks->FindLong(100, 10, &row), S_OK);
  EXPECT_EQ(row, 2);
  CMlValue link;
  // Property -5 identifies the link between container and member, not the track, and is what
  // FindContainment looks up.
  ASSERT_EQ(tracks->GetValue(2, -5, link), S_OK);
  ASSERT_EQ(tracks->MoveTo(0), S_OK);
  ASSERT_EQ(tracks->FindContainment(link.Long(), &row), S_OK);
  EXPECT_EQ(row, 2);
  ASSERT_EQ(tracks->FindObject(ids[1], &row), S_OK);
  EXPECT_EQ(row, 1);
}

TEST_F(RecordSetFixture, CopyCurrentObjectCopiesValuesAndMembersOnly) {
  const int32_t list = AddContainer("list's", 1, 7);
  const int32_t a = AddTrack("a", 1), b = AddTrack("b", 2);
  // The track with the higher id is linked first. If the copy ordered its members by id instead of
  // by link order, the check on the first row would find a and fail.
  Link(list, b, 1);
  Link(list, a, 2);
  auto& s = *db->GetDatabaseSession();
  ASSERT_EQ(s.Execute("INSERT INTO t_value(ObjectId, PropertyId, Seq, Value) VALUES(?, 1204, 0, 'x'), (?, 1204, 1, 'y')",
                      {CMlValue(list), CMlValue(list)}),
            S_OK);
  CBwContainerList* lists = db->GetContainerList2();
  ASSERT_NE(lists, nullptr);
  int32_t count = 0, copy = -1;
  ASSERT_EQ(lists->ListById(list, &count), S_OK);
  ASSERT_EQ(count, 1);
  ASSERT_EQ(lists->CopyCurrentObject(&copy), S_OK);
  ASSERT_NE(copy, list);
  ASSERT_EQ(lists->ListById(copy, &count), S_OK);
  ASSERT_EQ(count, 1);
  std::string name;
  std::vector<CMlValue> values;
  ASSERT_EQ(lists->GetText(0, -3, name), S_OK);
  EXPECT_EQ(name, "list's");
  ASSERT_EQ(lists->GetValues(0, 1204, values), S_OK);
  EXPECT_EQ(values, (std::vector<CMlValue>{CMlValue("x"), CMlValue("y")}));
  CBwTrackList* tracks = db->GetTrackList3();
  ASSERT_NE(tracks, nullptr);
  // Both lists are checked, since the copy must neither take the members away from the source nor
  // change their order.
  for (int32_t parent : {list, copy}) {
    ASSERT_EQ(tracks->OpenContainer(parent, &count), S_OK);
    ASSERT_EQ(count, 2);
    int32_t first = -1;
    ASSERT_EQ(tracks->GetLong(0, -1, first), S_OK);
    EXPECT_EQ(first, b);
  }
  ASSERT_EQ(tracks->OpenAll(&count), S_OK);
  EXPECT_EQ(count, 2); // the members are linked, not copied
}

TEST_F(RecordSetFixture, SummariesGroupAndTotal) {
  const int32_t list = AddContainer("list", 1, 7);
  const int32_t empty = AddContainer("empty", 1, 7);
  (void)empty;
  Link(list, AddTrack("a", 3000), 1);
  Link(list, AddTrack("b", 725), 2);
  CBwSummaryList* summary = db->GetSummaryList1();
  ASSERT_NE(summary, nullptr);
  int32_t count = 0;
  // The argument matches the third value given to AddContainer, so 7 finds the list and 8 further
  // down finds nothing.
  ASSERT_EQ(summary->ListPlayListSummaries(7, &count), S_OK);
  ASSERT_EQ(count, 1); // a container without members has no row
  std::string text;
  ASSERT_EQ(summary->GetText(0, 100, text), S_OK);
  // The total is 3000 + 725 = 3725 s, shown here with hours, while the track list formats the same
  // number as "62:05".
  EXPECT_EQ(text, "01:02:05");
  ASSERT_EQ(summary->GetText(0, -6, text), S_OK);
  EXPECT_EQ(text, "2");
  ASSERT_EQ(summary->ListPlayListSummaries(8, &count), S_OK);
  EXPECT_EQ(count, 0);
  // Grouping the tracks by name gives one row for "a" and one for "b".
  ASSERT_EQ(summary->GroupBy(2, -3), S_OK);
  ASSERT_EQ(summary->GetCount(count), S_OK);
  EXPECT_EQ(count, 2);
}

} // namespace
