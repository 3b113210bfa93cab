/*
 * These tests fill a registration record through numbered fields, write it to the library, and
 * check the result with SQL counts or by reading properties back. SetTrackCount comes before any
 * track field, and RegisterPlayList before RegisterTrack, which links each track to the stored
 * play list. The record keeps the ids of the objects it has written, so registering again updates
 * them instead of adding new ones. Several tests make a write fail and check that neither the
 * library nor those ids have changed.
 */
#include "musiclib/CBwRegistration.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/tests/MlTestSupport.h"

#include <sqlite3.h>

namespace {

// Each char becomes one char16_t unit, so this suits plain ASCII only. The result is often a
// temporary, whose c_str() is valid just until the end of the full expression.
std::u16string U(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

class RegistrationFixture : public LibraryFixture {
protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(reg.AttachDatabase(db->GetDatabaseSession(), db.get(), nullptr), S_OK);
  }
  // The callback overwrites n for each row, so the query should return one row. No row leaves -1,
  // while an SQL NULL reads as 0.
  int Scalar(const std::string& sql, std::vector<CMlValue> binds = {}) {
    int n = -1;
    EXPECT_EQ(db->GetDatabaseSession()->Query(sql, binds, [&](sqlite3_stmt* s) { n = sqlite3_column_int(s, 0); }), S_OK);
    return n;
  }
  // The kind of the object is not known here, so kinds 1 to 3 are tried until one of them has a
  // row with this id. The base class GetText is named explicitly to get the stored value: 103
  // reads as "16", not as a codec name. Its result is ignored, so a property without a value comes
  // back as an empty text.
  std::string Text(int32_t objectId, int32_t property) {
    CBwTrackList* t = db->GetTrackList3();
    int32_t count = 0;
    for (int32_t kind = 1; kind <= 3 && count == 0; ++kind)
      EXPECT_EQ(t->Query(-1, kind, {{-1, MlOp::Equal, CMlValue(objectId)}}, 0, 1, -1, &count), S_OK);
    std::string s;
    (void)t->CBwRecordSet::GetText(0, property, s);
    return s;
  }
  // The index must be below the count set with SetTrackCount. Tracks differ in name and in 4609
  // (100 for index 0, 101 for index 1), so only the path decides whether two of them share a file
  // entry.
  void PrepareTrack(uint32_t i, const std::string& path) {
    ASSERT_EQ(reg.SetTrackText(i, 4356, U(("track " + std::to_string(i)).c_str()).c_str()), S_OK);
    ASSERT_EQ(reg.SetTrackText(i, 4358, U(path.c_str()).c_str()), S_OK);
    ASSERT_EQ(reg.SetTrackLong(i, 4609, 100 + static_cast<int32_t>(i)), S_OK);
  }
  CBwRegistration reg;
};

TEST_F(RegistrationFixture, FieldIdsAreCheckedAndTextsCopiedWithTheirSize) {
  ASSERT_EQ(reg.SetTrackCount(1), S_OK);
  struct Case { int32_t field; bool playList; HRESULT set; };
  // The play list and the tracks have separate field ranges: 256 belongs to the first and 4358 to
  // the second. 0x80D0, which is 0x8000 + 208, is taken by both.
  const Case cases[] = {{256, true, S_OK},   {260, true, E_INVALIDARG}, {4358, false, S_OK},
                        {4366, false, E_INVALIDARG}, {0x80D0, true, S_OK}, {0x80D0, false, S_OK}};
  for (const Case& c : cases) {
    const char16_t* v = u"abcde";
    EXPECT_EQ(c.playList ? reg.SetPlayListText(c.field, v) : reg.SetTrackText(0, c.field, v), c.set) << c.field;
  }
  char16_t buf[8] = {};
  uint32_t size = 5;
  // The size goes in as the capacity and comes out as the need. "abcde" takes 5 units plus the
  // terminator, so 5 is refused and replaced by 6, and the second call succeeds with that value.
  EXPECT_EQ(reg.GetPlayListText(256, buf, &size), E_INVALIDARG);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(reg.GetPlayListText(256, buf, &size), S_OK);
  EXPECT_EQ(std::u16string(buf), u"abcde");
  EXPECT_EQ(reg.GetTrackText(1, 4358, buf, &size), E_INVALIDARG);   // index = count
  EXPECT_EQ(reg.SetTrackLong(0, 4617, 5), E_INVALIDARG);            // read only
  EXPECT_EQ(reg.SetPlayListLong(0x80D0, 5), E_INVALIDARG);          // k = 208: texts only
  EXPECT_EQ(reg.SetTrackLong(0, 0x80C8, 7), S_OK);                  // k = 200 takes both
  EXPECT_EQ(reg.SetTrackText(0, 0x80C8, u"t"), S_OK);
  int32_t v = 0;
  // The number and the text of one field are kept apart: writing "t" after 7 does not disturb the
  // 7.
  EXPECT_EQ(reg.GetTrackLong(0, 0x80C8, &v), S_OK);
  EXPECT_EQ(v, 7);
}

TEST_F(RegistrationFixture, EntriesBecomeRegistrableBySelectionAndFile) {
  ASSERT_EQ(reg.SetTrackCount(1), S_OK);
  EXPECT_EQ(reg.SelectTrack(0), E_ACCESSDENIED);
  ASSERT_EQ(reg.SetTrackLong(0, 4613, 255), S_OK);
  ASSERT_EQ(reg.SetTrackLong(0, 4613, 256), S_OK);
  EXPECT_EQ(reg.SelectTrack(0), S_OK);
  // Selection alone is not enough to confirm a file, as no path was stored in 4358.
  EXPECT_EQ(reg.ConfirmTrackFile(0), E_ACCESSDENIED);
  ASSERT_EQ(reg.SetPlayListText(256, u"list"), S_OK);
  ASSERT_EQ(reg.RegisterPlayList(), S_OK);
  EXPECT_EQ(reg.RegisterTrack(0, 0, 1), E_ACCESSDENIED);             // not confirmed
  EXPECT_EQ(reg.RegisterTrack(0, 1, 1), E_ACCESSDENIED);             // no file: refused
  // The refused calls must not leave a half-written track object behind.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t_object WHERE ObjectSpecId = 2"), 0);
}

TEST_F(RegistrationFixture, NotesAreSplitIntoChunks) {
  struct Case { size_t length; int chunks; HRESULT hr; };
  // A chunk holds 255 characters and the properties 1261 to 1263 give room for three, so 3 * 255 =
  // 765 is the longest text. 256 already needs a second chunk, and 766 is refused as a whole
  // instead of being cut.
  const Case cases[] = {{255, 1, S_OK}, {256, 2, S_OK}, {510, 2, S_OK}, {511, 3, S_OK},
                        {765, 3, S_OK}, {766, 0, E_UNEXPECTED}};
  for (const Case& c : cases) {
    // Clearing drops the id of the play list written in the previous round, so every case inserts
    // a new object instead of updating the last one.
    ASSERT_EQ(reg.ClearRegistration(), S_OK);
    ASSERT_EQ(reg.SetPlayListText(288, std::u16string(c.length, u'n').c_str()), S_OK);
    const int before = Scalar("SELECT COUNT(*) FROM t_object");
    ASSERT_EQ(reg.RegisterPlayList(), c.hr) << c.length;
    int32_t id = -1;
    ASSERT_EQ(reg.GetPlayListLong(521, &id), S_OK);
    if (FAILED(c.hr)) {
      // After a failure the record must not hold an id, or a later call would try to update an
      // object that is not in the library.
      EXPECT_EQ(id, -1);
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t_object"), before);
      continue;
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t_value WHERE ObjectId = ? AND PropertyId BETWEEN 1261 AND 1263",
                     {CMlValue(id)}),
              c.chunks);
  }
}

