/*
 * Keeps a list of tracks on the inherited cursor, turns raw property values into display text, and
 * edits the order and membership of containers. The opening methods set the inherited query state
 * and run it, so a later Execute repeats the listing with the current sort. Edits first read ids
 * from the open rows, then change the tables under a transaction guard, and afterwards rerun the
 * list or correct the container's stored duration where that is needed. Removing, renumbering and
 * moving rows depend on m_parent, so they work only on a list opened for a container.
 */
#include "musiclib/CBwTrackList.h"

#include "musiclib/BwTextHelpers.h"
#include "musiclib/CBwContainerList.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/CMlContentId.h"
#include "musiclib/server/MlResults.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>

namespace {

// AddToContainer stores this text in property 211 of each track it adds.
constexpr const char* kTrackClass = "object.item.audioItem.musicTrack.avMusicTrack";

// The position of a name is its genre number, since GenreName indexes the table directly;
// inserting or reordering names would change the meaning of stored numbers.
constexpr const char* kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop"};
// Catches a lost or added name at compile time, though not two names that changed places.
static_assert(std::size(kGenres) == 148);

// An empty text asks for rows without a value, so the OpenWhere methods can list tracks that lack
// a property.
CMlCondition ValueCondition(int32_t id, const std::string& value) {
  if (value.empty()) return {id, MlOp::IsNull, {}};
  return {id, MlOp::Equal, CMlValue(value)};
}

} // namespace

CBwTrackList::CBwTrackList() { m_kind = 2; }

// An unknown code gives an empty text, the same as code 0.
std::string CBwTrackList::CodecName(int32_t code) {
  static const std::map<int32_t, const char*> kCodecs = {
      {0, ""}, {1, "PCM"}, {2, "MPEG AAC Low complexity"}, {3, "AAC Main Profile"},
      {4, "AAC Sample Rate Scalable mode"}, {5, "AAC MPEG4"}, {6, "AC3"},
      {7, "MPEG1 Layers 1/2"}, {8, "MPEG1 Audio Layer3"}, {9, "MPEG2 Layer 1/2 Half Rate mode"},
      {10, "MPEG2 Layer3 half rate mode"}, {11, "TwinVQ"}, {12, "Real G2"}, {13, "Arvex"},
      {14, "Windows Media Audio"}, {15, "Installable"}, {16, "Arvex3"}, {17, "ADPCM G.726"},
      {18, "Arvex3plus"}, {19, "Windows Media Audio Lossless"}};
  const auto it = kCodecs.find(code);
  return it == kCodecs.end() ? std::string() : it->second;
}

std::string CBwTrackList::GenreName(int32_t number) {
  return number >= 0 && number < static_cast<int32_t>(std::size(kGenres)) ? kGenres[number] : "";
}

// A text starting with a parenthesis is read as a genre number and replaced as a whole: "(17)"
// becomes "Rock", and "(200)", beyond the table, becomes empty. Other text is returned unchanged.
std::string CBwTrackList::ApplyGenreRule(const std::string& text) {
  if (text.empty() || text.front() != '(') return text;
  return GenreName(static_cast<int32_t>(std::atol(text.c_str() + 1)));
}

HRESULT CBwTrackList::OpenContainer(int32_t containerId, int32_t* count) {
  return Query(containerId, 2, {}, -4, 1, -1, count);
}

// Opens the container shown at a row of the second cursor. Rows count from 0 and cursor positions
// from 1, hence the + 1. The count is zeroed first, so a failure leaves the caller with 0.
HRESULT CBwTrackList::OpenContainerAt(int32_t row, int32_t* count) {
  if (count) *count = 0;
  int32_t id = -1;
  HRESULT hr = m_second ? m_second->MoveTo(row + 1) : E_POINTER;
  if (SUCCEEDED(hr)) hr = m_second->ObjectId(id);
  if (FAILED(hr)) {
    m_limit = 0;
    return hr;
  }
  return OpenContainer(id, count);
}

