/*
 * Runs a query on the library and lets callers read, change and find its rows by number. Attach
 * comes first, as it makes the cursor; then parent, kind, filter, sort and limit, or a SQL text
 * instead, are set before Execute opens the cursor. These settings stay in the object, so MoveTo
 * and some find methods can run the query again when the cursor fails them. Rows count from 0 here
 * and from 1 in the cursor, so 1 is added or taken off wherever the two meet.
 */
#include "musiclib/CBwRecordSet.h"

#include "musiclib/BwTextHelpers.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/MlResults.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Longest text accepted for writing, compared with Utf16Length and not with the byte count: 255
// letters of two UTF-8 bytes each take 510 bytes and still fit.
constexpr size_t kMaxText = 255;

// days counts from 1899-12-30, which makes 25569 the day number of 1970-01-01. For 25569.5 the
// result is 0.5 * 86400 = 43200 seconds, printed as 1970-01-01 12:00:00 in UTC.
std::string DateText(double days) {
  const auto secs = static_cast<std::time_t>(std::llround((days - 25569.0) * 86400.0));
  std::tm tm{};
  if (!gmtime_r(&secs, &tm)) return "Invalid DateTime";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool ParseDate(const std::string& text, double& days) {
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  // Either a date alone, taken as midnight, or a full date and time. "2024-05-01 10:30" yields
  // five fields and is refused.
  if (n != 3 && n != 6) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return false;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, which makes this the inverse of DateText: 1970-01-02 gives
  // 86400 / 86400 + 25569 = 25570.
  days = static_cast<double>(timegm(&tm)) / 86400.0 + 25569.0;
  return true;
}

} // namespace

CBwRecordSet::~CBwRecordSet() = default;

// Replaces any earlier cursor, so its open rows are lost while the query settings stay. linked may
// be null; its cursor is fetched once, here, so attach linked first.
HRESULT CBwRecordSet::Attach(CLibraryDatabase* owner, CMlDatabaseSession* session,
                             CBwRecordSet* linked) {
  if (!session) return E_POINTER;
  m_owner = owner;
  m_session = session;
  m_second = linked ? linked->Cursor() : nullptr;
  m_cursor = std::make_unique<CMlObjectCursor>(*session);
  return S_OK;
}

HRESULT CBwRecordSet::SetFilter(std::vector<CMlCondition> conditions) {
  if (conditions.size() > 3) return E_INVALIDARG;
  m_filter = std::move(conditions);
  return S_OK;
}

// Trailing keys of 0 are dropped before the limit of four is checked: {3, 0, 0} becomes {3}. A 0
// between real keys stays.
HRESULT CBwRecordSet::SetSort(std::vector<CMlSortKey> keys) {
  while (!keys.empty() && keys.back().property == 0) keys.pop_back();
  if (keys.size() > 4) return E_INVALIDARG;
  m_sort = std::move(keys);
  return S_OK;
}

void CBwRecordSet::CopySettings(const CBwRecordSet& other) {
  m_parent = other.m_parent;
  m_kind = other.m_kind;
  m_filter = other.m_filter;
  m_sort = other.m_sort;
  m_limit = other.m_limit;
  m_sql = other.m_sql;
  m_sqlBinds = other.m_sqlBinds;
}

// A non-empty sql makes Execute ignore parent, kind and filter; Query and QueryBy3 clear it again.
void CBwRecordSet::SetSql(std::string sql, std::vector<CMlValue> binds) {
  m_sql = std::move(sql);
  m_sqlBinds = std::move(binds);
}

HRESULT CBwRecordSet::RequeryLike(const CBwRecordSet& other, int32_t* count) {
  CopySettings(other);
  return Execute(count);
}

HRESULT CBwRecordSet::Query(int32_t parent, int32_t kind, std::vector<CMlCondition> filter,
                            int32_t sortKey, int32_t direction, int32_t limit, int32_t* count) {
  m_parent = parent;
  m_kind = kind;
  if (HRESULT hr = SetFilter(std::move(filter)); FAILED(hr)) return hr;
  m_sort.clear();
  // Only -1 means descending; any other direction sorts ascending, and key 0 means no sort.
  if (sortKey != 0) m_sort.push_back({sortKey, direction == -1});
  m_limit = limit;
  m_sql.clear();
  m_sqlBinds.clear();
  return Execute(count);
}

