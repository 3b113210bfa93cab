#pragma once
// The library database object: owns the database session of one open library, its
// record sets and helpers, and keeps the library file (open, close, compaction, backup
// generations, reset). The file lives under $XDG_DATA_HOME unless the settings name
// another absolute path. Used from its owner's thread only.

#include "musiclib/CFilterSection.h"
#include "musiclib/CMlSettings.h"
#include "musiclib/ILibraryEventSink.h"
#include "musiclib/provider/IMlFileTagProvider.h"
#include "platform/Result.h"
#include "platform/com/ComPtr.h"
#include "platform/messages/Message.h"
#include "platform/sync/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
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

class CLibraryDatabase;
struct CMlJobState;

// A request to cut a track's only media file in two at splitPosition (milliseconds of
// totalLength). The caller fills window, message, the lengths and trackId; the start
// fills the rest. The job copies what it needs, so the request may go once the update
// step (CommitDivision) has run.
struct CMlDivisionRequest {
  platform::TargetHandle window;
  platform::MessageId message = 0;
  int32_t splitPosition = 0;
  int32_t totalLength = 0;
  CLibraryDatabase* owner = nullptr;
  std::string sourcePath, firstPath, secondPath;
  std::shared_ptr<CMlJobState> worker;
  int32_t trackId = -1;
  int32_t fileEntryId = -1;
};

// A request to join the files of the selected rows of the first track list, in order.
struct CMlCombinationRequest {
  platform::TargetHandle window;
  platform::MessageId message = 0;
  std::vector<int32_t> selectedRows;
  CLibraryDatabase* owner = nullptr;
  std::vector<std::string> sourcePaths;
  std::string outputPath;
  std::shared_ptr<CMlJobState> worker;
  std::vector<int32_t> trackIds;         // every selected row
  std::vector<int32_t> contributingIds;  // the tracks whose file went into the output
  std::vector<int32_t> fileEntryIds;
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
  // The data file (an absolute path) the following opens use in place of the one the
  // settings name; empty: the settings' file again.
  void SetDataFile(std::string path) { m_dataFile = std::move(path); }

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
  // or WAVE PCM (4098, codec 1) with equal rate, channels and bits. Sets the
  // next-joinable flag and the format word.
  int32_t CanJoinNextEntry();
  // 1 when both files have the same sample rate, channel count and bits (or the same path).
  int32_t SameTagValues(const std::string& first, const std::string& second);
  void SetPlaybackObject(platform::ComPtr<IMlPlayback> playback) noexcept { m_playback = std::move(playback); }
  [[nodiscard]] int32_t GetJoinHint(int32_t* formatWord) const noexcept {
    if (formatWord) *formatWord = m_formatWord;
    return m_nextJoinable;
  }
  HRESULT GetJoinHint(int32_t* joinable, int32_t* formatWord) const noexcept;

  // File tag provider. Open attaches our own; a null source detaches it (E_POINTER).
  HRESULT AttachTagProvider(int32_t unused, platform::IUnknown* source);
  [[nodiscard]] platform::ComPtr<IMlFileTagProvider> GetTagProvider() const { return m_provider; }
  // Writes every (tag, value) pair into the file; the first failure is returned.
  [[nodiscard]] HRESULT WriteFileTags(const std::string& path, std::vector<int32_t> tags,
                                      std::vector<CMlValue> values);
  // Writes the values of one tag (count = values.size()) and saves the file.
  [[nodiscard]] HRESULT WriteFileTagValues(const std::string& path, int32_t tag, std::vector<CMlValue> values);
  [[nodiscard]] HRESULT ReadFileTag(const std::string& path, int32_t tag, CMlValue* value);
  // Whole seconds of the file; 0 and E_FAIL without a provider or a value.
  [[nodiscard]] HRESULT ReadFileDuration(const std::string& path, int32_t* seconds);
  // Opens the current queue entry's file for playing and hands out `iid` of its player.
  [[nodiscard]] HRESULT OpenCurrentContent(const platform::IID& iid, void** out, std::string& path);
  // Flags of a row: 1 current entry, 3 current in the playing place, | 5 / 9 / 0x15 for
  // the id sets A, B and C.
  [[nodiscard]] HRESULT GetRowState(CBwRecordSet& list, int32_t row, int32_t* flags);

