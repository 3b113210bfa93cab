// Field access of the registration record.
#include "musiclib/CBwRegistration.h"

#include "musiclib/CLibraryDatabase.h"
#include "musiclib/server/CMlDatabaseSession.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Holds one play list's fields and those of its track entries in memory, by numeric field id,
// until they are registered. Ids with bit 0x8000 go to lists of extra values; the others are
// checked against these tables or, for track longs, against the map the entry's constructor fills.
// Texts are stored sparsely, so an unset one reads as empty, while longs start with defaults.
// Entries exist only after SetTrackCount. SelectTrack and ConfirmTrackFile set the marks that an
// unforced RegisterTrack demands, and AttachDatabase supplies the session it writes through.
constexpr int32_t kPlayListTexts[] = {256, 257, 258, 259, 264, 265, 266, 267, 268, 269, 272, 273, 274,
                                      275, 276, 277, 279, 280, 281, 282, 283, 284, 288, 289, 290};
// ClearRegistration seeds these same ids, so GetPlayListLong finds each of them even before a set.
constexpr int32_t kPlayListLongs[] = {512, 513, 521, 528};
constexpr int32_t kTrackTexts[] = {4352, 4353, 4354, 4355, 4356, 4357, 4358, 4359, 4360, 4361,
                                   4362, 4363, 4364, 4365, 4369, 4370, 4371, 4372, 4373, 4375,
                                   4376, 4377, 4378, 4379, 4380, 4381, 4382, 4385};
// Track longs with their initial values; 4617 and 4618 are read-only.
constexpr std::pair<int32_t, int32_t> kTrackLongs[] = {
    {4609, 0}, {4610, 0}, {4611, 0}, {4612, 0}, {4613, 256}, {4614, 0}, {4615, 0}, {4616, 0},
    {4617, -1}, {4618, -1}, {4619, -1}, {4620, 0}, {4621, 0}, {4622, 0}, {4623, 0}};

template <class T> bool Listed(const T& table, int32_t id) {
  return std::find(std::begin(table), std::end(table), id) != std::end(table);
}

bool IsExtra(int32_t field) { return (field & 0x8000) != 0; }

// Drops the 1000 offset so that one range check serves both forms: 0x8000 + 1262 and 0x8000 + 262
// both give 262.
int32_t ExtraKind(int32_t field) {
  int32_t k = field & 0xFFF;
  return k > 1000 ? k - 1000 : k;
}

// A null text counts as empty and still needs room for the terminator. "abc" needs *size of 4;
// with 3, *size becomes 4 and nothing is copied. On success *size stays as passed, so it is not
// the text length.
HRESULT CopyOut(const std::u16string* text, char16_t* buffer, uint32_t* size) {
  if (!size || !buffer) return E_POINTER;
  const size_t n = text ? text->size() : 0;
  if (n + 1 > *size) {
    *size = static_cast<uint32_t>(n + 1);
    return E_INVALIDARG;
  }
  if (n) std::memcpy(buffer, text->data(), n * sizeof(char16_t));
  buffer[n] = 0;
  return S_OK;
}

const CBwExtraValue* FindExtra(const std::vector<CBwExtraValue>& extras, int32_t field) {
  for (const auto& e : extras)
    if (e.id == field) return &e;
  return nullptr;
}

} // namespace

// Seeding every long lets SetTrackLong use the map itself as its list of known ids. The -1 in 4617
// and 4618 means no object yet.
CBwTrackEntry::CBwTrackEntry() {
  for (const auto& [id, v] : kTrackLongs) longs[id] = v;
}

CBwRegistration::CBwRegistration() { (void)ClearRegistration(); }

CBwRegistration::~CBwRegistration() { ReleaseCursors(); }

// The session and database stay attached; only the record and the cursors go. The -1 in 521 makes
// the next RegisterPlayList create a new object.
HRESULT CBwRegistration::ClearRegistration() {
  m_longs = {{512, 0}, {513, 0}, {521, -1}, {528, 0}};
  m_texts.clear();
  m_extras.clear();
  m_entries.clear();
  ReleaseCursors();
  return S_OK;
}