HRESULT CBwRecordSet::QueryBy3(int32_t parent, int32_t kind, std::vector<CMlCondition> filter, int32_t k1,
                               int32_t d1, int32_t k2, int32_t d2, int32_t k3, int32_t d3, int32_t limit,
                               int32_t* count) {
  m_parent = parent;
  m_kind = kind;
  if (HRESULT hr = SetFilter(std::move(filter)); FAILED(hr)) return hr;
  if (HRESULT hr = SetSort({{k1, d1 == -1}, {k2, d2 == -1}, {k3, d3 == -1}}); FAILED(hr)) return hr;
  m_limit = limit;
  m_sql.clear();
  m_sqlBinds.clear();
  return Execute(count);
}

HRESULT CBwRecordSet::Execute(int32_t* count) {
  if (!m_cursor) return E_UNEXPECTED;
  if (!m_sql.empty()) return ExecuteSql(count);
  // Parent -1 stands for no parent: the cursor then opens by kind alone instead of listing the
  // children of one parent.
  const HRESULT hr = m_parent == -1 ? m_cursor->OpenKind(m_kind, m_filter, m_sort)
                                    : m_cursor->OpenChildren(m_parent, m_kind, m_filter, m_sort);
  if (SUCCEEDED(hr) && count) (void)GetCount(*count);
  return hr;
}

HRESULT CBwRecordSet::ExecuteSql(int32_t* count) {
  if (!m_cursor) return E_UNEXPECTED;
  // A limit left over from an earlier query would otherwise still cut GetCount and MoveTo.
  m_parent = -1;
  m_filter.clear();
  m_limit = -1;
  // Works on a copy, so the ORDER BY is built afresh at each run and does not pile up in m_sql. A
  // text that already contains ORDER BY keeps its own order.
  std::string sql = m_sql;
  if (!m_sort.empty() && m_sort.front().property != 0 && sql.find("ORDER BY") == std::string::npos) {
    std::string order;
    for (const CMlSortKey& k : m_sort) {
      if (k.property == 0) continue;
      const std::string col = ColumnName(k.property);
      if (col.empty()) return E_INVALIDARG;
      if (!order.empty()) order += ", ";
      order += col;
      if (k.descending) order += " DESC";
    }
    sql += " ORDER BY " + order;
  }
  const HRESULT hr = m_cursor->OpenSql(sql, m_sqlBinds);
  if (SUCCEEDED(hr) && count) *count = m_cursor->Count();
  return hr;
}

HRESULT CBwRecordSet::GetCount(int32_t& count) {
  count = 0;
  if (!m_cursor || !m_cursor->IsOpen()) return ml::E_SERVER_NOCURSOR;
  count = m_cursor->Count();
  if (m_limit != -1 && count > m_limit) count = m_limit;
  return S_OK;
}

// Row 4 is cursor position 5. Row -1 means stay where the cursor is, so reads and writes with -1
// use the current row. S_FALSE, for no move needed, still counts as success.
HRESULT CBwRecordSet::MoveTo(int32_t row) {
  if (row == -1) return S_FALSE;
  if (!m_cursor) return E_UNEXPECTED;
  if (m_limit != -1 && row >= m_limit) return ml::E_SERVER_NOCURSOR;
  if (m_cursor->IsOpen() && m_cursor->Position() == row + 1) return S_FALSE;
  if (SUCCEEDED(m_cursor->MoveTo(row + 1))) return S_OK;
  // A failed move gets one more chance: the stored query is run again, which also opens a cursor
  // that was not open.
  if (HRESULT hr = Execute(nullptr); FAILED(hr)) return hr;
  return m_cursor->MoveTo(row + 1);
}

