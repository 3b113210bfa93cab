// The play queue of the library database object: the second track list walked entry by
// entry, the current entry kept by ObjectId and ContainmentId, the counters of the
// current entry and the totals of a listed play list.
#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/server/MlResults.h"

// Keeps one entry of the second track list as the current one and moves it, reads it and counts
// it. The cursor is not the lasting state: m_currentEntry and m_currentContainment are, and
// SyncQueueCursor puts the cursor back on them before a read or a relative step. A move ends in
// RememberCurrentEntry, which stores the ids of the row reached. LoadQueue fills the list and sets
// both ids to -1, so an entry has to be chosen by a move or SelectQueueEntry before the
// current-entry readers have one to find.
HRESULT CLibraryDatabase::LoadQueue(int32_t* count) {
  CBwTrackList* queue = GetTrackList2();
  CBwTrackList* selection = GetTrackList1();
  if (!queue || !selection) return E_FAIL;
  HRESULT hr;
  // A pending track is used once: it is cleared before the result is checked, so a failed open is
  // not tried again by the next load. Zero means none is pending, and the queue then takes over
  // the query of the selection list.
  if (m_pendingTrack != 0) {
    hr = queue->OpenObject(m_pendingTrack, count);
    m_pendingTrack = 0;
  } else {
    hr = queue->RequeryLike(*selection, count);
  }
  if (FAILED(hr)) return hr;
  m_currentEntry = -1;
  m_currentContainment = -1;
  // GetRowState compares this with m_selectedList to recognise the current entry when a row has no
  // ContainmentId.
  m_playingList = m_selectedList;
  return S_OK;
}

HRESULT CLibraryDatabase::GetCurrentFilePath(std::string& path) {
  CBwFileEntryList* files = GetFileEntryList();
  if (!files) return E_FAIL;
  int32_t count = 0;
  HRESULT hr;
  // The pending entry, saved by OpenContentOnce, counts only while no entry is current, and it is
  // used up by this one lookup. With a current entry it stays stored and the current id is listed
  // instead.
  if (m_pendingEntry >= 0 && m_currentEntry == -1) {
    hr = files->ListEntriesOf(m_pendingEntry, &count);
    m_pendingEntry = -1;
  } else {
    hr = files->ListEntriesOf(m_currentEntry, &count);
  }
  if (FAILED(hr)) return hr;
  CBwEntryChoice choice;
  if (hr = files->ChooseBestEntry(choice); FAILED(hr)) return hr;
  path = choice.path;
  return S_OK;
}

// The ContainmentId is preferred because it names one entry of the list, while the ObjectId alone
// would also match another entry of the same track. It fails without a track list, so callers that
// passed this check may use m_tracks2 directly.
HRESULT CLibraryDatabase::SyncQueueCursor(int32_t* row) {
  CBwTrackList* queue = m_tracks2.get();
  if (!queue) return E_FAIL;
  return m_currentContainment != -1 ? queue->FindContainment(m_currentContainment, row)
                                    : queue->FindObject(m_currentEntry, row);
}

// Must run while the cursor stands on the new entry: row -1 reads the cursor's own row, and the
// two ids stored here are what SyncQueueCursor later searches for.
HRESULT CLibraryDatabase::RememberCurrentEntry() {
  if (!m_tracks2) return E_FAIL;
  int32_t v = -1;
  if (SUCCEEDED(m_tracks2->GetLong(-1, -1, v))) m_currentEntry = v;
  if (SUCCEEDED(m_tracks2->GetLong(-1, -5, v))) m_currentContainment = v;
  return S_OK;
}

// A missing name is no error: the text is cleared and S_FALSE returned, which still passes a
// SUCCEEDED test. Failure codes are left for a queue that cannot be placed on its entry.
HRESULT CLibraryDatabase::GetCurrentName(std::string& name) {
  if (HRESULT hr = SyncQueueCursor(nullptr); FAILED(hr)) return hr;
  if (FAILED(m_tracks2->GetText(-1, -3, name))) {
    name.clear();
    return S_FALSE;
  }
  return S_OK;
}

HRESULT CLibraryDatabase::GetCurrentText201(std::string& out) {
  if (HRESULT hr = SyncQueueCursor(nullptr); FAILED(hr)) return hr;
  // Read into a local first, so the caller's text keeps its old content when there is no value.
  std::string text;
  if (FAILED(m_tracks2->GetText(-1, 201, text))) return S_FALSE;
  out = text;
  return S_OK;
}