TEST_F(RegistrationFixture, PlayListUpdateKeepsStoredNameAndRenewsIdentifier) {
  ASSERT_EQ(reg.SetTrackCount(1), S_OK);
  ASSERT_EQ(reg.SetTrackText(0, 4353, u"Artist of track"), S_OK);
  // The quote is special in SQL strings, and the percent sign and underscore are special in LIKE
  // patterns, so this name must be stored and read back character for character.
  ASSERT_EQ(reg.SetPlayListText(256, u"First 'name' 100%_"), S_OK);
  ASSERT_EQ(reg.RegisterPlayList(), S_OK);
  int32_t id = -1;
  ASSERT_EQ(reg.GetPlayListLong(521, &id), S_OK);
  // The play list has no such text of its own here, so the value comes from the first track.
  EXPECT_EQ(Text(id, 201), "Artist of track");
  const std::string ident = Text(id, 210);
  ASSERT_EQ(reg.SetPlayListText(256, u"Second"), S_OK);
  ASSERT_EQ(reg.RegisterPlayList(), S_OK);
  // The second call updates the same object. The name in the library wins over the new one in the
  // record, while the identifier in 210 is replaced.
  EXPECT_EQ(Text(id, -3), "First 'name' 100%_");
  EXPECT_NE(Text(id, 210), ident);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t_object WHERE ObjectSpecId = 1"), 1);
}

