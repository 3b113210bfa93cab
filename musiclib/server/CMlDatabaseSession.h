#pragma once
// The database session of the music library: one SQLite connection in write-ahead-log
// mode, the schema (objects with numbered property columns, containment with order,
// multi-valued properties, property types), cached prepared statements, nestable
// transactions (savepoints) and compaction into a new file. Every value reaches SQL as
// a bound parameter. One thread at a time.

#include "musiclib/server/CMlValue.h"
#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Property types as the session reports them.
enum : int { kMlTypeUnknown = 0, kMlTypeLong = 1, kMlTypeText = 2, kMlTypeDate = 3 };

class CMlDatabaseSession final {
public:
  CMlDatabaseSession() = default;
  ~CMlDatabaseSession();
  CMlDatabaseSession(const CMlDatabaseSession&) = delete;
  CMlDatabaseSession& operator=(const CMlDatabaseSession&) = delete;

  // Opens (creating when missing) the library file and brings its schema up to date.
  // ml::E_SERVER_BADFILE for a file that is not a library database.
  [[nodiscard]] HRESULT OpenFile(const std::string& path);
  void Close() noexcept;
  [[nodiscard]] bool IsOpen() const noexcept { return m_db != nullptr; }
  [[nodiscard]] const std::string& Path() const noexcept { return m_path; }

  using RowFn = std::function<void(sqlite3_stmt*)>;
  [[nodiscard]] HRESULT Execute(std::string_view sql, std::span<const CMlValue> params = {});
  [[nodiscard]] HRESULT Execute(std::string_view sql, std::initializer_list<CMlValue> params) {
    return Execute(sql, std::span<const CMlValue>(params.begin(), params.size()));
  }
  [[nodiscard]] HRESULT Query(std::string_view sql, std::span<const CMlValue> params,
                              const RowFn& row);
  [[nodiscard]] int64_t LastInsertId() const noexcept;
  [[nodiscard]] int Changes() const noexcept;

  // Stores one value of one object: a column value, or a list of the one value (none
  // for an empty value) for a multi-valued property. E_INVALIDARG for an id without a
  // column, ml::E_SERVER_NOTFOUND when no such object exists.
  [[nodiscard]] HRESULT SetObjectValue(int32_t objectId, int32_t property, const CMlValue& value);

  // Type of a property id: columns and multi-valued ids from the property table.
  [[nodiscard]] int PropertyType(int32_t id) const noexcept;
  // True for ids stored in a column of t_object (fixed and numbered single-valued).
  [[nodiscard]] static bool IsColumnProperty(int32_t id) noexcept;
  [[nodiscard]] static bool IsListProperty(int32_t id) noexcept { return id > 1000; }

  // Nestable transaction: Begin opens a savepoint, Commit releases it, Rollback undoes it.
  [[nodiscard]] HRESULT Begin();
  [[nodiscard]] HRESULT Commit();
  [[nodiscard]] HRESULT Rollback();
  [[nodiscard]] int TransactionDepth() const noexcept { return m_depth; }
  // Begin only when no transaction is open (for steps whose caller already guards a
  // larger one and rolls it back on failure); `began` tells whether one was opened.
  [[nodiscard]] HRESULT BeginIfNone(bool& began);

  // Writes a compacted copy of the open database to `dest` (which must not exist).
  [[nodiscard]] HRESULT VacuumInto(const std::string& dest);
  // Moves the write-ahead log into the main file.
  [[nodiscard]] HRESULT Checkpoint();

private:
  friend class CMlStatement;
  sqlite3_stmt* Acquire(std::string_view sql, bool& owned);
  void Release(sqlite3_stmt* stmt, bool owned) noexcept;
  [[nodiscard]] HRESULT CreateSchema();

  sqlite3* m_db = nullptr;
  std::string m_path;
  int m_depth = 0;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  std::unordered_map<std::string, Cached> m_cache;
  std::unordered_map<int32_t, int> m_types;
};

// A prepared statement borrowed from the session's cache for one use.
class CMlStatement final {
public:
  CMlStatement(CMlDatabaseSession& s, std::string_view sql);
  ~CMlStatement();
  CMlStatement(const CMlStatement&) = delete;
  CMlStatement& operator=(const CMlStatement&) = delete;
  [[nodiscard]] sqlite3_stmt* get() const noexcept { return m_stmt; }
  [[nodiscard]] bool ok() const noexcept { return m_stmt != nullptr; }
  [[nodiscard]] HRESULT Bind(std::span<const CMlValue> params);

private:
  CMlDatabaseSession& m_s;
  sqlite3_stmt* m_stmt = nullptr;
  bool m_owned = false;
};
