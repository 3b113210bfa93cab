/*
 * Exercises play lists and folders through the container list and the track list of one database.
 * Each test sets up its content, acts through one of the lists and reads the result back, often as
 * text such as a1X2 that pairs each name with its order value. Row arguments refer to the rows a
 * list has open, so a test opens or lists first and only then passes rows. After a find, row -1
 * stands for the row that was found.
 */
#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/IBwLists.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlTestSupport.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

class ContainerFixture : public LibraryFixture {
protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    containers = db->GetContainerList1();
    tracks = db->GetTrackList1();
    ASSERT_TRUE(containers && tracks);
  }
  // Names of the container's members in order, each followed by its order value.
  std::string Members(int32_t list) {
    int32_t count = 0;
    // This reopens the shared track list, so rows that a test had open before the call are
    // replaced.
    EXPECT_EQ(tracks->OpenContainer(list, &count), S_OK);
    std::string out;
    for (int32_t r = 0; r < count; ++r) {
      std::string name, order;
      EXPECT_EQ(tracks->GetText(r, -3, name), S_OK);
      EXPECT_EQ(tracks->GetText(r, -4, order), S_OK);
      out += name + order;
    }
    return out;
  }
  // Makes a play list with one new 10-second track per character and orders from 1: "XY" reads
  // back as X1Y2, and an empty string gives an empty list.
  int32_t ListOf(const std::string& names) {
    const int32_t list = AddContainer("list", 1);
    int32_t order = 1;
    for (char c : names) Link(list, AddTrack(std::string(1, c), 10), order++);
    return list;
  }
  CBwContainerList* containers = nullptr;
  CBwTrackList* tracks = nullptr;
};

TEST_F(ContainerFixture, NamesAreFoundExactly) {
  // The names come in pairs that a LIKE pattern would confuse: "100%" would also match "100x", and
  // "a_b" would match "axb".
  for (const char* n : {"Rock 'n' Roll", "100%", "100x", "a_b", "axb"}) AddContainer(n, 1, 3);
  AddContainer("Rock 'n' Roll", 1, 4);
  struct Case { const char* name; int32_t folder; int32_t count; };
  // Folder -1 searches everywhere and finds both lists of the same name, while folder 4 finds one.
  // "a%" must find nothing, although as a pattern it would match two names.
  const Case cases[] = {{"Rock 'n' Roll", -1, 2}, {"Rock 'n' Roll", 4, 1}, {"100%", -1, 1},
                        {"a_b", -1, 1}, {"a%", -1, 0}, {"' OR 1=1 --", -1, 0}};
  for (const Case& c : cases) {
    int32_t count = -1;
    ASSERT_EQ(containers->FindPlayListByName(c.name, c.folder, &count), S_OK);
    EXPECT_EQ(count, c.count) << c.name << " in " << c.folder;
  }
}

TEST_F(ContainerFixture, CreatedContainersCarryTheirClass) {
  // Type 5 is the folder class; types 1 and 3 share the play list class.
  const std::pair<int32_t, const char*> cases[] = {
      {5, "object.container.avMusicPlaylistFolder"},
      {1, "object.container.playlistContainer.avMusicPlaylist"},
      {3, "object.container.playlistContainer.avMusicPlaylist"}};
  for (auto [type, cls] : cases) {
    int32_t id = -1, count = 0;
    ASSERT_EQ(containers->CreateContainer("c", &id, &count, type), S_OK);
    ASSERT_EQ(containers->ListById(id, &count), S_OK);
    ASSERT_EQ(count, 1);
    std::string text;
    ASSERT_EQ(containers->GetText(0, 211, text), S_OK);
    EXPECT_EQ(text, cls);
    // A new container has a total time already, shown as zero rather than as a missing value.
    ASSERT_EQ(containers->GetText(0, 100, text), S_OK);
    EXPECT_EQ(text, "00:00:00");
  }
}