TEST_F(RegistrationFixture, TracksRegisterOnceAndShareFileEntriesByPath) {
  ASSERT_EQ(reg.SetPlayListText(256, u"list"), S_OK);
  ASSERT_EQ(reg.SetTrackCount(3), S_OK);
  PrepareTrack(0, "/music/a.dsf");
  PrepareTrack(1, "/music/b.dsf");
  PrepareTrack(2, "/music/a.dsf");
  ASSERT_EQ(reg.RegisterPlayList(), S_OK);
  // Index 0 is registered twice. The second call must update its track, or there would be four
  // track objects and a fourth link in the play list.
  for (uint32_t i : {0u, 1u, 0u, 2u}) ASSERT_EQ(reg.RegisterTrack(i, 1, 1), S_OK) << i;
  int32_t list = -1;
  ASSERT_EQ(reg.GetPlayListLong(521, &list), S_OK);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t_object WHERE ObjectSpecId = 2"), 3);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t_object WHERE ObjectSpecId = 3"), 2);
  // Three distinct orders with a maximum of 3 mean the members are numbered 1, 2, 3 without gaps
  // or repeats.
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT [Order]) FROM t_containment WHERE ParentId = ?", {CMlValue(list)}), 3);
  EXPECT_EQ(Scalar("SELECT MAX([Order]) FROM t_containment WHERE ParentId = ?", {CMlValue(list)}), 3);
  int32_t t0 = -1, t2 = -1, f0 = -1, f2 = -1, kind = -1;
  ASSERT_EQ(reg.GetTrackObjectId(0, &t0), S_OK);
  ASSERT_EQ(reg.GetTrackObjectId(2, &t2), S_OK);
  ASSERT_EQ(reg.GetTrackLong(0, 4618, &f0), S_OK);
  ASSERT_EQ(reg.GetTrackLong(2, 4618, &f2), S_OK);
  ASSERT_EQ(reg.GetTrackLong(0, 4620, &kind), S_OK);
  EXPECT_NE(t0, t2);
  EXPECT_EQ(f0, f2);
  EXPECT_EQ(kind, 1);
  // The shared file entry stays linked under the track that brought it in. The later track knows
  // it by id in 4618 but gets no second link.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t_containment WHERE ParentId = ?", {CMlValue(t2)}), 0);
}

