#pragma once
// The object cursor of the music library: an open listing of library objects (by kind,
// the children of a container, or an SQL query with bound parameters), 1-based
// positions, value reads by property id, staged edits written by Update, new rows and
// links under a container. Conditions and sort keys are structured: a property id, an
// operator and a bound value, never text pasted into the statement.

#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/server/CMlValue.h"
#include "platform/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

enum class MlOp { Equal, NotEqual, IsNull, BeginsWith };

struct CMlCondition {
  int32_t property = 0;
  MlOp op = MlOp::Equal;
  CMlValue value;
};

struct CMlSortKey {
  int32_t property = 0;
  bool descending = false;
};

class CMlObjectCursor final {
public:
  explicit CMlObjectCursor(CMlDatabaseSession& session) : m_session(session) {}
  CMlObjectCursor(const CMlObjectCursor&) = delete;
  CMlObjectCursor& operator=(const CMlObjectCursor&) = delete;

  // SQL expression of a property id for WHERE and ORDER BY; empty for an id that has no
  // column. Containment ids (-4, -5, -7, -8) need a listing of children.
  [[nodiscard]] static std::string ColumnSql(int32_t id);
  // Appends " WHERE/AND cond ..." and " ORDER BY ..." with the values to bind.
  [[nodiscard]] static HRESULT AppendConditions(std::string& sql, std::vector<CMlValue>& binds,
                                                const std::vector<CMlCondition>& conds,
                                                bool haveWhere);
  [[nodiscard]] static HRESULT AppendOrder(std::string& sql, const std::vector<CMlSortKey>& keys);

  [[nodiscard]] HRESULT OpenKind(int32_t kind, const std::vector<CMlCondition>& conds,
                                 const std::vector<CMlSortKey>& sort);
  [[nodiscard]] HRESULT OpenChildren(int32_t parent, int32_t kind,
                                     const std::vector<CMlCondition>& conds,
                                     const std::vector<CMlSortKey>& sort);
  // The first column must be the ObjectId; other columns named by a property number
  // (or ParentId, ContainmentId, Order) are served from the result.
  [[nodiscard]] HRESULT OpenSql(const std::string& sql, const std::vector<CMlValue>& binds);
  void Close() noexcept;
  [[nodiscard]] bool IsOpen() const noexcept { return m_open; }

  [[nodiscard]] int32_t Count() const noexcept { return static_cast<int32_t>(m_rows.size()); }
  [[nodiscard]] int32_t Position() const noexcept { return m_pos; }  // 1-based
  [[nodiscard]] bool IsEOF() const noexcept { return !m_open || m_pos > Count() || Count() == 0; }
  [[nodiscard]] bool IsBOF() const noexcept { return !m_open || m_pos < 1 || Count() == 0; }
  [[nodiscard]] HRESULT MoveTo(int32_t position);
  [[nodiscard]] HRESULT MoveFirst() { return MoveTo(1); }
  [[nodiscard]] HRESULT MoveLast() { return MoveTo(Count()); }
  [[nodiscard]] HRESULT MoveNext();
  [[nodiscard]] HRESULT MovePrevious();

  [[nodiscard]] HRESULT ObjectId(int32_t& id) const;
  // Reads one value; ml::S_NOVALUE with an empty value when the property has none.
  [[nodiscard]] HRESULT Read(int32_t property, CMlValue& out);
  [[nodiscard]] HRESULT ReadList(int32_t property, std::vector<CMlValue>& out);

  // Staged edits of the current row, written together by Update.
  [[nodiscard]] HRESULT Stage(int32_t property, CMlValue value);
  [[nodiscard]] HRESULT StageList(int32_t property, std::vector<CMlValue> values);
  void CancelEdit() noexcept;
  [[nodiscard]] HRESULT Update();
  // Adds a new object row (kind 0 until staged) and makes it current.
  [[nodiscard]] HRESULT AddNew();
  // Update, then link the current object under `parent` at `order`, moving later
  // members down one place.
  [[nodiscard]] HRESULT UpdateAndLink(int32_t parent, int32_t order);
  // Deletes the current object with its values and every containment row naming it.
  [[nodiscard]] HRESULT DeleteCurrent();

  // First row from the top whose property equals the value (an empty value: the first
  // without one); ml::E_SERVER_NOTFOUND. One statement at most, whatever the row count.
  [[nodiscard]] HRESULT Seek(int32_t property, const CMlValue& value);

  // Gives the members of `parent` the orders 1, 2, 3 ... in their present order.
  [[nodiscard]] static HRESULT RenumberChildren(CMlDatabaseSession& s, int32_t parent);

private:
  struct Row {
    int32_t objectId = -1;
    std::vector<std::pair<int32_t, CMlValue>> extra; // columns served from the listing
  };
  [[nodiscard]] HRESULT Load(const std::string& sql, const std::vector<CMlValue>& binds);
  [[nodiscard]] HRESULT LoadRowCache();
  [[nodiscard]] const Row* Current() const noexcept;

  CMlDatabaseSession& m_session;
  bool m_open = false;
  std::vector<Row> m_rows;
  std::unordered_map<int32_t, int32_t> m_positionOf; // ObjectId -> first position, made on demand
  int32_t m_pos = 0;
  int32_t m_cachedId = -1;
  std::vector<CMlValue> m_cache;                     // by column of t_object
  std::unordered_map<int32_t, size_t> m_columnOf;    // property -> column, made once
  std::vector<int32_t> m_columnProps;
  std::map<int32_t, CMlValue> m_pending;
  std::map<int32_t, std::vector<CMlValue>> m_pendingLists;
};
