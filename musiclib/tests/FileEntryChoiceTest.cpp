/*
 * Checks how a file entry list settles on one media file when a track has several entries. The
 * fixture writes entry rows and links them to a new track in a given order. One test then asks for
 * a path by format and codec keys through an adapter, the other lets the list rank the entries of
 * one track itself. Results depend on the formats, on the track asked for and on whether the files
 * exist.
 */
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/IBwLists.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlTestSupport.h"

#include <fstream>
#include <vector>

namespace {

struct Entry {
  int32_t format, codec;
  std::string file; // created in the fixture's folder unless it starts with "missing"
};

class FileEntryFixture : public LibraryFixture {
protected:
  std::string PathOf(const std::string& file) { return (temp.Path() / file).string(); }
  int32_t AddTrackWith(const std::vector<Entry>& entries) {
    const int32_t track = AddTrack("t", 1);
    auto& s = *db->GetDatabaseSession();
    int32_t order = 0;
    for (const Entry& e : entries) {
      // A "missing" entry still gets its row, so the choice meets a path with no file behind it.
      if (e.file.rfind("missing", 0) != 0) std::ofstream(PathOf(e.file)) << "x";
      // The codec goes to [103] and the format to [108], the reverse of the order in Entry.
      EXPECT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId, [103], [108], [203]) VALUES(3, ?, ?, ?)",
                          {CMlValue(e.codec), CMlValue(e.format), CMlValue(PathOf(e.file))}),
                S_OK);
      Link(track, static_cast<int32_t>(s.LastInsertId()), ++order);
    }
    return track;
  }
};

TEST_F(FileEntryFixture, FindPathByKeysTriesFormatOneCodec16LastAndStaysWithinTheTrack) {
  const int32_t a = AddTrackWith({{1, 16, "a1"}, {4097, 8, "a2"}});
  const int32_t b = AddTrackWith({{2, 5, "b1"}});
  const int32_t none = AddTrack("empty", 1);
  const int32_t k1 = CBwFileEntryList::FormatKey(1, 16), k2 = CBwFileEntryList::FormatKey(4097, 8),
                k3 = CBwFileEntryList::FormatKey(2, 5);
  // The format fills the high half and the codec the low half: 1 * 65536 + 16 = 0x10010.
  EXPECT_EQ(k1, 0x10010);
  // With {k1, k2} track a yields a2, since format 1 with codec 16 is tried last whatever the key
  // order. A miss still fills in a path of the same track: b has no k2 entry and reports b1, not
  // a2.
  struct Case {
    int32_t track;
    std::vector<int32_t> keys;
    HRESULT result;
    std::string file;
  } cases[] = {
      {a, {k1}, S_OK, "a1"},      {a, {k2}, S_OK, "a2"},           {a, {k1, k2}, S_OK, "a2"},
      {a, {k3}, ml::E_FILE_NOTFOUND, "a1"}, {b, {k3}, S_OK, "b1"}, {b, {k2}, ml::E_FILE_NOTFOUND, "b1"},
  };
  CBwFileEntryList* files = db->GetFileEntryList();
  ASSERT_NE(files, nullptr);
  auto adapter = MakeFileEntryListAdapter(*files);
  int32_t count = 0;
  ASSERT_EQ(adapter->ListEntriesWithParents(&count), S_OK);
  EXPECT_EQ(count, 3);
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(adapter->FindPathByKeys(c.track, c.keys, path), c.result) << c.track << " " << c.keys.front();
    EXPECT_EQ(path, PathOf(c.file));
  }
  std::string path;
  // A track without entries gets a different error from one whose entries match no key.
  EXPECT_EQ(adapter->FindPathByKeys(none, std::vector<int32_t>{k1}, path), ml::E_SERVER_NOTFOUND);
}

TEST_F(FileEntryFixture, OpenCode264PrefersOtherFormatsThenFormatOneThen8193) {
  ASSERT_EQ(db->Close(0), S_OK);
  ASSERT_EQ(db->Open(264, "Quenvar Corporation", "Marovane", 0), S_OK);
  // Stored order does not decide: q1 wins over q2 although it is linked second. Entries without a
  // file are passed over, and if none is left the path stays empty.
  struct Case {
    std::vector<Entry> entries;
    HRESULT result;
    std::string file;
  } cases[] = {
      {{{1, 16, "p1"}, {8193, 3, "p2"}, {3, 1, "p3"}}, S_OK, "p3"},
      {{{8193, 3, "q2"}, {1, 16, "q1"}}, S_OK, "q1"},
      {{{1, 16, "missing1"}, {3, 1, "missing3"}, {8193, 3, "r2"}}, S_OK, "r2"},
      {{{3, 1, "missing4"}}, ml::E_FILE_NOTFOUND, ""},
  };
  CBwFileEntryList* files = db->GetFileEntryList();
  ASSERT_NE(files, nullptr);
  for (const Case& c : cases) {
    const int32_t track = AddTrackWith(c.entries);
    int32_t count = 0;
    ASSERT_EQ(files->ListEntriesOf(track, &count), S_OK);
    CBwEntryChoice choice;
    EXPECT_EQ(files->ChooseBestEntry(choice), c.result) << c.entries.front().file;
    EXPECT_EQ(choice.path, c.file.empty() ? std::string() : PathOf(c.file));
  }
}

} // namespace
