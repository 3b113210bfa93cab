/*
 * Lists the media file entries of tracks, picks one of them by codec, format or bit rate, and
 * keeps stored paths, sizes and content identifiers in step with the files on disk. A listing
 * method runs first; the seek and choice methods then walk its rows and leave the cursor on the
 * entry they found, so that later calls with row -1 act on it. They read paths through the GetText
 * override, which reports an entry whose file cannot be located as an error. Deletion commits the
 * database rows before it touches any file.
 */
#include "musiclib/CBwFileEntryList.h"

#include "musiclib/BwTextHelpers.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/CPropertyTagMap.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/MlResults.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

CBwFileEntryList::CBwFileEntryList() {
  m_kind = 3;
  m_sort = {{103, false}};
}

HRESULT CBwFileEntryList::ListEntriesOf(int32_t trackId, int32_t* count) {
  return Query(trackId, 3, {}, 103, 1, -1, count);
}

HRESULT CBwFileEntryList::ListEntriesAt(int32_t row, int32_t* count) {
  if (count) *count = 0;
  int32_t id = -1;
  // Row -1 takes the row on which m_second already stands; other rows count from 0, hence the + 1
  // for the cursor. On failure the error goes back without a new listing being run.
  HRESULT hr = m_second ? (row == -1 ? S_OK : m_second->MoveTo(row + 1)) : E_POINTER;
  if (SUCCEEDED(hr)) hr = m_second->ObjectId(id);
  if (FAILED(hr)) {
    m_limit = 0;
    return hr;
  }
  return ListEntriesOf(id, count);
}

HRESULT CBwFileEntryList::ListEntryById(int32_t objectId, int32_t* count) {
  return Query(-1, 3, {{-1, MlOp::Equal, CMlValue(objectId)}}, 103, 1, -1, count);
}

HRESULT CBwFileEntryList::ListEntriesByContentId(std::span<const uint8_t, 20> id, int32_t* count) {
  return Query(-1, 3, {{205, MlOp::Equal, CMlValue(BytesToHexText(id))}}, 103, 1, -1, count);
}

HRESULT CBwFileEntryList::ListAllEntries(int32_t* count) { return Query(-1, 3, {}, 103, 1, -1, count); }

HRESULT CBwFileEntryList::ListEntriesWithParents(int32_t* count) {
  // The join gives one row per containment link: an entry linked to two tracks appears twice, and
  // one without a link does not appear. FindPathByKeys depends on the order by ParentId.
  SetSql("SELECT t_object.ObjectId AS ObjectId, t_containment.ParentId AS ParentId FROM t_object"
         " INNER JOIN t_containment ON t_object.ObjectId = t_containment.ChildId"
         " WHERE t_object.ObjectSpecId = ?1 ORDER BY t_containment.ParentId, t_containment.[Order]",
         {CMlValue(3)});
  return ExecuteSql(count);
}

template <class Pred> HRESULT CBwFileEntryList::SeekWhere(Pred pred) {
  if (FAILED(MoveFirst()) || IsEOF()) return ml::E_FILE_NOTFOUND;
  while (!IsEOF()) {
    // A value that cannot be read should match nothing, so the start value is -2 rather than -1,
    // which SeekFormatCodec takes as "any".
    int32_t format = -2, codec = -2;
    (void)GetLong(-1, 108, format);
    (void)GetLong(-1, 103, codec);
    if (pred(format, codec)) return S_OK;
    if (FAILED(MoveNext())) break;
  }
  return ml::E_FILE_NOTFOUND;
}

HRESULT CBwFileEntryList::SeekFormatCodec(int32_t format, int32_t codec) {
  return SeekWhere([&](int32_t f, int32_t c) {
    return (format == -1 || f == format) && (codec == -1 || c == codec);
  });
}

HRESULT CBwFileEntryList::SeekBasicCodec() {
  return SeekWhere([](int32_t, int32_t c) { return c == 16 || c == 1; });
}

HRESULT CBwFileEntryList::SeekKnownCodec() {
  return SeekWhere([](int32_t, int32_t c) { return c == 16 || c == 18 || c == 1; });
}

HRESULT CBwFileEntryList::SeekFormatKey(int32_t key) {
  // Both halves are compared at once: format 8193 with codec 16 has the key 0x20010010.
  return SeekWhere([&](int32_t f, int32_t c) { return FormatKey(f, c) == key; });
}