HRESULT CBwRecordSet::GetValue(int32_t row, int32_t id, CMlValue& out) {
  if (HRESULT hr = MoveTo(row); FAILED(hr)) return hr;
  const HRESULT hr = m_cursor->Read(id, out);
  // Turns the cursor's S_NOVALUE into E_NOVALUE, so a plain FAILED test also catches a missing
  // value.
  return hr == ml::S_NOVALUE ? ml::E_NOVALUE : hr;
}

HRESULT CBwRecordSet::GetText(int32_t row, int32_t id, std::string& out) {
  out.clear();
  CMlValue v;
  const HRESULT hr = GetValue(row, id, v);
  if (FAILED(hr)) return hr;
  char buf[64];
  switch (v.Type()) {
  case MlType::Long: std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v.Long())); out = buf; break;
  // No decimals are kept: 3.7 becomes "4".
  case MlType::Double: std::snprintf(buf, sizeof buf, "%.0f", v.Double()); out = buf; break;
  case MlType::Date: out = DateText(v.Date().days); break;
  case MlType::Text: out = v.Text(); break;
  case MlType::Empty: break;
  }
  return hr;
}

// A double is cut towards zero, -3.9 giving -3. NaN, infinities and magnitudes of 2147483648 or
// more give E_NOVALUE, so the cast stays in range. out keeps its old value on failure.
HRESULT CBwRecordSet::GetLong(int32_t row, int32_t id, int32_t& out) {
  CMlValue v;
  if (HRESULT hr = GetValue(row, id, v); FAILED(hr)) return hr;
  if (v.Type() == MlType::Long) out = v.Long();
  else if (v.Type() == MlType::Double && std::isfinite(v.Double()) && std::fabs(v.Double()) < 2147483648.0)
    out = static_cast<int32_t>(std::trunc(v.Double()));
  else return ml::E_NOVALUE;
  return S_OK;
}

HRESULT CBwRecordSet::GetDouble(int32_t row, int32_t id, double& out) {
  if (!m_cursor) return E_FAIL;
  if (HRESULT hr = MoveTo(row); FAILED(hr)) return hr;
  CMlValue v;
  if (m_cursor->Read(id, v) == ml::S_NOVALUE) {
    out = 0.0;
    return ml::E_NOVALUE;
  }
  if (v.Type() == MlType::Long) out = v.Long();
  else if (v.Type() == MlType::Double) out = v.Double();
  else if (v.Type() == MlType::Date) out = v.Date().days;
  else return ml::E_NOVALUE;
  return S_OK;
}

HRESULT CBwRecordSet::SetValue(int32_t row, int32_t id, const CMlValue& value) {
  if (HRESULT hr = MoveTo(row); FAILED(hr)) return hr;
  if (value.Type() == MlType::Text && Utf16Length(value.Text()) > kMaxText) return ml::E_TEXT_TOOLONG;
  if (FAILED(m_cursor->Stage(id, value))) return ml::E_STORE_REFUSED;
  if (FAILED(m_cursor->Update())) {
    // Drops the staged value, so that it cannot go out with a later Update.
    m_cursor->CancelEdit();
    return ml::E_UPDATE_REFUSED;
  }
  return S_OK;
}

HRESULT CBwRecordSet::SetValueText(int32_t row, int32_t id, const std::string& text) {
  // The property's declared type, not the look of the text, picks the conversion; without a
  // session the type is unknown and the write is refused.
  switch (m_session ? m_session->PropertyType(id) : kMlTypeUnknown) {
  case kMlTypeLong: return SetValue(row, id, CMlValue(static_cast<int32_t>(std::atol(text.c_str()))));
  case kMlTypeText:
    if (Utf16Length(text) > kMaxText) return ml::E_TEXT_TOOLONG;
    return SetValue(row, id, CMlValue(text));
  case kMlTypeDate: {
    double days = 0;
    if (!ParseDate(text, days)) return ml::E_STORE_REFUSED;
    return SetValue(row, id, CMlValue(CMlDate{days}));
  }
  default: return ml::E_STORE_REFUSED;
  }
}

HRESULT CBwRecordSet::SetLong(int32_t row, int32_t id, int32_t value) {
  return SetValue(row, id, CMlValue(value));
}

