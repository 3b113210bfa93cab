// Automatic play lists: a section of the filter settings file beside the program picks
// an algorithm that fills a record set, ordered by the order column 107 where the
// algorithm ranks the tracks itself.
#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwSummaryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "platform/module/Module.h"
#include "platform/text/IniFile.h"

#include <strings.h>

#include <filesystem>

// Turns one section of a settings file into a filled record set. BuildAutoPlayList checks the
// index, loads the file and chooses a runner by the section's "Algorithm" text. The filter and
// "not" runners set column 107 of every object to one high value, write ranks from 0 up through
// the shared work list GetTrackList3, and then list the target by 107. Those steps must keep that
// order, and because the ranks live in the table, each run overwrites those of the run before. The
// other runners shuffle, open a container or query their target directly.
struct CLibraryDatabase::CAlgorithmArgs {
  const CFilterSection* section = nullptr;
  platform::IniFile ini;
  [[nodiscard]] int Int(const char* key, int def) const { return ini.GetInt(section->m_name, key, def); }
  [[nodiscard]] std::string Text(const char* key) const {
    // Text beyond 259 bytes is cut off without an error, which matters most for a long "Filter"
    // template.
    return ini.GetString(section->m_name, key, "").substr(0, 259);
  }
  // The section's filter on its property with the parameter bound (empty: no filter).
  [[nodiscard]] HRESULT Condition(std::string& condition, std::vector<CMlValue>& binds) const;
};

