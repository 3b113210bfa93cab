/*
 * Turns groups of library objects into rows by building aggregate SQL over t_object and opening it
 * on the inherited cursor. The GroupBy calls store kind, group and keys in members and end in
 * Execute, which builds the statement from that state plus the filter and sort, so running Execute
 * again repeats the last grouping. The play list, folder and album listings pass fixed statements
 * straight to the cursor, while the conflict listing goes through SetSql and ExecuteSql. Result
 * columns are named by bracketed property numbers, so a total is asked for under the same number
 * as the plain property.
 */
#include "musiclib/CBwSummaryList.h"

#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"

#include <cstdio>
#include <cstdlib>

CBwSummaryList::CBwSummaryList() {
  m_kind = 2;
  // Execute drops a sort key that is neither the group, 100 nor 105, so this default orders rows
  // only while the group is -3, the initial m_group.
  m_sort = {{-3, false}};
}

HRESULT CBwSummaryList::GroupBy(int32_t kind, int32_t group) {
  return GroupByWithin2(kind, group, 0, {}, 0, {});
}

HRESULT CBwSummaryList::GroupByWithin(int32_t kind, int32_t group, int32_t key, const CMlValue& value) {
  return GroupByWithin2(kind, group, key, value, 0, {});
}

HRESULT CBwSummaryList::GroupByWithin2(int32_t kind, int32_t group, int32_t key1, const CMlValue& v1,
                                       int32_t key2, const CMlValue& v2) {
  // Checked before any member changes, so a refused call leaves the previous grouping in place.
  if (ColumnName(group).empty() || group <= -4) return E_INVALIDARG;
  m_kind = kind;
  m_group = group;
  m_keys.clear();
  // Key 0 means no restriction; GroupBy and GroupByWithin rely on this to pass fewer keys.
  if (key1 != 0) m_keys.emplace_back(key1, v1);
  if (key2 != 0) m_keys.emplace_back(key2, v2);
  m_limit = -1;
  return Execute(nullptr);
}

