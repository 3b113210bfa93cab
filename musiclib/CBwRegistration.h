#pragma once
// The staging record of one registration: the fields of a play list and of its track
// entries, addressed by field id, and the operations that write them into the library
// (a play list of kind 1; tracks of kind 2 linked under it, each with a file entry of
// kind 3 linked under the track). Every write runs in one transaction: a failure leaves
// the library and the record's object ids as they were. One thread at a time.

#include "musiclib/server/CMlObjectCursor.h"
#include "platform/Result.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CLibraryDatabase;
class CMlDatabaseSession;

struct CBwExtraValue {
  int32_t id = 0;
  std::u16string text;
  int32_t value = 0;
  bool hasText = false;
};

struct CBwTrackEntry {
  CBwTrackEntry();
  int32_t state = 0;      // 0 = not registrable, 2 = registrable, 1 = selected
  bool confirmed = false;
  std::map<int32_t, std::u16string> texts;
  std::map<int32_t, int32_t> longs;
  std::vector<CBwExtraValue> extras;
};

class CBwRegistration {
public:
  CBwRegistration();
  virtual ~CBwRegistration();
  CBwRegistration(const CBwRegistration&) = delete;
  CBwRegistration& operator=(const CBwRegistration&) = delete;

  [[nodiscard]] HRESULT ClearRegistration();
  [[nodiscard]] HRESULT GetPlayListLong(int32_t field, int32_t* out) const;
  // size counts characters with the terminator; too small: *size = needed, E_INVALIDARG.
  [[nodiscard]] HRESULT GetPlayListText(int32_t field, char16_t* buffer, uint32_t* size) const;
  [[nodiscard]] HRESULT SetPlayListLong(int32_t field, int32_t value);
  [[nodiscard]] HRESULT SetPlayListText(int32_t field, const char16_t* text);
  [[nodiscard]] HRESULT GetTrackLong(uint32_t index, int32_t field, int32_t* out) const;
  [[nodiscard]] HRESULT GetTrackText(uint32_t index, int32_t field, char16_t* buffer, uint32_t* size) const;
  [[nodiscard]] HRESULT SetTrackLong(uint32_t index, int32_t field, int32_t value);
  [[nodiscard]] HRESULT SetTrackText(uint32_t index, int32_t field, const char16_t* text);
  [[nodiscard]] HRESULT SelectTrack(uint32_t index);
  [[nodiscard]] HRESULT ConfirmTrackFile(uint32_t index);
  [[nodiscard]] HRESULT GetTrackObjectId(uint32_t index, int32_t* out) const;
  [[nodiscard]] HRESULT AttachDatabase(CMlDatabaseSession* session, CLibraryDatabase* database,
                                       const char* name);
  [[nodiscard]] HRESULT SetTrackCount(uint32_t count);

  [[nodiscard]] HRESULT RegisterPlayList();
  [[nodiscard]] HRESULT RegisterTrack(uint32_t index, int32_t force, int32_t complete);
  // Looks among the track's file entries for one of the format and codec. The path of
  // the last row with one is copied into buffer (capacity characters with terminator).
  [[nodiscard]] HRESULT FindTrackFile(int32_t trackId, int32_t format, int32_t codec,
                                      int32_t* found, char16_t* buffer, uint32_t capacity,
                                      int32_t* length);

private:
  [[nodiscard]] HRESULT SetUpCursors();
  void ReleaseCursors() noexcept;
  [[nodiscard]] HRESULT WritePlayList();
  [[nodiscard]] HRESULT WriteTrack(CBwTrackEntry& entry, uint32_t index, int32_t complete);
  [[nodiscard]] std::string PlayListText(int32_t field) const;
  [[nodiscard]] static std::string EntryText(const CBwTrackEntry& e, int32_t field);
  [[nodiscard]] static HRESULT SetExtra(std::vector<CBwExtraValue>& extras, int32_t field,
                                        const char16_t* text, const int32_t* value);
  [[nodiscard]] static HRESULT StageExtras(CMlObjectCursor& c, const std::vector<CBwExtraValue>& extras);

  std::map<int32_t, int32_t> m_longs;
  std::map<int32_t, std::u16string> m_texts;
  std::vector<CBwExtraValue> m_extras;
  CMlDatabaseSession* m_session = nullptr;
  std::unique_ptr<CMlObjectCursor> m_playListCursor, m_trackCursor, m_fileCursor;
  CLibraryDatabase* m_database = nullptr;
  std::string m_attachName;
  bool m_attached = false;
  std::vector<CBwTrackEntry> m_entries;
};