// Lists the children without recording the container. The stored state is the same one OpenAll
// sets, so a later Execute would list all tracks, and the methods that need m_parent do not act on
// this list.
HRESULT CBwTrackList::OpenContainerDirect(int32_t containerId, int32_t* count) {
  m_parent = -1;
  m_kind = 2;
  m_limit = -1;
  m_filter.clear();
  m_sql.clear();
  m_sqlBinds.clear();
  if (!m_cursor) return E_UNEXPECTED;
  if (HRESULT hr = m_cursor->OpenChildren(containerId, 2, {}, {{-4, false}}); FAILED(hr)) return hr;
  if (count) (void)GetCount(*count);
  return S_OK;
}

HRESULT CBwTrackList::OpenObject(int32_t objectId, int32_t* count) {
  return Query(-1, 2, {{-1, MlOp::Equal, CMlValue(objectId)}}, -4, 1, -1, count);
}

// Content ids are stored as hex text, so the 20 bytes are converted to 40 digits before the
// comparison.
HRESULT CBwTrackList::OpenByContentId(std::span<const uint8_t, 20> id, int32_t* count) {
  return Query(-1, 2, {{205, MlOp::Equal, CMlValue(BytesToHexText(id))}}, 0, 1, -1, count);
}

HRESULT CBwTrackList::OpenAll(int32_t* count) {
  m_parent = -1;
  m_kind = 2;
  m_limit = -1;
  m_sql.clear();
  m_sqlBinds.clear();
  m_filter.clear();
  return Execute(count);
}

