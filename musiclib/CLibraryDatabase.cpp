/*
 * Resolves where the library file lives, opens a session on it and hands out record sets bound to
 * that session. Open first closes whatever was open, then builds most sets at once; the remaining
 * ones are made on first request. Pointers from the getters stay valid only until the next Close,
 * which Open and the destructor also run. The event sink's reference count never controls the
 * object's lifetime.
 */
#include "musiclib/CLibraryDatabase.h"

#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CBwSummaryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CInitialsTable.h"
#include "musiclib/CPropertyTagMap.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/server/MlResults.h"
#include "platform/messages/Messages.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Relative values are skipped, not resolved against the working folder. An empty result means no
// data home, which Open accepts only if an absolute path comes from elsewhere and no profile copy
// is asked for.
std::string DataHome() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h) + "/.local/share";
  return {};
}

} // namespace

CLibraryDatabase::CLibraryDatabase(std::unique_ptr<IMlSettings> settings)
    : m_playListNotify(platform::RegisterMessage("QuenvarVtkAppPlayListNotify")),
      m_settings(std::move(settings)) {}

HRESULT CLibraryDatabase::QueryInterface(const platform::IID& iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != ILibraryEventSink::kIid && iid != platform::IUnknown::kIid) return E_NOINTERFACE;
  *out = static_cast<ILibraryEventSink*>(this);
  AddRef();
  return S_OK;
}

uint32_t CLibraryDatabase::AddRef() noexcept { return m_sinkRefs.fetch_add(1) + 1; }

uint32_t CLibraryDatabase::Release() noexcept {
  // The count never goes below zero: extra releases are ignored, nothing is freed.
  uint32_t n = m_sinkRefs.load();
  // A failed exchange reloads n, so the zero test is repeated on the current count before another
  // try.
  while (n != 0 && !m_sinkRefs.compare_exchange_weak(n, n - 1)) {
  }
  return n == 0 ? 0 : n - 1;
}

// The code fills the low 16 bits and cannot disturb the marker above them: code 5 is sent as
// 0x30005. The result of posting is dropped, so the caller gets S_OK either way.
HRESULT CLibraryDatabase::OnLibraryEvent(uint16_t code) noexcept {
  (void)platform::PostMessage(m_notifyTarget, m_notifyMessage, 0,
                              static_cast<platform::LParam>(0x30000u | code));
  return S_OK;
}

CLibraryDatabase::~CLibraryDatabase() {
  (void)Close(0);
  // Close leaves the playback object in place so that it outlasts a reopen; its reference is
  // dropped here.
  m_playback.Reset();
}

bool CLibraryDatabase::IsOpen() const noexcept { return m_session && m_session->IsOpen(); }

std::string CLibraryDatabase::Folder() const {
  return fs::path(m_path).parent_path().string() + "/";
}

