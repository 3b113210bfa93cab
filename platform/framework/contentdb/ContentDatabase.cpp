/*
 * Keeps objects, their multi-valued properties and their parent-child relations in an SQLite file,
 * behind one COM object. Open comes first: it prepares the schema and, for a writing scope, takes
 * a lock file that admits one writer at a time. Queries collect object numbers, and LoadResult
 * copies the wanted properties into memory, where MoveFirst, MoveNext and GetValues read them.
 * Changes pass Writable and then run inside a savepoint, so a failed one is rolled back as a
 * whole. One mutex guards the connection, its cached statements and the current result.
 */
#include "platform/framework/contentdb/ContentDatabase.h"

#include "platform/com/ComPtr.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

namespace platform::cdb {
namespace {

// NumOf does not accept this text as an object id, so CreateChild answers CDB_E_NOTFOUND for it;
// top-level objects are made with CreateInRoot.
constexpr const char* kRootId = "root";
// Paired by position with the flags below. The schema inserts the same pairs and CreateInRoot
// compares with both entries by index, so a further subroot has to be added in all these places.
constexpr const char* kSubroots[] = {"subroot1", "subroot2"};
constexpr int32_t kSubrootFlags[] = {1, 2};

// Open runs this each time, in both kinds of scope, so every statement must be repeatable.
// AUTOINCREMENT keeps the number of a deleted object from being given out again, so an old id
// cannot come to mean a new object. The seq column keeps the order of a property's values.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS cdb_subroot(id TEXT PRIMARY KEY, flags INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cdb_object(num INTEGER PRIMARY KEY AUTOINCREMENT, subroot TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS cdb_value(object INTEGER NOT NULL, prop INTEGER NOT NULL, seq INTEGER NOT NULL,
  value TEXT, PRIMARY KEY(object, prop, seq)) WITHOUT ROWID;
DROP INDEX IF EXISTS cdb_value_by_prop;
DROP INDEX IF EXISTS cdb_value_paths;
CREATE INDEX IF NOT EXISTS cdb_value_500 ON cdb_value(value) WHERE prop = 500;
CREATE INDEX IF NOT EXISTS cdb_value_224 ON cdb_value(value) WHERE prop = 224;
CREATE TABLE IF NOT EXISTS cdb_relation(parent INTEGER NOT NULL, child INTEGER NOT NULL, own INTEGER NOT NULL,
  PRIMARY KEY(parent, child)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS cdb_relation_by_child ON cdb_relation(child);
INSERT OR IGNORE INTO cdb_subroot VALUES('subroot1', 1), ('subroot2', 2);
)";

// Number 12 becomes "c12". NumOf reads the same form back, so the two must change together.
std::string IdText(int64_t num)
{
    std::string id(1, 'c');
    id += std::to_string(num);
    return id;
}

// The number of an object id, 0 for a text that is no object id.
int64_t NumOf(const BStr& id)
{
    // "c12" gives 12, while "12", "c", "c12x", "c0" and a number too large for 64 bits all give 0.
    // Row numbers start at 1, so 0 matches no object and callers need no separate check.
    const std::string text = id.Utf8();
    if (text.size() < 2 || text[0] != 'c')
        return 0;
    int64_t n = 0;
    const auto [p, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), n);
    return ec == std::errc{} && p == text.data() + text.size() && n > 0 ? n : 0;
}

