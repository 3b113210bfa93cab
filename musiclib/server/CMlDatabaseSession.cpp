/*
 * Keeps one SQLite connection with its statement cache, its nested transactions and the types of
 * the numbered properties. OpenFile must succeed first: it sets up the connection and lets
 * CreateSchema bring the file up to date and load the types. Every statement then runs through
 * Query, which borrows a prepared statement by way of CMlStatement and gives it back at the end.
 * Begin, Commit and Rollback share a depth counter that names the savepoints, so calls must be
 * paired from the inside out.
 */
#include "musiclib/server/CMlDatabaseSession.h"

#include "musiclib/server/MlResults.h"

#include <sqlite3.h>

#include <set>

namespace {

constexpr int kSchemaVersion = 1;

// Single-valued numbered properties that have their own column in t_object.
int ColumnType(int32_t id) noexcept {
  // CreateSchema adds a column for each id typed here, so a new id reaches existing files when
  // they are next opened. It must lie between 100 and 305, the range that CreateSchema loops over.
  if (id >= 100 && id <= 120) return kMlTypeLong;
  if (id >= 200 && id <= 213) return kMlTypeText;
  if (id == 300) return kMlTypeDate;
  if (id >= 301 && id <= 305) return kMlTypeLong;
  return kMlTypeUnknown;
}

// Multi-valued properties (ids above 1000) are texts unless listed here.
int ListType(int32_t id) noexcept {
  return (id == 1144 || id == 1145) ? kMlTypeLong : kMlTypeText;
}

const char* SqlTypeName(int type) noexcept {
  switch (type) {
  case kMlTypeLong: return "INTEGER";
  case kMlTypeDate: return "REAL";
  default: return "TEXT";
  }
}

} // namespace

CMlDatabaseSession::~CMlDatabaseSession() { Close(); }

// -2 and -3 are the columns ObjectSpecId and ObjectName; -1 and -6 count as columns too, but
// SetObjectValue refuses to write them.
bool CMlDatabaseSession::IsColumnProperty(int32_t id) noexcept {
  return id == -1 || id == -2 || id == -3 || id == -6 || ColumnType(id) != kMlTypeUnknown;
}

HRESULT CMlDatabaseSession::OpenFile(const std::string& path) {
  Close();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it must be closed all the same.
    sqlite3_close(db);
    return ml::E_SERVER_MISSINGFILE;
  }
  m_db = db;
  m_path = path;
  // Waits up to two seconds for a lock held by another connection before a statement fails.
  sqlite3_busy_timeout(m_db, 2000);
  sqlite3_extended_result_codes(m_db, 1);
  HRESULT hr = Execute("PRAGMA journal_mode=WAL");
  if (SUCCEEDED(hr)) hr = Execute("PRAGMA synchronous=NORMAL");
  if (SUCCEEDED(hr)) hr = Execute("PRAGMA temp_store=MEMORY");
  if (SUCCEEDED(hr)) hr = CreateSchema();
  // SQLite does not read the file's content on opening, so a file that is no database fails in the
  // steps above and gets this code, not the one for a missing file.
  if (FAILED(hr)) {
    Close();
    return ml::E_SERVER_BADFILE;
  }
  return S_OK;
}

void CMlDatabaseSession::Close() noexcept {
  for (auto& [sql, c] : m_cache) sqlite3_finalize(c.stmt);
  m_cache.clear();
  if (m_db) {
    while (m_depth > 0) {
      // A plain ROLLBACK ends all nested savepoints together, so the depth drops to 0 at once.
      sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
      m_depth = 0;
    }
    sqlite3_close_v2(m_db);
  }
  m_db = nullptr;
  m_depth = 0;
  m_types.clear();
}

