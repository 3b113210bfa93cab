/*
 * Checks the database session and the object cursor against real files in a temporary folder.
 * SessionFixture opens a new library before each test, Insert adds rows by plain SQL, and the
 * tests read them back through cursors opened with OpenKind or OpenChildren. Values staged on a
 * cursor go to the database with Update or UpdateAndLink. Negative property numbers address the
 * object itself: -1 is its id, -2 its kind, -3 its name and -4 its position inside a container.
 */
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/server/CMlObjectCursor.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlTestSupport.h"

#include <sqlite3.h>

#include <fstream>

namespace {

class SessionFixture : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(s.OpenFile((temp.Path() / "t.mdb").string()), S_OK); }
  // Uses EXPECT_EQ because the ASSERT macros return without a value and do not compile in a
  // function that returns an id.
  int32_t Insert(int32_t kind, const std::string& name) {
    EXPECT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId, ObjectName) VALUES(?, ?)",
                        {CMlValue(kind), CMlValue(name)}),
              S_OK);
    return static_cast<int32_t>(s.LastInsertId());
  }
  // Declared before the session, so it is destroyed after it: the database is closed before its
  // folder goes.
  CTempFolder temp;
  CMlDatabaseSession s;
};

TEST_F(SessionFixture, OldFileGainsMissingColumnsOnOpen) {
  s.Close();
  const std::string path = (temp.Path() / "old.mdb").string();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // Builds a table that lacks column 203 but has column 100, so one row can show both that old
  // data survives and that new columns arrive.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE t_object(ObjectId INTEGER PRIMARY KEY AUTOINCREMENT, ObjectSpecId"
                         " INTEGER NOT NULL DEFAULT 0, ObjectName TEXT, ObjectCount INTEGER, [100] INTEGER);"
                         "INSERT INTO t_object(ObjectSpecId, ObjectName, [100]) VALUES(2, 'kept', 7);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  ASSERT_EQ(s.OpenFile(path), S_OK);
  CMlObjectCursor c(s);
  ASSERT_EQ(c.OpenKind(2, {}, {}), S_OK);
  ASSERT_EQ(c.Count(), 1);
  CMlValue v;
  EXPECT_EQ(c.Read(100, v), S_OK);
  EXPECT_EQ(v, CMlValue(7));
  EXPECT_EQ(c.Read(203, v), ml::S_NOVALUE); // the new column exists and is empty
  EXPECT_EQ(s.PropertyType(300), kMlTypeDate);
}

TEST_F(SessionFixture, FileThatIsNotALibraryIsRefused) {
  s.Close();
  const auto path = temp.Path() / "junk.mdb";
  // The temporary stream is closed at the end of this statement, so all 4096 bytes are on disk
  // before OpenFile looks at them.
  std::ofstream(path) << std::string(4096, 'x');
  EXPECT_EQ(s.OpenFile(path.string()), ml::E_SERVER_BADFILE);
  EXPECT_FALSE(s.IsOpen());
}

TEST_F(SessionFixture, ValuesKeepTheirTypeInColumnsAndLists) {
  const int32_t id = Insert(2, "x");
  struct Case { int32_t property; CMlValue value; };
  const Case cases[] = {{100, CMlValue(-42)}, {104, CMlValue(3.5)}, {300, CMlValue(CMlDate{45000.25})},
                        {203, CMlValue("/music/a 'b' %_.wav")}, {1252, CMlValue("comment")},
                        {1144, CMlValue(1)}};
  CMlObjectCursor c(s);
  ASSERT_EQ(c.OpenKind(2, {}, {}), S_OK);
  for (const Case& k : cases) ASSERT_EQ(c.Stage(k.property, k.value), S_OK) << k.property;
  ASSERT_EQ(c.Update(), S_OK);
  // A second cursor runs its own query, so the comparison does not lean on values still staged in
  // the first one.
  CMlObjectCursor again(s);
  ASSERT_EQ(again.OpenKind(2, {{-1, MlOp::Equal, CMlValue(id)}}, {}), S_OK);
  for (const Case& k : cases) {
    CMlValue v;
    EXPECT_EQ(again.Read(k.property, v), S_OK) << k.property;
    EXPECT_EQ(v, k.value) << k.property;
  }
}

