// The library database object's services beside the record sets: the gap hint of the
// play queue, values passed straight to the database, the content identification
// service and the lists of automatic play lists.
#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/server/CMlContentId.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "platform/module/Module.h"
#include "platform/text/IniFile.h"

#include <filesystem>

namespace {

// The best file entry of a track: format, codec and bit rate, with its path.
bool BestEntryOf(CBwFileEntryList& files, int32_t trackId, CBwEntryChoice& out) {
  // Listing can succeed with no entries, so the count is tested before a best one is chosen. Each
  // call lists the entries of its own track, which is why the choice is copied out before the next
  // track is asked for.
  int32_t count = 0;
  return SUCCEEDED(files.ListEntriesOf(trackId, &count)) && count > 0 && SUCCEEDED(files.ChooseBestEntry(out));
}

} // namespace

// Returns 1 when the queue's next entry can follow the current one without a gap. The result is
// also stored for GetJoinHint, and it is cleared first so that an early return leaves "not
// joinable" behind and not the answer for an earlier pair.
int32_t CLibraryDatabase::CanJoinNextEntry() {
  m_nextJoinable = 0;
  CBwTrackList* queue = m_tracks2.get();
  CBwFileEntryList* files = m_files.get();
  if (!queue || !files) return 0;
  int32_t row = -1;
  // The row is noted before the query runs again and both exits below move back to it, because
  // reading the next row must not leave the queue one entry ahead.
  if (FAILED(queue->GetPosition(row)) || row < 0) return 0;
  (void)queue->Execute(nullptr);
  int32_t current = -1, next = -1;
  if (FAILED(queue->GetLong(row, -1, current)) || FAILED(queue->GetLong(row + 1, -1, next))) {
    (void)queue->MoveTo(row);
    return 0;
  }
  (void)queue->MoveTo(row);
  CBwEntryChoice a, b;
  if (!BestEntryOf(*files, current, a) || !BestEntryOf(*files, next, b)) return 0;
  if (a.format != b.format || a.codec != b.codec || a.bitRate != b.bitRate) return 0;
  // Format goes in the high 16 bits and codec in the low 16: format 4098 with codec 1 gives
  // 0x10020001.
  m_formatWord = static_cast<int32_t>((static_cast<uint32_t>(a.format) & 0xFFFFu) << 16 |
                                      (static_cast<uint32_t>(a.codec) & 0xFFFFu));
  int32_t joinable = 0;
  // Format, codec and bit rate already match here. Format 1 needs nothing more, format 4098 with
  // codec 1 must also agree in the tags SameTagValues compares, and other formats stay at 0.
  if (a.format == 1) joinable = 1;
  else if (a.format == 4098 && a.codec == 1) joinable = SameTagValues(a.path, b.path);
  m_nextJoinable = joinable;
  return joinable;
}

// The hint is the reverse of the join result: joinable sends 0, not joinable sends 1. With no
// player kept there is nothing to tell, which counts as success.
HRESULT CLibraryDatabase::UpdateGapHint() {
  if (!m_playback) return S_OK;
  const bool gap = CanJoinNextEntry() == 0;
  platform::ComPtr<IMlGapControl> control;
  if (SUCCEEDED(m_playback.As(control))) (void)control->SetGap(gap ? 1 : 0);
  return S_OK;
}

HRESULT CLibraryDatabase::PassToDatabase(int32_t objectId, int32_t property, const CMlValue& value) {
  if (!m_session) return E_UNEXPECTED;
  if (HRESULT hr = m_session->SetObjectValue(objectId, property, value); FAILED(hr)) return hr;
  // The selection lists are run again so they can show the new value. Their results are ignored
  // because the write itself has already succeeded.
  if (m_containers1) (void)m_containers1->Execute(nullptr);
  if (m_tracks1) (void)m_tracks1->Execute(nullptr);
  return S_OK;
}

// With m_useInterfaceTable set, callers share one service made on first use; otherwise each call
// makes its own. Null is returned when memory runs out, so callers must test the pointer.
std::shared_ptr<CMlContentIdService> CLibraryDatabase::GetContentIdService() {
  try {
    if (m_useInterfaceTable) {
      if (!m_contentIds) m_contentIds = std::make_shared<CMlContentIdService>();
      return m_contentIds;
    }
    return std::make_shared<CMlContentIdService>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Adds one filter per section of the file. A refused name or a file that does not load still gives
// S_OK and adds nothing, so a caller sees an empty list and no error.
HRESULT CLibraryDatabase::LoadFilterSections(CFilterList& list, const std::string& iniName) {
  // Only a plain file name: the file is always the one in the program's own folder.
  if (iniName.empty() || iniName.find('/') != std::string::npos || iniName == "." || iniName == "..")
    return S_OK;
  const std::filesystem::path folder =
      m_filterFolder.empty() ? platform::ProgramFolder() : std::filesystem::path(m_filterFolder);
  platform::IniFile ini;
  if (FAILED(ini.Load(folder / iniName))) return S_OK;
  const std::string key = IMlSettings::Key(m_maker, m_family, "Filters");
  for (const std::string& name : ini.SectionNames()) {
    auto section = std::make_unique<CFilterSection>(name);
    section->m_caption = ini.GetString(name, "ParamName1", "").substr(0, 259);
    if (!section->m_caption.empty()) {
      section->m_key = ini.GetString(name, "ParamKey1", "").substr(0, 259);
      // The user's stored value is looked up under the section's key, and CloseFilterLists writes
      // it back to the same place. A failed read clears the value so that nothing half-filled
      // remains.
      if (m_settings && !section->m_key.empty() && !m_settings->ReadString(key, section->m_key, section->m_value))
        section->m_value.clear();
    }
    section->m_kind = ini.GetInt(name, "ObjectSpecId", 2);
    list.push_back(std::move(section));
  }
  return S_OK;
}

HRESULT CLibraryDatabase::GetFilterList(CFilterList& list, const std::string& iniName, int32_t* count) {
  // Only an empty list is loaded, so values changed since the first call are not replaced by the
  // stored ones.
  if (list.empty()) (void)LoadFilterSections(list, iniName);
  if (count) *count = static_cast<int32_t>(list.size());
  return S_OK;
}

HRESULT CLibraryDatabase::EmptyObjectList(CMlObjectList* list) {
  // Swapping with a temporary releases the list's storage as well as its items, which clear() need
  // not do.
  if (list) CMlObjectList().swap(*list);
  return S_OK;
}

// The list keeps ownership: the pointer is valid only until CloseFilterLists empties m_filters. An
// index outside the list gives null.
CFilterSection* CLibraryDatabase::GetFilterAt(int32_t i) const noexcept {
  return i >= 0 && static_cast<size_t>(i) < m_filters.size() ? m_filters[static_cast<size_t>(i)].get() : nullptr;
}

CMlListObject* CLibraryDatabase::GetItemAt(int32_t i) const noexcept {
  return i >= 0 && static_cast<size_t>(i) < m_objects.size() ? m_objects[static_cast<size_t>(i)].get() : nullptr;
}

void CLibraryDatabase::CloseFilterLists() {
  const std::string key = IMlSettings::Key(m_maker, m_family, "Filters");
  // Values are saved before the list is dropped, since they live in its sections. Only sections
  // with both caption and key are written, the same condition under which LoadFilterSections reads
  // them.
  for (const auto& f : m_filters)
    if (m_settings && f && !f->m_caption.empty() && !f->m_key.empty())
      (void)m_settings->WriteStringUser(key, f->m_key, f->m_value);
  CFilterList().swap(m_filters);
  (void)EmptyObjectList(&m_objects);
}