HRESULT CLibraryDatabase::GetCurrentText103(std::string& out) {
  if (HRESULT hr = SyncQueueCursor(nullptr); FAILED(hr)) return hr;
  return FAILED(m_tracks2->GetText(-1, 103, out)) ? S_FALSE : S_OK;
}

HRESULT CLibraryDatabase::GetCurrentText104(std::string& out) {
  if (HRESULT hr = SyncQueueCursor(nullptr); FAILED(hr)) return hr;
  return FAILED(m_tracks2->GetText(-1, 104, out)) ? S_FALSE : S_OK;
}

// Takes a position counted from 1 and caps it at the row limit. With a limit of 5, a request for 8
// becomes 5 and reads row 4; a limit of -1 means no cap.
HRESULT CLibraryDatabase::SelectQueueEntry(int32_t n) {
  CBwTrackList* queue = m_tracks2.get();
  if (!queue) return E_FAIL;
  const int32_t limit = queue->RowLimit();
  if (limit != -1 && n >= limit) n = limit;
  int32_t id = -1;
  if (HRESULT hr = queue->GetLong(n - 1, -1, id); FAILED(hr)) return hr;
  m_currentEntry = id;
  int32_t containment = -1;
  // Falls back to -1 rather than keeping the old ContainmentId, which would make SyncQueueCursor
  // look for the previous entry instead of the one just chosen.
  m_currentContainment = SUCCEEDED(queue->GetLong(-1, -5, containment)) ? containment : -1;
  return S_OK;
}

// Adds one to a numeric property of the current entry, keeping Long and Double as they are: 4
// becomes 5, 2.5 becomes 3.5. Text "7" becomes the Long 8, and an absent or empty value starts at
// 1. Another read failure returns before the write, so an unreadable counter is not overwritten.
HRESULT CLibraryDatabase::CountProperty(int32_t id, bool stamp) {
  if (HRESULT hr = SyncQueueCursor(nullptr); FAILED(hr)) return hr;
  CMlValue v;
  const HRESULT read = m_tracks2->GetValue(-1, id, v);
  CMlValue next;
  if (read == ml::E_NOVALUE || (SUCCEEDED(read) && v.IsEmpty())) next = CMlValue(1);
  else if (FAILED(read)) return read;
  else if (v.Type() == MlType::Long) next = CMlValue(v.Long() + 1);
  else if (v.Type() == MlType::Double) next = CMlValue(v.Double() + 1);
  else next = CMlValue(static_cast<int32_t>(std::atol(v.Type() == MlType::Text ? v.Text().c_str() : "0")) + 1);
  if (HRESULT hr = m_tracks2->SetValue(-1, id, next); FAILED(hr)) return hr;
  // Property 303 receives the present time only after the counter was written.
  if (stamp) return m_tracks2->SetValue(-1, 303, CMlValue(CMlValue::Now()));
  return S_OK;
}

// The outcome of the count is dropped, so the caller gets S_OK even when nothing could be counted;
// CountCurrent does pass its result on.
HRESULT CLibraryDatabase::CountAndStampCurrent() {
  (void)CountProperty(1144, true);
  return S_OK;
}

HRESULT CLibraryDatabase::CountCurrent() { return CountProperty(1145, false); }

HRESULT CLibraryDatabase::MovePreviousEntry() {
  if (HRESULT hr = SyncQueueCursor(nullptr); FAILED(hr)) return hr;
  (void)m_tracks2->MovePrevious();
  // Stepping before the first row leaves the stored ids alone, so the next SyncQueueCursor
  // searches for the same entry again.
  if (m_tracks2->IsBOF()) return E_FAIL;
  return RememberCurrentEntry();
}

HRESULT CLibraryDatabase::MoveFirstEntry() {
  if (!m_tracks2) return E_FAIL;
  if (HRESULT hr = m_tracks2->MoveFirst(); FAILED(hr)) return hr;
  return RememberCurrentEntry();
}

HRESULT CLibraryDatabase::MoveNextEntry() {
  if (HRESULT hr = SyncQueueCursor(nullptr); FAILED(hr)) return hr;
  const int32_t limit = m_tracks2->RowLimit();
  int32_t row = -1;
  // The limit is tested before moving: with a limit of 10, row 9 is the last one allowed, and the
  // cursor stays on it.
  if (limit != -1 && SUCCEEDED(m_tracks2->GetPosition(row)) && row >= limit - 1) return E_FAIL;
  (void)m_tracks2->MoveNext();
  if (m_tracks2->IsEOF()) {
    (void)SyncQueueCursor(nullptr); // the cursor goes back to the entry that stays current
    return E_FAIL;
  }
  return RememberCurrentEntry();
}