HRESULT CBwSummaryList::Execute(int32_t*) {
  if (!m_cursor) return E_UNEXPECTED;
  const std::string g = ColumnName(m_group);
  std::string sql = "SELECT MIN(t_object.ObjectId) AS ObjectId, " + g + " AS [" +
                    std::to_string(m_group) + "], COUNT(*) AS [-6], SUM(t_object.[100]) AS [100],"
                    " SUM(t_object.[105]) AS [105] FROM t_object WHERE t_object.ObjectSpecId = ?";
  // The kind fills the first placeholder, so it has to lead the binds.
  std::vector<CMlValue> binds{CMlValue(m_kind)};
  std::vector<CMlCondition> conds = m_filter;
  // An empty value becomes an IS NULL test, because in SQL an equality with NULL matches no row.
  for (const auto& [k, v] : m_keys) conds.push_back({k, v.IsEmpty() ? MlOp::IsNull : MlOp::Equal, v});
  if (HRESULT hr = CMlObjectCursor::AppendConditions(sql, binds, conds, true); FAILED(hr)) return hr;
  sql += " GROUP BY " + g;
  std::string order;
  for (const auto& k : m_sort) {
    // With group 206 and sort keys 206 ascending, 107, 105 descending, this gives ORDER BY [206],
    // [105] DESC.
    if (k.property != m_group && k.property != 100 && k.property != 105) continue;
    if (!order.empty()) order += ", ";
    order += "[" + std::to_string(k.property) + "]" + (k.descending ? " DESC" : "");
  }
  if (!order.empty()) sql += " ORDER BY " + order;
  const HRESULT hr = m_cursor->OpenSql(sql, binds);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CBwSummaryList::ListPlayListSummaries(int32_t folder, int32_t* count) {
  // The inner joins leave out play lists without members, and a track contained twice counts twice
  // in number, duration and size. Folder -1 means no folder restriction.
  std::string sql =
      "SELECT t_object.ObjectId AS ObjectId, t_object.ObjectName AS ObjectName,"
      " COUNT(t_containment.ParentId) AS [-6], SUM(t_object_1.[100]) AS [100],"
      " SUM(t_object_1.[105]) AS [105], t_object.[102] AS [102], t_object.[300] AS [300]"
      " FROM (t_object INNER JOIN t_containment ON t_object.ObjectId = t_containment.ParentId)"
      " INNER JOIN t_object AS t_object_1 ON t_containment.ChildId = t_object_1.ObjectId"
      " WHERE t_object.ObjectSpecId = ?";
  std::vector<CMlValue> binds{CMlValue(1)};
  if (folder != -1) {
    sql += " AND t_object.[102] = ?";
    binds.emplace_back(folder);
  }
  sql += " GROUP BY t_object.ObjectId ORDER BY t_object.ObjectName, t_object.ObjectId";
  if (HRESULT hr = m_cursor->OpenSql(sql, binds); FAILED(hr)) return hr;
  if (count) *count = m_cursor->Count();
  return S_OK;
}

HRESULT CBwSummaryList::ListNewAlbums(int32_t* count) {
  if (!m_cursor) return E_UNEXPECTED;
  m_limit = -1;
  // COUNT([206]) skips NULLs, so the group of tracks without an album shows the number 0 but still
  // has its sums.
  const std::string sql =
      "SELECT MIN(t_object.ObjectId) AS ObjectId, t_object.[206] AS [206], COUNT(t_object.[206]) AS [-6],"
      " SUM(t_object.[100]) AS [100], SUM(t_object.[105]) AS [105], MAX(t_object.[300]) AS [300]"
      " FROM t_object WHERE t_object.ObjectSpecId = ? GROUP BY t_object.[206]"
      " ORDER BY MAX(t_object.[300]) DESC, t_object.[206]";
  if (HRESULT hr = m_cursor->OpenSql(sql, {CMlValue(2)}); FAILED(hr)) return hr;
  if (count) *count = m_cursor->Count();
  return S_OK;
}

HRESULT CBwSummaryList::CountFolderMembers(int32_t, int32_t* count) {
  const std::string sql =
      "SELECT t_object.ObjectId AS ObjectId, COUNT(t_object_1.[101]) AS [-6] FROM t_object AS"
      " t_object_1 INNER JOIN t_object ON t_object_1.[102] = t_object.ObjectId WHERE"
      " t_object.ObjectSpecId = ? GROUP BY t_object.ObjectId ORDER BY t_object.ObjectId";
  if (HRESULT hr = m_cursor->OpenSql(sql, {CMlValue(1)}); FAILED(hr)) return hr;
  if (count) *count = m_cursor->Count();
  return S_OK;
}

HRESULT CBwSummaryList::ListValueConflicts(int32_t kind, int32_t group, int32_t value) {
  const std::string g = ColumnName(group), v = ColumnName(value);
  if (group <= 0 || value <= 0 || g.empty() || v.empty()) return E_INVALIDARG;
  m_sort.clear();
  const std::string gn = "[" + std::to_string(group) + "]", vn = "[" + std::to_string(value) + "]";
  // Both halves use ?1, so one bind serves them. MIN and MAX skip NULLs: a group holding 5 and 7
  // fits the first half, 5 and NULL only the second, and 5, 7 and NULL appears once in each.
  SetSql("SELECT MIN(t_object.ObjectId) AS ObjectId, " + g + " AS " + gn + ", MIN(" + v + ") AS " + vn +
             " FROM t_object WHERE t_object.ObjectSpecId = ?1 GROUP BY " + g + " HAVING MIN(" + v +
             ") <> MAX(" + v + ") UNION ALL SELECT MIN(t_object.ObjectId), " + g + ", MIN(" + v +
             ") FROM t_object WHERE t_object.ObjectSpecId = ?1 AND " + v + " IS NULL GROUP BY " + g,
         {CMlValue(kind)});
  int32_t count = 0;
  return ExecuteSql(&count);
}

HRESULT CBwSummaryList::GetText(int32_t row, int32_t id, std::string& out) {
  if (HRESULT hr = CBwRecordSet::GetText(row, id, out); FAILED(hr)) return hr;
  char buf[64];
  const long n = std::atol(out.c_str());
  switch (id) {
  case 100:
    // A sum of 3725 seconds becomes 01:02:05.
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", n / 3600, (n % 3600) / 60, n % 60);
    out = buf;
    break;
  case 102:
    if (n == -1 && m_owner) out = m_owner->GetListText(1);
    break;
  case 103: out = CBwTrackList::CodecName(static_cast<int32_t>(n)); break;
  case 105:
    // Divides as floating point to keep one decimal: 5767168 bytes give 5.5, padded to four
    // characters.
    std::snprintf(buf, sizeof buf, "%4.1f", std::atof(out.c_str()) / 1048576.0);
    out = std::string(buf) + (m_owner ? m_owner->GetListText(5) : std::string());
    break;
  case 108: out = m_owner ? m_owner->GetFormatName(static_cast<int32_t>(n)) : std::string(); break;
  case 200: out = CBwTrackList::ApplyGenreRule(out); break;
  default: break;
  }
  return S_OK;
}