HRESULT CBwRegistration::SetExtra(std::vector<CBwExtraValue>& extras, int32_t field,
                                  const char16_t* text, const int32_t* value) {
  const int32_t k = ExtraKind(field);
  // Texts need 200 to 299, longs at most 200. Field 0x8000 + 1262 reduces to 262 and takes only
  // text; 0x8000 + 1103 reduces to 103 and takes only a long.
  if (text ? !(k >= 200 && k <= 299) : k > 200) return E_INVALIDARG;
  if (value == nullptr && text == nullptr) return E_INVALIDARG;
  auto it = std::find_if(extras.begin(), extras.end(), [&](const auto& e) { return e.id == field; });
  if (it == extras.end()) {
    extras.push_back(CBwExtraValue{field, {}, 0, false});
    // push_back may move the storage, so the iterator is taken again.
    it = extras.end() - 1;
  }
  if (text) {
    it->text = text;
    it->hasText = true;
  } else {
    it->value = *value;
  }
  return S_OK;
}

HRESULT CBwRegistration::GetPlayListLong(int32_t field, int32_t* out) const {
  if (!out) return E_POINTER;
  if (IsExtra(field)) {
    const auto* e = FindExtra(m_extras, field);
    *out = e ? e->value : 0;
    return S_OK;
  }
  const auto it = m_longs.find(field);
  if (it == m_longs.end()) return E_INVALIDARG;
  *out = it->second;
  return S_OK;
}

HRESULT CBwRegistration::GetPlayListText(int32_t field, char16_t* buffer, uint32_t* size) const {
  if (IsExtra(field)) {
    const auto* e = FindExtra(m_extras, field);
    return CopyOut(e && e->hasText ? &e->text : nullptr, buffer, size);
  }
  // Separates an unknown id, which is an error, from a known but unset one, which reads as empty.
  if (!Listed(kPlayListTexts, field)) return E_INVALIDARG;
  const auto it = m_texts.find(field);
  return CopyOut(it == m_texts.end() ? nullptr : &it->second, buffer, size);
}

HRESULT CBwRegistration::SetPlayListLong(int32_t field, int32_t value) {
  if (IsExtra(field)) return SetExtra(m_extras, field, nullptr, &value);
  if (!Listed(kPlayListLongs, field)) return E_INVALIDARG;
  m_longs[field] = value;
  return S_OK;
}