HRESULT CLibraryDatabase::MoveLastEntry() {
  if (!m_tracks2) return E_FAIL;
  // With a limit the last entry is the last allowed row, not the end of the list: a limit of 5
  // leads to row 4.
  const int32_t limit = m_tracks2->RowLimit();
  if (limit == -1) {
    if (HRESULT hr = m_tracks2->MoveLast(); FAILED(hr)) return hr;
  } else if (HRESULT hr = m_tracks2->MoveTo(limit - 1); FAILED(hr)) {
    return hr;
  }
  return RememberCurrentEntry();
}

HRESULT CLibraryDatabase::GetQueueCount(int32_t* count) {
  if (!count) return E_POINTER;
  if (!m_tracks2) return E_FAIL;
  return m_tracks2->GetCount(*count);
}

HRESULT CLibraryDatabase::GetPlayingListDuration(int32_t* seconds) {
  if (!seconds) return E_POINTER;
  CBwContainerList* lists = GetContainerList1();
  if (!lists || !m_tracks2) return E_FAIL;
  // The play list is found through the queue's parent id, and its stored duration is read instead
  // of adding up the tracks as GetListTotals does.
  if (SUCCEEDED(lists->FindObject(m_tracks2->ParentId(), nullptr))) (void)lists->GetLong(-1, 100, *seconds);
  return S_OK;
}

HRESULT CLibraryDatabase::GetQueuePosition(int32_t* position) {
  if (!position) return E_POINTER;
  if (HRESULT hr = SyncQueueCursor(nullptr); FAILED(hr)) return hr;
  // Rows count from 0 and the reported position from 1, so row 0 gives 1. A row left at -1 gives
  // 0.
  int32_t row = -1;
  (void)m_tracks2->GetPosition(row);
  *position = row + 1;
  return S_OK;
}

HRESULT CLibraryDatabase::ResetPlayState() {
  m_playingList = -1;
  m_currentEntry = -1;
  m_currentContainment = -1;
  m_playback.Reset();
  return S_OK;
}

// Reports what the last CanJoinNextEntry stored and computes nothing anew. Either pointer may be
// null. The format word describes the coming entry only when joinable is 1, since that method
// clears its join result at the start but not the word.
HRESULT CLibraryDatabase::GetJoinHint(int32_t* joinable, int32_t* formatWord) const noexcept {
  if (formatWord) *formatWord = m_formatWord;
  if (joinable) *joinable = m_lastPlayFlag == 0 && m_nextJoinable == 1 ? 1 : 0;
  return S_OK;
}

HRESULT CLibraryDatabase::GetListRowKind(int32_t row, int32_t* kind, int32_t* value) {
  if (!kind || !value) return E_POINTER;
  CBwContainerList* lists = GetContainerList1();
  if (!lists) return E_FAIL;
  int32_t id = -1;
  if (HRESULT hr = lists->GetLong(row, -1, id); FAILED(hr)) return hr;
  *kind = m_tracks2 && id == m_tracks2->ParentId() ? 2 : (m_tracks1 && id == m_tracks1->ParentId() ? 1 : 0);
  // The kind set just above favours the queue: a list that is both queue and selection gives 2,
  // not 1. A missing property 101 counts as 0.
  if (FAILED(lists->GetLong(row, 101, *value))) *value = 0;
  return S_OK;
}

HRESULT CLibraryDatabase::GetListTotals(int32_t row, int32_t* seconds, int32_t* bytes) {
  if (!seconds || !bytes) return E_POINTER;
  *seconds = 0;
  *bytes = 0;
  CBwContainerList* lists = GetContainerList1();
  // The third track list does the walking, so the cursors of the selection and the queue are not
  // moved.
  CBwTrackList* work = GetTrackList3();
  if (!lists || !work) return E_FAIL;
  int32_t id = -1;
  if (HRESULT hr = lists->GetLong(row, -1, id); FAILED(hr)) return hr;
  if (HRESULT hr = work->OpenContainer(id, nullptr); FAILED(hr)) return hr;
  for (HRESULT hr = work->MoveFirst(); SUCCEEDED(hr) && !work->IsEOF(); hr = work->MoveNext()) {
    int32_t s = 0, b = 0;
    // A track without a duration or size adds nothing and the walk goes on: durations of 180, none
    // and 240 give 420.
    if (SUCCEEDED(work->GetLong(-1, 100, s))) *seconds += s;
    if (SUCCEEDED(work->GetLong(-1, 105, b))) *bytes += b;
  }
  return S_OK;
}