// The tree is outer, then inner, then list, with side also below outer. Once outer is filed below
// list, a walk that does not remember the containers it has visited would go round forever.
TEST_F(ContainerFixture, DeletingAFolderRemovesEverythingBelowEvenInACycle) {
  const int32_t outer = AddContainer("outer", 5);
  const int32_t inner = AddContainer("inner", 5, outer);
  const int32_t list = AddContainer("list", 1, inner);
  Link(list, AddTrack("t", 5), 1);
  AddContainer("side", 1, outer);
  // A cycle: outer is also filed below inner's play list.
  ASSERT_EQ(db->GetDatabaseSession()->Execute("UPDATE t_object SET [102] = ? WHERE ObjectId = ?",
                                              {CMlValue(list), CMlValue(outer)}),
            S_OK);
  // This container lies outside the cycle and must be the only survivor.
  AddContainer("keep", 1);
  int32_t count = 0;
  ASSERT_EQ(containers->ListById(outer, &count), S_OK);
  // The container to delete is given by row, so outer is listed alone first to make it row 0.
  ASSERT_EQ(containers->DeleteContainer(0, 0, &count), S_OK);
  ASSERT_EQ(containers->ListAll(&count), S_OK);
  ASSERT_EQ(count, 1);
  std::string name;
  ASSERT_EQ(containers->GetText(0, -3, name), S_OK);
  EXPECT_EQ(name, "keep");
  int links = -1;
  ASSERT_EQ(db->GetDatabaseSession()->Query("SELECT COUNT(*) FROM t_containment", {},
                                            [&](sqlite3_stmt* s) { links = sqlite3_column_int(s, 0); }),
            S_OK);
  // The link between the track and the deleted list has to go as well, or it would point at a
  // container that no longer exists.
  EXPECT_EQ(links, 0);
}

TEST_F(ContainerFixture, MembershipKeepsOrdersConsecutive) {
  const int32_t list = ListOf("XY");
  const int32_t a = AddTrack("a", 30), b = AddTrack("b", 40);
  int32_t count = 0;
  ASSERT_EQ(tracks->OpenObject(a, &count), S_OK);
  const int32_t first[] = {0};
  // Position 0 inserts before the first member and -1 appends, so X1Y2 becomes a1X2Y3 and then
  // a1X2Y3b4.
  ASSERT_EQ(tracks->AddToContainer(*containers, list, 0, first), S_OK);
  ASSERT_EQ(tracks->OpenObject(b, &count), S_OK);
  ASSERT_EQ(tracks->AddToContainer(*containers, list, -1, first), S_OK);
  EXPECT_EQ(Members(list), "a1X2Y3b4");
  int32_t seconds = 0;
  ASSERT_EQ(containers->FindObject(list, nullptr), S_OK);
  ASSERT_EQ(containers->GetLong(-1, 100, seconds), S_OK);
  // The stored total is adjusted by what is added, not summed again: the links made by ListOf left
  // it at 0, and 30 + 40 gives 70.
  EXPECT_EQ(seconds, 70);

  ASSERT_EQ(tracks->OpenContainer(list, &count), S_OK);
  // Rows 1 and 3 are X and b. The remaining members close up to orders 1 and 2, and the total
  // falls by 10 + 40, from 70 to 20.
  const int32_t remove[] = {1, 3};
  ASSERT_EQ(tracks->RemoveFromContainer(*containers, remove), S_OK);
  EXPECT_EQ(Members(list), "a1Y2");
  ASSERT_EQ(containers->FindObject(list, nullptr), S_OK);
  ASSERT_EQ(containers->GetLong(-1, 100, seconds), S_OK);
  EXPECT_EQ(seconds, 20);
}

TEST_F(ContainerFixture, ProtectedContainersRefuseChanges) {
  const int32_t list = ListOf("AB");
  ASSERT_EQ(containers->ListById(list, nullptr), S_OK);
  // Property 1144 set to 1 protects the container; both adding and removing must then fail and
  // leave the members as they were.
  ASSERT_EQ(containers->SetLong(0, 1144, 1), S_OK);
  int32_t count = 0;
  ASSERT_EQ(tracks->OpenContainer(list, &count), S_OK);
  const int32_t rows[] = {0};
  EXPECT_EQ(tracks->RemoveFromContainer(*containers, rows), ml::E_PROTECTED);
  EXPECT_EQ(tracks->AddToContainer(*containers, list, -1, rows), ml::E_PROTECTED);
  EXPECT_EQ(Members(list), "A1B2");
}