HRESULT CBwRecordSet::SetValues(int32_t row, int32_t id, const std::vector<CMlValue>& values) {
  if (HRESULT hr = MoveTo(row); FAILED(hr)) return hr;
  // All texts are measured before anything is staged, so one that is too long leaves the object
  // untouched.
  for (const CMlValue& v : values)
    if (v.Type() == MlType::Text && Utf16Length(v.Text()) > kMaxText) return ml::E_TEXT_TOOLONG;
  int32_t listId = id;
  if (id == 202) {
    // 202 is kept as an empty single value with its values as the list of 1232.
    if (FAILED(m_cursor->Stage(202, CMlValue()))) return ml::E_STORE_REFUSED;
    listId = 1232;
  }
  if (CMlDatabaseSession::IsListProperty(listId)) {
    if (FAILED(m_cursor->StageList(listId, values))) {
      // For 202 the empty single value is already staged at this point, so it has to be dropped
      // too.
      m_cursor->CancelEdit();
      return ml::E_STORE_REFUSED;
    }
  } else {
    if (values.empty()) return E_INVALIDARG;
    if (FAILED(m_cursor->Stage(id, values.front()))) return ml::E_STORE_REFUSED;
  }
  if (FAILED(m_cursor->Update())) {
    m_cursor->CancelEdit();
    return ml::E_UPDATE_REFUSED;
  }
  return S_OK;
}

HRESULT CBwRecordSet::GetValues(int32_t row, int32_t id, std::vector<CMlValue>& values) {
  values.clear();
  if (HRESULT hr = MoveTo(row); FAILED(hr)) return hr;
  if (CMlDatabaseSession::IsListProperty(id)) return m_cursor->ReadList(id, values);
  CMlValue single;
  if (HRESULT hr = m_cursor->Read(id, single); FAILED(hr)) return hr;
  // Reads back what SetValues stored: the single value, if not empty, comes first, then the list
  // of 1232. Writing {a, b} leaves the single value empty, so {a, b} returns.
  if (id == 202) {
    std::vector<CMlValue> list;
    if (HRESULT hr = m_cursor->ReadList(1232, list); FAILED(hr)) return hr;
    if (!single.IsEmpty()) values.push_back(single);
    values.insert(values.end(), list.begin(), list.end());
    return S_OK;
  }
  if (!single.IsEmpty()) values.push_back(single);
  return S_OK;
}

// The four Move methods take no notice of m_limit; a loop that should respect it must stop on
// IsEOF.
HRESULT CBwRecordSet::MoveFirst() { return m_cursor ? m_cursor->MoveFirst() : E_UNEXPECTED; }
HRESULT CBwRecordSet::MoveLast() { return m_cursor ? m_cursor->MoveLast() : E_UNEXPECTED; }
HRESULT CBwRecordSet::MoveNext() { return m_cursor ? m_cursor->MoveNext() : E_UNEXPECTED; }
HRESULT CBwRecordSet::MovePrevious() { return m_cursor ? m_cursor->MovePrevious() : E_UNEXPECTED; }

bool CBwRecordSet::IsEOF() const noexcept {
  if (!m_cursor || m_cursor->IsEOF()) return true;
  // With a limit of 50, position 51 already counts as the end.
  return m_limit != -1 && m_cursor->Position() > m_limit;
}

bool CBwRecordSet::IsBOF() const noexcept { return !m_cursor || m_cursor->IsBOF(); }

HRESULT CBwRecordSet::GetPosition(int32_t& row) {
  row = -1;
  if (!m_cursor || !m_cursor->IsOpen()) return ml::E_SERVER_NOCURSOR;
  row = m_cursor->Position() - 1;
  return S_OK;
}