TEST_F(SessionFixture, ConditionsMatchTextExactlyWithoutWildcards) {
  for (const char* name : {"O'Brien", "100%", "100x", "a_b", "axb", "a\\b", "abc"}) Insert(2, name);
  struct Case { MlOp op; const char* value; std::vector<std::string> expected; };
  // The names come in pairs that a wildcard would confuse. If "%" or "_" acted as one, "100%"
  // would also find "100x" and "a_" would also find "axb". The last case would return every row if
  // the value were pasted into the SQL text.
  const Case cases[] = {
      {MlOp::Equal, "O'Brien", {"O'Brien"}},
      {MlOp::Equal, "100%", {"100%"}},
      {MlOp::BeginsWith, "100%", {"100%"}},
      {MlOp::BeginsWith, "a_", {"a_b"}},
      {MlOp::BeginsWith, "a\\", {"a\\b"}},
      {MlOp::BeginsWith, "O'", {"O'Brien"}},
      {MlOp::Equal, "x' OR '1'='1", {}},
  };
  for (const Case& k : cases) {
    CMlObjectCursor c(s);
    ASSERT_EQ(c.OpenKind(2, {{-3, k.op, CMlValue(k.value)}}, {{-3, false}}), S_OK) << k.value;
    std::vector<std::string> got;
    for (int32_t p = 1; p <= c.Count(); ++p) {
      ASSERT_EQ(c.MoveTo(p), S_OK);
      CMlValue v;
      ASSERT_EQ(c.Read(-3, v), S_OK);
      got.push_back(v.Text());
    }
    EXPECT_EQ(got, k.expected) << k.value;
  }
}

TEST_F(SessionFixture, NestedTransactionRollsBackOnlyItsOwnPart) {
  ASSERT_EQ(s.Begin(), S_OK);
  Insert(2, "outer");
  ASSERT_EQ(s.Begin(), S_OK);
  Insert(2, "inner");
  ASSERT_EQ(s.Rollback(), S_OK);
  ASSERT_EQ(s.Commit(), S_OK);
  CMlObjectCursor c(s);
  ASSERT_EQ(c.OpenKind(2, {}, {}), S_OK);
  EXPECT_EQ(c.Count(), 1);
  // Begin was called twice and closed twice, by Rollback and Commit, so no transaction is left and
  // another Commit is an error.
  EXPECT_EQ(s.Commit(), E_UNEXPECTED);
}

TEST_F(SessionFixture, LinkingInsertsAtThePositionAndDeleteRemovesLinks) {
  const int32_t parent = Insert(1, "list");
  CMlObjectCursor c(s);
  ASSERT_EQ(c.OpenKind(2, {}, {}), S_OK);
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(c.AddNew(), S_OK);
    ASSERT_EQ(c.Stage(-2, CMlValue(2)), S_OK);
    ASSERT_EQ(c.Stage(-3, CMlValue(name)), S_OK);
    // Positions count from 1. "a" and "b" are linked in turn, then "c" goes in at 1 and pushes
    // them to 2 and 3, which gives "c1a2b3" below.
    ASSERT_EQ(c.UpdateAndLink(parent, std::string(name) == "c" ? 1 : c.Count()), S_OK);
  }
  CMlObjectCursor kids(s);
  ASSERT_EQ(kids.OpenChildren(parent, 2, {}, {}), S_OK);
  std::string order;
  for (int32_t p = 1; p <= kids.Count(); ++p) {
    ASSERT_EQ(kids.MoveTo(p), S_OK);
    CMlValue v, o;
    ASSERT_EQ(kids.Read(-3, v), S_OK);
    ASSERT_EQ(kids.Read(-4, o), S_OK);
    order += v.Text() + std::to_string(o.Long());
  }
  EXPECT_EQ(order, "c1a2b3");
  ASSERT_EQ(kids.MoveTo(1), S_OK);
  ASSERT_EQ(kids.DeleteCurrent(), S_OK);
  ASSERT_EQ(kids.OpenChildren(parent, 2, {}, {}), S_OK);
  EXPECT_EQ(kids.Count(), 2);
}

TEST_F(SessionFixture, UnknownPropertiesAreRefused) {
  Insert(2, "x");
  CMlObjectCursor c(s);
  EXPECT_EQ(c.OpenKind(2, {{999, MlOp::Equal, CMlValue(1)}}, {}), E_INVALIDARG);
  EXPECT_EQ(c.OpenKind(2, {{-4, MlOp::Equal, CMlValue(1)}}, {}), E_INVALIDARG); // needs a container
  ASSERT_EQ(c.OpenKind(2, {}, {}), S_OK);
  EXPECT_EQ(c.Stage(999, CMlValue(1)), E_INVALIDARG);
  // The id can be used in a condition but cannot be staged.
  EXPECT_EQ(c.Stage(-1, CMlValue(1)), E_INVALIDARG);
}

} // namespace