HRESULT CBwFileEntryList::SeekContentId(std::span<const uint8_t, 20> id) {
  if (!m_cursor) return E_UNEXPECTED;
  // Property 205 is stored as upper-case hexadecimal text, so the bytes are put into the form that
  // SetContentId writes.
  return m_cursor->Seek(205, CMlValue(BytesToHexText(id)));
}

HRESULT CBwFileEntryList::FindPathByKeys(int32_t trackId, std::span<const int32_t> keys, std::string& path) {
  if (!m_cursor) return E_UNEXPECTED;
  // Finds the track's first row. The loop below reads on only while the parent stays the same, so
  // the rows of a track must be adjacent.
  if (HRESULT hr = m_cursor->Seek(-7, CMlValue(trackId)); hr != S_OK) return hr;
  int32_t first = -1, preferred = -1;
  if (HRESULT hr = GetPosition(first); FAILED(hr)) return hr;
  const auto wanted = [&](int32_t key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  for (;;) {
    int32_t format = 0, codec = 0, row = -1;
    if (HRESULT hr = GetLong(-1, 108, format); FAILED(hr)) return hr;
    if (HRESULT hr = GetLong(-1, 103, codec); FAILED(hr)) return hr;
    // Only remembered here, even when its key is wanted, so that any other wanted entry of the
    // track wins. With several such entries the last one counts.
    if (format == 1 && codec == 16) {
      (void)GetPosition(row);
      preferred = row;
    } else if (wanted(FormatKey(format, codec)) && GetText(-1, 203, path) == S_OK) {
      return S_OK;
    }
    if (FAILED(MoveNext()) || IsEOF()) break;
    int32_t parent = -1;
    if (FAILED(GetLong(-1, -7, parent)) || parent != trackId) break;
  }
  // The loop has moved past the remembered row, so the cursor must go back before the path is
  // read.
  if (preferred >= 0) {
    if (HRESULT hr = CBwRecordSet::MoveTo(preferred); FAILED(hr)) return hr;
    if (HRESULT hr = GetText(-1, 203, path); FAILED(hr)) return hr;
    if (wanted(FormatKey(1, 16))) return S_OK;
  }
  (void)CBwRecordSet::MoveTo(first);
  (void)GetText(-1, 203, path);
  return ml::E_FILE_NOTFOUND;
}

int32_t CBwFileEntryList::QualityRank(int32_t codec, int32_t bitRate) noexcept {
  struct Rank { int32_t codec, from, to, rank; };
  static constexpr Rank kRanks[] = {{18, 255000, 257000, 1}, {16, 131000, 133000, 2},
                                    {18, 63000, 65000, 3},   {16, 104000, 106000, 4},
                                    {18, 47000, 49000, 5},   {16, 65000, 67000, 6}};
  // The bounds are inclusive and allow for small deviations: codec 18 at 256000 has rank 1, codec
  // 16 at 132000 rank 2, and codec 16 at 128000 matches no range and gets 0.
  for (const Rank& r : kRanks)
    if (r.codec == codec && bitRate >= r.from && bitRate <= r.to) return r.rank;
  return 0;
}

HRESULT CBwFileEntryList::ChooseBestEntry(CBwEntryChoice& out) {
  if (m_owner && m_owner->GetOpenCode() == 264) return ChooseByFormat(out);
  int32_t best = -1, bestRank = 0;
  if (FAILED(MoveFirst())) return ml::E_FILE_NOTFOUND;
  while (!IsEOF()) {
    std::string path;
    int32_t row = -1;
    (void)GetPosition(row);
    // Entries whose file cannot be located fail here and take no part in the choice.
    if (GetText(-1, 203, path) == S_OK && !path.empty()) {
      int32_t codec = 0, rate = 0;
      (void)GetLong(-1, 103, codec);
      (void)GetLong(-1, 104, rate);
      const int32_t rank = QualityRank(codec, rate);
      // The lower rank wins, and the strict comparison keeps the earlier row on a tie. With ranks
      // 3, 2 and 2 the second entry is chosen; an unlisted one (0) beats them all.
      if (best < 0 || rank < bestRank) {
        best = row;
        bestRank = rank;
      }
    }
    if (FAILED(MoveNext())) break;
  }
  // The walk ended elsewhere, so the cursor returns to the winner before its path and values are
  // read.
  if (best < 0 || FAILED(CBwRecordSet::MoveTo(best))) return ml::E_FILE_NOTFOUND;
  if (GetText(-1, 203, out.path) != S_OK) return ml::E_FILE_NOTFOUND;
  FillChoice(out);
  return S_OK;
}

void CBwFileEntryList::FillChoice(CBwEntryChoice& out) {
  // Read errors are ignored: the choice stands on its path, and a missing detail does not undo it.
  for (auto [id, field] : {std::pair{108, &out.format}, {103, &out.codec}, {104, &out.bitRate},
                           {105, &out.size}, {110, &out.value110}, {114, &out.value114},
                           {116, &out.value116}, {115, &out.value115}})
    (void)GetLong(-1, id, *field);
  (void)CBwRecordSet::GetText(-1, 205, out.contentId);
}

HRESULT CBwFileEntryList::ChooseByFormat(CBwEntryChoice& out) {
  int32_t firstFormat = -1, secondFormat = -1;
  if (FAILED(MoveFirst())) return ml::E_FILE_NOTFOUND;
  while (!IsEOF()) {
    int32_t format = 0, codec = 0, row = -1;
    (void)GetLong(-1, 108, format);
    (void)GetLong(-1, 103, codec);
    (void)GetPosition(row);
    // These two kinds are only noted, and a later row replaces an earlier one; the first entry of
    // any other kind whose path can be read ends the search at once.
    if (format == 1 && codec == 16) {
      firstFormat = row;
    } else if (format == 8193) {
      secondFormat = row;
    } else if (GetText(-1, 203, out.path) == S_OK) {
      FillChoice(out);
      return S_OK;
    }
    if (FAILED(MoveNext())) break;
  }
  for (int32_t row : {firstFormat, secondFormat}) {
    if (row < 0 || FAILED(CBwRecordSet::MoveTo(row))) continue;
    if (GetText(-1, 203, out.path) != S_OK) continue;
    FillChoice(out);
    return S_OK;
  }
  // The caller gets an empty path along with the error, not the remains of a failed attempt.
  out.path.clear();
  return ml::E_FILE_NOTFOUND;
}

HRESULT CBwFileEntryList::SetPathAndSize(const std::string& path) {
  // The path is stored before the file is examined, so when stat fails the new path is already set
  // while the size is still the old one.
  if (HRESULT hr = SetValueText(-1, 203, path); FAILED(hr)) return hr;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return E_FAIL;
  // Property 105 is written as a 32-bit number, so a file of 2 GiB or more is stored as
  // 2147483647.
  const auto size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
  const HRESULT hr = SetLong(-1, 105, size);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CBwFileEntryList::ReadContentIdFromFile(const std::string& path) {
  CLibraryDatabase* owner = Owner();
  CMlValue id;
  if (owner && owner->ReadFileTag(path, kContentIdTag, &id) == S_OK) (void)SetValue(-1, 205, id);
  return S_OK;
}

HRESULT CBwFileEntryList::WriteTagToFile(int32_t id, const CMlValue& a, const CMlValue& b) {
  if (id != 202 && id != 207 && (id < 1232 || id > 1236)) return S_FALSE;
  std::string path;
  if (HRESULT hr = GetText(-1, 203, path); FAILED(hr)) return hr;
  if (CLibraryDatabase* owner = Owner()) {
    std::vector<CMlValue> values{a};
    if (b.Type() != MlType::Empty) values.push_back(b);
    // A property without a tag in the map (0) skips the write, but the size below is still
    // refreshed.
    if (const int32_t tag = owner->GetTagMap()->Lookup(id); tag != 0)
      (void)owner->WriteFileTagValues(path, tag, std::move(values)); // a failed write is not reported
  }
  // Writing a tag can change the length of the file, so the size is taken after the write.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return E_FAIL;
  const auto size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
  const HRESULT hr = SetLong(-1, 105, size);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CBwFileEntryList::GetContentId(int32_t row, std::array<uint8_t, 20>& id) {
  CMlValue v;
  if (HRESULT hr = GetValue(row, 205, v); hr != S_OK) return hr;
  // Cleared first, so a text shorter than 40 digits leaves zeros in the remaining bytes. When the
  // value cannot be read, the method has already returned and id is unchanged.
  id.fill(0);
  if (v.Type() == MlType::Text) (void)HexTextToBytes(id, v.Text());
  return S_OK;
}

HRESULT CBwFileEntryList::SetContentId(int32_t row, std::span<const uint8_t, 20> id) {
  return SetValue(row, 205, CMlValue(BytesToHexText(id)));
}

HRESULT CBwFileEntryList::DeleteEntryRow(int32_t row, std::vector<std::string>* files) {
  if (row != -1)
    if (HRESULT hr = m_cursor->MoveTo(row + 1); FAILED(hr)) return hr;
  int32_t id = -1;
  if (HRESULT hr = m_cursor->ObjectId(id); FAILED(hr)) return hr;
  // Read before the delete, while the row still exists, and directly from the cursor: GetText
  // could give the place where a moved file was found instead of the stored path.
  CMlValue path;
  (void)m_cursor->Read(203, path);
  if (HRESULT hr = m_cursor->DeleteCurrent(); FAILED(hr)) return hr;
  if (files && path.Type() == MlType::Text && !path.Text().empty()) files->push_back(path.Text());
  return S_OK;
}

void CBwFileEntryList::UnlinkUnnamedFiles(const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    // Only the exact stored path, only a regular file, only when no entry names it any more.
    int32_t others = -1;
    (void)m_session->Query("SELECT COUNT(*) FROM t_object WHERE +ObjectSpecId = 3 AND [203] = ?",
                           std::vector<CMlValue>{CMlValue(path)},
                           [&](sqlite3_stmt* s) { others = sqlite3_column_int(s, 0); });
    // The count starts at -1, so a failed query also keeps the file; only a confirmed 0 removes
    // it.
    if (others == 0) (void)DeleteFileSilently(path);
  }
}

HRESULT CBwFileEntryList::DeleteEntry(int32_t row, bool deleteFile) {
  return DeleteEntries(std::span<const int32_t>(&row, 1), deleteFile, nullptr);
}

HRESULT CBwFileEntryList::DeleteEntries(std::span<const int32_t> rows, bool deleteFile, int32_t* count) {
  // Files go only once the rows are gone for good: a failure rolls every row back and
  // must find every file still in place. Inside a caller's transaction nothing is
  // removed, since that transaction may still be rolled back.
  std::vector<std::string> files;
  HRESULT hr = S_OK;
  {
    // The inner block ends the guard's life before the listing is run again or the transaction
    // depth is read below.
    CTransactionGuard guard(*m_session);
    hr = guard.Status();
    // Goes from last to first, so with ascending rows a deletion does not shift those still to
    // come. The first failure ends the loop without a commit.
    for (auto it = rows.rbegin(); SUCCEEDED(hr) && it != rows.rend(); ++it)
      hr = DeleteEntryRow(*it, deleteFile ? &files : nullptr);
    if (SUCCEEDED(hr)) hr = guard.Commit();
  }
  if (FAILED(hr)) {
    (void)Execute(nullptr); // the listing shows the rows that came back
    return hr;
  }
  // Depth 0 means that no outer transaction is open which could still bring the rows back.
  if (m_session->TransactionDepth() == 0) UnlinkUnnamedFiles(files);
  if (count) *count = m_cursor->Count();
  return S_OK;
}

HRESULT CBwFileEntryList::GetText(int32_t row, int32_t id, std::string& out) {
  // Starts from the base class's text and rewrites some properties for display; code that needs
  // the raw value of one of these must read it another way, as FillChoice does with GetLong.
  if (HRESULT hr = CBwRecordSet::GetText(row, id, out); FAILED(hr)) return hr;
  char buf[64];
  const long n = std::atol(out.c_str());
  switch (id) {
  case 100:
    // Minutes are not split into hours: 3725 seconds gives 62:05.
    std::snprintf(buf, sizeof buf, "%02ld:%02ld", n / 60, n % 60);
    out = buf;
    break;
  case 103: out = CBwTrackList::CodecName(static_cast<int32_t>(n)); break;
  case 105:
    // Two decimals by integer arithmetic, cut off rather than rounded: 5767168 bytes leave a
    // remainder of 524288, which gives " 5.50".
    std::snprintf(buf, sizeof buf, "%2ld.%02ld", n / 1048576, (n % 1048576) * 100 / 1048576);
    out = std::string(buf) + (m_owner ? m_owner->GetListText(5) : std::string());
    break;
  case 108: out = m_owner ? m_owner->GetFormatName(static_cast<int32_t>(n)) : std::string(); break;
  case 203:
    // The search and choice methods rely on this error to pass over entries without a file, and
    // out is emptied so that no unusable path remains.
    if (FAILED(LocateMovedFile(out))) {
      out.clear();
      return ml::E_FILE_NOTFOUND;
    }
    break;
  default: break;
  }
  return S_OK;
}