// The search statements: the path properties 500 and 224 have their own, each served
// by an index of that property alone (so that storing the other properties touches no
// index); other properties are looked through.
const char* SearchStatement(int32_t property, bool contains, bool descending)
{
// Builds each statement as one literal at compile time. DISTINCT returns an object once even when
// several of its values match, and the join limits the hits to one subroot. Ordering is by number,
// so c9 comes before c10.
#define CDB_SEARCH(PROP, TEST, ORDER)                                                                             \
    "SELECT DISTINCT v.object FROM cdb_value v " CDB_INDEX_##PROP " JOIN cdb_object o ON o.num = v.object WHERE "  \
    "v.prop = " CDB_PROP_##PROP " AND " TEST " AND o.subroot = ?3 ORDER BY v.object" ORDER
// SQLite uses a partial index only if the statement itself shows that its condition holds, hence
// the literal number in the text instead of a parameter. INDEXED BY makes preparation fail if the
// index cannot be used, so index names here and in the schema must agree.
#define CDB_INDEX_500 "INDEXED BY cdb_value_500"
#define CDB_INDEX_224 "INDEXED BY cdb_value_224"
#define CDB_INDEX_ANY ""
#define CDB_PROP_500 "500"
#define CDB_PROP_224 "224"
#define CDB_PROP_ANY "?1"
    // Indexed by property group, then by equality or containment, then by direction. The static
    // literals keep their addresses, which the statement cache in Each relies on.
    static constexpr const char* kStatements[3][2][2] = {
        {{CDB_SEARCH(500, "v.value = ?2", ""), CDB_SEARCH(500, "v.value = ?2", " DESC")},
         {CDB_SEARCH(500, "instr(v.value, ?2) > 0", ""), CDB_SEARCH(500, "instr(v.value, ?2) > 0", " DESC")}},
        {{CDB_SEARCH(224, "v.value = ?2", ""), CDB_SEARCH(224, "v.value = ?2", " DESC")},
         {CDB_SEARCH(224, "instr(v.value, ?2) > 0", ""), CDB_SEARCH(224, "instr(v.value, ?2) > 0", " DESC")}},
        {{CDB_SEARCH(ANY, "v.value = ?2", ""), CDB_SEARCH(ANY, "v.value = ?2", " DESC")},
         {CDB_SEARCH(ANY, "instr(v.value, ?2) > 0", ""), CDB_SEARCH(ANY, "instr(v.value, ?2) > 0", " DESC")}},
    };
#undef CDB_SEARCH
#undef CDB_INDEX_500
#undef CDB_INDEX_224
#undef CDB_INDEX_ANY
#undef CDB_PROP_500
#undef CDB_PROP_224
#undef CDB_PROP_ANY
    const int which = property == 500 ? 0 : property == 224 ? 1 : 2;
    return kStatements[which][contains ? 1 : 0][descending ? 1 : 0];
}

// The public methods take the mutex themselves or through Related, which is not recursive; the
// private helpers expect it to be held already. A public method must therefore not call another
// one that locks.
class CContentDatabase final : public ComObject<ITwCdbDatabase> {
public:
    explicit CContentDatabase(std::filesystem::path path) : m_path(std::move(path)) {}

