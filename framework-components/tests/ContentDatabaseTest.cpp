// The content database on SQLite: the strict search grammar, the write lock, objects,
// relations and deletions.
#include "platform/framework/contentdb/ContentDatabase.h"

#include "framework-components/tests/ComponentTestSupport.h"

namespace {

using namespace platform;
using namespace platform::cdb;

TEST(ContentDatabaseQuery, StrictGrammar)
{
    const struct {
        const char* query;
        bool ok;
        int32_t property;
        bool contains;
        const char* text;
    } cases[] = {
        {R"(500 = "/a/b.wav")", true, 500, false, "/a/b.wav"},
        {R"(224 contains "/a/")", true, 224, true, "/a/"},
        {R"(500 = "say \"hi\" \\ there")", true, 500, false, R"(say "hi" \ there)"},
        {R"(-3 = "")", true, -3, false, ""},
        {R"(500 = "x" OR 1=1)", false, 0, false, ""},
        {R"(500 = "x)", false, 0, false, ""},
        {R"(500 = "\x")", false, 0, false, ""},
        {R"(500 LIKE "%")", false, 0, false, ""},
        {R"(500  = "x")", false, 0, false, ""},
        {R"(= "x")", false, 0, false, ""},
        {R"(9999999999 = "x")", false, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        SearchQuery q;
        ASSERT_EQ(ParseSearchQuery(c.query, q), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(q.property, c.property);
        EXPECT_EQ(q.contains, c.contains);
        EXPECT_EQ(q.text, c.text);
    }
}

class ContentDatabase : public ::testing::Test {
protected:
    // Each call makes a separate object on the same database file, so two of them can compete for
    // it as two clients would.
    ComPtr<ITwCdbDatabase> Server()
    {
        ComPtr<ITwCdbDatabase> db;
        EXPECT_EQ(CreateContentDatabase(m_folder / "cdb.sqlite", ITwCdbDatabase::kIid, db.PutVoid()), S_OK);
        return db;
    }
    static BStr B(const char* text) { return BStr::FromUtf8(text); }
    // Each pair becomes a record with a single value. Numbers are passed as text too, such as
    // "403" for property -2.
    static RecordList Records(std::initializer_list<std::pair<int32_t, const char*>> values)
    {
        RecordList list;
        for (const auto& [id, text] : values)
            list.push_back({id, {B(text)}});
        return list;
    }
    // The ids found by a query in subroot, in order.
    static std::vector<std::string> Find(ITwCdbDatabase* db, const char* subroot, const char* query)
    {
        int32_t count = -1;
        // Property -1 reads back as the object's own id, so it is among the requested columns for
        // GetValues to return below.
        EXPECT_EQ(db->Search(B(subroot), B(query), {-1, -2}, {-1}, {1}, &count), S_OK);
        std::vector<std::string> ids;
        // MoveFirst is tried only on a non-empty result. The loop reads the current row before it
        // advances, and the failing MoveNext after the last row ends it.
        if (count > 0 && SUCCEEDED(db->MoveFirst()))
            do {
                std::vector<BStr> v;
                EXPECT_EQ(db->GetValues(-1, &v), S_OK);
                ids.push_back(v.at(0).Utf8());
            } while (SUCCEEDED(db->MoveNext()));
        return ids;
    }
    ScopedTempFolder m_folder;
};

TEST_F(ContentDatabase, ScopesAndTheWriteLock)
{
    auto first = Server();
    auto second = Server();
    // Scopes 1 to 3 are valid and 0 and 4 are not. While first holds scope 3, second is refused
    // scope 2 but still gets scope 1.
    EXPECT_EQ(first->Open(0, 0, 0), CDB_E_INVALIDSCOPE);
    EXPECT_EQ(first->Open(4, 0, 0), CDB_E_INVALIDSCOPE);
    ASSERT_EQ(first->Open(3, 0, 0), S_OK);
    EXPECT_EQ(second->Open(2, 0, 0), CDB_E_BUSY);
    EXPECT_EQ(second->Open(1, 0, 0), S_OK) << "reading needs no lock";
    BStr id;
    // The scope is enforced at the write as well: an object opened for reading cannot create
    // anything, even though its Open succeeded.
    EXPECT_EQ(second->CreateInRoot(B("subroot1"), Records({{-2, "403"}}), &id), E_ACCESSDENIED);
    // Closing has to free the lock, or the next open with scope 3 would be busy as well. second
    // goes from reading to scope 3 without a close of its own.
    ASSERT_EQ(first->Close(), S_OK);
    EXPECT_EQ(second->Open(3, 0, 0), S_OK);
    std::vector<BStr> subroots;
    ASSERT_EQ(second->GetSubrootIds(&subroots), S_OK);
    ASSERT_EQ(subroots.size(), 2u);
    int32_t flags[2] = {};
    ASSERT_EQ(second->GetRootFlags(subroots[0], &flags[0]), S_OK);
    ASSERT_EQ(second->GetRootFlags(subroots[1], &flags[1]), S_OK);
    // Combining the flags makes the check independent of which subroot is listed first: 1 | 2 and
    // 2 | 1 both give 3.
    EXPECT_EQ(flags[0] | flags[1], 3);
}

// The tree under test: folder and album in the root of subroot1, file under folder, rendition
// under file, and in subroot2 an object with the same path as file. The relation gives file a
// second parent, album.
TEST_F(ContentDatabase, ObjectsRelationsAndDeletion)
{
    auto db = Server();
    ASSERT_EQ(db->Open(3, 0, 0), S_OK);
    BStr folder, album, file, rendition, other;
    ASSERT_EQ(db->CreateInRoot(B("subroot1"), Records({{-2, "403"}, {500, "/M/A"}, {224, "/M/A"}}), &folder), S_OK);
    ASSERT_EQ(db->CreateInRoot(B("subroot1"), Records({{-2, "103"}, {500, "/M/A"}}), &album), S_OK);
    // The quote in the name is stored as it is; only the queries below have to escape it.
    ASSERT_EQ(db->CreateChild(folder, Records({{-2, "100"}, {500, "/M/A/x\".wav"}, {224, "/M/A/x\".wav"}}), &file), S_OK);
    ASSERT_EQ(db->CreateChild(file, Records({{-2, "102"}}), &rendition), S_OK);
    ASSERT_EQ(db->CreateInRoot(B("subroot2"), Records({{-2, "100"}, {500, "/M/A/x\".wav"}}), &other), S_OK);
    BStr relation;
    ASSERT_EQ(db->AddRelation(album, file, &relation), S_OK);

    EXPECT_EQ(Find(db.Get(), "subroot1", R"(500 = "/M/A/x\".wav")"), std::vector<std::string>{file.Utf8()});
    // folder and album share this value, so the result order is checked too: folder, made first,
    // comes first.
    EXPECT_EQ(Find(db.Get(), "subroot1", R"(500 = "/M/A")"), (std::vector<std::string>{folder.Utf8(), album.Utf8()}));
    // folder holds "/M/A" without the final slash and album has no property 224, so only file
    // matches.
    EXPECT_EQ(Find(db.Get(), "subroot1", R"(224 contains "/M/A/")"), std::vector<std::string>{file.Utf8()});
    EXPECT_EQ(Find(db.Get(), "subroot1", R"(224 contains "%")"), std::vector<std::string>{}) << "no wildcards";
    EXPECT_EQ(Find(db.Get(), "subroot2", R"(500 = "/M/A/x\".wav")"), std::vector<std::string>{other.Utf8()});
    int32_t count = 0;
    // Text outside the grammar must be reported as an error and not as an empty result.
    EXPECT_EQ(db->Search(B("subroot1"), B(R"(500 = "a" OR 1=1)"), {-1}, {-1}, {1}, &count), CDB_E_BADQUERY);

    // Both the folder that contains file and the album related to it count as parents.
    ASSERT_EQ(db->QueryParents(file, {-1, -2}, &count), S_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(db->UpdateObject(file, {}, Records({{500, "/M/B/y.wav"}})), S_OK);
    ASSERT_EQ(db->SelectObject(file, {500, -2}, &count), S_OK);
    ASSERT_EQ(db->MoveFirst(), S_OK);
    std::vector<BStr> values;
    ASSERT_EQ(db->GetValues(500, &values), S_OK);
    EXPECT_EQ(values.at(0).Utf8(), "/M/B/y.wav");
    // GetValues replaces what the vector held: index 0 now gives "100" where the path was.
    ASSERT_EQ(db->GetValues(-2, &values), S_OK);
    EXPECT_EQ(values.at(0).Utf8(), "100") << "other properties stay";

    // An object goes alone: what lies under it stays.
    ASSERT_EQ(db->DeleteObject(folder), S_OK);
    ASSERT_EQ(db->SelectObject(file, {-1}, &count), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(db->DeleteObject(file), S_OK);
    ASSERT_EQ(db->SelectObject(rendition, {-1}, &count), S_OK);
    EXPECT_EQ(count, 1);
    // Deleting file also removed its links in both directions: rendition still exists but has no
    // parent, and album has no child.
    ASSERT_EQ(db->QueryParents(rendition, {-1}, &count), S_OK);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(db->QueryChildren(album, {-1}, &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(db->DeleteObject(file), CDB_E_NOTFOUND);
}

} // namespace
