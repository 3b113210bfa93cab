#pragma once
// The library database object: owns the database session of one open library, its
// record sets and helpers, and keeps the library file (open, close, compaction, backup
// generations, reset). The file lives under $XDG_DATA_HOME unless the settings name
// another absolute path. Used from its owner's thread only.

#include "musiclib/CMlSettings.h"
#include "platform/Result.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CMlDatabaseSession;
class CBwRecordSet;
class CBwContainerList;
class CBwTrackList;
class CBwSummaryList;
class CBwFileEntryList;
class CPropertyTagMap;
class CInitialsTable;

class CLibraryDatabase {
public:
  explicit CLibraryDatabase(std::unique_ptr<IMlSettings> settings = MakeRegistrySettings());
  virtual ~CLibraryDatabase();
  CLibraryDatabase(const CLibraryDatabase&) = delete;
  CLibraryDatabase& operator=(const CLibraryDatabase&) = delete;

  // Opens (creating when missing) the library and makes its record sets.
  // 0x80042205 when the file cannot be opened, 0x80042206 when it is not a library.
  [[nodiscard]] virtual HRESULT Open(int32_t openCode, const std::string& maker,
                                     const std::string& family, int32_t copyToProfile);
  // Releases everything of the open library; the argument is not used.
  [[nodiscard]] virtual HRESULT Close(int32_t unused);
  // Keeps a copy as "$MtData.mdb" beside the file, then replaces the file by a compacted
  // copy (atomic rename) and reopens it. A failure leaves the file usable under its name.
  [[nodiscard]] virtual HRESULT CompactInPlace();
  int32_t SetUseInterfaceTable(int32_t flag) { return m_useInterfaceTable = flag; }

  // File maintenance (0 = done, 1 = not done); the library must be closed for the
  // three that replace the file.
  [[nodiscard]] int32_t CompactWithTool();
  [[nodiscard]] int32_t ResetToDefaultDatabase();
  [[nodiscard]] int32_t BackupDatabase();
  [[nodiscard]] int32_t RestoreLatestBackup();
  [[nodiscard]] int32_t HasBackup();
  // mode 0: the generation to write; mode 1: the newest to restore ("" = none).
  [[nodiscard]] std::string ChooseBackupFile(int mode);

  [[nodiscard]] CMlDatabaseSession* GetDatabaseSession() const noexcept { return m_session.get(); }
  [[nodiscard]] CBwContainerList* GetContainerList1();
  [[nodiscard]] CBwContainerList* GetContainerList2();
  [[nodiscard]] CBwTrackList* GetTrackList1();
  [[nodiscard]] CBwTrackList* GetTrackList2();
  [[nodiscard]] CBwTrackList* GetTrackList3();
  [[nodiscard]] CBwSummaryList* GetSummaryList1();
  [[nodiscard]] CBwSummaryList* GetSummaryList2();
  [[nodiscard]] CBwFileEntryList* GetFileEntryList();
  [[nodiscard]] CBwContainerList* GetContainerList3();
  [[nodiscard]] CBwTrackList* GetTrackList4();

  [[nodiscard]] CPropertyTagMap* GetTagMap();
  [[nodiscard]] int32_t GetPropertyType(int32_t id) const;
  void SetListText(int32_t i, const std::string& s);
  [[nodiscard]] std::string GetListText(int32_t i) const;
  [[nodiscard]] std::string GetFormatName(int32_t number) const;
  [[nodiscard]] HRESULT ComputeReading(const std::string& text, const std::string& prefix,
                                       std::string& initial);
  // 1 with the stored reading (212) of a play list whose 201 equals the name, else 0
  // with the initial of the name.
  int32_t GetReadingOfName(const std::string& name, const std::string& prefix, std::string& reading);
  HRESULT UpdateGapHint() { return S_OK; }
  void SetCallerText(const std::string& s) { m_callerText = s; }
  [[nodiscard]] const std::string& GetCallerText() const noexcept { return m_callerText; }
  [[nodiscard]] int32_t GetOpenCode() const noexcept { return m_openCode; }
  [[nodiscard]] const std::string& GetMakerName() const noexcept { return m_maker; }
  [[nodiscard]] const std::string& GetFamilyName() const noexcept { return m_family; }
  [[nodiscard]] const std::string& GetDatabasePath() const noexcept { return m_path; }

private:
  template <class T> T* Make(std::unique_ptr<T>& member, CBwRecordSet* linked);
  [[nodiscard]] std::string Folder() const;
  [[nodiscard]] bool IsOpen() const noexcept;

  std::unique_ptr<IMlSettings> m_settings;
  std::unique_ptr<CMlDatabaseSession> m_session;
  std::unique_ptr<CBwContainerList> m_containers1, m_containers2, m_containers3;
  std::unique_ptr<CBwTrackList> m_tracks1, m_tracks2, m_tracks3, m_tracks4;
  std::unique_ptr<CBwSummaryList> m_summary1, m_summary2;
  std::unique_ptr<CBwFileEntryList> m_files;
  std::unique_ptr<CPropertyTagMap> m_tagMap;
  std::unique_ptr<CInitialsTable> m_initials;
  std::map<int32_t, std::string> m_formatNames;
  std::vector<std::string> m_texts;
  std::string m_callerText;
  std::string m_path;
  std::string m_maker, m_family;
  int32_t m_openCode = 0;
  int32_t m_useInterfaceTable = 1;
};