    // An invalid scope is refused before anything is closed, so the database open until then stays
    // usable. After any later failure the object is closed.
    HRESULT Open(int32_t scope, int32_t, int32_t) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (scope < kScopeRead || scope > kScopeReadWrite)
            return CDB_E_INVALIDSCOPE;
        // Reopening must first give up the lock already held: flock treats a second open of the
        // same file as a rival even within one process, and the call would answer CDB_E_BUSY.
        CloseLocked();
        try {
            std::error_code ec;
            // The error is not examined here; if the directory is missing, opening the files in it
            // fails below.
            std::filesystem::create_directories(m_path.parent_path(), ec);
            const bool writes = scope != kScopeRead;
            if (writes) {
                const std::string lockPath = m_path.string() + ".lock";
                // The lock lives in a file of its own, next to the database. O_CLOEXEC keeps a
                // program started from this process from inheriting the descriptor and holding the
                // lock on.
                m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (m_lockFd < 0)
                    return E_FAIL;
                // Does not wait: a second writer learns at once that the database is taken.
                // Readers skip this block and can open alongside a writer.
                if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
                    ::close(m_lockFd);
                    m_lockFd = -1;
                    return CDB_E_BUSY;
                }
            }
            // The reading scope also opens for writing, because the schema must be run; Writable
            // is what refuses its changes. NOMUTEX turns off SQLite's own locking of the
            // connection, so every use has to happen under m_lock.
            if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                nullptr) != SQLITE_OK) {
                // SQLite usually hands back a handle even when opening fails, and it still has to
                // be closed.
                CloseLocked();
                return E_FAIL;
            }
            // Waits up to two seconds for locks held by other connections before a statement
            // fails.
            sqlite3_busy_timeout(m_db, 2000);
            // Write-ahead logging lets readers work while a writer commits. With NORMAL, a power
            // cut may lose the latest commits but does not corrupt the file.
            if (sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=4000;", nullptr, nullptr,
                             nullptr) != SQLITE_OK ||
                sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
                CloseLocked();
                return E_FAIL;
            }
            // Set only after everything has succeeded, so Writable cannot admit a change on a
            // half-opened database.
            m_writes = writes;
            return S_OK;
        } catch (...) {
            CloseLocked();
            return E_OUTOFMEMORY;
        }
    }

    HRESULT Close() noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!m_db)
            return CDB_E_NOTOPEN;
        CloseLocked();
        return S_OK;
    }

    HRESULT GetRootId(BStr* id) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!id)
            return E_POINTER;
        if (!m_db)
            return CDB_E_NOTOPEN;
        *id = BStr::FromUtf8(kRootId);
        return S_OK;
    }

    HRESULT GetSubrootIds(std::vector<BStr>* ids) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!ids)
            return E_POINTER;
        if (!m_db)
            return CDB_E_NOTOPEN;
        try {
            ids->clear();
            for (const char* s : kSubroots)
                ids->push_back(BStr::FromUtf8(s));
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    // Answers from the arrays above and does not read the cdb_subroot table.
    HRESULT GetRootFlags(const BStr& subroot, int32_t* flags) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!flags)
            return E_POINTER;
        if (!m_db)
            return CDB_E_NOTOPEN;
        const std::string s = subroot.Utf8();
        for (size_t i = 0; i < std::size(kSubroots); ++i)
            if (s == kSubroots[i]) {
                *flags = kSubrootFlags[i];
                return S_OK;
            }
        return CDB_E_NOTFOUND;
    }

    // Finds the objects of one subroot whose property equals or contains the text. An unknown
    // subroot gives S_OK with a count of zero. A malformed query is refused before LoadResult, so
    // the previous result stays current although the count is zero.
    HRESULT Search(const BStr& subroot, const BStr& query, const std::vector<int32_t>& fetchIds,
                   const std::vector<int32_t>& sortIds, const std::vector<int32_t>& sortDirections,
                   int32_t* count) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!count)
            return E_POINTER;
        *count = 0;
        if (!m_db)
            return CDB_E_NOTOPEN;
        try {
            SearchQuery q;
            if (!ParseSearchQuery(query.Utf8(), q))
                return CDB_E_BADQUERY;
            // Only the first sort key counts, and only if it is the object id with direction 0;
            // every other request gives ascending order.
            const bool descending =
                !sortIds.empty() && sortIds[0] == kPropObjectId && !sortDirections.empty() && sortDirections[0] == 0;
            const char* sql = SearchStatement(q.property, q.contains, descending);
            const std::string root = subroot.Utf8();
            std::vector<int64_t> objects;
            HRESULT hr = Each(sql, [&](sqlite3_stmt* st) {
                // Only the general statements contain ?1. Those for 500 and 224 carry the number
                // in their text.
                if (sqlite3_bind_parameter_index(st, "?1") > 0)
                    sqlite3_bind_int(st, 1, q.property);
                // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on
                // the local string.
                sqlite3_bind_text(st, 2, q.text.c_str(), static_cast<int>(q.text.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 3, root.c_str(), static_cast<int>(root.size()), SQLITE_TRANSIENT);
            }, [&](sqlite3_stmt* st) { objects.push_back(sqlite3_column_int64(st, 0)); });
            if (FAILED(hr))
                return hr;
            return LoadResult(objects, fetchIds, count);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT QueryParents(const BStr& object, const std::vector<int32_t>& fetchIds, int32_t* count) noexcept override
    {
        return Related("SELECT parent FROM cdb_relation WHERE child = ?1 ORDER BY parent", object, fetchIds, count);
    }

    HRESULT QueryChildren(const BStr& object, const std::vector<int32_t>& fetchIds, int32_t* count) noexcept override
    {
        return Related("SELECT child FROM cdb_relation WHERE parent = ?1 ORDER BY child", object, fetchIds, count);
    }

    HRESULT SelectObject(const BStr& object, const std::vector<int32_t>& fetchIds, int32_t* count) noexcept override
    {
        // Yields one row or none; an unknown object is no error but S_OK with a count of zero.
        return Related("SELECT num FROM cdb_object WHERE num = ?1", object, fetchIds, count);
    }

    // A new result already stands on its first row, so this is needed only to go back or to test
    // for an empty result.
    HRESULT MoveFirst() noexcept override
    {
        std::lock_guard lock(m_lock);
        m_row = 0;
        return m_row < m_result.size() ? S_OK : CDB_E_NORECORD;
    }

    // The position stops one past the last row, and further calls keep answering CDB_E_NORECORD.
    HRESULT MoveNext() noexcept override
    {
        std::lock_guard lock(m_lock);
        if (m_row < m_result.size())
            ++m_row;
        return m_row < m_result.size() ? S_OK : CDB_E_NORECORD;
    }

    // Reads the copy in memory, not the database. A property that was not fetched looks the same
    // as one without values: S_OK and an empty list.
    HRESULT GetValues(int32_t propertyId, std::vector<BStr>* values) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!values)
            return E_POINTER;
        values->clear();
        if (m_row >= m_result.size())
            return CDB_E_NORECORD;
        try {
            const auto it = m_result[m_row].find(propertyId);
            if (it != m_result[m_row].end())
                *values = it->second;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT CreateInRoot(const BStr& subroot, const RecordList& records, BStr* newId) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (HRESULT hr = Writable(); FAILED(hr))
            return hr;
        const std::string root = subroot.Utf8();
        if (root != kSubroots[0] && root != kSubroots[1])
            return CDB_E_NOTFOUND;
        return Transaction([&]() { return Create(root, 0, records, newId); });
    }

    // The child takes over the subroot of its parent. The lookup runs in the same savepoint as the
    // insertion.
    HRESULT CreateChild(const BStr& parent, const RecordList& records, BStr* newId) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (HRESULT hr = Writable(); FAILED(hr))
            return hr;
        const int64_t p = NumOf(parent);
        return Transaction([&]() -> HRESULT {
            std::string root;
            HRESULT hr = Each("SELECT subroot FROM cdb_object WHERE num = ?1",
                              [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, p); },
                              [&](sqlite3_stmt* st) {
                                  root = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                              });
            if (FAILED(hr))
                return hr;
            // The column is never stored empty here, so an empty text means that no row was found.
            if (root.empty())
                return CDB_E_NOTFOUND;
            return Create(root, p, records, newId);
        });
    }

    // Removes the object, its values and its relations in both directions. Its children remain as
    // objects of their own and lose only the link to it.
    HRESULT DeleteObject(const BStr& object) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (HRESULT hr = Writable(); FAILED(hr))
            return hr;
        const int64_t n = NumOf(object);
        return Transaction([&]() -> HRESULT {
            if (!Exists(n))
                return CDB_E_NOTFOUND;
            const std::vector<int64_t> doomed{n};
            for (const int64_t d : doomed) {
                auto bind = [d](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, d); };
                // The schema declares no foreign keys, so each table has to be cleared explicitly.
                for (const char* sql : {"DELETE FROM cdb_value WHERE object = ?1",
                                        "DELETE FROM cdb_relation WHERE parent = ?1 OR child = ?1",
                                        "DELETE FROM cdb_object WHERE num = ?1"})
                    if (HRESULT hr = Each(sql, bind, {}); FAILED(hr))
                        return hr;
            }
            return S_OK;
        });
    }

    // Replaces the values of the properties named in the new records and leaves other properties
    // alone. A record without values thus removes its property. The first record list is not used.
    HRESULT UpdateObject(const BStr& object, const RecordList&, const RecordList& newRecords) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (HRESULT hr = Writable(); FAILED(hr))
            return hr;
        const int64_t n = NumOf(object);
        return Transaction([&]() -> HRESULT {
            if (!Exists(n))
                return CDB_E_NOTFOUND;
            // Old values go first: when three values shrink to one, the rows with seq 1 and 2
            // would otherwise remain.
            for (const Record& r : newRecords) {
                HRESULT hr = Each("DELETE FROM cdb_value WHERE object = ?1 AND prop = ?2", [&](sqlite3_stmt* st) {
                    sqlite3_bind_int64(st, 1, n);
                    sqlite3_bind_int(st, 2, r.id);
                }, {});
                if (FAILED(hr))
                    return hr;
            }
            return PutValues(n, newRecords);
        });
    }

    HRESULT AddRelation(const BStr& parent, const BStr& child, BStr* relation) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (HRESULT hr = Writable(); FAILED(hr))
            return hr;
        const int64_t p = NumOf(parent), c = NumOf(child);
        return Transaction([&]() -> HRESULT {
            // An object cannot be related to itself; that case gets the same answer as a missing
            // object.
            if (!Exists(p) || !Exists(c) || p == c)
                return CDB_E_NOTFOUND;
            // A 0 in the last column marks a plain link, while CreateChild stores 1. IGNORE makes
            // a repeated call succeed and leaves an existing row, with its mark, as it is.
            HRESULT hr = Each("INSERT OR IGNORE INTO cdb_relation VALUES(?1, ?2, 0)", [&](sqlite3_stmt* st) {
                sqlite3_bind_int64(st, 1, p);
                sqlite3_bind_int64(st, 2, c);
            }, {});
            // For parent 3 and child 7 the relation id is "c3:c7".
            if (SUCCEEDED(hr) && relation)
                *relation = BStr::FromUtf8(IdText(p) + ":" + IdText(c));
            return hr;
        });
    }