// Can run on every open, on a new file as on an old one. The base tables come first; the columns,
// types, indexes and version number then go through in one transaction, so a failure leaves no
// half-done migration. The property types are loaded last.
HRESULT CMlDatabaseSession::CreateSchema() {
  static constexpr const char* kTables[] = {
      "CREATE TABLE IF NOT EXISTS t_object(ObjectId INTEGER PRIMARY KEY AUTOINCREMENT,"
      " ObjectSpecId INTEGER NOT NULL DEFAULT 0, ObjectName TEXT, ObjectCount INTEGER)",
      "CREATE TABLE IF NOT EXISTS t_containment(ContainmentId INTEGER PRIMARY KEY AUTOINCREMENT,"
      " ParentId INTEGER NOT NULL, ChildId INTEGER NOT NULL, [Order] INTEGER NOT NULL)",
      "CREATE TABLE IF NOT EXISTS t_value(ObjectId INTEGER NOT NULL, PropertyId INTEGER NOT NULL,"
      " Seq INTEGER NOT NULL, Value, PRIMARY KEY(ObjectId, PropertyId, Seq)) WITHOUT ROWID",
      "CREATE TABLE IF NOT EXISTS t_property(PropertyId INTEGER PRIMARY KEY, Type INTEGER NOT NULL)",
  };
  for (const char* sql : kTables)
    if (HRESULT hr = Execute(sql); FAILED(hr)) return hr;

  // Migration: add every numbered column this version knows and the file lacks.
  std::set<std::string> have;
  if (HRESULT hr = Query("PRAGMA table_info(t_object)", {},
                         [&](sqlite3_stmt* s) {
                           have.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
                         });
      FAILED(hr))
    return hr;
  if (HRESULT hr = Begin(); FAILED(hr)) return hr;
  // A new file gets 41 columns here: 21 from 100 to 120, 14 from 200 to 213, and 6 from 300 to
  // 305.
  for (int32_t id = 100; id <= 305; ++id) {
    const int type = ColumnType(id);
    if (type == kMlTypeUnknown) continue;
    if (!have.contains(std::to_string(id))) {
      // The column name is made from our own property number, never from input.
      const std::string ddl =
          "ALTER TABLE t_object ADD COLUMN [" + std::to_string(id) + "] " + SqlTypeName(type);
      if (HRESULT hr = Execute(ddl); FAILED(hr)) {
        (void)Rollback();
        return hr;
      }
    }
    if (HRESULT hr = Execute("INSERT OR REPLACE INTO t_property(PropertyId, Type) VALUES(?, ?)",
                             {CMlValue(id), CMlValue(type)});
        FAILED(hr)) {
      (void)Rollback();
      return hr;
    }
  }
  // These must follow the loop, because ix_object_path needs column 203, which a new file does not
  // have before.
  static constexpr const char* kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS ix_object_kind ON t_object(ObjectSpecId)",
      "CREATE INDEX IF NOT EXISTS ix_object_path ON t_object([203])",
      "CREATE INDEX IF NOT EXISTS ix_containment_parent ON t_containment(ParentId, [Order])",
      "CREATE INDEX IF NOT EXISTS ix_containment_child ON t_containment(ChildId)",
  };
  for (const char* sql : kIndexes)
    if (HRESULT hr = Execute(sql); FAILED(hr)) {
      (void)Rollback();
      return hr;
    }
  if (HRESULT hr = Execute("PRAGMA user_version=" + std::to_string(kSchemaVersion)); FAILED(hr)) {
    (void)Rollback();
    return hr;
  }
  if (HRESULT hr = Commit(); FAILED(hr)) return hr;
  return Query("SELECT PropertyId, Type FROM t_property", {}, [&](sqlite3_stmt* s) {
    m_types[sqlite3_column_int(s, 0)] = sqlite3_column_int(s, 1);
  });
}

// Negative and list ids are answered without the file; the others come from m_types, which is
// empty while no file is open.
int CMlDatabaseSession::PropertyType(int32_t id) const noexcept {
  if (id == -3) return kMlTypeText;
  if (id < 0) return kMlTypeLong;
  if (IsListProperty(id)) return ListType(id);
  const auto it = m_types.find(id);
  return it == m_types.end() ? kMlTypeUnknown : it->second;
}

// Hands out the cached statement for this text, or prepares one. When the cached one is busy, as
// when a row callback runs the same SQL again, the caller gets a statement of its own, since
// sharing would disturb the outer loop. owned tells Release to finalize it. Cached entries stay
// until Close, so changing values belong in parameters, not in the text.
sqlite3_stmt* CMlDatabaseSession::Acquire(std::string_view sql, bool& owned) {
  owned = false;
  if (!m_db) return nullptr;
  auto it = m_cache.find(std::string(sql));
  if (it != m_cache.end() && !it->second.busy) {
    it->second.busy = true;
    return it->second.stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  // With a null tail pointer SQLite compiles just the first statement, so each text must hold
  // exactly one.
  if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (it == m_cache.end() && stmt) {
    m_cache.emplace(std::string(sql), Cached{stmt, true});
    return stmt;
  }
  owned = true;
  return stmt;
}

void CMlDatabaseSession::Release(sqlite3_stmt* stmt, bool owned) noexcept {
  if (!stmt) return;
  if (owned) {
    sqlite3_finalize(stmt);
    return;
  }
  // The reset ends a query that was left before its last row, and clearing the bindings keeps old
  // values out of the next use.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (auto it = m_cache.find(sqlite3_sql(stmt)); it != m_cache.end()) it->second.busy = false;
}

CMlStatement::CMlStatement(CMlDatabaseSession& s, std::string_view sql) : m_s(s) {
  m_stmt = s.Acquire(sql, m_owned);
}

CMlStatement::~CMlStatement() { m_s.Release(m_stmt, m_owned); }

// A statement that could not be prepared is reported here, as the constructor has no result. The
// count must match exactly, because SQLite would silently treat an unbound parameter as NULL.
HRESULT CMlStatement::Bind(std::span<const CMlValue> params) {
  if (!m_stmt) return ml::E_SERVER_DATABASE;
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(m_stmt)) return E_INVALIDARG;
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].Bind(m_stmt, static_cast<int>(i + 1)) != SQLITE_OK) return ml::E_SERVER_DATABASE;
  return S_OK;
}