// Duplicates the object, its values and its own child list under a new id, all in one transaction.
// Rows where the object is itself a child are not copied, so the copy starts in no container.
// newId is set only after the commit.
HRESULT CBwRecordSet::CopyCurrentObject(int32_t* newId) {
  if (!m_cursor || !m_session) return E_UNEXPECTED;
  int32_t id = -1;
  if (HRESULT hr = m_cursor->ObjectId(id); FAILED(hr)) return hr;
  try {
    // Every column but the key, named as the file's schema names them (quoted).
    std::string columns;
    const HRESULT listed = m_session->Query("SELECT name FROM pragma_table_info('t_object') WHERE pk = 0", {},
                                            [&](sqlite3_stmt* st) {
                                              std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                                              std::string quoted = "\"";
                                              for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                                              if (!columns.empty()) columns += ", ";
                                              columns += quoted + "\"";
                                            });
    if (FAILED(listed)) return listed;
    if (columns.empty()) return ml::E_SERVER_DATABASE;
    CTransactionGuard guard(*m_session);
    if (FAILED(guard.Status())) return guard.Status();
    if (HRESULT hr = m_session->Execute("INSERT INTO t_object(" + columns + ") SELECT " + columns +
                                            " FROM t_object WHERE ObjectId = ?",
                                        {CMlValue(id)});
        FAILED(hr))
      return hr;
    if (m_session->Changes() != 1) return ml::E_SERVER_NOCURSOR;
    // Must be read now: the inserts below would replace the last insert id.
    const auto copy = static_cast<int32_t>(m_session->LastInsertId());
    if (HRESULT hr = m_session->Execute("INSERT INTO t_value(ObjectId, PropertyId, Seq, Value) SELECT ?, "
                                        "PropertyId, Seq, Value FROM t_value WHERE ObjectId = ?",
                                        {CMlValue(copy), CMlValue(id)});
        FAILED(hr))
      return hr;
    if (HRESULT hr = m_session->Execute("INSERT INTO t_containment(ParentId, ChildId, [Order]) SELECT ?, "
                                        "ChildId, [Order] FROM t_containment WHERE ParentId = ? ORDER BY [Order]",
                                        {CMlValue(copy), CMlValue(id)});
        FAILED(hr))
      return hr;
    if (HRESULT hr = guard.Commit(); FAILED(hr)) return hr;
    if (newId) *newId = copy;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CBwRecordSet::FindObject(int32_t objectId, int32_t* row) {
  if (!m_cursor) return E_UNEXPECTED;
  // -1 seeks by object id. Not found is taken as an answer; any other failure reruns the query and
  // seeks again. When the seek ends without a match, row becomes -1.
  HRESULT hr = m_cursor->Seek(-1, CMlValue(objectId));
  if (FAILED(hr) && hr != ml::E_SERVER_NOTFOUND) {
    if (hr = Execute(nullptr); FAILED(hr)) return hr;
    hr = m_cursor->Seek(-1, CMlValue(objectId));
  }
  if (row) *row = SUCCEEDED(hr) ? m_cursor->Position() - 1 : -1;
  return hr;
}

HRESULT CBwRecordSet::FindContainment(int32_t containmentId, int32_t* row) {
  if (!m_cursor) return E_UNEXPECTED;
  HRESULT hr = m_cursor->Seek(-5, CMlValue(containmentId));
  // Here even a plain not-found reruns the query, unlike in FindObject, so a containment added
  // since the last run can still turn up.
  if (FAILED(hr)) {
    if (hr = Execute(nullptr); FAILED(hr)) return hr;
    if (hr = m_cursor->Seek(-5, CMlValue(containmentId)); FAILED(hr)) return hr;
  }
  if (row) *row = m_cursor->Position() - 1;
  return hr;
}

HRESULT CBwRecordSet::Find(int32_t id, const CMlValue& value, int32_t* row) {
  if (!m_cursor) return E_UNEXPECTED;
  const HRESULT hr = m_cursor->Seek(id, value);
  if (FAILED(hr)) return hr;
  if (row) *row = m_cursor->Position() - 1;
  return hr;
}

// stat alone decides: S_OK when something exists at path, a directory included, and
// E_FILE_NOTFOUND for an empty path or when stat fails for whatever reason.
HRESULT CBwRecordSet::LocateMovedFile(const std::string& path) {
  if (path.empty()) return ml::E_FILE_NOTFOUND;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? S_OK : ml::E_FILE_NOTFOUND;
}
