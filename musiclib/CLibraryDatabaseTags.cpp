// The library database object's use of the file tag provider: format names, tag reads
// and writes of one file, the playback opening of the current queue entry and the
// state flags of a listed row.
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/provider/CMlTagTable.h"
#include "musiclib/server/MlResults.h"
#include "platform/com/TaskMemory.h"

#include <strings.h>

using platform::BStr;
using platform::ComPtr;
using platform::Variant;

namespace {

// A date is passed on as its plain day number, and an empty value becomes an empty Variant.
Variant VariantOf(const CMlValue& v) {
  switch (v.Type()) {
  case MlType::Long: return Variant(v.Long());
  case MlType::Double: return Variant(v.Double());
  case MlType::Date: return Variant(v.Date().days);
  case MlType::Text: return Variant(BStr::FromUtf8(v.Text()));
  case MlType::Empty: break;
  }
  return Variant();
}

// Tries the types one by one, and a type not listed gives an empty value. Unsigned and 64-bit
// integers are cast to a 32-bit Long, so only numbers within its range come through unchanged; a
// bool becomes 1 or 0.
CMlValue ValueOf(const Variant& v) {
  if (const int32_t* i = v.Get<int32_t>()) return CMlValue(*i);
  if (const uint32_t* u = v.Get<uint32_t>()) return CMlValue(static_cast<int32_t>(*u));
  if (const int64_t* l = v.Get<int64_t>()) return CMlValue(static_cast<int32_t>(*l));
  if (const double* d = v.Get<double>()) return CMlValue(*d);
  if (const bool* b = v.Get<bool>()) return CMlValue(*b ? 1 : 0);
  if (const BStr* s = v.Get<BStr>()) return CMlValue(s->Utf8());
  return CMlValue();
}

int32_t LongOf(const CMlValue& v) {
  if (v.Type() == MlType::Long) return v.Long();
  if (v.Type() == MlType::Double) return static_cast<int32_t>(v.Double());
  if (v.Type() == MlType::Text) return static_cast<int32_t>(std::atol(v.Text().c_str()));
  return 0;
}

} // namespace

// A null source detaches the present provider and still returns E_POINTER. A source without the
// needed interface leaves the present provider in place.
HRESULT CLibraryDatabase::AttachTagProvider(int32_t, platform::IUnknown* source) {
  if (!source) {
    m_provider.Reset();
    return E_POINTER;
  }
  ComPtr<IMlFileTagProvider> provider;
  if (HRESULT hr = source->QueryInterface(IMlFileTagProvider::kIid, provider.PutVoid()); FAILED(hr)) return hr;
  m_provider = provider;
  uint32_t count = 0;
  MlFormatName* names = nullptr;
  if (SUCCEEDED(m_provider->GetFormatNames(&count, &names))) {
    // The provider allocates the array, so it is handed to an owner that frees it even when the
    // copying below throws.
    platform::TaskArray<MlFormatName> owned(names, count);
    try {
      for (const MlFormatName& n : owned) m_formatNames[n.format] = n.name.Utf8();
    } catch (...) {
    }
  }
  return S_OK;
}

// Hands out the object only once it is open, so a caller that gets one must Close it and a caller
// that gets an error has nothing to close. The readers here pass mode 1 and the writers mode 2.
HRESULT CLibraryDatabase::OpenTagObject(const std::string& path, int32_t mode, ComPtr<IMlTagObject>& tag) {
  tag.Reset();
  if (!m_provider) return E_FAIL;
  const BStr bpath = BStr::FromUtf8(path);
  ComPtr<IMlTagObject> object;
  if (HRESULT hr = m_provider->CreateFileObject(bpath, IMlTagObject::kIid, object.PutVoid(), nullptr, nullptr);
      FAILED(hr))
    return hr;
  if (HRESULT hr = object->Open(bpath, mode); FAILED(hr)) return hr;
  tag = object;
  return S_OK;
}

