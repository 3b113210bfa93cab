/*
 * Lists, creates and deletes container objects. The listing methods express their filter as
 * conditions on properties such as 101 (type) and 102 (parent folder) and pass them to List, which
 * resets the state inherited from CBwRecordSet and runs the query. Creation and deletion then work
 * through m_cursor on that listing, under a CTransactionGuard, and run the listing again when the
 * commit fails. A folder's contents are removed before the folder itself.
 */
#include "musiclib/CBwContainerList.h"

#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/MlResults.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {
constexpr const char* kFolderClass = "object.container.avMusicPlaylistFolder";
constexpr const char* kPlayListClass = "object.container.playlistContainer.avMusicPlaylist";
} // namespace

CBwContainerList::CBwContainerList() {
  m_kind = 1;
  m_sort = {{-3, false}};
}

// Clears the parent, limit and SQL text that an earlier listing left in the shared state, so that
// they cannot narrow this one. A sort order set before survives: the order by -3 replaces it only
// when defaultSort is set and there is no usable first key (none at all, or property 0).
HRESULT CBwContainerList::List(std::vector<CMlCondition> conds, bool defaultSort, int32_t* count) {
  m_parent = -1;
  m_kind = 1;
  m_limit = -1;
  m_sql.clear();
  m_sqlBinds.clear();
  if (defaultSort && (m_sort.empty() || m_sort.front().property == 0)) m_sort = {{-3, false}};
  if (HRESULT hr = SetFilter(std::move(conds)); FAILED(hr)) return hr;
  return Execute(count);
}

HRESULT CBwContainerList::ListAll(int32_t* count) { return List({}, true, count); }
HRESULT CBwContainerList::ListNotOfType1(int32_t* count) {
  return List({{101, MlOp::NotEqual, CMlValue(1)}}, true, count);
}
HRESULT CBwContainerList::ListOfType(int32_t type, int32_t* count) {
  return List({{101, MlOp::Equal, CMlValue(type)}}, true, count);
}
HRESULT CBwContainerList::ListPlayLists(int32_t* count) { return ListOfType(1, count); }
HRESULT CBwContainerList::ListTopLevel(int32_t* count) {
  return List({{102, MlOp::Equal, CMlValue(0)}}, true, count);
}
HRESULT CBwContainerList::ListChildren(int32_t folder, int32_t* count) {
  return List({{102, MlOp::Equal, CMlValue(folder)}}, true, count);
}
HRESULT CBwContainerList::ListById(int32_t objectId, int32_t* count) {
  return List({{-1, MlOp::Equal, CMlValue(objectId)}}, false, count);
}
HRESULT CBwContainerList::ListNotFolders(int32_t* count) {
  return List({{101, MlOp::NotEqual, CMlValue(5)}}, true, count);
}

HRESULT CBwContainerList::FindPlayListByName(const std::string& name, int32_t folder, int32_t* count) {
  std::vector<CMlCondition> conds{{101, MlOp::Equal, CMlValue(1)}, {-3, MlOp::Equal, CMlValue(name)}};
  // Folder 0 is a real filter, the top level; only -1 leaves the condition out.
  if (folder != -1) conds.push_back({102, MlOp::Equal, CMlValue(folder)});
  return List(std::move(conds), false, count);
}

HRESULT CBwContainerList::SortBy(int32_t k1, int32_t d1, int32_t k2, int32_t d2, int32_t k3,
                                 int32_t d3, int32_t k4, int32_t d4) {
  std::vector<CMlSortKey> keys;
  // Property 0 marks an unused slot and is dropped, while the other keys keep their order. The
  // key's flag is set only by a direction of -1: (-3, 1, 0, 0, 101, -1, 0, 0) gives -3 without the
  // flag, then 101 with it.
  for (auto [k, d] : {std::pair{k1, d1}, {k2, d2}, {k3, d3}, {k4, d4}})
    if (k != 0) keys.push_back({k, d == -1});
  if (HRESULT hr = SetSort(std::move(keys)); FAILED(hr)) return hr;
  return Execute(nullptr);
}

HRESULT CBwContainerList::CreateContainer(const std::string& name, int32_t* newId, int32_t* count,
                                          int32_t type) {
  if (!m_session) return E_UNEXPECTED;
  CTransactionGuard guard(*m_session);
  if (FAILED(guard.Status())) return guard.Status();
  // AddNew works on m_cursor, so the current listing is run first.
  if (HRESULT hr = Execute(nullptr); FAILED(hr)) return hr;
  if (HRESULT hr = m_cursor->AddNew(); FAILED(hr)) {
    m_cursor->CancelEdit();
    return hr;
  }
  int32_t id = -1;
  if (HRESULT hr = m_cursor->ObjectId(id); FAILED(hr)) return hr;
  for (auto& [prop, value] : std::initializer_list<std::pair<int32_t, CMlValue>>{
           {-2, CMlValue(1)}, {-3, CMlValue(name)}, {100, CMlValue(0)}, {101, CMlValue(type)},
           {102, CMlValue(0)}, // top level: the folder lists filter on 102 = 0
           {300, CMlValue(CMlValue::Now())},
           {211, CMlValue(type == 5 ? kFolderClass : kPlayListClass)}})
    if (HRESULT hr = m_cursor->Stage(prop, value); FAILED(hr)) return hr;
  if (HRESULT hr = m_cursor->Update(); FAILED(hr)) return hr;
  if (HRESULT hr = guard.Commit(); FAILED(hr)) {
    (void)Execute(nullptr);
    return hr;
  }
  // Both results are written only after the commit, so a caller never receives the id of a row
  // that was rolled back.
  if (count) *count = m_cursor->Count();
  if (newId) *newId = id;
  return S_OK;
}

