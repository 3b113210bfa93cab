#pragma once
// The library database object: owns the database session of one open library, its
// record sets and helpers, and keeps the library file (open, close, compaction, backup
// generations, reset). The file lives under $XDG_DATA_HOME unless the settings name
// another absolute path. Used from its owner's thread only.

#include "musiclib/CFilterSection.h"
#include "musiclib/CMlSettings.h"
#include "musiclib/ILibraryEventSink.h"
#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <atomic>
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
class CMlContentIdService;
class CMlValue;

// What the playback object of the current queue entry is told: whether the next entry
// needs a gap before it (it cannot be joined to the current one).
class IMlGapHint {
public:
  virtual ~IMlGapHint() = default;
  virtual void SetGapNeeded(bool needed) noexcept = 0;
};

class CLibraryDatabase : public ILibraryEventSink {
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
  // Index-letter columns: fill column `dest` of the objects of `kind` from column `source`
  // (the upper-case first letter, after `prefix` when the text starts with it, else "ZZ");
  // with overwrite 0 only empty destinations change. One transaction per call.
  [[nodiscard]] HRESULT FillInitials(int32_t kind, int32_t source, int32_t dest,
                                     const std::string& prefix, int32_t overwrite);
  // Gives every source value that needs an initial the one its objects already agree on,
  // or the initials table's initial.
  [[nodiscard]] HRESULT FillInitialsFromTable(int32_t kind, int32_t source, int32_t dest,
                                              const std::string& prefix);
  // dest := source without a leading prefix (source unchanged where it lacks it).
  [[nodiscard]] HRESULT StripInitialPrefix(int32_t kind, int32_t source, int32_t dest,
                                           const std::string& prefix, int32_t overwrite);
  // Replaces the initials table that is otherwise loaded from beside the program.
  void SetInitialsTable(std::unique_ptr<CInitialsTable> table);
  // Tells the playback object (when one is kept) whether the queue's next entry needs
  // a gap; always S_OK.
  HRESULT UpdateGapHint();
  // 1 when the queue's next entry continues the current one without a gap: both best
  // file entries have the same format, codec and bit rate, and the format is PCM (1),
  // or format 4098 with codec 1 and the same file. Sets the next-joinable flag and the
  // format word.
  int32_t CanJoinNextEntry();
  void SetPlaybackObject(std::shared_ptr<IMlGapHint> playback) noexcept { m_playback = std::move(playback); }
  [[nodiscard]] int32_t GetJoinHint(int32_t* formatWord) const noexcept {
    if (formatWord) *formatWord = m_formatWord;
    return m_nextJoinable;
  }
  // Stores value as property `property` of object `objectId`, then reopens the first
  // container list and the first track list.
  [[nodiscard]] HRESULT PassToDatabase(int32_t objectId, int32_t property, const CMlValue& value);
  // A new reference to the content identification service (never null while memory lasts).
  [[nodiscard]] std::shared_ptr<CMlContentIdService> GetContentIdService();

  // Automatic play lists: sections of the settings file iniName beside the program.
  [[nodiscard]] CFilterList* GetFilterListAddress() noexcept { return &m_filters; }
  [[nodiscard]] CMlObjectList* GetObjectListAddress() noexcept { return &m_objects; }
  // Appends a record per section; S_OK (a missing file adds nothing).
  HRESULT LoadFilterSections(CFilterList& list, const std::string& iniName);
  // Loads the list when it is empty; *count := its records.
  HRESULT GetFilterList(CFilterList& list, const std::string& iniName, int32_t* count);
  HRESULT EmptyObjectList(CMlObjectList* list);
  [[nodiscard]] CFilterSection* GetFilterAt(int32_t i) const noexcept;
  [[nodiscard]] CMlListObject* GetItemAt(int32_t i) const noexcept;
  // Where the filter settings file is looked for (the program's folder unless set).
  void SetFilterFolder(std::string folder) { m_filterFolder = std::move(folder); }

  // Event sink: lParam 0x30000 | code is posted to the notification target.
  [[nodiscard]] HRESULT QueryInterface(const platform::IID& iid, void** out) noexcept override;
  uint32_t AddRef() noexcept override;
  uint32_t Release() noexcept override;
  [[nodiscard]] HRESULT OnLibraryEvent(uint16_t code) noexcept override;
  // Where the sink posts (taken from the last job request).
  void SetNotification(platform::TargetHandle target, platform::MessageId message) noexcept {
    m_notifyTarget = target;
    m_notifyMessage = message;
  }
  // The registered "QuenvarVtkAppPlayListNotify" message.
  [[nodiscard]] platform::MessageId PlayListNotifyMessage() const noexcept { return m_playListNotify; }

  // Small state of the player side, kept for its callers.
  void SetReuseFlag() noexcept { m_reuse = 1; }
  void SetLastPlay(int32_t kind, int32_t stopFlag) noexcept {
    m_lastPlayKind = kind;
    m_lastPlayStop = stopFlag;
  }
  int32_t SetPendingTrack(int32_t objectId) noexcept { return m_pendingTrack = objectId; }
  int32_t SetLastPlayFlag(int32_t flag) noexcept { return m_lastPlayFlag = flag; }
  [[nodiscard]] int32_t GetLastPlayFlag() const noexcept { return m_lastPlayFlag; }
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
  [[nodiscard]] CInitialsTable& Initials();
  // Objects whose destination is "ZZ" but whose source has an initial by the table.
  [[nodiscard]] HRESULT RefineOtherInitials(int32_t kind, int32_t source, int32_t dest,
                                            const std::string& prefix);

  platform::MessageId m_playListNotify = 0;
  std::unique_ptr<IMlSettings> m_settings;
  std::unique_ptr<CMlDatabaseSession> m_session;
  std::unique_ptr<CBwContainerList> m_containers1, m_containers2, m_containers3;
  std::unique_ptr<CBwTrackList> m_tracks1, m_tracks2, m_tracks3, m_tracks4;
  std::unique_ptr<CBwSummaryList> m_summary1, m_summary2;
  std::unique_ptr<CBwFileEntryList> m_files;
  std::unique_ptr<CPropertyTagMap> m_tagMap;
  std::unique_ptr<CInitialsTable> m_initials;
  // Writes every filter parameter back to the user's settings and empties both lists.
  void CloseFilterLists();

  std::map<int32_t, std::string> m_formatNames;
  std::shared_ptr<CMlContentIdService> m_contentIds;
  std::shared_ptr<IMlGapHint> m_playback;
  CFilterList m_filters;
  CMlObjectList m_objects;
  std::string m_filterFolder;
  int32_t m_nextJoinable = 0, m_formatWord = 0;
  std::vector<std::string> m_texts;
  std::string m_callerText;
  std::string m_path;
  std::string m_maker, m_family;
  int32_t m_openCode = 0;
  int32_t m_useInterfaceTable = 1;
  platform::TargetHandle m_notifyTarget;
  platform::MessageId m_notifyMessage = 0;
  std::atomic<uint32_t> m_sinkRefs{0};
  int32_t m_reuse = 0, m_lastPlayKind = 0, m_lastPlayStop = 0, m_pendingTrack = 0, m_lastPlayFlag = 0;
};
