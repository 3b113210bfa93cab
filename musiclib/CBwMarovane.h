#pragma once
// The facade of the library module: opens the library database, hands out the four
// list adapters and registers a play list with its tracks. Loaded by name and created
// through CreateBWMVInstance; one thread at a time.

#include "musiclib/CMlSettings.h"
#include "musiclib/IBwLists.h"
#include "platform/Result.h"

#include <cstdint>
#include <memory>

class CLibraryDatabase;
class CBwRegistration;
class CMlDatabaseSession;

class IBwMarovane {
public:
  virtual ~IBwMarovane() = default;
  // Fills path (capacity characters with terminator) with the file of the track.
  [[nodiscard]] virtual HRESULT FindTrackFile(int32_t trackId, int32_t format, int32_t codec,
                                              int32_t* found, char16_t* path, uint32_t capacity,
                                              int32_t* length) = 0;
  [[nodiscard]] virtual HRESULT ClearRegistration() = 0;
  [[nodiscard]] virtual HRESULT GetPlayListLong(int32_t field, int32_t* value) = 0;
  [[nodiscard]] virtual HRESULT GetPlayListText(int32_t field, char16_t* buffer, uint32_t* size) = 0;
  [[nodiscard]] virtual HRESULT SetPlayListLong(int32_t field, int32_t value) = 0;
  [[nodiscard]] virtual HRESULT SetPlayListText(int32_t field, const char16_t* text) = 0;
  [[nodiscard]] virtual HRESULT RegisterPlayList() = 0;
  [[nodiscard]] virtual HRESULT GetTrackLong(uint32_t index, int32_t field, int32_t* value) = 0;
  [[nodiscard]] virtual HRESULT GetTrackText(uint32_t index, int32_t field, char16_t* buffer, uint32_t* size) = 0;
  [[nodiscard]] virtual HRESULT SetTrackLong(uint32_t index, int32_t field, int32_t value) = 0;
  [[nodiscard]] virtual HRESULT SetTrackText(uint32_t index, int32_t field, const char16_t* text) = 0;
  [[nodiscard]] virtual HRESULT SelectTrack(uint32_t index) = 0;
  [[nodiscard]] virtual HRESULT ConfirmTrackFile(uint32_t index) = 0;
  [[nodiscard]] virtual HRESULT RegisterTrack(uint32_t index, int32_t force, int32_t complete) = 0;
  [[nodiscard]] virtual HRESULT GetTrackObjectId(uint32_t index, int32_t* id) = 0;
  [[nodiscard]] virtual HRESULT AttachDatabase(CMlDatabaseSession* session) = 0;
  [[nodiscard]] virtual HRESULT SetTrackCount(uint32_t count) = 0;
  // Adapters stay valid until the same call is made again or the facade is destroyed.
  [[nodiscard]] virtual IBwContainerList* GetContainerList() = 0;
  [[nodiscard]] virtual IBwTrackList* GetTrackList() = 0;
  [[nodiscard]] virtual IBwSummaryList* GetSummaryList() = 0;
  [[nodiscard]] virtual IBwFileEntryList* GetFileEntryList() = 0;
  [[nodiscard]] virtual CMlDatabaseSession* GetDatabaseSession() = 0;
  [[nodiscard]] virtual HRESULT OpenDatabase() = 0;
  [[nodiscard]] virtual HRESULT CloseDatabase(int32_t unused) = 0;
  // Opens the library in the data file at path (absolute), as OpenDatabase opens the
  // one the settings name: for a caller that has examined that file and must write into
  // no other.
  [[nodiscard]] virtual HRESULT OpenDatabaseFile(const char* path) = 0;
};

class CBwMarovane final : public IBwMarovane {
public:
  // Null when the database or registration object cannot be made.
  [[nodiscard]] static std::unique_ptr<CBwMarovane> Create(std::unique_ptr<IMlSettings> settings = nullptr);
  ~CBwMarovane() override;

  HRESULT FindTrackFile(int32_t trackId, int32_t format, int32_t codec, int32_t* found,
                        char16_t* path, uint32_t capacity, int32_t* length) override;
  HRESULT ClearRegistration() override;
  HRESULT GetPlayListLong(int32_t field, int32_t* value) override;
  HRESULT GetPlayListText(int32_t field, char16_t* buffer, uint32_t* size) override;
  HRESULT SetPlayListLong(int32_t field, int32_t value) override;
  HRESULT SetPlayListText(int32_t field, const char16_t* text) override;
  HRESULT RegisterPlayList() override;
  HRESULT GetTrackLong(uint32_t index, int32_t field, int32_t* value) override;
  HRESULT GetTrackText(uint32_t index, int32_t field, char16_t* buffer, uint32_t* size) override;
  HRESULT SetTrackLong(uint32_t index, int32_t field, int32_t value) override;
  HRESULT SetTrackText(uint32_t index, int32_t field, const char16_t* text) override;
  HRESULT SelectTrack(uint32_t index) override;
  HRESULT ConfirmTrackFile(uint32_t index) override;
  HRESULT RegisterTrack(uint32_t index, int32_t force, int32_t complete) override;
  HRESULT GetTrackObjectId(uint32_t index, int32_t* id) override;
  HRESULT AttachDatabase(CMlDatabaseSession* session) override;
  HRESULT SetTrackCount(uint32_t count) override;
  IBwContainerList* GetContainerList() override;
  IBwTrackList* GetTrackList() override;
  IBwSummaryList* GetSummaryList() override;
  IBwFileEntryList* GetFileEntryList() override;
  CMlDatabaseSession* GetDatabaseSession() override;
  HRESULT OpenDatabase() override;
  HRESULT CloseDatabase(int32_t unused) override;
  HRESULT OpenDatabaseFile(const char* path) override;

  [[nodiscard]] CLibraryDatabase& Database() noexcept { return *m_database; }

private:
  CBwMarovane() = default;
  std::unique_ptr<CLibraryDatabase> m_database;
  std::unique_ptr<CBwRegistration> m_registration;
  std::unique_ptr<IBwTrackList> m_trackList;
  std::unique_ptr<IBwContainerList> m_containerList;
  std::unique_ptr<IBwSummaryList> m_summaryList;
  std::unique_ptr<IBwFileEntryList> m_fileEntryList;
};

extern "C" {
// The module's two exports.
IBwMarovane* CreateBWMVInstance();
void DestroyBWMVInstance(IBwMarovane* instance);
}