// Clears the parent, limit and any SQL left by an earlier opening, so that only the given
// conditions restrict the list. The sort is kept.
HRESULT CBwTrackList::OpenConditions(std::vector<CMlCondition> conds, int32_t* count) {
  m_parent = -1;
  m_kind = 2;
  m_limit = -1;
  m_sql.clear();
  m_sqlBinds.clear();
  m_filter = std::move(conds);
  const HRESULT hr = Execute(count);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CBwTrackList::OpenWhere(int32_t id, const std::string& value, int32_t* count) {
  return OpenConditions({ValueCondition(id, value)}, count);
}

HRESULT CBwTrackList::OpenWhere2(int32_t idA, const std::string& a, int32_t idB,
                                 const std::string& b, int32_t* count) {
  return OpenConditions({ValueCondition(idB, b), ValueCondition(idA, a)}, count);
}

HRESULT CBwTrackList::OpenWhere3(int32_t idA, const std::string& a, int32_t idB,
                                 const std::string& b, int32_t idC, const std::string& c,
                                 int32_t* count) {
  return OpenConditions({ValueCondition(idC, c), ValueCondition(idB, b), ValueCondition(idA, a)},
                        count);
}

// Lists tracks that contain an entry (kind 3) of the given format and codec, with -1 leaving
// either one open. Both tests apply to the same joined entry, so a track with the format in one
// file and the codec in another is not listed. DISTINCT keeps a track with two matching entries
// from appearing twice.
HRESULT CBwTrackList::OpenHoldersOfFormat(int32_t format, int32_t codec, int32_t* count) {
  std::string sql =
      "SELECT DISTINCT t_object.ObjectId FROM (t_object INNER JOIN t_containment ON"
      " t_object.ObjectId = t_containment.ParentId) INNER JOIN t_object AS t_object_1 ON"
      " t_containment.ChildId = t_object_1.ObjectId WHERE t_object.ObjectSpecId = ?"
      " AND t_object_1.ObjectSpecId = 3";
  // Binds follow the order of the placeholders, so each optional condition appends its text and
  // its value together.
  std::vector<CMlValue> binds{CMlValue(2)};
  if (format != -1) {
    sql += " AND t_object_1.[108] = ?";
    binds.emplace_back(format);
  }
  if (codec != -1) {
    sql += " AND t_object_1.[103] = ?";
    binds.emplace_back(codec);
  }
  SetSql(std::move(sql), std::move(binds));
  return Execute(count);
}

// Reports success even when the base cannot move. Code that has to notice a bad row calls
// CBwRecordSet::MoveTo, as AddToContainer does.
HRESULT CBwTrackList::MoveTo(int32_t row) {
  (void)CBwRecordSet::MoveTo(row);
  return S_OK;
}

// Fetches the stored text from the base and replaces it, for the ids below, with what a user
// should read. Code that needs the raw value, such as a path to open, has to call
// CBwRecordSet::GetText instead.
HRESULT CBwTrackList::GetText(int32_t row, int32_t id, std::string& out) {
  if (HRESULT hr = CBwRecordSet::GetText(row, id, out); FAILED(hr)) return hr;
  char buf[64];
  const long n = std::atol(out.c_str());
  switch (id) {
  case 100:
    // Minutes are not split into hours: 3725 seconds become 62:05.
    std::snprintf(buf, sizeof buf, "%02ld:%02ld", n / 60, n % 60);
    out = buf;
    break;
  case 102:
    if (n == -1 && m_owner) out = m_owner->GetListText(1);
    break;
  case 103: {
    long code = n;
    // A stored codec of 0 is replaced by one that fits the format: format 4097 gives code 8 and so
    // "MPEG1 Audio Layer3". A format not named here stays at 0, an empty text.
    if (out == "0") {
      int32_t format = 0;
      (void)GetLong(-1, 108, format);
      code = format == 1 ? 16 : format == 4097 ? 8 : format == 8193 ? 14 : 0;
    }
    out = CodecName(static_cast<int32_t>(code));
    break;
  }
  case 105:
    // Whole-number arithmetic that cuts off instead of rounding: 5767168 bytes leave a remainder
    // of 524288, which gives 50 and the text 5.50.
    std::snprintf(buf, sizeof buf, "%2ld.%02ld", n / 1048576, (n % 1048576) * 100 / 1048576);
    out = std::string(buf) + (m_owner ? m_owner->GetListText(5) : std::string());
    break;
  case 108:
    out = m_owner ? m_owner->GetFormatName(static_cast<int32_t>(n)) : std::string();
    break;
  case 111: {
    if (n != 1) {
      out = m_owner ? m_owner->GetListText(2) : std::string();
    } else {
      int32_t format = 0, codec = 0, rate = 0;
      (void)GetLong(-1, 108, format);
      (void)GetLong(-1, 103, codec);
      (void)GetLong(-1, 104, rate);
      // Only format 1 with codec 16 gets a text, chosen by the bit rate: 104999 takes text 4,
      // 105000 takes text 3. Other combinations stay empty.
      out = (format == 1 && codec == 16 && m_owner) ? m_owner->GetListText(rate < 105000 ? 4 : 3)
                                                    : std::string();
    }
    out = ApplyGenreRule(out);
    break;
  }
  case 200: out = ApplyGenreRule(out); break;
  case 203:
    // A file that cannot be located gives an empty path, while the call itself still succeeds.
    if (FAILED(LocateMovedFile(out))) out.clear();
    break;
  default: break;
  }
  return S_OK;
}

// Leaves the container as the current row of the containers list. A container whose 1144 cannot be
// read counts as not protected, but one that is not found is an error.
HRESULT CBwTrackList::ContainerProtected(CBwContainerList& containers, int32_t containerId,
                                         bool& isProtected) {
  isProtected = false;
  if (HRESULT hr = containers.FindObject(containerId, nullptr); FAILED(hr)) return hr;
  int32_t flag = 0;
  isProtected = SUCCEEDED(containers.GetLong(-1, 1144, flag)) && flag == 1;
  return S_OK;
}

// Corrects the container's stored duration by the given seconds. The containers list is run again
// and searched first, because the write goes to its current row.
HRESULT CBwTrackList::AddToDuration(CBwContainerList& containers, int32_t containerId,
                                    int64_t delta) {
  if (delta == 0) return S_OK;
  if (HRESULT hr = containers.Execute(nullptr); FAILED(hr)) return hr;
  if (HRESULT hr = containers.FindObject(containerId, nullptr); FAILED(hr)) return hr;
  int32_t total = 0;
  (void)containers.GetLong(-1, 100, total);
  // The sum is formed in 64 bits and then limited: a total of 100 with a change of -300 gives 0,
  // not a negative duration.
  const int64_t sum = std::clamp<int64_t>(total + delta, 0, INT32_MAX);
  return containers.SetLong(-1, 100, static_cast<int32_t>(sum));
}

// Inserts the tracks at the given rows before insertRow in the container. The steps are: refuse a
// protected container, collect ids and durations, make room, insert, renumber, commit, and only
// then correct the duration.
HRESULT CBwTrackList::AddToContainer(CBwContainerList& containers, int32_t containerId,
                                     int32_t insertRow, std::span<const int32_t> rows) {
  if (!m_session) return E_UNEXPECTED;
  bool isProtected = false;
  if (HRESULT hr = ContainerProtected(containers, containerId, isProtected); FAILED(hr)) return hr;
  if (isProtected) return ml::E_PROTECTED;

  // Resolve the tracks first, so a bad row changes nothing.
  std::vector<int32_t> ids;
  int64_t total = 0;
  for (int32_t r : rows) {
    if (HRESULT hr = CBwRecordSet::MoveTo(r); FAILED(hr)) return hr;
    int32_t id = -1;
    if (HRESULT hr = m_cursor->ObjectId(id); FAILED(hr)) return hr;
    ids.push_back(id);
    int32_t seconds = 0;
    if (SUCCEEDED(GetLong(-1, 100, seconds))) total += seconds;
  }
  CMlObjectCursor members(*m_session);
  if (HRESULT hr = members.OpenSql("SELECT ChildId, ContainmentId FROM t_containment WHERE ParentId = ?"
                                   " ORDER BY [Order], ContainmentId",
                                   {CMlValue(containerId)});
      FAILED(hr))
    return hr;
  const int32_t n = members.Count();
  // Rows count from 0 and [Order] from 1. With 5 members, insertRow 2 gives position 3, while -1
  // or 9 gives 6, after the last.
  const int32_t first = (insertRow < 0 || insertRow > n) ? n + 1 : insertRow + 1;
  const int32_t added = static_cast<int32_t>(ids.size());

  CTransactionGuard guard(*m_session);
  if (FAILED(guard.Status())) return guard.Status();
  // Makes room before inserting: adding 2 tracks at position 3 moves 3, 4 and 5 to 5, 6 and 7,
  // which leaves 3 and 4 free.
  HRESULT hr = m_session->Execute(
      "UPDATE t_containment SET [Order] = [Order] + ? WHERE ParentId = ? AND [Order] >= ?",
      {CMlValue(added), CMlValue(containerId), CMlValue(first)});
  // hr is part of the loop condition, so the first failed statement stops the inserts and skips
  // the renumbering and the commit.
  for (int32_t i = 0; SUCCEEDED(hr) && i < added; ++i) {
    hr = m_session->Execute("INSERT INTO t_containment(ParentId, ChildId, [Order]) VALUES(?, ?, ?)",
                            {CMlValue(containerId), CMlValue(ids[static_cast<size_t>(i)]), CMlValue(first + i)});
    if (SUCCEEDED(hr))
      hr = m_session->Execute("UPDATE t_object SET [211] = ? WHERE ObjectId = ?",
                              {CMlValue(kTrackClass), CMlValue(ids[static_cast<size_t>(i)])});
  }
  if (SUCCEEDED(hr)) hr = CMlObjectCursor::RenumberChildren(*m_session, containerId);
  if (SUCCEEDED(hr)) hr = guard.Commit();
  if (FAILED(hr)) return hr;
  // Runs after the commit, so an error here is returned although the tracks are already in the
  // container.
  hr = AddToDuration(containers, containerId, total);
  UpdateGapHint();
  return hr;
}

// Takes the container from a row of the second cursor, and its -1 appends the tracks at the end.
HRESULT CBwTrackList::AddToContainerAt(CBwContainerList& containers, int32_t containerRow,
                                       std::span<const int32_t> rows) {
  int32_t id = -1;
  HRESULT hr = m_second ? m_second->MoveTo(containerRow + 1) : E_POINTER;
  if (SUCCEEDED(hr)) hr = m_second->ObjectId(id);
  if (FAILED(hr)) return hr;
  return AddToContainer(containers, id, -1, rows);
}

// Sorts by three keys, where a direction of -1 means descending, and keeps the caller's selection
// on the same tracks. Row numbers lose their meaning once the list is run again, so the selection
// is held as object ids meanwhile. The span is rewritten in place, with -1 for a track no longer
// found.
HRESULT CBwTrackList::Resort(std::span<int32_t> selection, int32_t k1, int32_t d1, int32_t k2, int32_t d2,
                             int32_t k3, int32_t d3) {
  std::vector<int32_t> ids;
  ids.reserve(selection.size());
  for (int32_t r : selection) {
    int32_t id = -1;
    if (HRESULT hr = GetLong(r, -1, id); FAILED(hr)) return hr;
    ids.push_back(id);
  }
  if (HRESULT hr = SetSort({{k1, d1 == -1}, {k2, d2 == -1}, {k3, d3 == -1}}); FAILED(hr)) return hr;
  if (HRESULT hr = Execute(nullptr); FAILED(hr)) return hr;
  for (size_t i = 0; i < ids.size(); ++i) {
    int32_t row = -1;
    selection[i] = SUCCEEDED(FindObject(ids[i], &row)) ? row : -1;
  }
  UpdateGapHint();
  return S_OK;
}

void CBwTrackList::UpdateGapHint() {
  if (m_owner) (void)m_owner->UpdateGapHint();
}

HRESULT CBwTrackList::AddAllToContainer(CBwContainerList& containers, int32_t containerId,
                                        int32_t insertRow) {
  int32_t count = 0;
  if (HRESULT hr = GetCount(count); FAILED(hr)) return hr;
  std::vector<int32_t> rows(static_cast<size_t>(count));
  std::iota(rows.begin(), rows.end(), 0);
  return AddToContainer(containers, containerId, insertRow, rows);
}

// Deletes by link id (property -5), not by track id, so when a track is in the container twice
// only the chosen occurrence goes. All links are read before the first delete, so a row that
// cannot be read changes nothing.
HRESULT CBwTrackList::RemoveFromContainer(CBwContainerList& containers,
                                          std::span<const int32_t> rows) {
  if (!m_session || m_parent == -1) return E_UNEXPECTED;
  const int32_t containerId = m_parent;
  bool isProtected = false;
  if (HRESULT hr = ContainerProtected(containers, containerId, isProtected); FAILED(hr)) return hr;
  if (isProtected) return ml::E_PROTECTED;
  std::vector<int32_t> links;
  int64_t total = 0;
  for (int32_t r : rows) {
    CMlValue link;
    if (HRESULT hr = GetValue(r, -5, link); FAILED(hr)) return hr;
    if (link.Type() != MlType::Long) return E_UNEXPECTED;
    links.push_back(link.Long());
    int32_t seconds = 0;
    // Reads from the row that the GetValue call above has just made current.
    if (SUCCEEDED(GetLong(-1, 100, seconds))) total += seconds;
  }
  CTransactionGuard guard(*m_session);
  if (FAILED(guard.Status())) return guard.Status();
  HRESULT hr = S_OK;
  for (size_t i = 0; SUCCEEDED(hr) && i < links.size(); ++i)
    hr = m_session->Execute("DELETE FROM t_containment WHERE ContainmentId = ? AND ParentId = ?",
                            {CMlValue(links[i]), CMlValue(containerId)});
  if (SUCCEEDED(hr)) hr = CMlObjectCursor::RenumberChildren(*m_session, containerId);
  if (SUCCEEDED(hr)) hr = guard.Commit();
  if (FAILED(hr)) return hr;
  hr = AddToDuration(containers, containerId, -total);
  UpdateGapHint();
  if (FAILED(hr)) return hr;
  // The rows on display are out of date after the deletes, so the container is opened again.
  return OpenContainer(containerId, nullptr);
}

// Outside a container there is no order to renumber, which is reported as S_FALSE and not as an
// error. The sort is set to -4 so that the rerun shows the rows by position.
HRESULT CBwTrackList::RenumberOrder() {
  if (m_parent == -1) return S_FALSE;
  if (HRESULT hr = CMlObjectCursor::RenumberChildren(*m_session, m_parent); FAILED(hr)) return hr;
  m_sort = {{-4, false}};
  return Execute(nullptr);
}

// Moves rows within the container by building the complete new sequence of link ids in memory and
// then writing every position anew. The sequence starts from the order now shown, so a list sorted
// by another property has that order saved as its container order.
HRESULT CBwTrackList::MoveRows(std::span<const int32_t> rows, int32_t targetRow, int32_t* firstOut) {
  if (!m_session || m_parent == -1 || !m_cursor->IsOpen()) return E_UNEXPECTED;
  const int32_t n = m_cursor->Count();
  std::vector<int32_t> links;
  for (int32_t p = 1; p <= n; ++p) {
    CMlValue link;
    if (HRESULT hr = m_cursor->MoveTo(p); FAILED(hr)) return hr;
    if (m_cursor->Read(-5, link) != S_OK || link.Type() != MlType::Long) return E_UNEXPECTED;
    links.push_back(link.Long());
  }
  std::vector<bool> selected(static_cast<size_t>(n), false);
  std::vector<int32_t> moving;
  for (int32_t r : rows) {
    // A row outside the list refuses the whole call before anything is written.
    if (r < 0 || r >= n) return E_INVALIDARG;
    // A row given twice moves once. The moved rows keep the order in which the caller named them.
    if (selected[static_cast<size_t>(r)]) continue;
    selected[static_cast<size_t>(r)] = true;
    moving.push_back(links[static_cast<size_t>(r)]);
  }
  // The moved rows go before the first unselected row at or after the target.
  std::vector<int32_t> order;
  int32_t insertAt = -1;
  // With links A B C D E, rows 1 and 3 and target 2, C is the first unselected row from the target
  // on, so B and D go before it: A B D C E, with insertAt 1.
  for (int32_t i = 0; i < n; ++i) {
    if (i >= targetRow && insertAt < 0 && !selected[static_cast<size_t>(i)]) {
      insertAt = static_cast<int32_t>(order.size());
      order.insert(order.end(), moving.begin(), moving.end());
    }
    if (!selected[static_cast<size_t>(i)]) order.push_back(links[static_cast<size_t>(i)]);
  }
  // No unselected row at or after the target, so the moved rows go to the end.
  if (insertAt < 0) {
    insertAt = static_cast<int32_t>(order.size());
    order.insert(order.end(), moving.begin(), moving.end());
  }
  CTransactionGuard guard(*m_session);
  if (FAILED(guard.Status())) return guard.Status();
  HRESULT hr = S_OK;
  for (size_t i = 0; SUCCEEDED(hr) && i < order.size(); ++i)
    hr = m_session->Execute("UPDATE t_containment SET [Order] = ? WHERE ContainmentId = ?",
                            {CMlValue(static_cast<int32_t>(i + 1)), CMlValue(order[i])});
  if (SUCCEEDED(hr)) hr = guard.Commit();
  if (FAILED(hr)) return hr;
  if (firstOut) *firstOut = insertAt;
  hr = Execute(nullptr);
  UpdateGapHint();
  return hr;
}

// Leaves the cursor on the first row whose name starts with the prefix, ignoring letter case. A
// startRow of -1 begins with the current row itself, so to find the next match a caller passes the
// row after the last hit.
HRESULT CBwTrackList::FindByNamePrefix(const std::string& prefix, int32_t startRow) {
  if (!m_cursor->IsOpen()) return E_FAIL;
  int32_t from = startRow == -1 ? std::max(m_cursor->Position(), 1) : startRow + 1;
  for (int32_t p = from; p <= m_cursor->Count(); ++p) {
    if (FAILED(m_cursor->MoveTo(p))) break;
    CMlValue name;
    if (m_cursor->Read(-3, name) != S_OK || name.Type() != MlType::Text) continue;
    const std::string& s = name.Text();
    // A name shorter than the prefix cannot match, and skipping it keeps the index below within
    // the text.
    if (s.size() < prefix.size()) continue;
    bool match = true;
    for (size_t i = 0; i < prefix.size() && match; ++i)
      match = std::tolower(static_cast<unsigned char>(s[i])) ==
              std::tolower(static_cast<unsigned char>(prefix[i]));
    if (match) return S_OK;
  }
  return E_FAIL;
}

// Gives the first count rows a random rank in property 107. A count of -1 first opens all tracks
// and ranks each of them. The list is not run again here, so the new order shows only once it is
// sorted by 107.
HRESULT CBwTrackList::Shuffle(int32_t count) {
  if (count == -1) {
    if (HRESULT hr = Query(-1, 2, {}, -1, 1, -1, &count); FAILED(hr)) return hr;
  }
  if (count <= 0) return S_OK; // nothing to rank
  int32_t listed = 0;
  (void)GetCount(listed);
  // Limits the count to the rows that exist, since each rank is written to a row of its own.
  count = std::min(count, listed);
  std::vector<int32_t> ranks(static_cast<size_t>(count));
  // Shuffling the numbers 0 to count - 1 gives each row a different rank; 4 rows might get 2, 0,
  // 3, 1.
  std::iota(ranks.begin(), ranks.end(), 0);
  std::mt19937 gen{std::random_device{}()};
  std::shuffle(ranks.begin(), ranks.end(), gen);
  CTransactionGuard guard(*m_session);
  if (FAILED(guard.Status())) return guard.Status();
  for (int32_t i = 0; i < count; ++i)
    if (HRESULT hr = SetLong(i, 107, ranks[static_cast<size_t>(i)]); FAILED(hr)) return hr;
  return guard.Commit();
}

HRESULT CBwTrackList::GetContentId(int32_t row, std::array<uint8_t, 20>& id) {
  CMlValue v;
  // Compares with S_OK, so a success code that stands for no value is also returned as it is and
  // the caller's id stays untouched.
  if (HRESULT hr = GetValue(row, 205, v); hr != S_OK) return hr;
  if (v.Type() != MlType::Text) return ml::E_NOVALUE;
  (void)HexTextToBytes(id, v.Text());
  return S_OK;
}

HRESULT CBwTrackList::FindContentId(std::span<const uint8_t, 20> id) {
  return m_cursor ? m_cursor->Seek(205, CMlValue(BytesToHexText(id))) : E_UNEXPECTED;
}

// Uses the owner's identification service if there is one, otherwise a temporary one. The id
// counts as found only when both steps return exactly S_OK; if not, an empty text is stored, so an
// id from an earlier file does not remain on the row.
HRESULT CBwTrackList::AssignContentIdFromFile(const std::string& path) {
  std::shared_ptr<CMlContentIdService> service = m_owner ? m_owner->GetContentIdService() : nullptr;
  if (!service) service = std::make_shared<CMlContentIdService>();
  CMlDigest digest{};
  const bool found = service->IdentifyFile(path, digest) == S_OK && service->TestIdentifier(digest) == S_OK;
  (void)SetValueText(-1, 205, found ? BytesToHexText(digest) : std::string());
  return S_OK;
}

HRESULT CBwTrackList::SetContentId(int32_t row, std::span<const uint8_t, 20> id) {
  // Stored as hex text, the form in which OpenByContentId and FindContentId look it up.
  return CBwRecordSet::SetValue(row, 205, CMlValue(BytesToHexText(id)));
}