HRESULT CBwRegistration::SetPlayListText(int32_t field, const char16_t* text) {
  try {
    // Null is refused for an extra, but an empty string is stored as a text; for ordinary fields
    // both erase the entry.
    if (IsExtra(field)) return text ? SetExtra(m_extras, field, text, nullptr) : E_INVALIDARG;
    if (!Listed(kPlayListTexts, field)) return E_INVALIDARG;
    if (!text || !*text) m_texts.erase(field);
    else m_texts[field] = text;
    // The first track mirrors field 281 in its 4377. This reaches only an entry that already
    // exists, so SetTrackCount has to come before.
    if (field == 281 && !m_entries.empty()) {
      if (!text || !*text) m_entries[0].texts.erase(4377);
      else m_entries[0].texts[4377] = text;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    m_texts.erase(field);
    return E_OUTOFMEMORY;
  }
}

HRESULT CBwRegistration::GetTrackLong(uint32_t index, int32_t field, int32_t* out) const {
  if (index >= m_entries.size()) return E_INVALIDARG;
  if (!out) return E_POINTER;
  const CBwTrackEntry& e = m_entries[index];
  if (IsExtra(field)) {
    const auto* x = FindExtra(e.extras, field);
    *out = x ? x->value : 0;
    return S_OK;
  }
  const auto it = e.longs.find(field);
  if (it == e.longs.end()) return E_INVALIDARG;
  *out = it->second;
  return S_OK;
}

HRESULT CBwRegistration::GetTrackText(uint32_t index, int32_t field, char16_t* buffer, uint32_t* size) const {
  if (index >= m_entries.size()) return E_INVALIDARG;
  const CBwTrackEntry& e = m_entries[index];
  if (IsExtra(field)) {
    const auto* x = FindExtra(e.extras, field);
    return CopyOut(x && x->hasText ? &x->text : nullptr, buffer, size);
  }
  if (!Listed(kTrackTexts, field)) return E_INVALIDARG;
  const auto it = e.texts.find(field);
  return CopyOut(it == e.texts.end() ? nullptr : &it->second, buffer, size);
}

HRESULT CBwRegistration::SetTrackLong(uint32_t index, int32_t field, int32_t value) {
  if (index >= m_entries.size()) return E_INVALIDARG;
  CBwTrackEntry& e = m_entries[index];
  if (IsExtra(field)) return SetExtra(e.extras, field, nullptr, &value);
  // 4617 and 4618 hold the object ids that WriteTrack assigns, so callers can read but not set
  // them.
  if (field == 4617 || field == 4618 || !e.longs.contains(field)) return E_INVALIDARG;
  e.longs[field] = value;
  // The cast lets one comparison cover 0 to 255: -1 becomes 4294967295 and fails, as does the
  // default 256. Setting a fitting value on a selected track puts it back to 2, so SelectTrack is
  // needed again.
  if (field == 4613 && static_cast<uint32_t>(value) < 256) e.state = 2;
  return S_OK;
}

HRESULT CBwRegistration::SetTrackText(uint32_t index, int32_t field, const char16_t* text) {
  if (index >= m_entries.size()) return E_INVALIDARG;
  CBwTrackEntry& e = m_entries[index];
  try {
    if (IsExtra(field)) return text ? SetExtra(e.extras, field, text, nullptr) : E_INVALIDARG;
    if (!Listed(kTrackTexts, field)) return E_INVALIDARG;
    if (!text || !*text) e.texts.erase(field);
    else e.texts[field] = text;
    return S_OK;
  } catch (const std::bad_alloc&) {
    e.texts.erase(field);
    return E_OUTOFMEMORY;
  }
}

HRESULT CBwRegistration::SelectTrack(uint32_t index) {
  if (index >= m_entries.size()) return E_INVALIDARG;
  if (m_entries[index].state == 0) return E_ACCESSDENIED;
  m_entries[index].state = 1;
  return S_OK;
}

// Needs the file path in 4358 first. The mark stays if that text is erased later, which is why
// RegisterTrack tests for the path again.
HRESULT CBwRegistration::ConfirmTrackFile(uint32_t index) {
  if (index >= m_entries.size()) return E_INVALIDARG;
  if (!m_entries[index].texts.contains(4358)) return E_ACCESSDENIED;
  m_entries[index].confirmed = true;
  return S_OK;
}

// Gives -1 until the track has been registered.
HRESULT CBwRegistration::GetTrackObjectId(uint32_t index, int32_t* out) const {
  if (index >= m_entries.size()) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = m_entries[index].longs.at(4617);
  return S_OK;
}

HRESULT CBwRegistration::AttachDatabase(CMlDatabaseSession* session, CLibraryDatabase* database,
                                        const char* name) {
  // The cursors were built on the former session, so they go before it is replaced.
  ReleaseCursors();
  m_session = nullptr;
  m_attached = false;
  // A null database keeps the previous one and its name. Both are stored even when the session is
  // then refused.
  if (database) {
    m_database = database;
    m_attachName = name ? name : "";
  }
  if (!session || !session->IsOpen()) return E_NOINTERFACE;
  m_session = session;
  m_attached = true;
  return S_OK;
}

HRESULT CBwRegistration::SetTrackCount(uint32_t count) {
  // Clearing first makes each entry fresh; resize alone would keep the old ones. After a failure
  // the record has no entries.
  m_entries.clear();
  try {
    m_entries.resize(count);
  } catch (const std::bad_alloc&) {
    m_entries.clear();
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    m_entries.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
