/*
 * Tests the bulk operations that fill one column of library rows with initials, or with texts
 * freed of a prefix, taken from another column. The fixture installs a table with a single rule,
 * and its helpers insert rows and read the result back with plain SQL. Each operation works on one
 * kind of row, so tests keep cases apart by giving them different kinds. The overwrite flag and
 * the initials already stored decide which rows may change.
 */
#include "musiclib/CInitialsTable.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/tests/MlTestSupport.h"

#include <sqlite3.h>

#include <fstream>
#include <optional>
#include <vector>

namespace {

// The property numbers double as column names: these two are the columns [201] and [212] in the
// SQL of Add and Dest.
constexpr int32_t kSource = 201;
constexpr int32_t kDest = 212;

class InitialsFixture : public LibraryFixture {
protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    const auto file = temp.Path() / "initials.ini";
    std::ofstream(file) << "[1]\n1=#\n";
    auto table = std::make_unique<CInitialsTable>();
    ASSERT_EQ(table->LoadFile(file), S_OK);
    // The library owns the table from here on. Its one rule turns a leading 1 into #.
    db->SetInitialsTable(std::move(table));
  }
  // An absent source or destination is stored as NULL, which differs from an empty text. Returns
  // the id of the new row.
  int32_t Add(int32_t kind, std::optional<std::string> source, std::optional<std::string> dest = {}) {
    auto& s = *db->GetDatabaseSession();
    EXPECT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId, [201], [212]) VALUES(?, ?, ?)",
                        {CMlValue(kind), source ? CMlValue(*source) : CMlValue(),
                         dest ? CMlValue(*dest) : CMlValue()}),
              S_OK);
    return static_cast<int32_t>(s.LastInsertId());
  }
  // Gives nullopt when the column is NULL, and also when no row has this id.
  std::optional<std::string> Dest(int32_t id) {
    std::optional<std::string> out;
    const std::vector<CMlValue> binds{CMlValue(id)};
    EXPECT_EQ(db->GetDatabaseSession()->Query("SELECT [212] FROM t_object WHERE ObjectId = ?", binds,
                                              [&](sqlite3_stmt* st) {
                                                if (auto* t = sqlite3_column_text(st, 0))
                                                  out = reinterpret_cast<const char*>(t);
                                              }),
              S_OK);
    return out;
  }
};

TEST_F(InitialsFixture, FillInitialsAppliesLetterRulePrefixAndTable) {
  // "Thebes" keeps its T because the prefix "The " includes the blank. The prefix "%" is plain
  // text and no wildcard: as a wildcard it would also match "_abc" and could expose the a, but ZZ
  // is expected. A text used up by its prefix gets ZZ, as NULL does.
  struct Case {
    std::optional<std::string> text;
    std::string prefix;
    std::string initial;
  } cases[] = {
      {"abba", "", "A"},          {"The Beatles", "THE ", "B"}, {"the beatles", "The ", "B"},
      {"Thebes", "The ", "T"},    {"1999", "", "#"},            {"\xEF\xBD\x82\xEF\xBD\x85" "ck", "", "B"},
      {std::nullopt, "", "ZZ"},   {"L'amour", "L'", "A"},       {"The ", "The ", "ZZ"},
      {"%_x", "%", "ZZ"},         {"_abc", "%", "ZZ"},
  };
  int32_t kind = 10;
  for (const Case& c : cases) {
    // A new kind for each case, 11 to 21, keeps a fill from touching the rows of earlier cases.
    const int32_t id = Add(++kind, c.text);
    EXPECT_EQ(db->FillInitials(kind, kSource, kDest, c.prefix, 1), S_OK);
    EXPECT_EQ(Dest(id), c.initial) << c.text.value_or("(null)") << " / " << c.prefix;
  }
}

