// Writing the registration record into the library: play lists, tracks and their file
// entries, and the file lookup of a track.
#include "musiclib/BwTextHelpers.h"
#include "musiclib/CBwRegistration.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/server/MlResults.h"
#include "platform/text/Utf.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <new>

namespace {

// Turns the staged record into library objects through three cursors, for the play list, the track
// and the file. RegisterPlayList has to succeed first: it leaves the object id in m_longs[521],
// and RegisterTrack refuses while that is negative. Each opens a transaction, lets WritePlayList
// or WriteTrack stage properties and flush them with Update or UpdateAndLink, and then commits; if
// a step returns a failure, the record's ids are put back. The tables below drive most of the
// staging and skip empty texts and zero longs. FindTrackFile only reads.
constexpr const char* kPlayListClass = "object.container.playlistContainer.avMusicPlaylist";
constexpr const char* kTrackClass = "object.item.audioItem.musicTrack.avMusicTrack";

// (field, property) pairs written when the field is not empty, in order.
constexpr std::pair<int32_t, int32_t> kPlayListHead[] = {
    {272, 1201}, {276, 1255}, {274, 1254}, {277, 1242}, {273, 1253}};
constexpr std::pair<int32_t, int32_t> kPlayListBody[] = {
    {289, 1252}, {290, 1246}, {279, 1204}, {264, 1215}, {265, 1214}, {266, 1224},
    {280, 1225}, {281, 207},  {267, 1271}, {268, 1274}, {269, 1273}, {282, 1283},
    {283, 1285}, {284, 1284}};
// Field 4377 feeds two properties, 207 and 1231.
constexpr std::pair<int32_t, int32_t> kTrackTextsOut[] = {
    {4357, 205},  {4369, 1262}, {4370, 1263}, {4372, 1264}, {4373, 1242}, {4352, 206},
    {4353, 201},  {4356, -3},   {4371, 1211}, {4354, 200},  {4355, 202},  {4375, 1204},
    {4361, 1214}, {4360, 1215}, {4362, 1224}, {4376, 1225}, {4377, 207},  {4377, 1231},
    {4363, 1271}, {4364, 1274}, {4365, 1273}, {4378, 1283}, {4379, 1285}, {4380, 1284},
    {4381, 1239}, {4382, 1265}};
// (field, property) longs written when not 0; the complete ones only with the flag.
constexpr std::pair<int32_t, int32_t> kTrackLongsOut[] = {{4611, 106}, {4610, 102}};
// These go to the track only with the complete flag, whereas kFileLongsOut gives the same fields
// to the file entry regardless of it.
constexpr std::pair<int32_t, int32_t> kTrackFormatOut[] = {{4612, 104}, {4614, 103}, {4616, 108}, {4615, 105}};
constexpr std::pair<int32_t, int32_t> kTrackTailOut[] = {{4621, 114}, {4623, 116}, {4622, 115}};
constexpr std::pair<int32_t, int32_t> kFileLongsOut[] = {
    {4614, 103}, {4616, 108}, {4612, 104}, {4615, 105}, {4621, 114}, {4623, 116}, {4622, 115}};

// Counted in UTF-16 units. Three chunks make the limit of 765 that RegisterPlayList enforces.
constexpr size_t kNoteChunk = 255;

HRESULT Stage(CMlObjectCursor& c, int32_t property, CMlValue v) {
  return c.Stage(property, std::move(v));
}

// The kind is part of the condition, so an id that belongs to an object of another kind gives
// E_SERVER_NOTFOUND instead of being overwritten.
HRESULT OpenOne(CMlObjectCursor& c, int32_t objectId, int32_t kind) {
  HRESULT hr = c.OpenSql("SELECT ObjectId FROM t_object WHERE ObjectId = ? AND ObjectSpecId = ?",
                         {CMlValue(objectId), CMlValue(kind)});
  if (FAILED(hr)) return hr;
  return c.Count() == 1 ? S_OK : ml::E_SERVER_NOTFOUND;
}

// Gives AddNew an open listing without rows; -1 is the record's own mark for no object.
HRESULT OpenEmpty(CMlObjectCursor& c) {
  return c.OpenSql("SELECT ObjectId FROM t_object WHERE ObjectId = -1", {});
}

} // namespace

std::string CBwRegistration::PlayListText(int32_t field) const {
  const auto it = m_texts.find(field);
  return it == m_texts.end() ? std::string() : platform::Utf16ToUtf8(it->second);
}

std::string CBwRegistration::EntryText(const CBwTrackEntry& e, int32_t field) {
  const auto it = e.texts.find(field);
  return it == e.texts.end() ? std::string() : platform::Utf16ToUtf8(it->second);
}