  // Play queue (the second track list) over the selection (the first).
  [[nodiscard]] HRESULT LoadQueue(int32_t* count);
  [[nodiscard]] HRESULT GetCurrentFilePath(std::string& path);
  [[nodiscard]] HRESULT GetCurrentName(std::string& name);
  [[nodiscard]] HRESULT GetCurrentText201(std::string& out);
  [[nodiscard]] HRESULT GetCurrentText103(std::string& out);
  [[nodiscard]] HRESULT GetCurrentText104(std::string& out);
  [[nodiscard]] HRESULT SelectQueueEntry(int32_t n);
  HRESULT CountAndStampCurrent();
  [[nodiscard]] HRESULT CountCurrent();
  [[nodiscard]] HRESULT MovePreviousEntry();
  [[nodiscard]] HRESULT MoveFirstEntry();
  [[nodiscard]] HRESULT MoveNextEntry();
  [[nodiscard]] HRESULT MoveLastEntry();
  [[nodiscard]] HRESULT GetQueueCount(int32_t* count);
  [[nodiscard]] HRESULT GetPlayingListDuration(int32_t* seconds);
  [[nodiscard]] HRESULT GetQueuePosition(int32_t* position);
  HRESULT ResetPlayState();
  [[nodiscard]] HRESULT GetCurrentFileTag(std::string& out);
  [[nodiscard]] HRESULT GetListRowKind(int32_t row, int32_t* kind, int32_t* value);
  [[nodiscard]] HRESULT GetListTotals(int32_t row, int32_t* seconds, int32_t* bytes);
  [[nodiscard]] HRESULT SyncQueueCursor(int32_t* row);
  HRESULT RememberCurrentEntry();
  int32_t SetSelectedList(int32_t objectId) noexcept { return m_selectedList = objectId; }
  [[nodiscard]] int32_t IsPlayingList(int32_t objectId) const noexcept {
    return m_selectedList == -1 ? 0 : (m_playingList == objectId ? 1 : 0);
  }
  [[nodiscard]] int32_t GetPlayingList() const noexcept { return m_playingList; }
  [[nodiscard]] int32_t GetCurrentEntryId() const noexcept { return m_currentEntry; }
  // Id sets: counted arrays (element 0 the count n, then n ids).
  [[nodiscard]] HRESULT SetIdSetA(const int32_t* ids) { return SetIdSet(m_setA, ids); }
  HRESULT ClearIdSetA() noexcept { m_setA.reset(); return S_OK; }
  [[nodiscard]] int32_t InIdSetA(int32_t id) const noexcept { return InIdSet(m_setA, id); }
  HRESULT ReserveIdSetB(int32_t capacity);
  // Appends the id, growing the set past its reserved room (or making one).
  HRESULT AddToIdSetB(int32_t id);
  [[nodiscard]] int32_t InIdSetB(int32_t id) const noexcept { return InIdSet(m_setB, id); }
  HRESULT ClearIdSetB() noexcept { m_setB.reset(); return S_OK; }
  [[nodiscard]] HRESULT SetIdSetC(const int32_t* ids) { return SetIdSet(m_setC, ids); }
  [[nodiscard]] int32_t InIdSetC(int32_t id) const noexcept { return InIdSet(m_setC, id); }
  HRESULT ClearIdSetC() noexcept { m_setC.reset(); return S_OK; }

