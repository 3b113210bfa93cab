// The media files behind a track: whether they may be written, tag writing into all of
// them, and deletion of file entries (with the track when none is left) by rules on
// format, codec and bit rate.
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/CPropertyTagMap.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/provider/CMlTagTable.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/server/MlResults.h"
#include "platform/text/LabelText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

using platform::BStr;
using platform::ComPtr;

namespace {

// A file may be written when it exists and its owner may write it.
bool Writable(const std::string& path) {
  struct stat st{};
  // The empty test comes first, so an entry without a path counts as not writable.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

// SetValue takes a hit here as tag 0 and skips the file. SetValuesAndFile keeps a list of its own
// that differs: it adds 117 to 120 and lacks 113 to 116, 210, 211 and 1253, so a new id may have
// to go into both.
bool IsDatabaseOnly(int32_t id) {
  static constexpr int32_t kIds[] = {100, 102, 103, 104, 105, 107, 108, 109, 111, 112, 113, 114,
                                     115, 116, 203, 205, 210, 211, 303, 304, 305, 1144, 1145, 1253};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// Gate for WriteFileValues, which answers S_FALSE for an id outside this set and leaves the files
// alone.
bool IsFileListProperty(int32_t id) { return id == 202 || id == 207 || (id >= 1232 && id <= 1237); }

platform::Variant VariantText(const std::string& s) { return platform::Variant(BStr::FromUtf8(s)); }

} // namespace

CBwTrackList::~CBwTrackList() = default;

// Writes the file tag first and the database row second, so a refused tag write normally leaves
// the stored value as it was.
HRESULT CBwTrackList::SetValue(int32_t row, int32_t id, const CMlValue& value) {
  if (id >= 117 && id <= 120) return E_FAIL;
  const int32_t tag = IsDatabaseOnly(id) || !m_owner ? 0 : m_owner->GetTagMap()->Lookup(id);
  // A property without a tag of its own lives in the database only.
  if (tag != 0) {
    const HRESULT written = WriteTag(row, tag, value);
    if (FAILED(written)) {
      int32_t format = 0;
      // The one tolerated tag failure: property 1231 on a track of format 6 is still stored in the
      // database.
      if (!(id == 1231 && SUCCEEDED(GetLong(row, 108, format)) && format == 6)) return written;
    }
  }
  const HRESULT hr = CBwRecordSet::SetValue(row, id, value);
  return FAILED(hr) ? hr : S_OK;
}

// Reads the object id of the row (property -1) and fills the caller's list with that track's file
// entries, sharing this list's owner and session. Row -1 stands for the current row, which is how
// IsReadOnly calls it after moving.
HRESULT CBwTrackList::ListOwnEntries(int32_t row, CBwFileEntryList& list, int32_t& trackId, int32_t& count) {
  if (HRESULT hr = GetLong(row, -1, trackId); FAILED(hr)) return hr;
  if (HRESULT hr = list.Attach(m_owner, m_session, nullptr); FAILED(hr)) return hr;
  return list.ListEntriesOf(trackId, &count);
}

// Answers in two ways, and a caller has to look at both: a file that cannot be written gives
// E_READONLY_FILE with the flag set, while a file whose protected tag is set gives S_OK with the
// flag set.
HRESULT CBwTrackList::IsReadOnly(int32_t row, int32_t* readOnly) {
  if (!readOnly) return E_POINTER;
  *readOnly = 0;
  // The reads below pass -1 for the current row, so the move has to come first.
  if (HRESULT hr = MoveTo(row); FAILED(hr)) return hr;
  CBwFileEntryList entries;
  int32_t track = -1, n = 0;
  if (HRESULT hr = ListOwnEntries(-1, entries, track, n); FAILED(hr)) return hr;
  int32_t format = 0;
  if (n == 1 && SUCCEEDED(GetLong(-1, 108, format)) && format == 6) {
    std::string name;
    // Trial write: the name is read and stored back unchanged, and a failure of either step marks
    // the single format 6 entry as read-only.
    if (FAILED(GetText(-1, -3, name)) || FAILED(SetValueText(-1, -3, name))) {
      *readOnly = 1;
      return ml::E_READONLY_FILE;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    std::string path;
    (void)entries.CBwRecordSet::GetText(i, 203, path);
    if (!Writable(path)) {
      *readOnly = 1;
      return ml::E_READONLY_FILE;
    }
    int32_t entryFormat = 0;
    // Only entries of format 1 are asked for the protected tag.
    if (SUCCEEDED(entries.GetLong(i, 108, entryFormat)) && entryFormat == 1) {
      CMlValue flag;
      const HRESULT hr = m_owner ? m_owner->ReadFileTag(path, kMlTagProtected, &flag) : E_FAIL;
      // A missing tag counts as not protected, and another read error ends the check. A set flag
      // does not stop the loop, so a later file that cannot be written still turns the result into
      // E_READONLY_FILE.
      if (SUCCEEDED(hr) && flag.Type() == MlType::Long && flag.Long() != 0) *readOnly = 1;
      else if (FAILED(hr) && hr != ml::E_PROVIDER_NOTAG) return hr;
    }
  }
  return S_OK;
}

// Works in two passes: the first collects and tests every path, so one read-only file refuses the
// call before a file has been touched; the second writes all tags to each file in turn. The tags
// and values are parallel lists.
HRESULT CBwTrackList::WriteTags(int32_t row, std::vector<int32_t> tags, std::vector<CMlValue> values) {
  CBwFileEntryList entries;
  int32_t track = -1, n = 0;
  if (HRESULT hr = ListOwnEntries(row, entries, track, n); FAILED(hr)) return hr;
  // The max keeps a negative count from turning into a huge size.
  std::vector<std::string> paths(static_cast<size_t>(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) {
    (void)entries.CBwRecordSet::GetText(i, 203, paths[static_cast<size_t>(i)]);
    if (!Writable(paths[static_cast<size_t>(i)])) return ml::E_READONLY_FILE;
  }
  for (const std::string& path : paths) {
    if (SUCCEEDED(m_owner ? m_owner->WriteFileTags(path, tags, values) : E_FAIL)) continue;
    // A failed write becomes an error only when the track has a single entry and that entry has
    // format 6; otherwise the loop goes on to the next file.
    if (n == 1 && SUCCEEDED(entries.SeekFormatCodec(6, -1))) return ml::E_READONLY_FILE;
  }
  return S_OK;
}

HRESULT CBwTrackList::WriteTag(int32_t row, int32_t tag, const CMlValue& value) {
  std::vector<int32_t> tags{tag};
  std::vector<CMlValue> values{value};
  // The title travels with a normalized copy of itself as its reading, both in one WriteTags call,
  // so the two tags change together. A title value that is not text gives an empty reading.
  if (tag == kMlTagTitle) {
    std::string reading = value.Type() == MlType::Text ? value.Text() : std::string();
    platform::NormalizeLabelText(reading, true, true);
    tags.push_back(kMlTagTitleReading);
    values.emplace_back(reading);
  }
  return WriteTags(row, std::move(tags), std::move(values));
}

// Keeps one tag object for the last path, so repeated work on the same file does not create it
// again. An empty path means the file of the current row. m_tagFile and m_tagPath belong together:
// both are set on success and both are cleared before a new object is made, so a failure leaves no
// object paired with a wrong path.
HRESULT CBwTrackList::OpenTagFile(const std::string& path) {
  std::string p = path;
  if (p.empty())
    if (HRESULT hr = CBwRecordSet::GetText(-1, 203, p); FAILED(hr)) return hr;
  if (m_tagFile && !p.empty() && p == m_tagPath) return S_OK;
  m_tagFile.Reset();
  m_tagPath.clear();
  ComPtr<IMlFileTagProvider> provider = m_owner ? m_owner->GetTagProvider() : nullptr;
  if (!provider) return E_FAIL;
  ComPtr<IMlTagObject> tag;
  if (HRESULT hr = provider->CreateFileObject(BStr::FromUtf8(p), IMlTagObject::kIid, tag.PutVoid(), nullptr,
                                              nullptr);
      FAILED(hr))
    return hr;
  m_tagFile = tag;
  m_tagPath = p;
  return S_OK;
}

// Stores the values in the database before writing the files, the reverse of SetValue, so an error
// from the file step arrives after the row was changed.
HRESULT CBwTrackList::SetValuesAndFile(int32_t row, int32_t id, const std::vector<CMlValue>& values,
                                       CBwFileEntryList* entries) {
  if (HRESULT hr = CBwRecordSet::SetValues(row, id, values); FAILED(hr)) return hr;
  static constexpr int32_t kDatabaseOnly[] = {100, 102, 103, 104, 105, 107, 108, 109, 111, 112, 117,
                                              118, 119, 120, 203, 205, 303, 304, 305, 1144, 1145};
  if (std::find(std::begin(kDatabaseOnly), std::end(kDatabaseOnly), id) != std::end(kDatabaseOnly)) return S_OK;
  const HRESULT hr = WriteFileValues(id, values, entries);
  // Turns the S_FALSE that WriteFileValues gives for other properties into S_OK, since nothing had
  // to be written for them.
  return FAILED(hr) ? hr : S_OK;
}

// Writes a list of values as one tag into the files of the current track. With an entry list it
// covers the file of each entry, without one just the path stored on the track row. The current
// row must already be the track, since the reads here pass -1.
HRESULT CBwTrackList::WriteFileValues(int32_t id, const std::vector<CMlValue>& values, CBwFileEntryList* entries) {
  if (!IsFileListProperty(id)) return S_FALSE;
  std::vector<std::string> paths;
  if (entries) {
    int32_t track = -1, n = 0;
    if (HRESULT hr = GetLong(-1, -1, track); FAILED(hr)) return hr;
    if (HRESULT hr = entries->ListEntriesOf(track, &n); FAILED(hr)) return hr;
    for (int32_t i = 0; i < n; ++i) {
      std::string p;
      (void)entries->CBwRecordSet::GetText(i, 203, p);
      paths.push_back(p);
    }
  } else {
    std::string p;
    if (HRESULT hr = CBwRecordSet::GetText(-1, 203, p); FAILED(hr)) return hr;
    paths.push_back(p);
  }
  const int32_t tag = m_owner ? m_owner->GetTagMap()->Lookup(id) : 0;
  std::vector<platform::Variant> out;
  for (const CMlValue& v : values) {
    // Text goes through as it is, a long becomes its decimal digits, and other types become an
    // empty text, so the number of values written stays the same.
    std::string text = v.Type() == MlType::Text ? v.Text() : (v.Type() == MlType::Long ? std::to_string(v.Long()) : "");
    if (id == 1237) {
      // "before<TAB>after"; a text without a TAB stands for both halves.
      const size_t tab = text.find('\t');
      text = tab == std::string::npos ? text + "\t" + text : text.substr(0, tab) + "\t" + text.substr(tab + 1);
    }
    out.push_back(VariantText(text));
  }
  // Files are handled one after another and the first error ends the loop; files already written
  // keep their new tag.
  for (const std::string& path : paths) {
    if (HRESULT hr = OpenTagFile(path); FAILED(hr)) return hr;
    // The object is opened and closed for each file even when OpenTagFile returned the one kept
    // from before.
    if (HRESULT hr = m_tagFile->Open(BStr::FromUtf8(path), 2); FAILED(hr)) return hr;
    if (HRESULT hr = m_tagFile->Write(tag, static_cast<uint32_t>(out.size()), out.data()); FAILED(hr)) {
      (void)m_tagFile->Close();
      return hr;
    }
    if (HRESULT hr = m_tagFile->Close(); FAILED(hr)) return hr;
  }
  // Writing a tag can change the length of the file, so the size in 105 is read again from disk.
  // It is taken from the path on the track row, not from the last file written.
  std::string current;
  if (HRESULT hr = CBwRecordSet::GetText(-1, 203, current); FAILED(hr)) return hr;
  struct stat st{};
  if (::stat(current.c_str(), &st) != 0) return E_FAIL;
  // Property 105 is a 32-bit number, so a file of 3 GB is stored as 2147483647.
  return SetLong(-1, 105, static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX)));
}

// Tells whether a rule set picks an entry. Rule i is made of element i of the three arrays, -1
// matches anything, and one matching rule is enough. The rule 1, -1, -1 picks each entry of format
// 1; inverted, it picks those of other formats. An empty set picks nothing, or everything when
// inverted. The arrays must have equal length, which DeleteTrackEntries checks.
bool CBwTrackList::Selects(const CRuleSet& rules, int32_t format, int32_t codec, int32_t bitRate) {
  bool match = false;
  for (size_t i = 0; i < rules.formats.size() && !match; ++i)
    match = (rules.formats[i] == -1 || rules.formats[i] == format) && (rules.codecs[i] == -1 || rules.codecs[i] == codec) &&
            (rules.bitRates[i] == -1 || rules.bitRates[i] == bitRate);
  return rules.invert ? !match : match;
}

// Decides the fate of an entry's file: 0 means the rules do not pick it, 1 puts the path on the
// unlink list, 2 on the list that goes to m_filesToDelete. Without force, an entry of format 4097
// gives 1 for s = 1 and 2 for s = 2; an entry of format 1 with s = 2 gives 1 or 2 depending on
// keepSingle.
int32_t CBwTrackList::Disposition(const CRuleSet& rules, int32_t format, int32_t codec, int32_t bitRate, int32_t s,
                                  bool keepSingle, bool force) {
  if (!Selects(rules, format, codec, bitRate)) return 0;
  if (force || s == 1) return 1;
  if (s >= 3 && s <= 7) return 1;
  if (format != 1) return 2;
  return keepSingle ? 1 : 2;
}

// Deletes the entries of one track that the rules pick, then either copies the best remaining
// entry into the track row or, when none remains, deletes the track. Database changes come first
// under one guard; paths are only collected meanwhile and handled after the commit, so an error
// before it leaves the files on disk.
HRESULT CBwTrackList::DeleteTrackEntries(int32_t row, int32_t useDisposition, int32_t useExclusion, int32_t force,
                                         CBwFileEntryList* entries, const CRuleSet* exclusion,
                                         const CRuleSet* disposition, int32_t* total) {
  if (!total || !entries) return E_POINTER;
  for (const CRuleSet* r : {exclusion, disposition})
    if (!r || r->formats.size() != r->codecs.size() || r->formats.size() != r->bitRates.size()) return E_FAIL;
  if (!m_session) return E_UNEXPECTED;
  (void)MoveTo(row);
  int32_t seconds = 0;
  // Added before an entry is looked at, so the total grows even if the rules pick nothing. It
  // accumulates, so the caller sets the starting value.
  if (SUCCEEDED(GetLong(-1, 100, seconds))) *total += seconds;
  int32_t track = -1;
  if (FAILED(GetLong(-1, -1, track)) || track == -1) return S_OK;

  int32_t n = 0;
  if (HRESULT hr = entries->ListEntriesOf(track, &n); FAILED(hr)) return hr;
  std::string kText;
  (void)GetText(-1, 208, kText);
  // False only when the track has a single entry, its 208 text reads 2 and force is off;
  // Disposition then gives 2 instead of 1 for a picked format 1 entry whose s does not already
  // decide.
  const bool keepSingle = !(n == 1 && std::atoi(kText.c_str()) == 2 && !force);

  // Every row change in one transaction; the files go once it is committed.
  std::vector<std::string> unlink, listed;
  {
    CTransactionGuard guard(*m_session);
    if (FAILED(guard.Status())) return guard.Status();
    // Counting down keeps the indexes still to be visited valid when a deletion shortens the list.
    for (int32_t i = n - 1; i >= 0; --i) {
      int32_t s = 0, format = 0, codec = 0, bitRate = 0;
      (void)entries->GetLong(i, 208, s);
      (void)entries->GetLong(i, 108, format);
      (void)entries->GetLong(i, 103, codec);
      (void)entries->GetLong(i, 104, bitRate);
      std::string path;
      (void)entries->CBwRecordSet::GetText(i, 203, path);
      // An entry the disposition keeps still faces the exclusion rules.
      const int32_t d = useDisposition ? Disposition(*disposition, format, codec, bitRate, s, keepSingle, force != 0) : 0;
      // An entry removed by the exclusion rules alone has d = 0: its row goes, but its path enters
      // neither list and the file stays.
      if (d == 0 && !(useExclusion && Selects(*exclusion, format, codec, bitRate))) continue;
      if (HRESULT hr = entries->DeleteEntry(i, false); FAILED(hr)) return hr;
      if (d == 1) unlink.push_back(path);
      else if (d == 2) listed.push_back(path);
      --n;
    }
    int32_t left = 0;
    CBwEntryChoice best;
    // The track row repeats the data of one of its files, so after deletions it is refilled from
    // the best entry left. The base SetValue is used because this class's own version could also
    // write tags into the files.
    if (SUCCEEDED(entries->ListEntriesOf(track, &left)) && left > 0 && SUCCEEDED(entries->ChooseBestEntry(best))) {
      const std::pair<int32_t, int32_t> longs[] = {{108, best.format}, {103, best.codec},       {104, best.bitRate},
                                                  {105, best.size},   {110, best.value110},    {114, best.value114},
                                                  {116, best.value116}, {115, best.value115}};
      for (const auto& [id, v] : longs)
        if (HRESULT hr = CBwRecordSet::SetValue(-1, id, CMlValue(v)); FAILED(hr)) return hr;
      if (HRESULT hr = CBwRecordSet::SetValue(-1, 203, CMlValue(best.path)); FAILED(hr)) return hr;
    }
    // Links and values that refer to the track go before the track's own row.
    if (n < 1) {
      if (HRESULT hr = m_session->Execute("DELETE FROM t_containment WHERE ChildId = ?", {CMlValue(track)}); FAILED(hr))
        return hr;
      if (HRESULT hr = m_session->Execute("DELETE FROM t_value WHERE ObjectId = ?", {CMlValue(track)}); FAILED(hr))
        return hr;
      if (HRESULT hr = m_session->Execute("DELETE FROM t_object WHERE ObjectId = ?", {CMlValue(track)}); FAILED(hr))
        return hr;
    }
    if (HRESULT hr = guard.Commit(); FAILED(hr)) return hr;
  }
  // These paths are only queued here, whatever the transaction depth.
  m_filesToDelete.insert(m_filesToDelete.end(), listed.begin(), listed.end());
  // A depth above 0 means a caller's transaction is still open and could yet undo the row changes,
  // so the files are queued instead of being removed now.
  if (m_session->TransactionDepth() == 0) entries->UnlinkUnnamedFiles(unlink);
  else m_filesToDelete.insert(m_filesToDelete.end(), unlink.begin(), unlink.end());
  // The track is gone, so the list is run again; row numbers held by a caller may have shifted
  // after this.
  if (n < 1) {
    (void)Execute(nullptr);
    if (m_owner) (void)m_owner->UpdateGapHint();
  }
  return S_OK;
}

HRESULT CBwTrackList::DeleteTrackByRules(int32_t row, int32_t useDisposition, int32_t useExclusion, int32_t force,
                                         CBwFileEntryList* entries, const CRule& exclusion, const CRule& disposition,
                                         int32_t* total) {
  // CRule holds the invert flag second, after the format, while CRuleSet holds it last, so the
  // fields are named one by one instead of being copied in order.
  const CRuleSet excluded{{exclusion.format}, {exclusion.codec}, {exclusion.bitRate}, exclusion.invert};
  const CRuleSet disposed{{disposition.format}, {disposition.codec}, {disposition.bitRate}, disposition.invert};
  return DeleteTrackEntries(row, useDisposition, useExclusion, force, entries, &excluded, &disposed, total);
}

HRESULT CBwTrackList::DeleteTrackFormatCodec(int32_t row, int32_t useDisposition, int32_t force,
                                             CBwFileEntryList* entries, int32_t format, int32_t codec, int32_t bitRate,
                                             int32_t* total) {
  // The same rule serves as exclusion and disposition, and exclusion is switched on. A matching
  // entry is thus deleted in either case, and useDisposition only decides whether its file is
  // handled too.
  const CRule rule{format, 0, codec, bitRate};
  return DeleteTrackByRules(row, useDisposition, 1, force, entries, rule, rule, total);
}

HRESULT CBwTrackList::DeleteTrackFormat(int32_t row, int32_t useDisposition, int32_t force, CBwFileEntryList* entries,
                                        int32_t format, int32_t* total) {
  return DeleteTrackFormatCodec(row, useDisposition, force, entries, format, -1, -1, total);
}

HRESULT CBwTrackList::DeleteRowsFormat(std::span<const int32_t> rows, int32_t useDisposition, int32_t force,
                                       CBwFileEntryList* entries, int32_t format, int32_t* count) {
  // Goes from the last row to the first, because deleting a track reruns the list and moves later
  // rows up. This works for rows given in ascending order.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    int32_t total = 0;
    if (HRESULT hr = DeleteTrackFormat(*it, useDisposition, force, entries, format, &total); FAILED(hr)) return hr;
  }
  const HRESULT hr = Execute(count);
  return FAILED(hr) ? hr : S_OK;
}

// Takes object ids, not rows, and looks each one up afresh, so reruns of the list between
// deletions do no harm. FindObject makes the track current, which is why row -1 is passed on. The
// number reported is that of ids found in the list, whether or not the rules picked an entry.
HRESULT CBwTrackList::DeleteObjectsByRules(std::span<const int32_t> ids, int32_t useDisposition, int32_t force,
                                           CBwFileEntryList* entries, int32_t format1, int32_t invert1, int32_t format2,
                                           int32_t invert2, int32_t* deleted) {
  int32_t n = 0;
  for (int32_t id : ids) {
    int32_t row = -1;
    if (FAILED(FindObject(id, &row))) continue;
    int32_t total = 0;
    (void)DeleteTrackByRules(-1, useDisposition, 1, force, entries, CRule{format1, invert1, -1, -1},
                             CRule{format2, invert2, -1, -1}, &total);
    ++n;
  }
  if (deleted) *deleted = n;
  return S_OK;
}

HRESULT CBwTrackList::DeleteObjectsFormat(std::span<const int32_t> ids, int32_t useDisposition, int32_t force,
                                          CBwFileEntryList* entries, int32_t format, int32_t* deleted) {
  return DeleteObjectsByRules(ids, useDisposition, force, entries, format, 0, format, 0, deleted);
}