private:
    ~CContentDatabase() override
    {
        CloseLocked();
    }

    using Binder = std::function<void(sqlite3_stmt*)>;
    using RowFn = std::function<void(sqlite3_stmt*)>;

    // Returns to the state before Open and can be called at any stage of a failed one. The caller
    // holds m_lock, except in the destructor.
    void CloseLocked() noexcept
    {
        // Statements go first, because sqlite3_close refuses to close a connection that still has
        // some.
        for (auto& [sql, st] : m_statements)
            sqlite3_finalize(st);
        m_statements.clear();
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
        // Closing the descriptor releases the lock, so it follows the database: the next writer
        // gets in only after this connection is gone.
        if (m_lockFd >= 0)
            ::close(m_lockFd);
        m_lockFd = -1;
        m_writes = false;
        m_result.clear();
        m_row = 0;
    }

    // A closed database is reported before a missing right to write.
    HRESULT Writable() const noexcept
    {
        if (!m_db)
            return CDB_E_NOTOPEN;
        return m_writes ? S_OK : E_ACCESSDENIED;
    }

    // Runs a cached statement with its parameters bound, calling row for each row.
    HRESULT Each(const char* sql, const Binder& bind, const RowFn& row)
    {
        // The cache is keyed by the address of the text, not by its content. Pass only literals or
        // other texts that live as long as the connection; a reused buffer would fetch the wrong
        // statement.
        sqlite3_stmt*& st = m_statements[sql];
        if (!st && sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
            st = nullptr;
            return E_FAIL;
        }
        // Also needed after an exception from a row callback, which skips the reset below and
        // leaves the statement in mid-run. Old bindings are cleared so that none carries over.
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (bind)
            bind(st);
        int rc;
        // The row callback must not run the same statement again through Each, as that would reset
        // the one being stepped.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            if (row)
                row(st);
        sqlite3_reset(st);
        return rc == SQLITE_DONE ? S_OK : E_FAIL;
    }

    // Runs work as a unit: a failure code or an exception undoes everything it wrote, and a
    // failure code reaches the caller unchanged.
    template <class Work>
    HRESULT Transaction(Work&& work) noexcept
    {
        try {
            // With no transaction open, a savepoint starts one, and releasing it commits. ROLLBACK
            // TO undoes the changes but keeps the savepoint, which is why a RELEASE follows it.
            if (FAILED(Each("SAVEPOINT cdb_op", {}, {})))
                return E_FAIL;
            const HRESULT hr = work();
            if (SUCCEEDED(hr) && SUCCEEDED(Each("RELEASE cdb_op", {}, {})))
                return hr;
            (void)Each("ROLLBACK TO cdb_op", {}, {});
            (void)Each("RELEASE cdb_op", {}, {});
            return FAILED(hr) ? hr : E_FAIL;
        } catch (...) {
            // Goes to SQLite directly because Each may allocate and throw again, which would end
            // the program in this noexcept function.
            sqlite3_exec(m_db, "ROLLBACK TO cdb_op; RELEASE cdb_op", nullptr, nullptr, nullptr);
            return E_OUTOFMEMORY;
        }
    }

    // A failed lookup counts as not found.
    bool Exists(int64_t n)
    {
        bool found = false;
        (void)Each("SELECT 1 FROM cdb_object WHERE num = ?1", [n](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, n); },
                   [&](sqlite3_stmt*) { found = true; });
        return n > 0 && found;
    }

    // A value's position in its record becomes its seq. Two records with the same id overwrite
    // each other by position: a, b followed by x is stored as x, b.
    HRESULT PutValues(int64_t n, const RecordList& records)
    {
        for (const Record& r : records)
            for (size_t i = 0; i < r.values.size(); ++i) {
                const std::string text = r.values[i].Utf8();
                HRESULT hr = Each("INSERT OR REPLACE INTO cdb_value VALUES(?1, ?2, ?3, ?4)", [&](sqlite3_stmt* st) {
                    sqlite3_bind_int64(st, 1, n);
                    sqlite3_bind_int(st, 2, r.id);
                    sqlite3_bind_int64(st, 3, static_cast<int64_t>(i));
                    sqlite3_bind_text(st, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                }, {});
                if (FAILED(hr))
                    return hr;
            }
        return S_OK;
    }

    HRESULT Create(const std::string& root, int64_t parent, const RecordList& records, BStr* newId)
    {
        HRESULT hr = Each("INSERT INTO cdb_object(subroot) VALUES(?1)", [&](sqlite3_stmt* st) {
            sqlite3_bind_text(st, 1, root.c_str(), static_cast<int>(root.size()), SQLITE_TRANSIENT);
        }, {});
        if (FAILED(hr))
            return hr;
        // Must be read before the next insertion on this connection; it is the object's number,
        // because num is the table's integer primary key.
        const int64_t n = sqlite3_last_insert_rowid(m_db);
        // CreateInRoot passes 0, so its objects get no parent row.
        if (parent > 0) {
            hr = Each("INSERT INTO cdb_relation VALUES(?1, ?2, 1)", [&](sqlite3_stmt* st) {
                sqlite3_bind_int64(st, 1, parent);
                sqlite3_bind_int64(st, 2, n);
            }, {});
            if (FAILED(hr))
                return hr;
        }
        if (hr = PutValues(n, records); FAILED(hr))
            return hr;
        if (newId)
            *newId = BStr::FromUtf8(IdText(n));
        return S_OK;
    }

    // Shared by the three lookups that start from one object id. The statement must take the
    // number as ?1 and return object numbers in its first column. An invalid id becomes 0 and
    // finds nothing.
    HRESULT Related(const char* sql, const BStr& object, const std::vector<int32_t>& fetchIds, int32_t* count) noexcept
    {
        std::lock_guard lock(m_lock);
        if (!count)
            return E_POINTER;
        *count = 0;
        if (!m_db)
            return CDB_E_NOTOPEN;
        try {
            const int64_t n = NumOf(object);
            std::vector<int64_t> objects;
            HRESULT hr = Each(sql, [n](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, n); },
                              [&](sqlite3_stmt* st) { objects.push_back(sqlite3_column_int64(st, 0)); });
            if (FAILED(hr))
                return hr;
            return LoadResult(objects, fetchIds, count);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    // Makes the objects the current result set, with the fetched properties.
    HRESULT LoadResult(const std::vector<int64_t>& objects, const std::vector<int32_t>& fetchIds, int32_t* count)
    {
        // The old result is dropped only now, after the new numbers have been read.
        m_result.clear();
        m_row = 0;
        for (const int64_t n : objects) {
            std::map<int32_t, std::vector<BStr>> row;
            bool wantsValues = false;
            // The object id is made from the number and not stored as a value, so a fetch of
            // nothing else needs no query per object.
            for (const int32_t id : fetchIds) {
                if (id == kPropObjectId)
                    row[id].push_back(BStr::FromUtf8(IdText(n)));
                else
                    wantsValues = true;
            }
            if (wantsValues) {
                // One walk over the object's values, keeping the fetched ones.
                HRESULT hr = Each("SELECT prop, value FROM cdb_value WHERE object = ?1 ORDER BY prop, seq",
                                  [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, n); },
                                  [&](sqlite3_stmt* st) {
                                      const int32_t prop = sqlite3_column_int(st, 0);
                                      // A stored value under the object id's property is passed
                                      // over, so it cannot mix with the generated one.
                                      if (prop == kPropObjectId ||
                                          std::find(fetchIds.begin(), fetchIds.end(), prop) == fetchIds.end())
                                          return;
                                      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
                                      // The value column may be NULL, and it is then returned as
                                      // an empty text.
                                      row[prop].push_back(BStr::FromUtf8(text ? text : ""));
                                  });
                if (FAILED(hr))
                    return hr;
            }
            m_result.push_back(std::move(row));
        }
        *count = static_cast<int32_t>(m_result.size());
        return S_OK;
    }

    std::mutex m_lock;
    const std::filesystem::path m_path;
    sqlite3* m_db = nullptr;
    int m_lockFd = -1;
    bool m_writes = false;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
    // One map per row, from property to its values in stored order, holding only what was fetched.
    // Later changes to the database do not appear here until the next query.
    std::vector<std::map<int32_t, std::vector<BStr>>> m_result;
    // Equal to the size of the result when no row is current.
    size_t m_row = 0;
};

} // namespace