HRESULT CBwRegistration::StageExtras(CMlObjectCursor& c, const std::vector<CBwExtraValue>& extras) {
  for (const CBwExtraValue& x : extras) {
    // The property keeps its 1000 offset; k only decides the type. Extra 0x8000 + 1262 is staged
    // as text under 1262, and 0x8000 + 1103 as a long under 1103.
    const int32_t property = x.id & 0xFFF;
    int32_t k = property > 1000 ? property - 1000 : property;
    if (k >= 200 && k <= 299 && x.hasText)
      (void)Stage(c, property, CMlValue(platform::Utf16ToUtf8(x.text)));
    else if (k <= 200)
      (void)Stage(c, property, CMlValue(x.value));
  }
  return S_OK;
}

HRESULT CBwRegistration::SetUpCursors() {
  // Starting from new cursors keeps values staged by an earlier failed call out of this write,
  // since failing calls return without releasing theirs.
  ReleaseCursors();
  if (!m_attached || !m_session || !m_session->IsOpen()) return E_ACCESSDENIED;
  m_playListCursor = std::make_unique<CMlObjectCursor>(*m_session);
  m_trackCursor = std::make_unique<CMlObjectCursor>(*m_session);
  m_fileCursor = std::make_unique<CMlObjectCursor>(*m_session);
  return S_OK;
}

void CBwRegistration::ReleaseCursors() noexcept {
  m_fileCursor.reset();
  m_trackCursor.reset();
  m_playListCursor.reset();
}

