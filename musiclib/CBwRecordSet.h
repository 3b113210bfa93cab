#pragma once
// Common base of every list of the music library: query settings (parent, kind, up to
// three conditions, up to four sort keys, a row limit, or an SQL statement with bound
// values) over one object cursor, 0-based rows (-1 = the current row), typed value
// access by property id, moves, search and display text. Owned by the library database
// object; used from one thread at a time.

#include "musiclib/server/CMlObjectCursor.h"
#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLibraryDatabase;

class CBwRecordSet {
public:
  CBwRecordSet() = default;
  virtual ~CBwRecordSet();
  CBwRecordSet(const CBwRecordSet&) = delete;
  CBwRecordSet& operator=(const CBwRecordSet&) = delete;

  // Makes the object cursor on the session. linked: the list whose cursor becomes the
  // second cursor (may be null).
  [[nodiscard]] virtual HRESULT Attach(CLibraryDatabase* owner, CMlDatabaseSession* session,
                                       CBwRecordSet* linked);
  [[nodiscard]] virtual HRESULT RequeryLike(const CBwRecordSet& other, int32_t* count);
  [[nodiscard]] virtual HRESULT Query(int32_t parent, int32_t kind,
                                      std::vector<CMlCondition> filter, int32_t sortKey,
                                      int32_t direction, int32_t limit, int32_t* count);
  // As Query with three sort keys (key 0 = none).
  [[nodiscard]] virtual HRESULT QueryBy3(int32_t parent, int32_t kind, std::vector<CMlCondition> filter,
                                         int32_t k1, int32_t d1, int32_t k2, int32_t d2, int32_t k3,
                                         int32_t d3, int32_t limit, int32_t* count);
  [[nodiscard]] virtual HRESULT Execute(int32_t* count);
  [[nodiscard]] virtual HRESULT GetValue(int32_t row, int32_t id, CMlValue& out);
  [[nodiscard]] virtual HRESULT GetText(int32_t row, int32_t id, std::string& out);
  [[nodiscard]] HRESULT GetLong(int32_t row, int32_t id, int32_t& out);
  [[nodiscard]] HRESULT GetDouble(int32_t row, int32_t id, double& out);
  [[nodiscard]] virtual HRESULT SetValue(int32_t row, int32_t id, const CMlValue& value);
  [[nodiscard]] HRESULT SetValueText(int32_t row, int32_t id, const std::string& text);
  [[nodiscard]] HRESULT SetLong(int32_t row, int32_t id, int32_t value);
  [[nodiscard]] virtual HRESULT SetValues(int32_t row, int32_t id, const std::vector<CMlValue>& values);
  [[nodiscard]] HRESULT GetValues(int32_t row, int32_t id, std::vector<CMlValue>& values);
  [[nodiscard]] HRESULT GetCount(int32_t& count);
  [[nodiscard]] HRESULT MoveFirst();
  [[nodiscard]] HRESULT MoveLast();
  [[nodiscard]] HRESULT MoveNext();
  [[nodiscard]] HRESULT MovePrevious();
  [[nodiscard]] bool IsEOF() const noexcept;
  [[nodiscard]] bool IsBOF() const noexcept;
  [[nodiscard]] HRESULT GetPosition(int32_t& row);
  // 1 = nothing to do, 0 = moved; a refused move reopens the listing once.
  [[nodiscard]] virtual HRESULT MoveTo(int32_t row);
  [[nodiscard]] HRESULT FindObject(int32_t objectId, int32_t* row);
  // The row of a containment entry of a listing of children; a refused seek reopens
  // the listing once.
  [[nodiscard]] HRESULT FindContainment(int32_t containmentId, int32_t* row);
  // Copies the object of the current row with its values and the containment rows in
  // which it is the parent; the copy's ObjectId goes to newId. One transaction.
  [[nodiscard]] HRESULT CopyCurrentObject(int32_t* newId);
  // The first row from the top whose property equals the value.
  [[nodiscard]] HRESULT Find(int32_t id, const CMlValue& value, int32_t* row);
  [[nodiscard]] HRESULT FindText(int32_t id, const std::string& text, int32_t* row) {
    return Find(id, CMlValue(text), row);
  }
  [[nodiscard]] HRESULT FindLong(int32_t id, int32_t value, int32_t* row) { return Find(id, CMlValue(value), row); }

  // Settings. At most three conditions and four sort keys are kept.
  [[nodiscard]] HRESULT SetFilter(std::vector<CMlCondition> conditions);
  [[nodiscard]] HRESULT SetSort(std::vector<CMlSortKey> keys);
  void ClearFilter() noexcept { m_filter.clear(); }
  void ClearSort() noexcept { m_sort.clear(); }
  void CopySettings(const CBwRecordSet& other);
  // A statement whose first column is the ObjectId, with its bound values.
  void SetSql(std::string sql, std::vector<CMlValue> binds = {});
  [[nodiscard]] HRESULT ExecuteSql(int32_t* count);
  [[nodiscard]] static std::string ColumnName(int32_t id) { return CMlObjectCursor::ColumnSql(id); }
  // Linux paths have no drive letters: 0 when the file exists, else ml::E_FILE_NOTFOUND.
  [[nodiscard]] static HRESULT LocateMovedFile(const std::string& path);

  [[nodiscard]] CMlObjectCursor* Cursor() const noexcept { return m_cursor.get(); }
  [[nodiscard]] CMlDatabaseSession* Session() const noexcept { return m_session; }
  [[nodiscard]] CLibraryDatabase* Owner() const noexcept { return m_owner; }
  [[nodiscard]] int32_t ParentId() const noexcept { return m_parent; }
  [[nodiscard]] int32_t Kind() const noexcept { return m_kind; }
  [[nodiscard]] const std::vector<CMlSortKey>& Sort() const noexcept { return m_sort; }
  // Rows beyond the limit are not listed (-1 = no limit).
  [[nodiscard]] int32_t RowLimit() const noexcept { return m_limit; }
  void SetRowLimit(int32_t limit) noexcept { m_limit = limit; }
  void SetParentId(int32_t parent) noexcept { m_parent = parent; }

protected:
  CMlDatabaseSession* m_session = nullptr;
  CMlObjectCursor* m_second = nullptr;           // cursor of the linked list
  std::unique_ptr<CMlObjectCursor> m_cursor;
  CLibraryDatabase* m_owner = nullptr;
  int32_t m_parent = -1;
  int32_t m_kind = 0;
  std::vector<CMlSortKey> m_sort;
  std::vector<CMlCondition> m_filter;
  int32_t m_limit = -1;
  std::string m_sql;
  std::vector<CMlValue> m_sqlBinds;
};
