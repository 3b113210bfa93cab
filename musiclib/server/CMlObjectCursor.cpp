/*
 * Runs a listing query, keeps the object ids and the recognised result columns in memory, and lets
 * a caller step through the rows, read values and write changes through the session. OpenKind and
 * OpenChildren build their SQL with AppendConditions and AppendOrder, and every open ends in Load.
 * Read looks at staged edits first, then the columns kept from the listing, then t_value or a
 * cached copy of the t_object row. Stage and StageList touch only memory until Update writes them,
 * and moving to another row drops them. Writes do not rerun the listing query, so its order stays
 * as loaded.
 */
#include "musiclib/server/CMlObjectCursor.h"

#include "musiclib/server/MlResults.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

namespace {

// Property id of a result column name; false for a column we do not serve.
bool ColumnProperty(const char* name, int32_t& id) {
  if (!name) return false;
  static constexpr std::pair<const char*, int32_t> kNamed[] = {
      {"ObjectId", -1}, {"ObjectSpecId", -2}, {"ObjectName", -3}, {"Order", -4},
      {"ContainmentId", -5}, {"ObjectCount", -6}, {"ParentId", -7}, {"ChildId", -8}};
  for (const auto& [n, v] : kNamed)
    if (std::strcmp(n, name) == 0) {
      id = v;
      return true;
    }
  // The whole name has to be a number: "12" gives 12, while "12a" stops at the letter and fails.
  // In that failing case id has already been set to 12, so callers may use id only when the result
  // is true.
  const char* end = name + std::strlen(name);
  const auto [p, ec] = std::from_chars(name, end, id);
  return ec == std::errc() && p == end;
}

// Puts a backslash before the LIKE wildcards and before the backslash itself, so user text matches
// literally. The prefix 50% becomes 50\% here, and BeginsWith then adds its own bare % to match
// any ending. The backslash works only because that condition also says ESCAPE '\'.
std::string EscapeLike(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

} // namespace

// The result is pasted into statements, so it must stay free of caller text; an empty string tells
// callers to refuse the id. Order and the numbered columns need brackets, since one is an SQL
// keyword and the others start with a digit. A multi-valued property is represented by its value
// at Seq 0 alone, so conditions, sorting and Seek do not see later values.
std::string CMlObjectCursor::ColumnSql(int32_t id) {
  switch (id) {
  case -1: return "t_object.ObjectId";
  case -2: return "t_object.ObjectSpecId";
  case -3: return "t_object.ObjectName";
  case -4: return "t_containment.[Order]";
  case -5: return "t_containment.ContainmentId";
  case -6: return "t_object.ObjectCount";
  case -7: return "t_containment.ParentId";
  case -8: return "t_containment.ChildId";
  default: break;
  }
  // Identifiers are built from our own property numbers only.
  if (CMlDatabaseSession::IsListProperty(id))
    return "(SELECT v.Value FROM t_value AS v WHERE v.ObjectId = t_object.ObjectId AND "
           "v.PropertyId = " + std::to_string(id) + " AND v.Seq = 0)";
  if (CMlDatabaseSession::IsColumnProperty(id)) return "t_object.[" + std::to_string(id) + "]";
  return {};
}

// Each question mark added to sql must have its value pushed to binds in the same order, after
// those the caller already put there. On E_INVALIDARG both may be partly extended, so the caller
// has to discard them.
HRESULT CMlObjectCursor::AppendConditions(std::string& sql, std::vector<CMlValue>& binds,
                                          const std::vector<CMlCondition>& conds, bool haveWhere) {
  for (const CMlCondition& c : conds) {
    const std::string col = ColumnSql(c.property);
    if (col.empty()) return E_INVALIDARG;
    sql += haveWhere ? " AND " : " WHERE ";
    haveWhere = true;
    switch (c.op) {
    case MlOp::Equal: sql += col + " = ?"; binds.push_back(c.value); break;
    // In SQL a NULL compared with <> is not true, so without the IS NULL part objects lacking the
    // property would drop out of the result.
    case MlOp::NotEqual: sql += "(" + col + " IS NULL OR " + col + " <> ?)"; binds.push_back(c.value); break;
    // An empty string counts as no value here, and nothing is bound because the test has no
    // question mark.
    case MlOp::IsNull: sql += "(" + col + " IS NULL OR " + col + " = '')"; break;
    case MlOp::BeginsWith:
      if (c.value.Type() != MlType::Text) return E_INVALIDARG;
      sql += col + " LIKE ? ESCAPE '\\'";
      binds.emplace_back(EscapeLike(c.value.Text()) + "%");
      break;
    }
  }
  return S_OK;
}

// ObjectId is added as the last key so that rows with equal sort values keep a repeatable order. A
// descending sort on -3 gives ORDER BY t_object.ObjectName DESC, t_object.ObjectId. Keys with
// property 0 are skipped as unset.
HRESULT CMlObjectCursor::AppendOrder(std::string& sql, const std::vector<CMlSortKey>& keys) {
  std::string order;
  for (const CMlSortKey& k : keys) {
    if (k.property == 0) continue;
    const std::string col = ColumnSql(k.property);
    if (col.empty()) return E_INVALIDARG;
    if (!order.empty()) order += ", ";
    order += col;
    if (k.descending) order += " DESC";
  }
  sql += order.empty() ? " ORDER BY t_object.ObjectId" : " ORDER BY " + order + ", t_object.ObjectId";
  return S_OK;
}

HRESULT CMlObjectCursor::OpenKind(int32_t kind, const std::vector<CMlCondition>& conds,
                                  const std::vector<CMlSortKey>& sort) {
  std::string sql = "SELECT t_object.ObjectId FROM t_object WHERE t_object.ObjectSpecId = ?";
  std::vector<CMlValue> binds{CMlValue(kind)};
  // This statement does not join t_containment, so a condition on -4, -5, -7 or -8 would name a
  // missing table. Property -6 lies in the same number range but is a t_object column, so it is
  // let through, here and in the sort keys below.
  for (const auto& c : conds)
    if (c.property <= -4 && c.property != -6) return E_INVALIDARG;
  // Containment keys mean nothing without a container: such sort keys are left out.
  std::vector<CMlSortKey> keys;
  for (const auto& k : sort)
    if (k.property > -4 || k.property == -6) keys.push_back(k);
  if (HRESULT hr = AppendConditions(sql, binds, conds, true); FAILED(hr)) return hr;
  if (HRESULT hr = AppendOrder(sql, keys); FAILED(hr)) return hr;
  return Load(sql, binds);
}

HRESULT CMlObjectCursor::OpenChildren(int32_t parent, int32_t kind,
                                      const std::vector<CMlCondition>& conds,
                                      const std::vector<CMlSortKey>& sort) {
  // The unary plus keeps SQLite from using an index on ObjectSpecId for that test, which leaves
  // ParentId to drive the search. The three containment columns are selected so that Load can keep
  // them with each row; a child linked twice under the parent is listed twice.
  std::string sql =
      "SELECT t_object.ObjectId, t_containment.ContainmentId, t_containment.[Order],"
      " t_containment.ParentId FROM t_containment INNER JOIN t_object ON"
      " t_object.ObjectId = t_containment.ChildId WHERE t_containment.ParentId = ?"
      " AND +t_object.ObjectSpecId = ?"; // the parent index leads
  std::vector<CMlValue> binds{CMlValue(parent), CMlValue(kind)};
  if (HRESULT hr = AppendConditions(sql, binds, conds, true); FAILED(hr)) return hr;
  std::vector<CMlSortKey> keys = sort;
  // With no sort asked for, members come in their containment order.
  if (keys.empty()) keys.push_back({-4, false});
  if (HRESULT hr = AppendOrder(sql, keys); FAILED(hr)) return hr;
  return Load(sql, binds);
}

HRESULT CMlObjectCursor::OpenSql(const std::string& sql, const std::vector<CMlValue>& binds) {
  return Load(sql, binds);
}

// The cursor is closed before the query runs, so a failed open leaves it closed and not on the old
// listing. Rows are collected in a local vector and moved in only on success.
HRESULT CMlObjectCursor::Load(const std::string& sql, const std::vector<CMlValue>& binds) {
  Close();
  std::vector<Row> rows;
  std::vector<int32_t> props;
  bool first = true;
  HRESULT hr = m_session.Query(sql, binds, [&](sqlite3_stmt* s) {
    const int n = sqlite3_column_count(s);
    if (first) {
      first = false;
      // The column names are resolved once, on the first row. An entry of 0 marks a column that is
      // not served, and column 0 is left out because it is read as the object id.
      props.assign(static_cast<size_t>(n), 0);
      for (int c = 1; c < n; ++c)
        if (int32_t id = 0; ColumnProperty(sqlite3_column_name(s, c), id)) props[static_cast<size_t>(c)] = id;
    }
    Row r;
    r.objectId = sqlite3_column_int(s, 0);
    for (int c = 1; c < n; ++c)
      if (const int32_t id = props[static_cast<size_t>(c)]; id != 0 && id != -1)
        r.extra.emplace_back(id, CMlValue::FromColumn(s, c, m_session.PropertyType(id) == kMlTypeDate));
    rows.push_back(std::move(r));
  });
  if (FAILED(hr)) return hr;
  m_rows = std::move(rows);
  m_positionOf.clear();
  m_open = true;
  m_pos = m_rows.empty() ? 0 : 1;
  return S_OK;
}

// m_columnProps and m_columnOf are kept, because they describe the columns of t_object and not
// this listing.
void CMlObjectCursor::Close() noexcept {
  m_open = false;
  m_rows.clear();
  m_positionOf.clear();
  m_pos = 0;
  m_cachedId = -1;
  m_cache.clear();
  CancelEdit();
}

// A position out of range is refused and leaves both the position and the staged edits alone.
// Moving to the position already held also keeps the edits.
HRESULT CMlObjectCursor::MoveTo(int32_t position) {
  if (!m_open) return ml::E_SERVER_NOCURSOR;
  if (position < 1 || position > Count()) return ml::E_SERVER_NOCURSOR;
  if (position != m_pos) CancelEdit();
  m_pos = position;
  return S_OK;
}

HRESULT CMlObjectCursor::MoveNext() {
  if (!m_open) return ml::E_SERVER_NOCURSOR;
  CancelEdit();
  // The position may go one past the end, which is the EOF state, but no further: with 3 rows it
  // goes from 3 to 4 and stays there. MovePrevious stops at 0 in the same way.
  if (m_pos <= Count()) ++m_pos;
  return S_OK;
}

HRESULT CMlObjectCursor::MovePrevious() {
  if (!m_open) return ml::E_SERVER_NOCURSOR;
  CancelEdit();
  if (m_pos > 0) --m_pos;
  return S_OK;
}

// The pointer refers into m_rows, so it must not be used after rows are added, erased or reloaded.
const CMlObjectCursor::Row* CMlObjectCursor::Current() const noexcept {
  if (!m_open || m_pos < 1 || m_pos > Count()) return nullptr;
  return &m_rows[static_cast<size_t>(m_pos - 1)];
}

HRESULT CMlObjectCursor::ObjectId(int32_t& id) const {
  const Row* r = Current();
  if (!r) return ml::E_SERVER_NOCURSOR;
  id = r->objectId;
  return S_OK;
}

HRESULT CMlObjectCursor::LoadRowCache() {
  const Row* r = Current();
  if (!r) return ml::E_SERVER_NOCURSOR;
  if (m_cachedId == r->objectId) return S_OK;
  // The cache is marked invalid before it is refilled, so a query that fails cannot leave a
  // half-written row that looks current.
  m_cachedId = -1;
  bool found = false;
  HRESULT hr = m_session.Query(
      "SELECT * FROM t_object WHERE ObjectId = ?", std::vector<CMlValue>{CMlValue(r->objectId)},
      [&](sqlite3_stmt* s) {
        found = true;
        const int n = sqlite3_column_count(s);
        // The column map is built from the first row read and reused while the column count stays
        // the same.
        if (m_columnProps.size() != static_cast<size_t>(n)) {
          m_columnProps.assign(static_cast<size_t>(n), 0);
          m_columnOf.clear();
          for (int c = 0; c < n; ++c)
            if (int32_t id = 0; ColumnProperty(sqlite3_column_name(s, c), id)) {
              m_columnProps[static_cast<size_t>(c)] = id;
              m_columnOf[id] = static_cast<size_t>(c);
            }
        }
        m_cache.resize(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
          const int32_t id = m_columnProps[static_cast<size_t>(c)];
          // Columns without a property id still take an empty slot, so that m_cache keeps the same
          // indexes as m_columnProps and m_columnOf.
          m_cache[static_cast<size_t>(c)] =
              id == 0 ? CMlValue() : CMlValue::FromColumn(s, c, id == 300);
        }
      });
  if (FAILED(hr)) return hr;
  if (!found) return ml::E_SERVER_NOCURSOR; // the object was deleted under the listing
  m_cachedId = r->objectId;
  return S_OK;
}

HRESULT CMlObjectCursor::Read(int32_t property, CMlValue& out) {
  out = CMlValue();
  const Row* r = Current();
  if (!r) return ml::E_SERVER_NOCURSOR;
  if (property == -1) {
    out = CMlValue(r->objectId);
    return S_OK;
  }
  // A staged value hides the stored one, so a caller reads back its own edits before Update. A
  // staged empty list therefore reads as no value.
  if (auto it = m_pending.find(property); it != m_pending.end()) out = it->second;
  else if (auto lt = m_pendingLists.find(property); lt != m_pendingLists.end()) {
    if (!lt->second.empty()) out = lt->second.front();
  } else {
    bool fromRow = false;
    for (const auto& [id, v] : r->extra)
      if (id == property) {
        out = v;
        fromRow = true;
        break;
      }
    if (!fromRow) {
      if (CMlDatabaseSession::IsListProperty(property)) {
        std::vector<CMlValue> list;
        if (HRESULT hr = ReadList(property, list); FAILED(hr)) return hr;
        if (!list.empty()) out = list.front();
      } else if (CMlDatabaseSession::IsColumnProperty(property)) {
        if (HRESULT hr = LoadRowCache(); FAILED(hr)) return hr;
        if (auto it = m_columnOf.find(property); it != m_columnOf.end()) out = m_cache[it->second];
      } else {
        return E_INVALIDARG;
      }
    }
  }
  return out.IsEmpty() ? ml::S_NOVALUE : S_OK;
}

HRESULT CMlObjectCursor::ReadList(int32_t property, std::vector<CMlValue>& out) {
  out.clear();
  const Row* r = Current();
  if (!r) return ml::E_SERVER_NOCURSOR;
  if (auto lt = m_pendingLists.find(property); lt != m_pendingLists.end()) {
    out = lt->second;
    return S_OK;
  }
  if (!CMlDatabaseSession::IsListProperty(property)) return E_INVALIDARG;
  const bool isDate = m_session.PropertyType(property) == kMlTypeDate;
  return m_session.Query(
      "SELECT Value FROM t_value WHERE ObjectId = ? AND PropertyId = ? ORDER BY Seq",
      std::vector<CMlValue>{CMlValue(r->objectId), CMlValue(property)},
      [&](sqlite3_stmt* s) { out.push_back(CMlValue::FromColumn(s, 0, isDate)); });
}

// Giving a single value to a multi-valued property replaces its whole list: if A and B are stored
// and C is staged, Update leaves only C. An empty value stages an empty list, which removes all
// stored values.
HRESULT CMlObjectCursor::Stage(int32_t property, CMlValue value) {
  if (!Current()) return ml::E_SERVER_NOCURSOR;
  // The object id is the row's key, and the containment ids and -6 are not written through
  // staging. Of the negative ids, Update has column names only for -2 and -3.
  if (property == -1 || property <= -4 || property == -6) return E_INVALIDARG;
  if (CMlDatabaseSession::IsListProperty(property)) {
    std::vector<CMlValue> list;
    if (!value.IsEmpty()) list.push_back(std::move(value));
    m_pendingLists[property] = std::move(list);
    return S_OK;
  }
  if (!CMlDatabaseSession::IsColumnProperty(property)) return E_INVALIDARG;
  m_pending[property] = std::move(value);
  return S_OK;
}

HRESULT CMlObjectCursor::StageList(int32_t property, std::vector<CMlValue> values) {
  if (!Current()) return ml::E_SERVER_NOCURSOR;
  if (!CMlDatabaseSession::IsListProperty(property)) return E_INVALIDARG;
  m_pendingLists[property] = std::move(values);
  return S_OK;
}

void CMlObjectCursor::CancelEdit() noexcept {
  m_pending.clear();
  m_pendingLists.clear();
}

// Writes all staged edits of the current row as one unit. On a failed statement the edits stay
// staged; after success they are cleared.
HRESULT CMlObjectCursor::Update() {
  Row* r = const_cast<Row*>(Current());
  if (!r) return ml::E_SERVER_NOCURSOR;
  if (m_pending.empty() && m_pendingLists.empty()) return S_OK;
  const int32_t id = r->objectId;
  bool began = false;
  if (HRESULT hr = m_session.BeginIfNone(began); FAILED(hr)) return hr;
  HRESULT hr = S_OK;
  for (const auto& [prop, value] : m_pending) {
    const std::string col = prop == -2 ? "ObjectSpecId" : prop == -3 ? "ObjectName"
                                                        : "[" + std::to_string(prop) + "]";
    hr = m_session.Execute("UPDATE t_object SET " + col + " = ? WHERE ObjectId = ?",
                           {value, CMlValue(id)});
    if (FAILED(hr)) break;
  }
  for (auto it = m_pendingLists.begin(); SUCCEEDED(hr) && it != m_pendingLists.end(); ++it) {
    // A list is replaced as a whole: old rows go first, then the new values are numbered from 0.
    // Seq 0 must exist for a list that is not empty, since ColumnSql looks only there.
    hr = m_session.Execute("DELETE FROM t_value WHERE ObjectId = ? AND PropertyId = ?",
                           {CMlValue(id), CMlValue(it->first)});
    for (size_t i = 0; SUCCEEDED(hr) && i < it->second.size(); ++i)
      hr = m_session.Execute(
          "INSERT INTO t_value(ObjectId, PropertyId, Seq, Value) VALUES(?, ?, ?, ?)",
          {CMlValue(id), CMlValue(it->first), CMlValue(static_cast<int32_t>(i)), it->second[i]});
  }
  if (FAILED(hr)) {
    // When the caller already had a transaction open, began is false and only the error is
    // returned. Some statements may have run by then, so that caller has to roll back.
    if (began) (void)m_session.Rollback();
    return hr;
  }
  if (began)
    if (hr = m_session.Commit(); FAILED(hr)) return hr;
  // Values served from the listing follow the write.
  for (auto& [prop, v] : r->extra) {
    if (auto it = m_pending.find(prop); it != m_pending.end()) v = it->second;
    else if (auto lt = m_pendingLists.find(prop); lt != m_pendingLists.end())
      v = lt->second.empty() ? CMlValue() : lt->second.front();
  }
  // Forces LoadRowCache to read the row again, since its copy predates the write.
  m_cachedId = -1;
  CancelEdit();
  return S_OK;
}

// The object is inserted at once, not at Update, so CancelEdit does not take it back. Its row goes
// to the end of the listing, whatever the sort or conditions.
HRESULT CMlObjectCursor::AddNew() {
  if (!m_open) return ml::E_SERVER_NOCURSOR;
  if (HRESULT hr = m_session.Execute("INSERT INTO t_object(ObjectSpecId) VALUES(0)", {}); FAILED(hr))
    return hr;
  CancelEdit();
  m_rows.push_back(Row{static_cast<int32_t>(m_session.LastInsertId()), {}});
  // Positions have changed, so the id map is emptied; Seek builds it again when next needed.
  m_positionOf.clear();
  m_pos = Count();
  return S_OK;
}

// Update finds the transaction opened here and joins it, so the edits and the link succeed or fail
// together. Members at or after the wanted order are shifted first to free the place: with orders
// 1, 2, 3 and a link at 2, they become 1, 3, 4 and the new one takes 2.
HRESULT CMlObjectCursor::UpdateAndLink(int32_t parent, int32_t order) {
  int32_t id = -1;
  if (HRESULT hr = ObjectId(id); FAILED(hr)) return hr;
  bool began = false;
  if (HRESULT hr = m_session.BeginIfNone(began); FAILED(hr)) return hr;
  HRESULT hr = Update();
  if (SUCCEEDED(hr))
    hr = m_session.Execute("UPDATE t_containment SET [Order] = [Order] + 1 WHERE ParentId = ? AND [Order] >= ?",
                           {CMlValue(parent), CMlValue(order)});
  if (SUCCEEDED(hr))
    hr = m_session.Execute("INSERT INTO t_containment(ParentId, ChildId, [Order]) VALUES(?, ?, ?)",
                           {CMlValue(parent), CMlValue(id), CMlValue(order)});
  if (FAILED(hr)) {
    if (began) (void)m_session.Rollback();
    return hr;
  }
  return began ? m_session.Commit() : S_OK;
}

// Containment rows are removed where the object is the child and where it is the parent, so
// members of a deleted container lose that link but stay in the library. Begin gives this its own
// savepoint, so a failure undoes only this deletion even inside a larger transaction.
HRESULT CMlObjectCursor::DeleteCurrent() {
  int32_t id = -1;
  if (HRESULT hr = ObjectId(id); FAILED(hr)) return hr;
  if (HRESULT hr = m_session.Begin(); FAILED(hr)) return hr;
  const CMlValue key(id);
  HRESULT hr = m_session.Execute("DELETE FROM t_value WHERE ObjectId = ?", {key});
  if (SUCCEEDED(hr))
    hr = m_session.Execute("DELETE FROM t_containment WHERE ChildId = ? OR ParentId = ?", {key, key});
  if (SUCCEEDED(hr)) hr = m_session.Execute("DELETE FROM t_object WHERE ObjectId = ?", {key});
  if (FAILED(hr)) {
    (void)m_session.Rollback();
    return hr;
  }
  if (hr = m_session.Commit(); FAILED(hr)) return hr;
  // The position number stays, so the following row becomes current. Deleting row 2 of 3 makes the
  // former row 3 current at 2; deleting the last row leaves the cursor at EOF.
  m_rows.erase(m_rows.begin() + (m_pos - 1));
  m_positionOf.clear();
  m_cachedId = -1;
  CancelEdit();
  return S_OK;
}

// Tries three ways in turn: the id map, the columns kept from the listing, then a query. When
// nothing is found, the position and staged edits are unchanged.
HRESULT CMlObjectCursor::Seek(int32_t property, const CMlValue& value) {
  if (!m_open) return ml::E_SERVER_NOCURSOR;
  const auto land = [this](int32_t p) {
    if (p != m_pos) CancelEdit();
    m_pos = p;
    return S_OK;
  };
  if (property == -1) {
    if (value.Type() != MlType::Long) return ml::E_SERVER_NOTFOUND;
    // Filled from the last row to the first so that the earliest position wins for a repeated id:
    // for ids 7, 9, 7 the entry for 7 is first 3 and then overwritten with 1.
    if (m_positionOf.empty() && !m_rows.empty())
      for (int32_t p = Count(); p >= 1; --p) m_positionOf[m_rows[static_cast<size_t>(p - 1)].objectId] = p;
    const auto it = m_positionOf.find(value.Long());
    return it == m_positionOf.end() ? ml::E_SERVER_NOTFOUND : land(it->second);
  }
  // Columns the listing itself serves (containment ids and the like) are searched in place.
  if (!m_rows.empty()) {
    // Load gives its rows the same set of ids, so the first row shows whether the listing has the
    // property. A row added by AddNew has no such columns and is passed over.
    const auto& first = m_rows.front().extra;
    if (std::any_of(first.begin(), first.end(), [&](const auto& e) { return e.first == property; })) {
      for (int32_t p = 1; p <= Count(); ++p)
        for (const auto& [id, v] : m_rows[static_cast<size_t>(p - 1)].extra)
          if (id == property && v == value) return land(p);
      return ml::E_SERVER_NOTFOUND;
    }
  }
  // Any other property: one statement finds every object holding the value, then the
  // first listed row among them is taken.
  const std::string col = ColumnSql(property);
  // The query below reads t_object without t_containment, so containment ids that the listing did
  // not supply cannot be searched.
  if (col.empty() || property <= -4) return E_INVALIDARG;
  // Holds matches from the whole library, not just this listing; the walk over m_rows afterwards
  // picks the first in listing order.
  std::unordered_set<int32_t> holders;
  // An equals test against NULL is never true in SQL, so an empty value needs IS NULL and binds
  // nothing.
  const bool none = value.IsEmpty();
  const std::string sql = "SELECT t_object.ObjectId FROM t_object WHERE " + col + (none ? " IS NULL" : " = ?");
  std::vector<CMlValue> binds;
  if (!none) binds.push_back(value);
  if (HRESULT hr = m_session.Query(sql, binds, [&](sqlite3_stmt* s) { holders.insert(sqlite3_column_int(s, 0)); });
      FAILED(hr))
    return hr;
  if (!holders.empty())
    for (int32_t p = 1; p <= Count(); ++p)
      if (holders.count(m_rows[static_cast<size_t>(p - 1)].objectId)) return land(p);
  return ml::E_SERVER_NOTFOUND;
}

// All ids are read before the first update, so changing orders cannot disturb the rows being read.
// Equal orders are settled by ContainmentId, so 2, 2, 5 becomes 1, 2, 3.
HRESULT CMlObjectCursor::RenumberChildren(CMlDatabaseSession& s, int32_t parent) {
  std::vector<int32_t> ids;
  HRESULT hr = s.Query("SELECT ContainmentId FROM t_containment WHERE ParentId = ? ORDER BY [Order], ContainmentId",
                       std::vector<CMlValue>{CMlValue(parent)},
                       [&](sqlite3_stmt* st) { ids.push_back(sqlite3_column_int(st, 0)); });
  if (FAILED(hr)) return hr;
  if (hr = s.Begin(); FAILED(hr)) return hr;
  for (size_t i = 0; SUCCEEDED(hr) && i < ids.size(); ++i)
    hr = s.Execute("UPDATE t_containment SET [Order] = ? WHERE ContainmentId = ?",
                   {CMlValue(static_cast<int32_t>(i + 1)), CMlValue(ids[i])});
  if (FAILED(hr)) {
    (void)s.Rollback();
    return hr;
  }
  return s.Commit();
}