HRESULT CBwRegistration::RegisterPlayList() {
  try {
    if (HRESULT hr = SetUpCursors(); FAILED(hr)) return hr;
    // The notes text is checked before anything is written.
    if (auto it = m_texts.find(288); it != m_texts.end() && it->second.size() > 3 * kNoteChunk)
      return E_UNEXPECTED;
    // WritePlayList stores the new id before the commit. Without putting the old one back, a retry
    // would look for an object that was rolled back: the id goes from -1 to, say, 57, and must
    // return to -1.
    const int32_t savedId = m_longs[521];
    CTransactionGuard guard(*m_session);
    if (FAILED(guard.Status())) return guard.Status();
    HRESULT hr = WritePlayList();
    if (SUCCEEDED(hr)) hr = guard.Commit();
    if (FAILED(hr)) {
      m_longs[521] = savedId;
      return hr;
    }
    ReleaseCursors();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CBwRegistration::WritePlayList() {
  CMlObjectCursor& c = *m_playListCursor;
  // While last holds a failure, the loop over name, artist and genre stages without regard to
  // stored text; a success makes it respect what is there. A new list starts with the failure, an
  // existing one gets S_OK.
  HRESULT last = E_FAIL;
  const bool isNew = m_longs[521] < 0;
  // Stages the reading of field 257 under 212, and does nothing without a database. The lookup's
  // result is ignored, so a missing reading does not stop the registration.
  auto writeReading = [&] {
    if (!m_database) return;
    std::string reading;
    (void)m_database->GetReadingOfName(PlayListText(257), m_attachName, reading);
    (void)Stage(c, 212, CMlValue(reading));
  };
  if (isNew) {
    if (HRESULT hr = OpenEmpty(c); FAILED(hr)) return hr;
    if (HRESULT hr = c.AddNew(); FAILED(hr)) return hr;
    int32_t id = -1;
    if (HRESULT hr = c.ObjectId(id); FAILED(hr)) return hr;
    m_longs[521] = id;
    (void)Stage(c, -2, CMlValue(1));
    std::string artist = PlayListText(257);
    // Only a new list borrows artist and genre from the first track, so the track texts must be
    // set before RegisterPlayList for this to work.
    if (artist.empty() && !m_entries.empty()) artist = EntryText(m_entries[0], 4353);
    if (!artist.empty()) (void)Stage(c, 201, CMlValue(artist));
    std::string genre = PlayListText(258);
    if (genre.empty() && !m_entries.empty()) genre = EntryText(m_entries[0], 4354);
    if (!genre.empty()) {
      last = Stage(c, 200, CMlValue(genre));
      if (SUCCEEDED(last)) writeReading();
    }
  } else {
    if (HRESULT hr = OpenOne(c, m_longs[521], 1); FAILED(hr)) return hr;
    last = S_OK;
  }
  // Unlike name, artist and genre below, these texts replace stored ones whenever the field is not
  // empty.
  for (const auto& [field, property] : kPlayListHead)
    if (auto t = PlayListText(field); !t.empty()) (void)Stage(c, property, CMlValue(t));
  // Name, artist and genre keep non-empty stored values.
  for (const auto& [field, property] : {std::pair{256, -3}, {257, 201}, {258, 200}}) {
    const std::string t = PlayListText(field);
    if (t.empty()) continue;
    CMlValue current;
    const HRESULT read = c.Read(property, current);
    // With last successful, a stored artist "A" stays although field 257 says "B"; an empty,
    // non-text or unreadable value is replaced.
    if (FAILED(last) || read != S_OK || current.Type() != MlType::Text || current.Text().empty()) {
      const HRESULT hr = Stage(c, property, CMlValue(t));
      // The reading belongs to the artist, so it is staged with it. The result also decides how
      // the genre, next in the loop, is treated.
      if (property == 201) {
        last = hr;
        if (SUCCEEDED(hr)) writeReading();
      }
    }
  }
  if (auto t = PlayListText(259); !t.empty()) (void)Stage(c, 202, CMlValue(t));
  if (auto t = PlayListText(275); !t.empty()) (void)Stage(c, 1211, CMlValue(t));
  if (m_longs[513] > 0) (void)Stage(c, 100, CMlValue(m_longs[513]));
  for (const auto& [field, property] : kPlayListBody)
    if (auto t = PlayListText(field); !t.empty()) (void)Stage(c, property, CMlValue(t));
  if (auto it = m_texts.find(288); it != m_texts.end()) {
    const std::u16string& notes = it->second;
    // Notes of 600 units become pieces of 255, 255 and 90 under 1261, 1262 and 1263. The length
    // check in RegisterPlayList keeps the loop from reaching 1264.
    for (size_t i = 0; i * kNoteChunk < notes.size(); ++i)
      (void)Stage(c, 1261 + static_cast<int32_t>(i),
                  CMlValue(platform::Utf16ToUtf8(notes.substr(i * kNoteChunk, kNoteChunk))));
  }
  (void)Stage(c, 102, CMlValue(m_longs[512]));
  (void)Stage(c, 1144, CMlValue(m_longs[528]));
  (void)Stage(c, 101, CMlValue(1));
  (void)StageExtras(c, m_extras);
  (void)Stage(c, 300, CMlValue(CMlValue::Now()));
  std::string ident;
  // The play list gets an identifier on every write, a track only when it is created. A failure
  // here returns before Update.
  if (HRESULT hr = MakeIdentifierText(ident); FAILED(hr)) return hr;
  (void)Stage(c, 210, CMlValue(ident));
  (void)Stage(c, 211, CMlValue(kPlayListClass));
  return c.Update();
}

HRESULT CBwRegistration::RegisterTrack(uint32_t index, int32_t force, int32_t complete) {
  try {
    if (index >= m_entries.size()) return E_INVALIDARG;
    if (!m_attached) return E_ACCESSDENIED;
    if (m_longs[521] < 0) return E_ACCESSDENIED;
    CBwTrackEntry& entry = m_entries[index];
    // Force skips the selection and confirmation marks, but not the play list id or the file path.
    if (!force && (entry.state != 1 || !entry.confirmed)) return E_ACCESSDENIED;
    // A track without a file would be half registered: refuse it before writing.
    if (!entry.texts.contains(4358)) return E_ACCESSDENIED;
    if (HRESULT hr = SetUpCursors(); FAILED(hr)) return hr;
    // WriteTrack changes 4617, 4618 and 4620 as it goes. Putting the whole entry back keeps a
    // retry from treating rolled-back objects as existing ones.
    const CBwTrackEntry saved = entry;
    CTransactionGuard guard(*m_session);
    if (FAILED(guard.Status())) return guard.Status();
    HRESULT hr = WriteTrack(entry, index, complete);
    if (SUCCEEDED(hr)) hr = guard.Commit();
    if (FAILED(hr)) {
      entry = saved;
      return hr;
    }
    ReleaseCursors();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The track is written before its file entry, because the file is linked under the track's id. An
// entry that already has ids updates those objects instead of making new ones.
HRESULT CBwRegistration::WriteTrack(CBwTrackEntry& e, uint32_t index, int32_t complete) {
  CMlObjectCursor& t = *m_trackCursor;
  CMlObjectCursor& f = *m_fileCursor;
  const int32_t playList = m_longs[521];
  bool newTrack = false;
  if (e.longs[4617] > 0) {
    if (HRESULT hr = OpenOne(t, e.longs[4617], 2); FAILED(hr)) return hr;
  } else {
    if (HRESULT hr = OpenEmpty(t); FAILED(hr)) return hr;
    if (HRESULT hr = t.AddNew(); FAILED(hr)) return hr;
    int32_t id = -1;
    if (HRESULT hr = t.ObjectId(id); FAILED(hr)) return hr;
    e.longs[4617] = id;
    (void)Stage(t, -2, CMlValue(2));
    // The default is written back into the entry, so a later GetTrackLong reads 1. An existing
    // track does not get this property staged again.
    if (e.longs[4620] == 0) e.longs[4620] = 1;
    (void)Stage(t, 101, CMlValue(e.longs[4620]));
    std::string ident;
    if (HRESULT hr = MakeIdentifierText(ident); FAILED(hr)) return hr;
    (void)Stage(t, 210, CMlValue(ident));
    (void)Stage(t, 211, CMlValue(kTrackClass));
    newTrack = true;
  }
  for (const auto& [field, property] : kTrackTextsOut)
    if (auto s = EntryText(e, field); !s.empty()) (void)Stage(t, property, CMlValue(s));
  // Comes after the table, which may already have staged 1231 from field 4377. A folder
  // "/music/Blue" gives 1232 the whole path and 1231 "Blue".
  if (auto folder = PlayListText(259); !folder.empty()) {
    (void)Stage(t, 1232, CMlValue(folder));
    (void)Stage(t, 1231, CMlValue(std::filesystem::path(folder).filename().string()));
  }
  // The play list's own text wins over the entry's.
  if (auto s = PlayListText(289); !s.empty()) (void)Stage(t, 1252, CMlValue(s));
  else if (auto s2 = EntryText(e, 4385); !s2.empty()) (void)Stage(t, 1252, CMlValue(s2));
  for (const auto& [field, property] : kTrackLongsOut)
    if (e.longs[field] != 0) (void)Stage(t, property, CMlValue(e.longs[field]));
  (void)Stage(t, 109, CMlValue(e.longs[4619]));
  if (e.longs[4609] != 0) (void)Stage(t, 100, CMlValue(e.longs[4609]));
  if (complete)
    for (const auto& [field, property] : kTrackFormatOut)
      if (e.longs[field] != 0) (void)Stage(t, property, CMlValue(e.longs[field]));
  for (const auto& [field, property] : kTrackTailOut)
    if (e.longs[field] != 0) (void)Stage(t, property, CMlValue(e.longs[field]));
  (void)Stage(t, 300, CMlValue(CMlValue::Now()));
  (void)Stage(t, 1144, CMlValue(0));
  (void)StageExtras(t, e.extras);
  const std::string path = EntryText(e, 4358);
  // The track carries the path only when complete; the file entry below gets it either way.
  if (complete) (void)Stage(t, 203, CMlValue(path));

  // Only a new track is linked; an existing one keeps its place and is just updated.
  if (newTrack && playList != 0) {
    int32_t members = -1;
    // Only children of kind 2 count towards the position. The unary plus keeps SQLite from using
    // an index on ObjectSpecId, so the search can start from the parent's containment rows.
    HRESULT hr = m_session->Query(
        "SELECT COUNT(*) FROM t_containment INNER JOIN t_object ON t_object.ObjectId ="
        " t_containment.ChildId WHERE t_containment.ParentId = ? AND +t_object.ObjectSpecId = 2",
        std::vector<CMlValue>{CMlValue(playList)}, [&](sqlite3_stmt* s) { members = sqlite3_column_int(s, 0); });
    // Unreadable, the count is taken as the entry's index: tracks are registered in
    // their order, so the new one still lands behind those before it.
    if (FAILED(hr) || members < 0) members = static_cast<int32_t>(index);
    // With four tracks linked, the new one gets position 5; if the count failed, index 4 leads to
    // the same 5.
    if (hr = t.UpdateAndLink(playList, members + 1); FAILED(hr)) return hr;
  } else if (HRESULT hr = t.Update(); FAILED(hr)) {
    return hr;
  }

  // Earlier file entries of the track in the basic format get the content identifier.
  const std::string contentId = EntryText(e, 4357);
  // A track made just now has no earlier file entries, so the listing is skipped.
  if (!newTrack && !contentId.empty()) {
    if (HRESULT hr = f.OpenChildren(e.longs[4617], 3, {}, {}); FAILED(hr)) return hr;
    // Cursor rows count from 1, unlike the 0-based rows of CBwRecordSet.
    for (int32_t p = 1; p <= f.Count(); ++p) {
      if (FAILED(f.MoveTo(p))) break;
      CMlValue codec, id;
      // Needs a long of 8 in 103 and no text in 205, so an identifier already stored is not
      // overwritten.
      if (f.Read(103, codec) == S_OK && codec.Type() == MlType::Long && codec.Long() == 8 &&
          (f.Read(205, id) != S_OK || id.Type() != MlType::Text)) {
        (void)Stage(f, 205, CMlValue(contentId));
        if (HRESULT hr = f.Update(); FAILED(hr)) return hr;
      }
    }
  }

  bool newFile = false;
  if (e.longs[4618] > 0) {
    if (HRESULT hr = OpenOne(f, e.longs[4618], 3); FAILED(hr)) return hr;
  } else {
    // Without a known file id, an object with the same path is reused, the lowest id first,
    // instead of adding a second one. The plus keeps SQLite off an index on the kind, and the
    // brackets are needed because the column name is a number.
    HRESULT hr = f.OpenSql("SELECT ObjectId FROM t_object WHERE +ObjectSpecId = 3 AND [203] = ?"
                           " ORDER BY ObjectId LIMIT 1",
                           {CMlValue(path)});
    if (FAILED(hr)) return hr;
    if (f.Count() == 0) {
      if (hr = f.AddNew(); FAILED(hr)) return hr;
      newFile = true;
    }
    // Reads the id of the found row or of the one just added, so both cases continue alike.
    int32_t id = -1;
    if (hr = f.ObjectId(id); FAILED(hr)) return hr;
    e.longs[4618] = id;
    (void)Stage(f, -2, CMlValue(3));
  }
  if (!contentId.empty()) (void)Stage(f, 205, CMlValue(contentId));
  (void)Stage(f, 203, CMlValue(path));
  for (const auto& [field, property] : kFileLongsOut)
    if (e.longs[field] != 0) (void)Stage(f, property, CMlValue(e.longs[field]));
  // A new file entry is linked under the track at position 1; a found one is only updated.
  return newFile ? f.UpdateAndLink(e.longs[4617], 1) : f.Update();
}

// An exact match gives found 1 and length 0; otherwise found is 0 and the buffer holds a path, if
// a row had one. A track without file entries leaves found and length as the caller set them.
HRESULT CBwRegistration::FindTrackFile(int32_t trackId, int32_t format, int32_t codec,
                                       int32_t* found, char16_t* buffer, uint32_t capacity,
                                       int32_t* length) {
  try {
    // A null buffer is accepted only with capacity 0, and then the first path to be copied gives
    // E_INVALIDARG, since even an empty one needs a terminator.
    if (!found || !length || (!buffer && capacity)) return E_POINTER;
    if (HRESULT hr = SetUpCursors(); FAILED(hr)) return hr;
    // Tells an unknown track, which is an error, from a track that merely has no files.
    if (HRESULT hr = OpenOne(*m_trackCursor, trackId, 2); FAILED(hr)) return hr;
    CMlObjectCursor& f = *m_fileCursor;
    if (HRESULT hr = f.OpenChildren(trackId, 3, {}, {}); FAILED(hr)) return hr;
    if (f.Count() > 0) {
      *length = 0;
      *found = 0;
      int32_t lastCodec = 0, lastFormat = 0;
      bool taken = false;
      for (int32_t p = 1; p <= f.Count(); ++p) {
        if (FAILED(f.MoveTo(p))) break;
        CMlValue id, c, fm, path;
        const bool hasId = f.Read(205, id) == S_OK && id.Type() == MlType::Text;
        if (f.Read(103, c) == S_OK && c.Type() == MlType::Long) lastCodec = c.Long();
        if (f.Read(108, fm) == S_OK && fm.Type() == MlType::Long) lastFormat = fm.Long();
        // Format and codec alone are not enough: the row also needs an identifier text in 205.
        // Length goes back to 0 because the buffer may hold the path of an earlier row.
        if (hasId && lastFormat == format && lastCodec == codec) {
          *found = 1;
          *length = 0;
          break;
        }
        // Once a path is held, rows of format 1 and codec 16 no longer replace it, but others do.
        // For rows A (1, 16), B (3, 8) and C (1, 16) without a match, A is copied, B replaces it,
        // C is passed over, and B is returned.
        if (lastFormat == 1 && lastCodec == 16 && taken) continue;
        if (f.Read(203, path) == S_OK && path.Type() == MlType::Text) {
          const std::u16string wide = platform::Utf8ToUtf16(path.Text());
          if (wide.size() + 1 > capacity) return E_INVALIDARG; // the caller's buffer is too small
          std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
          buffer[wide.size()] = 0;
          *length = static_cast<int32_t>(wide.size());
          taken = true;
        }
      }
    }
    ReleaseCursors();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}