TEST_F(InitialsFixture, OverwriteFlagLimitsFillAndStripToEmptyDestinations) {
  const int32_t kept = Add(2, "alpha", "Q");
  const int32_t empty = Add(2, "beta");
  const int32_t other = Add(3, "gamma");
  // Flag 0 fills only empty destinations, so Q survives here and becomes A under flag 1 below.
  ASSERT_EQ(db->FillInitials(2, kSource, kDest, "", 0), S_OK);
  EXPECT_EQ(Dest(kept), "Q");
  EXPECT_EQ(Dest(empty), "B");
  EXPECT_EQ(Dest(other), std::nullopt);
  ASSERT_EQ(db->FillInitials(2, kSource, kDest, "", 1), S_OK);
  EXPECT_EQ(Dest(kept), "A");
  // Source column 0 means no source: the destination is cleared to NULL.
  ASSERT_EQ(db->FillInitials(2, 0, kDest, "", 1), S_OK);
  EXPECT_EQ(Dest(kept), std::nullopt);

  struct Case {
    // A text without the prefix is copied whole. Quotes and percent signs in text or prefix are
    // taken literally: "It's" without "It'" leaves "s".
    std::string text, prefix, stripped;
  } strips[] = {{"The Who", "the ", "Who"}, {"Who", "The ", "Who"}, {"It's", "It'", "s"}, {"100%", "100", "%"}};
  int32_t kind = 20;
  for (const Case& c : strips) {
    const int32_t id = Add(++kind, c.text);
    const int32_t preset = Add(kind, c.text, "keep");
    EXPECT_EQ(db->StripInitialPrefix(kind, kSource, kDest, c.prefix, 0), S_OK);
    EXPECT_EQ(Dest(id), c.stripped) << c.text;
    EXPECT_EQ(Dest(preset), "keep");
  }
  const int32_t untouched = Add(30, "The Who");
  // An empty prefix makes the call a successful no-op, even with overwriting on.
  EXPECT_EQ(db->StripInitialPrefix(30, kSource, kDest, "", 1), S_OK);
  EXPECT_EQ(Dest(untouched), std::nullopt);
}

TEST_F(InitialsFixture, FillFromTableResolvesOnlyValuesThatNeedAnInitial) {
  // Rows with equal text but different initials are in conflict, so both get the computed B. The
  // two "Agreed" rows share Q and keep it, although the letter rule would give A.
  const int32_t conflictB = Add(2, "Bj\xC3\xB6rk", "B");
  const int32_t conflictX = Add(2, "Bj\xC3\xB6rk", "X");
  const int32_t agreed1 = Add(2, "Agreed", "Q");
  const int32_t agreed2 = Add(2, "Agreed", "Q");
  const int32_t missing1 = Add(2, "zed");
  const int32_t missing2 = Add(2, "zed");
  const int32_t quoted = Add(2, "O'Hara");
  const int32_t number = Add(2, "1999");
  const int32_t none = Add(2, std::nullopt);
  const int32_t prefixed = Add(2, "The Cure");
  const int32_t otherKind = Add(3, "zed");
  ASSERT_EQ(db->FillInitialsFromTable(2, kSource, kDest, "The "), S_OK);
  const std::pair<int32_t, std::optional<std::string>> expect[] = {
      {conflictB, "B"}, {conflictX, "B"}, {agreed1, "Q"},   {agreed2, "Q"},  {missing1, "Z"},
      {missing2, "Z"},  {quoted, "O"},    {number, "#"},    {none, "ZZ"},    {prefixed, "C"},
      {otherKind, std::nullopt}};
  for (const auto& [id, initial] : expect) EXPECT_EQ(Dest(id), initial) << id;
}

TEST_F(InitialsFixture, FillsRefuseBadColumnsAndClosedLibrary) {
  // Column 1204 is refused as source and as destination. Column 0 is refused as destination here,
  // though FillInitials accepts it as source.
  EXPECT_EQ(db->FillInitials(2, kSource, 1204, "", 1), E_INVALIDARG);
  EXPECT_EQ(db->FillInitials(2, 1204, kDest, "", 1), E_INVALIDARG);
  EXPECT_EQ(db->FillInitialsFromTable(2, kSource, 0, ""), E_INVALIDARG);
  EXPECT_EQ(db->StripInitialPrefix(2, -4, kDest, "x", 1), E_INVALIDARG);
  ASSERT_EQ(db->Close(0), S_OK);
  // The arguments are valid again, so E_FAIL comes from the closed library alone.
  EXPECT_EQ(db->FillInitials(2, kSource, kDest, "", 1), E_FAIL);
  EXPECT_EQ(db->FillInitialsFromTable(2, kSource, kDest, ""), E_FAIL);
  EXPECT_EQ(db->StripInitialPrefix(2, kSource, kDest, "x", 1), E_FAIL);
}

} // namespace