HRESULT CBwContainerList::DeleteContainer(int32_t row, int32_t, int32_t* count) {
  if (count) *count = 0;
  // Callers count rows from 0, the cursor from 1.
  if (HRESULT hr = m_cursor->MoveTo(row + 1); FAILED(hr)) return hr;
  int32_t id = -1;
  if (HRESULT hr = m_cursor->ObjectId(id); FAILED(hr)) return hr;
  CMlValue type;
  // An unreadable type is not guessed: the delete stops.
  if (HRESULT hr = m_cursor->Read(101, type); FAILED(hr)) return hr;
  // The contents of a folder and its own row share this transaction, so a failure halfway does not
  // leave an emptied folder behind.
  CTransactionGuard guard(*m_session);
  if (FAILED(guard.Status())) return guard.Status();
  if (type.Type() == MlType::Long && type.Long() == 5)
    if (HRESULT hr = DeleteFolderContents(id); FAILED(hr)) return hr;
  if (HRESULT hr = m_cursor->DeleteCurrent(); FAILED(hr)) return hr;
  if (HRESULT hr = guard.Commit(); FAILED(hr)) {
    (void)Execute(nullptr);
    return hr;
  }
  if (count) *count = m_cursor->Count();
  return S_OK;
}

HRESULT CBwContainerList::DeleteContainers(std::span<const int32_t> rows, int32_t unused, int32_t* count) {
  // Goes from last to first: with rows in ascending order, such as {2, 5}, removing 5 first leaves
  // 2 naming the same row. A failed row does not stop the others and is not reported; only the
  // count shows what remains.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) (void)DeleteContainer(*it, unused, nullptr);
  if (count) *count = m_cursor->IsOpen() ? m_cursor->Count() : 0;
  return S_OK;
}

HRESULT CBwContainerList::DeleteFolderContents(int32_t folder) {
  if (!m_session) return E_UNEXPECTED;
  // The start folder counts as visited, so it never enters doomed. If 10 holds 11, 11 holds 12 and
  // 12 holds 10, the walk dooms 11 and 12 and ends; deleting 10 is left to the caller.
  std::set<int32_t> visited{folder};
  std::vector<int32_t> pending{folder}, doomed;
  while (!pending.empty()) {
    const int32_t f = pending.back();
    pending.pop_back();
    HRESULT hr = m_session->Query(
        "SELECT ObjectId FROM t_object WHERE ObjectSpecId = 1 AND [102] = ?",
        std::vector<CMlValue>{CMlValue(f)}, [&](sqlite3_stmt* s) {
          const int32_t child = sqlite3_column_int(s, 0);
          if (visited.insert(child).second) {
            pending.push_back(child);
            doomed.push_back(child);
          }
        });
    if (FAILED(hr)) return hr;
  }
  // The walk is complete before the first delete, so a failed query returns with nothing changed.
  CTransactionGuard guard(*m_session);
  if (FAILED(guard.Status())) return guard.Status();
  for (int32_t id : doomed) {
    const CMlValue key(id);
    // Values and containment links, with the object on either side, go along with its row, so
    // neither table keeps entries for a deleted id.
    HRESULT hr = m_session->Execute("DELETE FROM t_value WHERE ObjectId = ?", {key});
    if (SUCCEEDED(hr))
      hr = m_session->Execute("DELETE FROM t_containment WHERE ParentId = ? OR ChildId = ?", {key, key});
    if (SUCCEEDED(hr)) hr = m_session->Execute("DELETE FROM t_object WHERE ObjectId = ?", {key});
    if (FAILED(hr)) return hr;
  }
  return guard.Commit();
}

HRESULT CBwContainerList::GetText(int32_t row, int32_t id, std::string& out) {
  if (HRESULT hr = CBwRecordSet::GetText(row, id, out); FAILED(hr)) return hr;
  if (id == 100) {
    const long n = std::atol(out.c_str());
    char buf[48];
    // 3725 seconds gives 01:02:05; the hours are not wrapped at 24.
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", n / 3600, (n % 3600) / 60, n % 60);
    out = buf;
  }
  return S_OK;
}