TEST_F(RegistrationFixture, ANewTrackIsLinkedBehindItsIndexWhenTheMemberCountCannotBeRead) {
  ASSERT_EQ(reg.SetPlayListText(256, u"list"), S_OK);
  ASSERT_EQ(reg.SetTrackCount(3), S_OK);
  for (uint32_t i = 0; i < 3; ++i) PrepareTrack(i, "/music/" + std::to_string(i) + ".wav");
  ASSERT_EQ(reg.RegisterPlayList(), S_OK);
  ASSERT_EQ(reg.RegisterTrack(0, 1, 1), S_OK);
  ASSERT_EQ(reg.RegisterTrack(1, 1, 1), S_OK);
  int32_t list = -1;
  ASSERT_EQ(reg.GetPlayListLong(521, &list), S_OK);

  // The containment table is seen through a view in which the children of this play
  // list cannot be read (each is an integer overflow), so counting the play list's
  // members fails; new links go to a table of their own.
  auto* session = db->GetDatabaseSession();
  const std::string id = std::to_string(list);
  ASSERT_EQ(session->Execute("CREATE TEMP TABLE links(ParentId INTEGER, ChildId INTEGER, [Order] INTEGER)"), S_OK);
  // SQLite looks up unqualified names in the temp schema first, so this view hides the real table,
  // which the view itself must name as main.t_containment. ChildId - ChildId is 0, so the
  // expression reaches the lowest 64-bit integer, whose absolute value does not fit, and SQLite
  // raises an error. Only rows of this play list are affected.
  ASSERT_EQ(session->Execute("CREATE TEMP VIEW t_containment AS SELECT ContainmentId, ParentId, CASE WHEN ParentId"
                             " = " + id + " THEN abs(ChildId - ChildId - 9223372036854775807 - 1) ELSE ChildId END"
                             " AS ChildId, [Order] FROM main.t_containment"),
            S_OK);
  // A view cannot be written directly, so the INSTEAD OF trigger takes the insert and keeps the
  // new link where the test can read it.
  ASSERT_EQ(session->Execute("CREATE TEMP TRIGGER link INSTEAD OF INSERT ON t_containment BEGIN INSERT INTO"
                             " links(ParentId, ChildId, [Order]) VALUES(NEW.ParentId, NEW.ChildId, NEW.[Order]); END"),
            S_OK);
  // Moving the links behind a new one is taken and dropped: none of this play list is due.
  ASSERT_EQ(session->Execute("CREATE TEMP TRIGGER shift INSTEAD OF UPDATE ON t_containment BEGIN UPDATE links SET"
                             " [Order] = NEW.[Order] WHERE 0; END"),
            S_OK);
  // This checks the setup itself: if the count could still be read, the test would pass without
  // reaching the fallback.
  EXPECT_TRUE(FAILED(session->Query("SELECT COUNT(*) FROM t_containment INNER JOIN t_object ON t_object.ObjectId ="
                                    " t_containment.ChildId WHERE t_containment.ParentId = ?",
                                    std::vector<CMlValue>{CMlValue(list)}, [](sqlite3_stmt*) {})))
      << "the view must make the member count unreadable";

  ASSERT_EQ(reg.RegisterTrack(2, 1, 1), S_OK);
  int32_t third = -1;
  ASSERT_EQ(reg.GetTrackObjectId(2, &third), S_OK);
  // Without a member count the order falls back to the index plus one, so index 2 is linked as 3.
  EXPECT_EQ(Scalar("SELECT [Order] FROM links WHERE ParentId = ? AND ChildId = ?", {CMlValue(list), CMlValue(third)}),
            3);
  // Dropping the view also drops its triggers, and the plain name means the real table again. The
  // first two links must still have their orders 1 and 2.
  ASSERT_EQ(session->Execute("DROP VIEW temp.t_containment"), S_OK);
  for (uint32_t i = 0; i < 2; ++i) {
    int32_t track = -1;
    ASSERT_EQ(reg.GetTrackObjectId(i, &track), S_OK);
    EXPECT_EQ(Scalar("SELECT [Order] FROM t_containment WHERE ParentId = ? AND ChildId = ?",
                     {CMlValue(list), CMlValue(track)}),
              static_cast<int>(i) + 1)
        << "track " << i;
  }
}

TEST_F(RegistrationFixture, FailedTrackWriteLeavesLibraryAndIdsAsTheyWere) {
  ASSERT_EQ(reg.SetTrackCount(1), S_OK);
  PrepareTrack(0, "/music/a.wav");
  ASSERT_EQ(reg.RegisterPlayList(), S_OK);
  ASSERT_EQ(reg.RegisterTrack(0, 1, 1), S_OK);
  int32_t track = -1, file = -1;
  ASSERT_EQ(reg.GetTrackObjectId(0, &track), S_OK);
  ASSERT_EQ(reg.GetTrackLong(0, 4618, &file), S_OK);
  // The file entry vanishes behind the record's back: the update must fail whole.
  ASSERT_EQ(db->GetDatabaseSession()->Execute("DELETE FROM t_object WHERE ObjectId = ?", {CMlValue(file)}), S_OK);
  ASSERT_EQ(reg.SetTrackText(0, 4356, u"renamed"), S_OK);
  EXPECT_TRUE(FAILED(reg.RegisterTrack(0, 1, 1)));
  // The track row may have been changed before the missing file entry was noticed, so the old name
  // shows that the whole write was undone.
  EXPECT_EQ(Text(track, -3), "track 0");
  int32_t after = -1;
  ASSERT_EQ(reg.GetTrackLong(0, 4618, &after), S_OK);
  EXPECT_EQ(after, file);
  // The play list and the track remain. A third object would mean that the failed call had created
  // a new file entry.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t_object"), 2);
}

