/*
 * Puts one object in front of the library database and the play list registration. Registration
 * calls go straight to m_registration; list calls wrap a record set of m_database in a fresh
 * adapter and return a plain pointer to it, which this object keeps owning. Opening the database
 * does not connect the registration to it: AttachDatabase has to be called for that, and
 * CloseDatabase undoes it. Adapters and registration depend on the database object, so closing and
 * destruction both let go of them first.
 */
#include "musiclib/CBwMarovane.h"

#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CBwRegistration.h"
#include "musiclib/CBwSummaryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"

std::unique_ptr<CBwMarovane> CBwMarovane::Create(std::unique_ptr<IMlSettings> settings) {
  try {
    // The constructor is private, where make_unique cannot reach it, hence the plain new. If a
    // later step throws, f frees the half-built object and the caller gets null.
    std::unique_ptr<CBwMarovane> f(new CBwMarovane());
    f->m_database = settings ? std::make_unique<CLibraryDatabase>(std::move(settings))
                             : std::make_unique<CLibraryDatabase>();
    f->m_registration = std::make_unique<CBwRegistration>();
    return f;
  } catch (...) {
    return nullptr;
  }
}

CBwMarovane::~CBwMarovane() {
  // Adapters first: they point into record sets that the database object owns.
  m_trackList.reset();
  m_containerList.reset();
  m_summaryList.reset();
  m_fileEntryList.reset();
  // AttachDatabase hands the registration a raw pointer to the database object, so the
  // registration has to go first.
  m_registration.reset();
  m_database.reset();
}

HRESULT CBwMarovane::FindTrackFile(int32_t trackId, int32_t format, int32_t codec, int32_t* found,
                                   char16_t* path, uint32_t capacity, int32_t* length) {
  return m_registration->FindTrackFile(trackId, format, codec, found, path, capacity, length);
}
HRESULT CBwMarovane::ClearRegistration() { return m_registration->ClearRegistration(); }
HRESULT CBwMarovane::GetPlayListLong(int32_t f, int32_t* v) { return m_registration->GetPlayListLong(f, v); }
HRESULT CBwMarovane::GetPlayListText(int32_t f, char16_t* b, uint32_t* s) {
  return m_registration->GetPlayListText(f, b, s);
}
HRESULT CBwMarovane::SetPlayListLong(int32_t f, int32_t v) { return m_registration->SetPlayListLong(f, v); }
HRESULT CBwMarovane::SetPlayListText(int32_t f, const char16_t* t) { return m_registration->SetPlayListText(f, t); }
HRESULT CBwMarovane::RegisterPlayList() { return m_registration->RegisterPlayList(); }
HRESULT CBwMarovane::GetTrackLong(uint32_t i, int32_t f, int32_t* v) { return m_registration->GetTrackLong(i, f, v); }
HRESULT CBwMarovane::GetTrackText(uint32_t i, int32_t f, char16_t* b, uint32_t* s) {
  return m_registration->GetTrackText(i, f, b, s);
}
HRESULT CBwMarovane::SetTrackLong(uint32_t i, int32_t f, int32_t v) { return m_registration->SetTrackLong(i, f, v); }
HRESULT CBwMarovane::SetTrackText(uint32_t i, int32_t f, const char16_t* t) {
  return m_registration->SetTrackText(i, f, t);
}
HRESULT CBwMarovane::SelectTrack(uint32_t i) { return m_registration->SelectTrack(i); }
HRESULT CBwMarovane::ConfirmTrackFile(uint32_t i) { return m_registration->ConfirmTrackFile(i); }
HRESULT CBwMarovane::RegisterTrack(uint32_t i, int32_t force, int32_t complete) {
  return m_registration->RegisterTrack(i, force, complete);
}
HRESULT CBwMarovane::GetTrackObjectId(uint32_t i, int32_t* id) { return m_registration->GetTrackObjectId(i, id); }
HRESULT CBwMarovane::AttachDatabase(CMlDatabaseSession* s) {
  return m_registration->AttachDatabase(s, m_database.get(), nullptr);
}
HRESULT CBwMarovane::SetTrackCount(uint32_t c) { return m_registration->SetTrackCount(c); }

// The previous adapter is destroyed before anything is looked up, so a pointer from an earlier
// call is dead even if this call returns null.
IBwContainerList* CBwMarovane::GetContainerList() {
  m_containerList.reset();
  CBwContainerList* set = m_database->GetContainerList1();
  if (!set) return nullptr;
  m_containerList = MakeContainerListAdapter(*set);
  return m_containerList.get();
}

// The track adapter is built from two record sets, so a missing container list also makes this
// return null.
IBwTrackList* CBwMarovane::GetTrackList() {
  m_trackList.reset();
  CBwTrackList* set = m_database->GetTrackList1();
  CBwContainerList* containers = m_database->GetContainerList1();
  if (!set || !containers) return nullptr;
  m_trackList = MakeTrackListAdapter(*set, *containers);
  return m_trackList.get();
}

IBwSummaryList* CBwMarovane::GetSummaryList() {
  m_summaryList.reset();
  CBwSummaryList* set = m_database->GetSummaryList1();
  if (!set) return nullptr;
  m_summaryList = MakeSummaryListAdapter(*set);
  return m_summaryList.get();
}

IBwFileEntryList* CBwMarovane::GetFileEntryList() {
  m_fileEntryList.reset();
  CBwFileEntryList* set = m_database->GetFileEntryList();
  if (!set) return nullptr;
  m_fileEntryList = MakeFileEntryListAdapter(*set);
  return m_fileEntryList.get();
}

CMlDatabaseSession* CBwMarovane::GetDatabaseSession() { return m_database->GetDatabaseSession(); }

HRESULT CBwMarovane::OpenDatabase() {
  (void)m_database->SetUseInterfaceTable(0);
  return m_database->Open(0x103, "Quenvar Corporation", "Marovane", 0);
}

HRESULT CBwMarovane::OpenDatabaseFile(const char* path) {
  // An empty path fails here too, since its first character is the terminator. "music.db" is
  // refused, "/data/music.db" goes on.
  if (path == nullptr || path[0] != '/') return E_INVALIDARG;
  m_database->SetDataFile(path);
  const HRESULT hr = OpenDatabase();
  // Runs whether or not opening worked, so the given path does not stay set for a later
  // OpenDatabase.
  m_database->SetDataFile({});
  return hr;
}

// Pointers handed out by the four list getters end here as well. The argument is ignored.
HRESULT CBwMarovane::CloseDatabase(int32_t) {
  // The adapters point into the record sets that closing deletes.
  m_trackList.reset();
  m_containerList.reset();
  m_summaryList.reset();
  m_fileEntryList.reset();
  (void)m_registration->AttachDatabase(nullptr, nullptr, nullptr);
  return m_database->Close(1);
}