HRESULT CMlDatabaseSession::Execute(std::string_view sql, std::span<const CMlValue> params) {
  return Query(sql, params, {});
}

HRESULT CMlDatabaseSession::Query(std::string_view sql, std::span<const CMlValue> params,
                                  const RowFn& row) {
  if (!m_db) return ml::E_SERVER_NOCURSOR;
  CMlStatement st(*this, sql);
  if (HRESULT hr = st.Bind(params); FAILED(hr)) return hr;
  for (;;) {
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return S_OK;
    if (rc != SQLITE_ROW) return ml::E_SERVER_DATABASE;
    if (row) row(st.get());
  }
}

int64_t CMlDatabaseSession::LastInsertId() const noexcept {
  return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int CMlDatabaseSession::Changes() const noexcept { return m_db ? sqlite3_changes(m_db) : 0; }

// The first level is ml_1 and a nested one ml_2. The depth grows only after success, so it matches
// the savepoints that exist.
HRESULT CMlDatabaseSession::Begin() {
  if (HRESULT hr = Execute("SAVEPOINT ml_" + std::to_string(m_depth + 1)); FAILED(hr)) return hr;
  ++m_depth;
  return S_OK;
}

// Joins a transaction that is already open. The caller should commit or roll back only when began
// is true, or it would end the outer one.
HRESULT CMlDatabaseSession::BeginIfNone(bool& began) {
  began = false;
  if (m_depth > 0) return S_OK;
  if (HRESULT hr = Begin(); FAILED(hr)) return hr;
  began = true;
  return S_OK;
}

// Releasing ml_2 merely merges its changes into ml_1; the release of ml_1 writes them to the
// database. On failure the depth stays, so the savepoint can still be rolled back.
HRESULT CMlDatabaseSession::Commit() {
  if (m_depth <= 0) return E_UNEXPECTED;
  if (HRESULT hr = Execute("RELEASE ml_" + std::to_string(m_depth)); FAILED(hr)) return hr;
  --m_depth;
  return S_OK;
}

HRESULT CMlDatabaseSession::Rollback() {
  if (m_depth <= 0) return E_UNEXPECTED;
  const std::string name = "ml_" + std::to_string(m_depth);
  HRESULT hr = Execute("ROLLBACK TO " + name);
  // ROLLBACK TO undoes the changes but keeps the savepoint open, so it has to be released as well.
  if (SUCCEEDED(hr)) hr = Execute("RELEASE " + name);
  --m_depth;
  return hr;
}

HRESULT CMlDatabaseSession::VacuumInto(const std::string& dest) {
  // SQLite cannot run VACUUM inside a transaction.
  if (m_depth > 0) return E_UNEXPECTED;
  return Execute("VACUUM INTO ?", {CMlValue(dest)});
}

HRESULT CMlDatabaseSession::Checkpoint() {
  return Execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

HRESULT CMlDatabaseSession::SetObjectValue(int32_t objectId, int32_t property, const CMlValue& value) {
  if (!m_db) return ml::E_SERVER_NOCURSOR;
  bool exists = false;
  if (HRESULT hr = Query("SELECT 1 FROM t_object WHERE ObjectId = ?", std::vector<CMlValue>{CMlValue(objectId)},
                         [&](sqlite3_stmt*) { exists = true; });
      FAILED(hr))
    return hr;
  // Without this check an UPDATE would succeed with no row changed, and t_value would accept
  // values for an object that does not exist.
  if (!exists) return ml::E_SERVER_NOTFOUND;
  if (IsListProperty(property)) {
    // The savepoint joins the delete and the insert, so a failed insert brings the old values
    // back. The new value replaces the whole list as entry 0; an empty value just clears it.
    if (HRESULT hr = Begin(); FAILED(hr)) return hr;
    HRESULT hr = Execute("DELETE FROM t_value WHERE ObjectId = ? AND PropertyId = ?",
                         {CMlValue(objectId), CMlValue(property)});
    if (SUCCEEDED(hr) && !value.IsEmpty())
      hr = Execute("INSERT INTO t_value(ObjectId, PropertyId, Seq, Value) VALUES(?, ?, 0, ?)",
                   {CMlValue(objectId), CMlValue(property), value});
    if (FAILED(hr)) {
      (void)Rollback();
      return hr;
    }
    return Commit();
  }
  // The key and the count are the server's own; every other column may be set.
  if (property == -1 || property == -6 || !IsColumnProperty(property)) return E_INVALIDARG;
  // A column name cannot be a bound parameter, so it is put into the text; the check above limits
  // it to known ids. Property 203 becomes [203], with brackets because the name is a number.
  const std::string col = property == -2 ? "ObjectSpecId" : property == -3 ? "ObjectName"
                                                          : "[" + std::to_string(property) + "]";
  return Execute("UPDATE t_object SET " + col + " = ? WHERE ObjectId = ?", {value, CMlValue(objectId)});
}
