/*
 * Covers small building blocks of the library: hex and identifier texts, the property table, the
 * transaction guard, registered clipboard formats and the lookup of initials. The tests share no
 * state; those that need a database or a file make it in a temporary folder of their own. Most
 * compare a table of inputs with expected results, so a new edge case usually means one more row.
 */
#include "musiclib/BwClipboardFormats.h"
#include "musiclib/BwTextHelpers.h"
#include "musiclib/CInitialsTable.h"
#include "musiclib/CPropertyTagMap.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/tests/MlTestSupport.h"
#include "platform/messages/Messages.h"

#include <sqlite3.h>

#include <fstream>
#include <set>
#include <vector>

namespace {

TEST(BwTextHelpers, HexTextRoundTripsAndStopsAtBadPairs) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(BytesToHexText(bytes), "00AB7F");
  struct Case { const char* text; std::vector<uint8_t> expected; };
  // Parsing ends at the first pair that is not hex, so 00ZZ7F gives one byte and 7F is not
  // reached. A text of odd length gives nothing, even when it starts with a valid pair as 0AB
  // does.
  const Case cases[] = {{"00ab7F", {0x00, 0xAB, 0x7F}}, {"00ZZ7F", {0x00}}, {"0AB", {}},
                        {"A", {}}, {"FFEE", {0xFF, 0xEE}}};
  for (const Case& c : cases) {
    std::vector<uint8_t> out(8, 0x55);
    // The returned count cuts the buffer down; a count too large would leave 0x55 filler in the
    // comparison.
    out.resize(HexTextToBytes(out, c.text));
    EXPECT_EQ(out, c.expected) << c.text;
  }
  uint8_t small[2] = {};
  EXPECT_EQ(HexTextToBytes(small, "010203"), 2u); // never past the buffer
  uint8_t one[1] = {9};
  // A null text still reports the full buffer length and zeroes the byte that held 9.
  EXPECT_EQ(WideHexTextToBytes(one, nullptr), 1u);
  EXPECT_EQ(one[0], 0);
}

TEST(BwTextHelpers, IdentifierTextsAreBracedHexAndDistinct) {
  std::string a, b;
  ASSERT_EQ(MakeIdentifierText(a), S_OK);
  ASSERT_EQ(MakeIdentifierText(b), S_OK);
  EXPECT_NE(a, b);
  for (const std::string& t : {a, b}) {
    // 32 hex digits and two braces.
    ASSERT_EQ(t.size(), 34u);
    EXPECT_EQ(t.front(), '{');
    EXPECT_EQ(t.back(), '}');
    EXPECT_EQ(t.substr(1, 32).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
}

TEST(CPropertyTagMap, LooksUpTheFixedTable) {
  CPropertyTagMap map;
  EXPECT_EQ(map.GetTable().size(), 51u);
  const std::pair<int32_t, int32_t> cases[] = {{-3, 0x1207}, {100, 0}, {1285, 0x150A}, {106, 0x1105}};
  for (auto [property, tag] : cases) EXPECT_EQ(map.Lookup(property), tag) << property;
}

TEST(CTransactionGuard, RollsBackUnlessCommitted) {
  CTempFolder temp;
  CMlDatabaseSession s;
  ASSERT_EQ(s.OpenFile((temp.Path() / "g.mdb").string()), S_OK);
  // The first pass leaves the scope without a commit, so its insert is undone; the second commits.
  // One row therefore remains, and the depth must be back at 0 after both.
  for (bool commit : {false, true}) {
    CTransactionGuard guard(s);
    ASSERT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId) VALUES(2)", {}), S_OK);
    if (commit) {
      ASSERT_EQ(guard.Commit(), S_OK);
    }
  }
  int count = -1;
  ASSERT_EQ(s.Query("SELECT COUNT(*) FROM t_object", {}, [&](sqlite3_stmt* st) { count = sqlite3_column_int(st, 0); }), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(s.TransactionDepth(), 0);
}

TEST(BwClipboardFormats, EightDistinctRegisteredNames) {
  const auto& ids = BwClipboardFormats();
  std::set<platform::MessageId> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 8u);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_GE(ids[i], platform::kFirstRegisteredMessage);
    // Registering a name again must return the id it already has.
    EXPECT_EQ(ids[i], platform::RegisterMessage(kBwClipboardFormatNames[i]));
  }
}

TEST(CInitialsTable, InitialsFromLettersPrefixesAndGroups) {
  CTempFolder temp;
  const auto file = temp.Path() / "initials.ini";
  std::ofstream(file) << "\n[1]\n1=#\n9=NUM\n\n[3]\n\xE3\x81\x82=\xE3\x81\x82\n\n[0]\nX=Y\n";
  CInitialsTable table;
  ASSERT_EQ(table.LoadFile(file), S_OK);
  // Only [1] and [3] count as groups; [0] does not.
  EXPECT_EQ(table.GroupCount(), 2u);
  struct Case { const char* text; const char* prefix; const char* initial; };
  // The prefix is matched without regard to case and removed first, so "the" with prefix "THE"
  // leaves nothing and gets ZZ. A full-width A counts as A. 2001 has no rule for its first
  // character and falls to ZZ.
  const Case cases[] = {{"abba", "", "A"},           {"the beatles", "THE ", "B"},
                        {"1999", "", "#"},           {"2001", "", "ZZ"},
                        {"", "", "ZZ"},              {"\xEF\xBC\xA1qua", "", "A"},
                        {"\xE3\x81\x82\xE3\x81\x84", "", "\xE3\x81\x82"}, {"the", "THE", "ZZ"}};
  for (const Case& c : cases) {
    std::string initial;
    ASSERT_EQ(table.GetInitial(c.text, c.prefix, initial), S_OK);
    EXPECT_EQ(initial, c.initial) << c.text;
  }
  CInitialsTable missing;
  EXPECT_EQ(missing.LoadFile(temp.Path() / "none.ini"), E_FAIL);
}

} // namespace