TEST_F(RegistrationFixture, CompleteFlagDecidesTheTrackFormatValues) {
  ASSERT_EQ(reg.SetTrackCount(2), S_OK);
  for (uint32_t i : {0u, 1u}) {
    PrepareTrack(i, "/music/t" + std::to_string(i) + ".wav");
    ASSERT_EQ(reg.SetTrackLong(i, 4614, 16), S_OK);
    ASSERT_EQ(reg.SetTrackLong(i, 4616, 1), S_OK);
  }
  ASSERT_EQ(reg.RegisterPlayList(), S_OK);
  for (int32_t complete : {0, 1}) {
    // The loop value serves as both index and flag: track 0 is written as incomplete, track 1 as
    // complete. The file entry gets its codec either way, but only a complete track carries the
    // codec and path itself.
    ASSERT_EQ(reg.RegisterTrack(static_cast<uint32_t>(complete), 1, complete), S_OK);
    int32_t track = -1, file = -1;
    ASSERT_EQ(reg.GetTrackObjectId(static_cast<uint32_t>(complete), &track), S_OK);
    ASSERT_EQ(reg.GetTrackLong(static_cast<uint32_t>(complete), 4618, &file), S_OK);
    EXPECT_EQ(Text(track, 103), complete ? "16" : "") << complete;
    EXPECT_EQ(Text(track, 203).empty(), !complete);
    EXPECT_EQ(Text(file, 103), "16");
  }
}

TEST_F(RegistrationFixture, FindTrackFileReportsAMatchOrTheLastPath) {
  ASSERT_EQ(reg.SetTrackCount(1), S_OK);
  PrepareTrack(0, "/music/only.wav");
  ASSERT_EQ(reg.SetTrackText(0, 4357, u"00112233445566778899AABBCCDDEEFF00112233"), S_OK);
  ASSERT_EQ(reg.SetTrackLong(0, 4614, 1), S_OK);
  ASSERT_EQ(reg.SetTrackLong(0, 4616, 3), S_OK);
  ASSERT_EQ(reg.RegisterPlayList(), S_OK);
  ASSERT_EQ(reg.RegisterTrack(0, 1, 1), S_OK);
  int32_t track = -1;
  ASSERT_EQ(reg.GetTrackObjectId(0, &track), S_OK);
  struct Case { int32_t format, codec, found, length; };
  // The stored entry has codec 1 and format 3, so the first case matches and reports length 0.
  // Nothing matches 9 and 9, so the path "/music/only.wav" is handed back with its 15 characters,
  // not counting the terminator.
  for (const Case& c : {Case{3, 1, 1, 0}, Case{9, 9, 0, 15}}) {
    char16_t path[64] = {};
    int32_t found = -1, length = -1;
    ASSERT_EQ(reg.FindTrackFile(track, c.format, c.codec, &found, path, 64, &length), S_OK);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(length, c.length);
  }
  char16_t tiny[4];
  int32_t found = 0, length = 0;
  // Four units cannot hold the 15 characters and the terminator, so the call fails instead of
  // returning a cut path.
  EXPECT_EQ(reg.FindTrackFile(track, 9, 9, &found, tiny, 4, &length), E_INVALIDARG);
}

// The record can be filled without a database, but it cannot be written. The index is checked
// before the connection: index 1 with a count of 1 gives E_INVALIDARG, although no database is
// attached either.
TEST(CBwRegistration, DetachedRecordRefusesWrites) {
  CBwRegistration reg;
  EXPECT_EQ(reg.RegisterPlayList(), E_ACCESSDENIED);
  ASSERT_EQ(reg.SetTrackCount(1), S_OK);
  EXPECT_EQ(reg.RegisterTrack(0, 1, 1), E_ACCESSDENIED);
  EXPECT_EQ(reg.RegisterTrack(1, 1, 1), E_INVALIDARG);
}

} // namespace