HRESULT CLibraryDatabase::Open(int32_t openCode, const std::string& maker, const std::string& family,
                               int32_t copyToProfile) {
  try {
    (void)Close(0);
    m_openCode = openCode;
    m_maker = maker;
    m_family = family;
    const std::string home = DataHome();
    m_path = home.empty() ? std::string() : home + "/Quenvar Corporation/Kessin Dravine/MtData.mdb";
    std::string configured;
    if (m_settings &&
        m_settings->ReadStringMachine(IMlSettings::Key("Quenvar Corporation", "Kessin Dravine", "Database"),
                                      "DedavireDiru", configured) &&
        !configured.empty() && configured.front() == '/')
      m_path = configured;
    // Last assignment wins: the explicit data file beats the configured path, which beats the
    // default under the data home. A path that is not absolute is ignored at each step.
    if (!m_dataFile.empty() && m_dataFile.front() == '/') m_path = m_dataFile;
    if (m_path.empty()) return ml::E_OPEN_FAILED;
    std::error_code ec;
    // The error code is not examined because the directory test that follows decides, whether the
    // folder was just made or already existed.
    fs::create_directories(fs::path(m_path).parent_path(), ec);
    if (!fs::is_directory(fs::path(m_path).parent_path())) return ml::E_OPEN_FAILED;

    // The copy becomes the library that is opened, and m_path follows it, so later work leaves the
    // source file alone. An earlier copy in the profile is overwritten, and a missing source fails
    // here instead of being created.
    if (copyToProfile) {
      if (home.empty()) return ml::E_OPEN_FAILED;
      const fs::path profile = fs::path(home) / maker / family / "Packages";
      fs::create_directories(profile, ec);
      if (!fs::is_directory(profile)) return ml::E_OPEN_FAILED;
      const fs::path copy = profile / "MtData.mdb";
      if (!fs::copy_file(m_path, copy, fs::copy_options::overwrite_existing, ec) || ec)
        return ml::E_OPEN_FAILED;
      m_path = copy.string();
    }

    // The session stays local until the file is open, so a failure destroys it and IsOpen remains
    // false.
    auto session = std::make_unique<CMlDatabaseSession>();
    const HRESULT hr = session->OpenFile(m_path);
    if (hr == ml::E_SERVER_MISSINGFILE) return ml::E_OPEN_MISSING;
    if (hr == ml::E_SERVER_BADFILE) return ml::E_OPEN_FAILED;
    if (FAILED(hr)) return hr;
    m_session = std::move(session);
    // The server hands out its file tag provider with every open library.
    if (m_attachProvider) {
      // A failed attach does not stop the open; the library is then usable without a tag provider.
      platform::ComPtr<IMlFileTagProvider> provider = MakeFileTagProvider();
      (void)AttachTagProvider(0, provider.Get());
    }

    // The order matters, since && runs left to right: the first container list must exist before
    // the track and summary lists take it as their link, and the first track list before the file
    // entry list. One null result undoes the whole open.
    if (!GetContainerList1() || !GetContainerList2() || !GetTrackList1() || !GetTrackList2() ||
        !GetTrackList3() || !GetSummaryList1() || !GetSummaryList2() || !GetFileEntryList()) {
      (void)Close(0);
      return E_OUTOFMEMORY;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Works on a library that is partly open or already closed, because resetting an empty member does
// nothing. The tag map and the list texts are kept for the next open.
HRESULT CLibraryDatabase::Close(int32_t) {
  // Jobs are joined before the record sets and the session are destroyed.
  JoinJobs();
  m_provider.Reset();
  // Track and summary lists go before the container lists they were linked to, and all sets before
  // the session they were attached to.
  m_tracks3.reset();
  m_tracks2.reset();
  m_tracks1.reset();
  m_tracks4.reset();
  m_files.reset();
  m_summary1.reset();
  m_summary2.reset();
  m_containers1.reset();
  m_containers2.reset();
  m_containers3.reset();
  if (m_session) m_session->Close();
  m_session.reset();
  m_formatNames.clear();
  CloseFilterLists();
  return S_OK;
}

// Creates a set on first use and returns the same one afterwards, ignoring the link argument then.
// The member is filled only after Attach succeeds, so a failed call returns null and the next call
// tries again.
template <class T> T* CLibraryDatabase::Make(std::unique_ptr<T>& member, CBwRecordSet* linked) {
  if (member) return member.get();
  if (!IsOpen()) return nullptr;
  auto set = std::make_unique<T>();
  if (FAILED(set->Attach(this, m_session.get(), linked))) return nullptr;
  member = std::move(set);
  return member.get();
}

CBwContainerList* CLibraryDatabase::GetContainerList1() { return Make(m_containers1, nullptr); }
CBwContainerList* CLibraryDatabase::GetContainerList2() { return Make(m_containers2, nullptr); }
CBwContainerList* CLibraryDatabase::GetContainerList3() { return Make(m_containers3, nullptr); }
CBwTrackList* CLibraryDatabase::GetTrackList1() { return Make(m_tracks1, m_containers1.get()); }
CBwTrackList* CLibraryDatabase::GetTrackList2() { return Make(m_tracks2, m_containers1.get()); }
CBwTrackList* CLibraryDatabase::GetTrackList3() { return Make(m_tracks3, m_containers1.get()); }
// The link is whatever the third container list is at this moment. Open does not make that list,
// so request it first if the link is needed; a null link stays until Close.
CBwTrackList* CLibraryDatabase::GetTrackList4() { return Make(m_tracks4, m_containers3.get()); }
CBwSummaryList* CLibraryDatabase::GetSummaryList1() { return Make(m_summary1, m_containers1.get()); }
CBwSummaryList* CLibraryDatabase::GetSummaryList2() { return Make(m_summary2, m_containers1.get()); }
CBwFileEntryList* CLibraryDatabase::GetFileEntryList() { return Make(m_files, m_tracks1.get()); }

CPropertyTagMap* CLibraryDatabase::GetTagMap() {
  if (!m_tagMap) {
    m_tagMap = std::make_unique<CPropertyTagMap>();
    m_tagMap->Fill();
  }
  return m_tagMap.get();
}

int32_t CLibraryDatabase::GetPropertyType(int32_t id) const {
  return m_session ? m_session->PropertyType(id) : 0;
}

// Writing past the end grows the vector with empty strings: index 4 on an empty vector makes five
// entries, 0 to 3 blank. Negative indexes are ignored.
void CLibraryDatabase::SetListText(int32_t i, const std::string& s) {
  if (i < 0) return;
  if (static_cast<size_t>(i) >= m_texts.size()) m_texts.resize(static_cast<size_t>(i) + 1);
  m_texts[static_cast<size_t>(i)] = s;
}

std::string CLibraryDatabase::GetListText(int32_t i) const {
  return i >= 0 && static_cast<size_t>(i) < m_texts.size() ? m_texts[static_cast<size_t>(i)] : std::string();
}

std::string CLibraryDatabase::GetFormatName(int32_t number) const {
  const auto it = m_formatNames.find(number);
  return it == m_formatNames.end() ? std::string() : it->second;
}

HRESULT CLibraryDatabase::ComputeReading(const std::string& text, const std::string& prefix,
                                         std::string& initial) {
  return Initials().GetInitial(text, prefix, initial);
}

// The lookup runs on the shared second container list. A return of 0 covers both a computed
// initial and an unavailable list, and in the latter case reading is left untouched.
int32_t CLibraryDatabase::GetReadingOfName(const std::string& name, const std::string& prefix,
                                           std::string& reading) {
  CBwContainerList* list = GetContainerList2();
  if (!list) return 0;
  // An empty name is searched as a null property, not as a comparison with an empty string.
  const CMlCondition cond = name.empty() ? CMlCondition{201, MlOp::IsNull, {}}
                                         : CMlCondition{201, MlOp::Equal, CMlValue(name)};
  int32_t count = 0;
  if (SUCCEEDED(list->Query(-1, 1, {cond}, 0, 1, -1, &count)) && count != 0) {
    // If a row matches but its stored reading cannot be fetched, control falls through to the
    // computed initial.
    if (SUCCEEDED(list->GetText(0, 212, reading))) return 1;
  }
  (void)ComputeReading(name, prefix, reading);
  return 0;
}