// Only builds the path; Open creates the directory. With HOME as /home/u and XDG_DATA_HOME unset,
// it gives /home/u/.local/share/QVLD/ContentDatabase.sqlite.
std::filesystem::path DefaultDatabasePath()
{
    std::filesystem::path base;
    // A relative value is ignored, as the database would otherwise move with the working
    // directory.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = "/tmp";
    return base / "QVLD" / "ContentDatabase.sqlite";
}

// Creates the object in its closed state; the file is not touched before Open.
HRESULT CreateContentDatabase(const std::filesystem::path& path, const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        return MakeCom<CContentDatabase>(path)->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Reads a property number, an operator and a quoted text, as in 500 = "abc" or 224 contains "abc".
// The output is assigned only at the end, so a refused query leaves it unchanged.
bool ParseSearchQuery(std::string_view query, SearchQuery& out)
{
    size_t pos = 0;
    // The property number.
    const bool negative = pos < query.size() && query[pos] == '-';
    if (negative)
        ++pos;
    const size_t digits = pos;
    while (pos < query.size() && query[pos] >= '0' && query[pos] <= '9')
        ++pos;
    // Nine digits at most, so the largest number is 999999999, which fits 32 bits and makes the
    // conversion below unable to overflow.
    if (pos == digits || pos - digits > 9)
        return false;
    int32_t property = 0;
    std::from_chars(query.data() + digits, query.data() + pos, property);
    if (negative)
        property = -property;
    // One blank, the operator, one blank.
    bool contains = false;
    // The blanks belong to the operator and must be exactly one on each side; a second blank fails
    // at the check for the opening quote.
    if (query.substr(pos).starts_with(" = "))
        pos += 3;
    else if (query.substr(pos).starts_with(" contains ")) {
        pos += 10;
        contains = true;
    } else
        return false;
    // The quoted text, which must end the query.
    if (pos >= query.size() || query[pos] != '"')
        return false;
    ++pos;
    std::string text;
    for (;;) {
        if (pos >= query.size())
            return false;
        const char c = query[pos++];
        if (c == '"')
            break;
        // A backslash may stand only before a quote or another backslash, so the text C:\a has to
        // be written as C:\\a in the query.
        if (c == '\\') {
            if (pos >= query.size() || (query[pos] != '"' && query[pos] != '\\'))
                return false;
            text.push_back(query[pos++]);
        } else
            text.push_back(c);
    }
    // Anything after the closing quote is refused, even a blank.
    if (pos != query.size())
        return false;
    out = {property, contains, std::move(text)};
    return true;
}

} // namespace platform::cdb