TEST_F(ContainerFixture, MovingRowsPlacesThemBeforeTheTarget) {
  struct Case { std::vector<int32_t> rows; int32_t target; const char* result; int32_t first; };
  // The target is a row number from before the move. Moving rows 0 and 1 of ABCDE to 4 puts them
  // before E and gives CDABE; the block then starts at 4 - 2 = 2, because two rows ahead of the
  // target left. Target 5 is one past the end and means the last place.
  const Case cases[] = {{{0, 1}, 4, "CDABE", 2}, {{3, 4}, 1, "ADEBC", 1},
                        {{0}, 5, "BCDEA", 4},   {{2}, 0, "CABDE", 0}};
  for (const Case& c : cases) {
    const int32_t list = ListOf("ABCDE");
    int32_t count = 0, first = -1;
    ASSERT_EQ(tracks->OpenContainer(list, &count), S_OK);
    ASSERT_EQ(tracks->MoveRows(c.rows, c.target, &first), S_OK);
    std::string names = Members(list), letters;
    for (char ch : names)
      if (ch >= 'A' && ch <= 'Z') letters += ch;
    EXPECT_EQ(letters, c.result) << c.target;
    EXPECT_EQ(first, c.first) << c.target;
    EXPECT_EQ(names.back(), '5'); // orders stay 1..5
    EXPECT_EQ(names.find("6"), std::string::npos);
  }
}