  // Division and combination jobs; the update steps run after the end message.
  [[nodiscard]] HRESULT StartDivision(CMlDivisionRequest* request);
  [[nodiscard]] HRESULT CommitDivision(CMlDivisionRequest* request);
  [[nodiscard]] HRESULT StartCombination(CMlCombinationRequest* request);
  [[nodiscard]] HRESULT CommitCombination(CMlCombinationRequest* request);
  // The clock of the jobs' waits (the system clock unless set).
  void SetClock(platform::Clock& clock) noexcept { m_clock = &clock; }
  // Whether Open attaches our own file tag provider (on unless told).
  void SetAttachProviderAtOpen(bool attach) noexcept { m_attachProvider = attach; }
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
  // Lists the automatic play list of section `index` in the given record sets; *kind
  // tells which one holds it (2 tracks, 3 album summary, 1 play lists).
  [[nodiscard]] HRESULT BuildAutoPlayList(CFilterList& list, const std::string& iniName, int32_t keepCurrent,
                                          int32_t index, int32_t* count, int32_t* kind, int32_t* key,
                                          CBwContainerList* containers, CBwTrackList* tracks,
                                          CBwSummaryList* summary);
  [[nodiscard]] HRESULT BuildDefaultAutoPlayList(const std::string& iniName, int32_t keepCurrent, int32_t index,
                                                 int32_t* count, int32_t* kind, int32_t* key);
  [[nodiscard]] int32_t IsShowingAll() const noexcept { return m_showingAll; }
  // Fixes the seed of the random choices (tests).
  void SetRandomSeed(uint32_t seed) { m_random.seed(seed); }
  [[nodiscard]] std::mt19937& Random() noexcept { return m_random; }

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
  struct CAlgorithmArgs;
  [[nodiscard]] HRESULT RunFilterAlgorithm(CBwTrackList& target, const CAlgorithmArgs& a, int32_t* count);
  [[nodiscard]] HRESULT RunNotAlgorithm(CBwTrackList& target, const CAlgorithmArgs& a, int32_t* count);
  [[nodiscard]] HRESULT RunRandomAlgorithm(CBwTrackList& target, const CAlgorithmArgs& a, int32_t* count);
  [[nodiscard]] HRESULT RunRandomPlayListAlgorithm(CBwTrackList& target, int32_t* count);
  [[nodiscard]] HRESULT RunFavoriteAlgorithm(CBwTrackList& target, int32_t* count);
  [[nodiscard]] HRESULT RunPlayListAlgorithm(CBwTrackList& target, const CAlgorithmArgs& a, int32_t* count);
  [[nodiscard]] HRESULT RunNewPlayListAlgorithm(CBwContainerList& target, const CAlgorithmArgs& a,
                                                int32_t* count);
  [[nodiscard]] HRESULT RunNewAlbumAlgorithm(CBwSummaryList& target, const CAlgorithmArgs& a, int32_t* count);
  [[nodiscard]] HRESULT ResetOrderColumn(int32_t& n);
  [[nodiscard]] HRESULT OpenContentOnce(const platform::IID& iid, void** out, std::string& path);
  [[nodiscard]] HRESULT OpenTagObject(const std::string& path, int32_t mode, platform::ComPtr<IMlTagObject>& tag);
  [[nodiscard]] HRESULT ReadFirstTagValue(IMlTagObject& tag, int32_t id, CMlValue& out);
  [[nodiscard]] HRESULT CountProperty(int32_t id, bool stamp);
  [[nodiscard]] static HRESULT SetIdSet(std::optional<std::vector<int32_t>>& set, const int32_t* ids);
  [[nodiscard]] static int32_t InIdSet(const std::optional<std::vector<int32_t>>& set, int32_t id) noexcept;
  // Runs the body on a job thread; the state tells when it has ended.
  [[nodiscard]] HRESULT StartJob(std::function<void()> body, std::shared_ptr<CMlJobState>& state);
  [[nodiscard]] bool WaitForJob(const std::shared_ptr<CMlJobState>& state);
  void JoinJobs() noexcept;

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
  platform::ComPtr<IMlPlayback> m_playback;
  platform::ComPtr<IMlFileTagProvider> m_provider;
  std::optional<std::vector<int32_t>> m_setA, m_setB, m_setC;
  int32_t m_selectedList = -1, m_playingList = -1, m_currentEntry = -1, m_currentContainment = -1;
  int32_t m_pendingEntry = -1;
  int32_t m_showingAll = 0;
  std::mt19937 m_random{static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  platform::Clock* m_clock = nullptr;
  bool m_attachProvider = true;
  std::vector<std::shared_ptr<CMlJobState>> m_jobs;
  CFilterList m_filters;
  CMlObjectList m_objects;
  std::string m_filterFolder;
  int32_t m_nextJoinable = 0, m_formatWord = 0;
  std::vector<std::string> m_texts;
  std::string m_callerText;
  std::string m_path;
  std::string m_dataFile;
  std::string m_maker, m_family;
  int32_t m_openCode = 0;
  int32_t m_useInterfaceTable = 1;
  platform::TargetHandle m_notifyTarget;
  platform::MessageId m_notifyMessage = 0;
  std::atomic<uint32_t> m_sinkRefs{0};
  int32_t m_reuse = 0, m_lastPlayKind = 0, m_lastPlayStop = 0, m_pendingTrack = 0, m_lastPlayFlag = 0;
};