// A tag may hold several values and only the first is taken. A read that succeeds with none counts
// as a failure, and out is then left unchanged.
HRESULT CLibraryDatabase::ReadFirstTagValue(IMlTagObject& tag, int32_t id, CMlValue& out) {
  uint32_t count = 0;
  Variant* values = nullptr;
  if (HRESULT hr = tag.Read(id, &count, &values); FAILED(hr)) return hr;
  platform::TaskArray<Variant> owned(values, count);
  if (owned.Size() == 0) return E_FAIL;
  out = ValueOf(owned[0]);
  return S_OK;
}

HRESULT CLibraryDatabase::WriteFileTags(const std::string& path, std::vector<int32_t> tags,
                                        std::vector<CMlValue> values) {
  try {
    if (tags.size() != values.size()) return E_INVALIDARG;
    ComPtr<IMlTagObject> tag;
    if (HRESULT hr = OpenTagObject(path, 2, tag); FAILED(hr)) return hr;
    HRESULT hr = S_OK;
    // Tags and values are paired by index, and the first failed write ends the loop. Close still
    // runs afterwards, and the write error takes precedence over its result.
    for (size_t i = 0; i < tags.size() && SUCCEEDED(hr); ++i) {
      const Variant v = VariantOf(values[i]);
      hr = tag->Write(tags[i], 1, &v);
    }
    // A failed save is a failed write: the file was left as it was.
    const HRESULT closed = tag->Close();
    return FAILED(hr) ? hr : (FAILED(closed) ? closed : S_OK);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CLibraryDatabase::WriteFileTagValues(const std::string& path, int32_t id, std::vector<CMlValue> values) {
  try {
    // The values are converted before the file is opened, so an exception while building them
    // cannot leave it open. They go out in a single Write as the complete value list of one tag.
    std::vector<Variant> out;
    for (const CMlValue& v : values) out.push_back(VariantOf(v));
    ComPtr<IMlTagObject> tag;
    if (HRESULT hr = OpenTagObject(path, 2, tag); FAILED(hr)) return hr;
    const HRESULT hr = tag->Write(id, static_cast<uint32_t>(out.size()), out.data());
    const HRESULT closed = tag->Close();
    return FAILED(hr) ? hr : (FAILED(closed) ? closed : S_OK);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CLibraryDatabase::ReadFileTag(const std::string& path, int32_t id, CMlValue* value) {
  if (!value) return E_POINTER;
  try {
    ComPtr<IMlTagObject> tag;
    if (HRESULT hr = OpenTagObject(path, 1, tag); FAILED(hr)) return hr;
    const HRESULT hr = ReadFirstTagValue(*tag, id, *value);
    (void)tag->Close();
    return hr;
  } catch (...) {
    return E_FAIL;
  }
}

// Seconds are 0 on every failure after the pointer check. The value may come as number or text, so
// "215" gives 215.
HRESULT CLibraryDatabase::ReadFileDuration(const std::string& path, int32_t* seconds) {
  if (!seconds) return E_POINTER;
  *seconds = 0;
  if (!m_provider) return E_FAIL;
  CMlValue v;
  if (HRESULT hr = ReadFileTag(path, kMlTagDuration, &v); FAILED(hr)) return hr;
  *seconds = LongOf(v);
  return S_OK;
}

// Returns 1 when both files agree in sample rate, channels and bits. The first pass stores the
// three values and the second compares them: 44100, 2, 16 against 48000 stops at the first tag. A
// file that does not open or lacks one of the tags counts as different.
int32_t CLibraryDatabase::SameTagValues(const std::string& first, const std::string& second) {
  if (first.empty() || second.empty()) return 0;
  // Linux file names differ by case: only the very same path is the same file.
  if (first == second) return 1;
  constexpr int32_t kTags[] = {kMlTagSampleRate, kMlTagChannels, kMlTagBits};
  int32_t values[3] = {};
  for (int file = 0; file < 2; ++file) {
    ComPtr<IMlTagObject> tag;
    if (FAILED(OpenTagObject(file == 0 ? first : second, 1, tag))) return 0;
    bool same = true;
    for (int i = 0; i < 3 && same; ++i) {
      CMlValue v;
      if (FAILED(ReadFirstTagValue(*tag, kTags[i], v))) same = false;
      else if (file == 0) values[i] = LongOf(v);
      else same = values[i] == LongOf(v);
    }
    (void)tag->Close();
    if (!same) return 0;
  }
  return 1;
}

HRESULT CLibraryDatabase::GetCurrentFileTag(std::string& out) {
  std::string path;
  if (HRESULT hr = GetCurrentFilePath(path); FAILED(hr)) return hr;
  if (!m_provider) return E_FAIL;
  try {
    ComPtr<IMlTagObject> tag;
    if (HRESULT hr = OpenTagObject(path, 1, tag); FAILED(hr)) return hr;
    CMlValue v;
    HRESULT hr = ReadFirstTagValue(*tag, 4621, v);
    // Tag 5426 is read only when 4621 gives no value. A value that is not text is written out as a
    // whole number.
    if (FAILED(hr)) hr = ReadFirstTagValue(*tag, 5426, v);
    if (SUCCEEDED(hr)) out = v.Type() == MlType::Text ? v.Text() : std::to_string(LongOf(v));
    const HRESULT closed = tag->Close();
    return FAILED(hr) ? hr : closed;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CLibraryDatabase::OpenCurrentContent(const platform::IID& iid, void** out, std::string& path) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const HRESULT hr = OpenContentOnce(iid, out, path);
  // One particular error code is worth a second try, and whatever that returns is final. If the
  // first try already took the reuse flag, the second one builds a new player.
  return hr == static_cast<HRESULT>(0x80040416u) ? OpenContentOnce(iid, out, path) : hr;
}

// Refuses ids in set C, finds the path, picks the open mode, then either reuses the kept player or
// replaces it. The mode depends on the queue's cursor, so the cursor must already stand on the
// current entry.
HRESULT CLibraryDatabase::OpenContentOnce(const platform::IID& iid, void** out, std::string& path) {
  if (InIdSetC(m_currentEntry)) return static_cast<HRESULT>(0x80041210u);
  if (HRESULT hr = GetCurrentFilePath(path); FAILED(hr)) return hr;
  if (!m_provider) return E_FAIL;
  // The reuse request holds for one opening only, so it is cleared before anything below can fail.
  const int32_t reuse = m_reuse;
  m_reuse = 0;
  auto endsWith = [&](const char* ext) {
    // Compares exactly the last four characters, ignoring case, so the extension passed must be
    // four characters long, dot included.
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ext) == 0;
  };
  int32_t mode = 0;
  if (m_lastPlayFlag == 0) {
    int32_t rows = 0, row = -1;
    if (m_tracks2) {
      (void)m_tracks2->GetCount(rows);
      (void)m_tracks2->GetPosition(row);
    }
    // On the last row nothing follows: row 9 of 10 rows gives 10 >= 10 and mode 3. Without a track
    // list the starting values 0 and -1 lead to the same mode.
    if (m_lastPlayKind == 2 || m_lastPlayStop != 0 || row + 1 >= rows) mode = 3;
    else if (CanJoinNextEntry()) mode = 1;
    else mode = endsWith(".ksn") || endsWith(".wav") ? 3 : 0;
  }
  const BStr bpath = BStr::FromUtf8(path);
  if (m_playback) {
    if (reuse && endsWith(".ksn")) {
      if (HRESULT hr = m_playback->OpenFile(bpath, mode); FAILED(hr)) return hr;
      if (HRESULT hr = m_playback->QueryInterface(iid, out); FAILED(hr)) return hr;
      // 0x44202 has the failure bit clear, so FAILED is false for it, yet a caller can tell a
      // reused player from a new one, which returns S_OK.
      return static_cast<HRESULT>(0x44202);
    }
    (void)m_playback->Finish();
    (void)m_playback->Stop();
    m_playback.Reset();
  }
  ComPtr<IMlPlayback> player;
  int32_t detail = 0;
  if (HRESULT hr = m_provider->CreatePlayback(bpath, IMlPlayback::kIid, player.PutVoid(), nullptr, &detail);
      FAILED(hr)) {
    switch (detail) {
    case 0xD001: return static_cast<HRESULT>(0x8004120Eu);
    case 0xD004: return static_cast<HRESULT>(0x8004120Fu);
    case 0xE006: return static_cast<HRESULT>(0x80041203u);
    case 0xE007: return static_cast<HRESULT>(0x8004120Du);
    // Besides translating the code, this keeps the entry's id, so GetCurrentFilePath can still
    // find its file after the current entry has been reset to -1.
    case 0xE005: m_pendingEntry = m_currentEntry; return static_cast<HRESULT>(0x80044201u);
    default: return hr;
    }
  }
  if (HRESULT hr = player->OpenFile(bpath, mode); FAILED(hr)) return hr;
  if (HRESULT hr = player->QueryInterface(iid, out); FAILED(hr)) return hr;
  ComPtr<IMlGapControl> gap;
  // Only a player with gap control is kept for UpdateGapHint and later reuse. Another one lives on
  // solely through the reference given to the caller.
  if (SUCCEEDED(player.As(gap))) m_playback = player;
  return S_OK;
}

// Builds a bit mask for one row. Bit 1 is set in every marked state: 1 is the current track, 3 the
// very entry being played, and sets A, B and C add 5, 9 and 0x15. The current entry that is also
// in set B gives 3 | 9 = 11.
HRESULT CLibraryDatabase::GetRowState(CBwRecordSet& list, int32_t row, int32_t* flags) {
  if (!flags) return E_POINTER;
  *flags = 0;
  int32_t id = -1, containment = -1;
  if (HRESULT hr = list.GetLong(row, -1, id); FAILED(hr)) return hr;
  if (FAILED(list.GetLong(row, -5, containment))) containment = -1;
  int32_t f = 0;
  if (id == m_currentEntry) {
    f = 1;
    // The same track can stand in several lists or twice in one. The ContainmentId decides where
    // there is one; without it, the row counts as the playing entry only if the shown list is the
    // playing list.
    if ((containment == -1 && m_selectedList == m_playingList) ||
        (containment != -1 && containment == m_currentContainment))
      f = 3;
  }
  if (InIdSetA(id)) f |= 5;
  if (InIdSetB(id)) f |= 9;
  if (InIdSetC(id)) f |= 0x15;
  *flags = f;
  return S_OK;
}

// The first element is the number of ids after it: {3, 10, 11, 12} stores 10, 11 and 12. The array
// must really hold that many. A null pointer or a count below 1 fails and leaves the old set as it
// was.
HRESULT CLibraryDatabase::SetIdSet(std::optional<std::vector<int32_t>>& set, const int32_t* ids) {
  if (!ids || ids[0] < 1) return E_FAIL;
  try {
    set.emplace(ids + 1, ids + 1 + ids[0]);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// A set that was never given contains nothing. The search is linear, so order and duplicates in
// the set do not matter.
int32_t CLibraryDatabase::InIdSet(const std::optional<std::vector<int32_t>>& set, int32_t id) noexcept {
  if (!set) return 0;
  for (int32_t v : *set)
    if (v == id) return 1;
  return 0;
}

HRESULT CLibraryDatabase::ReserveIdSetB(int32_t capacity) {
  try {
    // Starts a new, empty set, so ids added earlier are gone. A negative capacity is treated as 0.
    m_setB.emplace();
    m_setB->reserve(static_cast<size_t>(std::max(capacity, 0)));
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CLibraryDatabase::AddToIdSetB(int32_t id) {
  try {
    // ReserveIdSetB need not come first, because the set is created here when absent. An id added
    // twice is stored twice, which InIdSet does not notice.
    if (!m_setB) m_setB.emplace();
    m_setB->push_back(id);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