TEST_F(ContainerFixture, ShuffleRanksEveryRowOnce) {
  EXPECT_EQ(tracks->Shuffle(-1), S_OK); // empty library: nothing to divide
  for (int i = 0; i < 7; ++i) AddTrack("t", i);
  ASSERT_EQ(tracks->Shuffle(-1), S_OK);
  std::vector<int32_t> ranks;
  for (int32_t r = 0; r < 7; ++r) {
    int32_t rank = -1;
    ASSERT_EQ(tracks->GetLong(r, 107, rank), S_OK);
    ranks.push_back(rank);
  }
  // The order is random, so the ranks are sorted first; the result is 0 to 6 only if no rank is
  // missing or repeated.
  std::sort(ranks.begin(), ranks.end());
  EXPECT_EQ(ranks, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(ContainerFixture, NamePrefixSearchTakesTextLiterally) {
  for (const char* n : {"Alpha", "O'Neil", "100% Pure", "100 Proof", "a_b", "axb"}) AddTrack(n, 1);
  ASSERT_EQ(tracks->Query(-1, 2, {}, -3, 1, -1, nullptr), S_OK);
  struct Case { const char* prefix; const char* found; };
  // Case is ignored, so "alp" finds Alpha, but "%" and "_" stand for themselves: as a pattern,
  // "100%" would also accept "100 Proof".
  const Case cases[] = {{"o'", "O'Neil"}, {"100%", "100% Pure"}, {"a_", "a_b"}, {"alp", "Alpha"}};
  for (const Case& c : cases) {
    ASSERT_EQ(tracks->FindByNamePrefix(c.prefix, 0), S_OK) << c.prefix;
    std::string name;
    ASSERT_EQ(tracks->GetText(-1, -3, name), S_OK);
    EXPECT_EQ(name, c.found);
  }
  EXPECT_EQ(tracks->FindByNamePrefix("zz", 0), E_FAIL);
}

} // namespace

TEST_F(ContainerFixture, CreatedContainersAreListedAtTopLevel) {
  int32_t id = -1, count = 0;
  // No parent is given, so the container must appear among the top-level ones.
  ASSERT_EQ(containers->CreateContainer("Evening", &id, &count, 1), S_OK);
  ASSERT_EQ(containers->ListTopLevel(&count), S_OK);
  ASSERT_EQ(count, 1);
  int32_t listed = -1;
  ASSERT_EQ(containers->GetLong(0, -1, listed), S_OK);
  EXPECT_EQ(listed, id);
}

TEST_F(ContainerFixture, AddToContainerAtAppendsToTheLinkedListsRow) {
  const int32_t first = ListOf("XY");
  const int32_t second = ListOf("Z");
  int32_t count = 0;
  ASSERT_EQ(containers->ListAll(&count), S_OK);
  int32_t row = -1;
  // The target list is named by its row in the container list, so that row is looked up while all
  // containers are listed.
  ASSERT_EQ(containers->FindObject(second, &row), S_OK);
  ASSERT_EQ(tracks->OpenContainer(first, &count), S_OK);
  // The tracks are appended in the order of this array, not in row order: Y (row 1) comes before X
  // (row 0), giving Z1Y2X3. The source list keeps its members.
  const int32_t rows[] = {1, 0};
  ASSERT_EQ(tracks->AddToContainerAt(*containers, row, rows), S_OK);
  EXPECT_EQ(Members(second), "Z1Y2X3");
  EXPECT_EQ(Members(first), "X1Y2");
}

TEST_F(ContainerFixture, ResortKeepsTheSelectionOnTheSameTracks) {
  const int32_t list = ListOf("DBCA");
  int32_t count = 0;
  ASSERT_EQ(tracks->OpenContainer(list, &count), S_OK);
  int32_t selection[] = {0, 2}; // D and C
  // Resort rewrites the selection in place. Sorted by name the rows are A, B, C, D, so D moves
  // from row 0 to 3 and C stays at row 2.
  ASSERT_EQ(tracks->Resort(selection, -3, 1, 0, 1, 0, 1), S_OK);
  std::string a, b;
  ASSERT_EQ(tracks->GetText(selection[0], -3, a), S_OK);
  ASSERT_EQ(tracks->GetText(selection[1], -3, b), S_OK);
  EXPECT_EQ(a + b, "DC");
  EXPECT_EQ(selection[0], 3);
  EXPECT_EQ(selection[1], 2);
  ASSERT_EQ(tracks->Resort({}, -3, -1, 0, 1, 0, 1), S_OK);
  ASSERT_EQ(tracks->GetText(0, -3, a), S_OK);
  EXPECT_EQ(a, "D");
}

TEST_F(ContainerFixture, OpenContainerDirectListsMembersByOrderAndForgetsTheQuery) {
  const int32_t list = AddContainer("list", 1);
  // The links are made in reverse, so finding a at row 0 shows that rows follow the order value
  // and not the order of insertion.
  Link(list, AddTrack("b", 1), 2);
  Link(list, AddTrack("a", 1), 1);
  AddTrack("outside", 1);
  int32_t count = 0;
  // Leaves a name condition behind on purpose. If OpenContainerDirect kept it, the Execute at the
  // end would return one track instead of three.
  ASSERT_EQ(tracks->OpenWhere(-3, "outside", &count), S_OK);
  ASSERT_EQ(tracks->OpenContainerDirect(list, &count), S_OK);
  ASSERT_EQ(count, 2);
  std::string name;
  ASSERT_EQ(tracks->GetText(0, -3, name), S_OK);
  EXPECT_EQ(name, "a");
  EXPECT_EQ(tracks->ParentId(), -1);
  EXPECT_EQ(tracks->OpenContainerDirect(list, nullptr), S_OK);
  // The settings left behind list every track.
  ASSERT_EQ(tracks->Execute(&count), S_OK);
  EXPECT_EQ(count, 3);
}

TEST_F(ContainerFixture, TrackAdapterSlotsChangeWhatTheListItselfWould) {
  const int32_t source = ListOf("CAB");
  const int32_t target = ListOf("");
  auto adapter = MakeTrackListAdapter(*tracks, *containers);
  int32_t count = 0;
  ASSERT_EQ(adapter->OpenContainerDirect(source, &count), S_OK);
  ASSERT_EQ(count, 3);
  int32_t selection[] = {0}; // C
  // Works on the same track list through the adapter: C moves to row 2, and the later add takes
  // rows 0 to 2 in their sorted order, A, B, C.
  ASSERT_EQ(adapter->Resort(selection, -3, 1, 0, 1, 0, 1), S_OK);
  EXPECT_EQ(selection[0], 2);
  ASSERT_EQ(containers->ListAll(&count), S_OK);
  int32_t row = -1;
  ASSERT_EQ(containers->FindObject(target, &row), S_OK);
  const int32_t rows[] = {0, 1, 2};
  ASSERT_EQ(adapter->AddToContainerAt(row, rows), S_OK);
  EXPECT_EQ(Members(target), "A1B2C3");
}