namespace {

// "Count" limits the listing: the target shows at most that many rows.
void ApplyCountLimit(CBwRecordSet& target, int count, int32_t* n) {
  // A count of -1 means no limit. With 12 rows, a count of 5 lowers n to 5 and a count of 20
  // leaves 12. The row limit is set in either case, because callers also rely on it to hide rows
  // behind the first n.
  if (count != -1 && count < *n) *n = count;
  target.SetRowLimit(*n);
}

// The filter template with the column put in for "%s" and every "%1" (quoted or not)
// made a bound parameter: the parameter value never becomes SQL.
std::string FilterCondition(const std::string& tmpl, const std::string& column, const std::string& value,
                            std::vector<CMlValue>& binds) {
  std::string out;
  // The loop header has no step: each branch moves i past what it consumed. "%s = '%1' OR %s =
  // '%1'" becomes "col = ? OR col = ?" with the value pushed twice, since each "?" takes the next
  // bind in turn.
  for (size_t i = 0; i < tmpl.size();) {
    // The quoted form has to be tested before the bare one. Otherwise the quotes would stay around
    // the "?" and SQL would read it as a text literal instead of a parameter.
    if (tmpl.compare(i, 4, "'%1'") == 0) {
      out += '?';
      binds.emplace_back(value);
      i += 4;
    } else if (tmpl.compare(i, 2, "%1") == 0) {
      out += '?';
      binds.emplace_back(value);
      i += 2;
    } else if (tmpl.compare(i, 2, "%s") == 0) {
      out += column;
      i += 2;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

} // namespace

HRESULT CLibraryDatabase::CAlgorithmArgs::Condition(std::string& condition, std::vector<CMlValue>& binds) const {
  const int property = Int("FilterPropertySpecId", 0);
  // Property 0 leaves the condition empty, and QueryFiltered then selects by kind alone.
  if (property == 0) return S_OK;
  const std::string column = CBwRecordSet::ColumnName(property);
  if (column.empty()) return E_INVALIDARG;
  condition = FilterCondition(Text("Filter"), column, section->m_value, binds);
  return S_OK;
}

// Gives every object in the table, whatever its kind, the value n + 1, so that any rank written
// afterwards sorts ahead of it. With 10 rows listed the value is 11 and ranks run from 0 to 9 at
// most. Success also proves the work list and the session exist, which is why the callers use both
// without testing them again.
HRESULT CLibraryDatabase::ResetOrderColumn(int32_t& n) {
  CBwTrackList* work = GetTrackList3();
  if (!work || !m_session) return E_FAIL;
  n = 0;
  if (HRESULT hr = work->OpenAll(&n); FAILED(hr)) return hr;
  return m_session->Execute("UPDATE t_object SET [107] = ?", {CMlValue(n + 1)});
}

// The objects the section's filter selects, in its sort order, listed on the work list.
static HRESULT QueryFiltered(CBwTrackList& work, const std::string& condition, std::vector<CMlValue> binds,
                             int kind, int sortKey, int asc, int32_t* count) {
  // The kind is a number: it goes into the text as digits.
  std::string sql =
      "SELECT t_object.ObjectId AS ObjectId FROM t_object WHERE t_object.ObjectSpecId = " + std::to_string(kind);
  // The parentheses keep an OR inside the template from reaching past the kind test.
  if (!condition.empty()) sql += " AND (" + condition + ")";
  if (sortKey != 0) {
    const std::string col = CBwRecordSet::ColumnName(sortKey);
    if (col.empty()) return E_INVALIDARG;
    // Only -1 means descending; other values sort ascending. The object id settles ties, so equal
    // values come out in the same order on each run.
    sql += " ORDER BY " + col + (asc == -1 ? " DESC" : "") + ", t_object.ObjectId";
  } else {
    sql += " ORDER BY t_object.ObjectId";
  }
  work.SetSql(sql, std::move(binds));
  return work.ExecuteSql(count);
}

HRESULT CLibraryDatabase::RunFilterAlgorithm(CBwTrackList& target, const CAlgorithmArgs& a, int32_t* count) {
  const int kind = a.Int("ObjectSpecId", 2);
  const int sortKey = a.Int("SortPropertySpecId", 0), asc = a.Int("Asc", 1), limit = a.Int("Count", -1);
  std::vector<CMlValue> binds;
  std::string condition;
  // The condition is built before ResetOrderColumn, so an unknown filter property fails while the
  // old ranks are still intact.
  if (HRESULT hr = a.Condition(condition, binds); FAILED(hr)) return hr;
  int32_t n = 0;
  if (HRESULT hr = ResetOrderColumn(n); FAILED(hr)) return hr;
  CBwTrackList* work = GetTrackList3();
  // A sort key of 107 asks for random order. Sorting by that column would be pointless here, as
  // the reset has just made it equal in all rows.
  if (HRESULT hr = QueryFiltered(*work, condition, std::move(binds), kind, sortKey == 107 ? 0 : sortKey, asc, count);
      FAILED(hr))
    return hr;
  if (sortKey == 107) {
    (void)work->Shuffle(*count);
  } else {
    // One transaction covers all the single-row updates, so they are not committed one by one.
    CTransactionGuard guard(*m_session);
    for (int32_t i = 0; i < *count; ++i) (void)work->SetLong(i, 107, i);
    (void)guard.Commit();
  }
  // This count is not passed on, because the query has no condition and also lists the unranked
  // tracks. If 3 of 10 tracks match, they hold 0, 1 and 2 and the others 11; the limit of 3 taken
  // from *count then shows just the matches.
  int32_t listed = 0;
  if (HRESULT hr = target.Query(-1, 2, {}, 107, 1, -1, &listed); FAILED(hr)) return hr;
  ApplyCountLimit(target, limit, count);
  return S_OK;
}

// Lists what the filter does not select, in two passes over column 107. With n = 10 all objects
// start at 11, the 4 matches are marked 12, and the 6 others are then ranked 0 to 5. The marked
// ones sort last and fall behind the row limit of 6.
HRESULT CLibraryDatabase::RunNotAlgorithm(CBwTrackList& target, const CAlgorithmArgs& a, int32_t* count) {
  const int kind = a.Int("ObjectSpecId", 2);
  const int sortKey = a.Int("SortPropertySpecId", 0), asc = a.Int("Asc", 1), limit = a.Int("Count", -1);
  std::vector<CMlValue> binds;
  std::string condition;
  if (HRESULT hr = a.Condition(condition, binds); FAILED(hr)) return hr;
  int32_t n = 0;
  if (HRESULT hr = ResetOrderColumn(n); FAILED(hr)) return hr;
  CBwTrackList* work = GetTrackList3();
  if (HRESULT hr = QueryFiltered(*work, condition, std::move(binds), kind, 0, 1, count); FAILED(hr)) return hr;
  {
    CTransactionGuard guard(*m_session);
    for (int32_t i = 0; i < *count; ++i) (void)work->SetLong(i, 107, n + 2);
    (void)guard.Commit();
  }
  // Selecting by the mark instead of negating the condition keeps objects for which the condition
  // is NULL, which NOT would drop. A sort key of 107 gives object id order here, as these rows all
  // still hold n + 1.
  if (HRESULT hr = QueryFiltered(*work, "t_object.[107] <> ?", {CMlValue(n + 2)}, kind, sortKey, asc, count);
      FAILED(hr))
    return hr;
  {
    CTransactionGuard guard(*m_session);
    for (int32_t i = 0; i < *count; ++i) (void)work->SetLong(i, 107, i);
    (void)guard.Commit();
  }
  int32_t listed = 0;
  if (HRESULT hr = target.Query(-1, 2, {}, 107, 1, -1, &listed); FAILED(hr)) return hr;
  ApplyCountLimit(target, limit, count);
  return S_OK;
}

HRESULT CLibraryDatabase::RunRandomAlgorithm(CBwTrackList& target, const CAlgorithmArgs& a, int32_t* count) {
  CBwTrackList* work = GetTrackList3();
  if (!work) return E_FAIL;
  // No reset is needed first: there is no unselected remainder to push behind the ranks, so the
  // count can come straight from the target's query.
  if (HRESULT hr = work->Shuffle(-1); FAILED(hr)) return hr;
  if (HRESULT hr = target.Query(-1, 2, {}, 107, 1, -1, count); FAILED(hr)) return hr;
  const int c = a.Int("Count", -1);
  if (c != -1 && c < *count) {
    *count = c;
    target.SetRowLimit(c);
  } else {
    target.SetRowLimit(-1);
  }
  return S_OK;
}

HRESULT CLibraryDatabase::RunRandomPlayListAlgorithm(CBwTrackList& target, int32_t* count) {
  CBwContainerList* lists = GetContainerList2();
  if (!lists) return E_FAIL;
  int32_t n = 0;
  if (HRESULT hr = lists->ListNotFolders(&n); FAILED(hr)) return hr;
  // With no play lists the row stays 0, which avoids a remainder by zero, and the outcome is left
  // to GetLong.
  const int32_t row = n > 0 ? static_cast<int32_t>(m_random() % static_cast<uint32_t>(n)) : 0;
  int32_t id = -1;
  if (HRESULT hr = lists->GetLong(row, -1, id); FAILED(hr)) return hr;
  const HRESULT hr = target.OpenContainer(id, count);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CLibraryDatabase::RunFavoriteAlgorithm(CBwTrackList& target, int32_t* count) {
  CBwContainerList* lists = GetContainerList2();
  if (!lists) return E_FAIL;
  int32_t n = 0;
  if (HRESULT hr = lists->ListOfType(6, &n); FAILED(hr)) return hr;
  int32_t id = -1;
  if (HRESULT hr = lists->GetLong(0, -1, id); FAILED(hr)) return hr;
  const HRESULT hr = target.OpenContainer(id, count);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CLibraryDatabase::RunPlayListAlgorithm(CBwTrackList& target, const CAlgorithmArgs& a, int32_t* count) {
  // The section's value is the container id in decimal; text without a leading number gives 0.
  const HRESULT hr = target.OpenContainer(static_cast<int32_t>(std::atol(a.section->m_value.c_str())), count);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CLibraryDatabase::RunNewPlayListAlgorithm(CBwContainerList& target, const CAlgorithmArgs& a, int32_t* count) {
  if (HRESULT hr = target.Query(-1, 1, {{101, MlOp::Equal, CMlValue(1)}}, 300, -1, 10, count); FAILED(hr)) return hr;
  ApplyCountLimit(target, a.Int("Count", -1), count);
  return S_OK;
}

HRESULT CLibraryDatabase::RunNewAlbumAlgorithm(CBwSummaryList& target, const CAlgorithmArgs& a, int32_t* count) {
  if (HRESULT hr = target.ListNewAlbums(count); FAILED(hr)) return hr;
  ApplyCountLimit(target, a.Int("Count", -1), count);
  return S_OK;
}

HRESULT CLibraryDatabase::BuildAutoPlayList(CFilterList& list, const std::string& iniName, int32_t keepCurrent,
                                            int32_t index, int32_t* count, int32_t* kind, int32_t* key,
                                            CBwContainerList* containers, CBwTrackList* tracks,
                                            CBwSummaryList* summary) {
  if (!count || !kind || !key) return E_POINTER;
  if (!containers || !tracks || !summary) return E_FAIL;
  try {
    *kind = 2;
    *key = 0;
    m_showingAll = 0;
    // kind and key already hold their defaults here, so a caller that gets E_INVALIDARG still
    // reads 2, 0 and a count of 0.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) {
      (void)tracks->OpenObject(-1, count);
      *count = 0;
      return E_INVALIDARG;
    }
    CAlgorithmArgs a;
    a.section = list[static_cast<size_t>(index)].get();
    // Only a bare file name: the file is always the one in the program's own folder.
    if (!iniName.empty() && iniName.find('/') == std::string::npos && iniName != "." && iniName != "..") {
      const std::filesystem::path folder =
          m_filterFolder.empty() ? platform::ProgramFolder() : std::filesystem::path(m_filterFolder);
      (void)a.ini.Load(folder / iniName);
    }
    const std::string algorithm = a.Text("Algorithm");
    tracks->SetParentId(-1);
    CBwTrackList* queue = GetTrackList2();
    // No algorithm runs in this case. The tracks are listed by the ranks already stored in column
    // 107, so the existing order survives instead of being computed anew.
    if (keepCurrent == 0 && queue && queue->ParentId() == -1) {
      const int c = a.Int("Count", -1);
      if (c != -1) *count = c;
      int32_t rows = 0;
      const HRESULT hr = tracks->Query(-1, 2, {}, 107, 1, c == -1 ? -1 : *count, &rows);
      // The caller learns the rows the list holds.
      if (SUCCEEDED(hr)) (void)tracks->GetCount(*count);
      return hr;
    }
    auto is = [&](const char* name) { return strcasecmp(algorithm.c_str(), name) == 0; };
    if (is("random")) return RunRandomAlgorithm(*tracks, a, count);
    if (is("randomPlayList")) return RunRandomPlayListAlgorithm(*tracks, count);
    if (is("all")) {
      m_showingAll = 1;
      return tracks->OpenAll(count);
    }
    if (is("not")) return RunNotAlgorithm(*tracks, a, count);
    if (is("NewAlbum")) {
      *kind = 3;
      *key = 206;
      return RunNewAlbumAlgorithm(*summary, a, count);
    }
    if (is("NewPlayList")) {
      *kind = 1;
      return RunNewPlayListAlgorithm(*containers, a, count);
    }
    if (is("Favorite")) return RunFavoriteAlgorithm(*tracks, count);
    if (is("PlayList")) return RunPlayListAlgorithm(*tracks, a, count);
    // A missing or unknown algorithm name ends here too, as does a settings file that could not be
    // loaded.
    return RunFilterAlgorithm(*tracks, a, count);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CLibraryDatabase::BuildDefaultAutoPlayList(const std::string& iniName, int32_t keepCurrent, int32_t index,
                                                   int32_t* count, int32_t* kind, int32_t* key) {
  int32_t sections = 0;
  (void)GetFilterList(m_filters, iniName, &sections);
  // m_filters has just been refilled, so the index counts in the fresh list. A failed refill is
  // not reported by itself; the index check works on whatever the list then holds.
  return BuildAutoPlayList(m_filters, iniName, keepCurrent, index, count, kind, key, GetContainerList1(),
                           GetTrackList1(), GetSummaryList1());
}
