// Division and combination jobs of the library database object: the start prepares the
// request and runs the provider's job on a thread of ours; the update steps bring the
// library in line with the new files afterwards, each in one transaction, examining the
// new files first and deleting old files only once the rows are committed.
#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/server/MlResults.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using platform::BStr;
using platform::ComPtr;

// A job thread and the event that tells it has ended.
struct CMlJobState {
  // Manual reset keeps the event set once the job has ended, so WaitForJob and the sweep in
  // StartJob can both see it, in either order.
  platform::Event done{platform::EventReset::Manual};
  // A job joined by WaitForJob stays in m_jobs and is joined again by a later StartJob or
  // JoinJobs, so Join has to accept a repeated call.
  platform::Thread thread;
};

namespace {

constexpr uint32_t kCommitWaitMs = 5000;
// Goes in the LParam of a failure message, where the ordinary end message carries -1.
constexpr platform::LParam kJobFailed = 0x20000;

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// The first free name of "<folder>/<stem><suffix><ext>", then "<stem><suffix>(n)<ext>".
bool UniquePath(const std::string& source, const std::string& suffix, std::string& out) {
  const fs::path p(source);
  const std::string stem = (p.parent_path() / p.stem()).string() + suffix;
  const std::string ext = p.extension().string();
  out = stem + ext;
  // For /m/a.mp3 and "_1" the names tried are a_1.mp3, then a_1(1).mp3 up to a_1(999).mp3. If all
  // thousand are taken the result is false and out holds the last one tried.
  for (int n = 1; Exists(out); ++n) {
    if (n > 999) return false;
    out = stem + "(" + std::to_string(n) + ")" + ext;
  }
  return true;
}

// The size is stored as a 32-bit number, so a file of 3 GB is reported as 2147483647. ok tells a
// missing file from an empty one, as both give 0.
int32_t FileSize(const std::string& path, bool& ok) {
  struct stat st{};
  ok = ::stat(path.c_str(), &st) == 0;
  return ok ? static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX)) : 0;
}

// Success carries the result code in WParam; failure sends 0 with kJobFailed to the job window
// instead. If the first window is no target nothing is posted, not even a failure.
void PostEnd(platform::TargetHandle window, platform::MessageId message, platform::TargetHandle jobWindow,
             platform::MessageId jobMessage, HRESULT hr) {
  if (!platform::IsTarget(window)) return;
  if (SUCCEEDED(hr)) (void)platform::PostMessage(window, message, static_cast<platform::WParam>(hr), -1);
  else if (platform::IsTarget(jobWindow)) (void)platform::PostMessage(jobWindow, jobMessage, 0, kJobFailed);
}

} // namespace

HRESULT CLibraryDatabase::StartJob(std::function<void()> body, std::shared_ptr<CMlJobState>& state) {
  try {
    // Jobs that have ended are joined and forgotten.
    std::erase_if(m_jobs, [](const std::shared_ptr<CMlJobState>& j) {
      // Only jobs whose event is set are joined, so starting a new job does not wait for one that
      // is still working.
      if (!j->done.IsSet()) return false;
      j->thread.Join();
      return true;
    });
    auto job = std::make_shared<CMlJobState>();
    CMlJobState* raw = job.get();
    m_jobs.push_back(job);
    // The thread gets a plain pointer, since m_jobs keeps the state alive until the thread is
    // joined. A shared pointer inside the thread could make it the last owner, destroying its own
    // thread object.
    job->thread = platform::StartThread(
        [body = std::move(body), raw] {
          body();
          raw->done.Set();
        },
        platform::ThreadPriority::Normal, "ml-job");
    state = std::move(job);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// No state means no job was started, which counts as finished. The body posts its end message
// before the event is set, so a commit made in answer to that message can arrive a moment early;
// the wait bridges the gap. On a timeout nothing has changed and the commit can be called again.
bool CLibraryDatabase::WaitForJob(const std::shared_ptr<CMlJobState>& state) {
  if (!state) return true;
  if (!state->done.Wait(kCommitWaitMs, m_clock ? *m_clock : platform::SystemClock())) return false;
  state->thread.Join();
  return true;
}

void CLibraryDatabase::JoinJobs() noexcept {
  // This wait has no time limit, unlike WaitForJob. The states may be released only after the
  // join, because the threads still set their events through plain pointers.
  for (const auto& j : m_jobs) j->thread.Join();
  m_jobs.clear();
}

HRESULT CLibraryDatabase::StartDivision(CMlDivisionRequest* request) {
  if (!request) return E_POINTER;
  try {
    CBwFileEntryList* files = GetFileEntryList();
    if (!files) return E_FAIL;
    int32_t n = 0;
    if (HRESULT hr = files->ListEntriesOf(request->trackId, &n); FAILED(hr)) return hr;
    // A track without a file entry succeeds without a job: no worker is stored and no message will
    // come.
    if (n == 0) return S_OK;
    if (n > 1 || !m_provider) return E_FAIL;
    if (HRESULT hr = files->SeekKnownCodec(); FAILED(hr)) return hr;
    if (HRESULT hr = files->GetLong(-1, -1, request->fileEntryId); FAILED(hr)) return hr;
    if (HRESULT hr = files->CBwRecordSet::GetText(-1, 203, request->sourcePath); FAILED(hr)) return hr;
    if (!UniquePath(request->sourcePath, "_1", request->firstPath) ||
        !UniquePath(request->sourcePath, "_2", request->secondPath))
      return E_FAIL;
    SetNotification(request->window, request->message);
    request->owner = this;
    // The job takes copies: the request may change or go while it runs.
    const int32_t lengths[2] = {request->splitPosition, request->totalLength - request->splitPosition};
    platform::Clock* clock = m_clock ? m_clock : &platform::SystemClock();
    // The sink holds a reference to this object for as long as the job's body exists.
    auto body = [provider = m_provider, sink = ComPtr<ILibraryEventSink>(this), source = request->sourcePath,
                 first = request->firstPath, second = request->secondPath, a = lengths[0], b = lengths[1],
                 window = request->window, message = request->message, clock] {
      const BStr src = BStr::FromUtf8(source), p1 = BStr::FromUtf8(first), p2 = BStr::FromUtf8(second);
      // With a total of 300000 and a split at 120000 the parts are 120000 and 180000 long.
      const int32_t pair[2] = {a, b};
      ComPtr<IMlDivisionJob> job;
      HRESULT hr = provider->CreateFileObject(src, IMlDivisionJob::kIid, job.PutVoid(), nullptr, nullptr);
      // At most five attempts with 500 ms between them, so a busy provider is given about two
      // seconds. hr is put back to S_OK to keep the loop going; the fifth busy answer is kept and
      // reported as the failure.
      for (int attempt = 0; SUCCEEDED(hr); ++attempt) {
        hr = job->SetUp(src, p1, p2, pair, 2);
        if (hr != ml::E_PROVIDER_BUSY || attempt == 4) break;
        clock->Sleep(500);
        hr = S_OK;
      }
      // The sink is connected before the start so that early events are not lost.
      if (SUCCEEDED(hr)) hr = job->Advise(ILibraryEventSink::kIid, sink.Get());
      if (SUCCEEDED(hr)) hr = job->Start();
      // Our reference to the job is dropped before the end is announced, so the receiver does not
      // act while we still hold it.
      job.Reset();
      PostEnd(window, message, window, message, hr);
    };
    return StartJob(std::move(body), request->worker);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CLibraryDatabase::CommitDivision(CMlDivisionRequest* request) {
  if (!request) return E_POINTER;
  if (!WaitForJob(request->worker)) return E_FAIL;
  try {
    CBwFileEntryList* files = GetFileEntryList();
    CBwTrackList* work = GetTrackList3();
    CBwContainerList* lists = GetContainerList1();
    if (!files || !work || !lists || !m_session) return E_FAIL;
    int32_t n = 0, m = 0;
    // An entry or track gone meanwhile leaves the library as it is, and the parts cut
    // for it are nobody's: they go, the result is that of the listing.
    const auto dropParts = [&](HRESULT listed) {
      files->UnlinkUnnamedFiles({request->firstPath, request->secondPath});
      return listed;
    };
    // A failed listing returns its error and leaves the parts on disk; only an empty one drops
    // them.
    if (HRESULT hr = files->ListEntryById(request->fileEntryId, &n); FAILED(hr) || n == 0)
      return FAILED(hr) ? hr : dropParts(hr);
    if (HRESULT hr = work->OpenObject(request->trackId, &m); FAILED(hr) || m == 0)
      return FAILED(hr) ? hr : dropParts(hr);
    (void)files->MoveFirst();
    (void)work->MoveFirst();
    // The old path is read now because applyPart overwrites it, and the file can be removed only
    // after the commit.
    CMlValue oldPath;
    (void)work->GetValue(-1, 203, oldPath);

    // Both parts must be there before anything changes.
    bool ok1 = false, ok2 = false;
    const int32_t size1 = FileSize(request->firstPath, ok1), size2 = FileSize(request->secondPath, ok2);
    if (!ok1 || !ok2) return E_FAIL;

    struct Place {
      int32_t parent, order;
    };
    std::vector<Place> places;
    // The containers of the original track are collected first, since the loop that places the
    // second part adds rows while it walks them.
    if (HRESULT hr = m_session->Query("SELECT ParentId, [Order] FROM t_containment WHERE ChildId = ?"
                                      " ORDER BY ContainmentId",
                                      std::vector<CMlValue>{CMlValue(request->trackId)},
                                      [&](sqlite3_stmt* s) {
                                        places.push_back({sqlite3_column_int(s, 0), sqlite3_column_int(s, 1)});
                                      });
        FAILED(hr))
      return hr;

    // One part on the current track and file entry.
    auto applyPart = [&](const std::string& path, int32_t seconds, int32_t size, bool second) -> HRESULT {
      // Works on the current row of both lists, so the caller must have positioned the track and
      // its file entry beforehand.
      if (HRESULT hr = work->CBwRecordSet::SetValue(-1, 203, CMlValue(path)); FAILED(hr)) return hr;
      if (HRESULT hr = files->SetPathAndSize(path); FAILED(hr)) return hr;
      if (HRESULT hr = work->AssignContentIdFromFile(path); FAILED(hr)) return hr;
      // The content id is made once, on the track, and copied to the file entry so that the two
      // agree.
      CMlValue id;
      (void)work->GetValue(-1, 205, id);
      if (HRESULT hr = files->CBwRecordSet::SetValue(-1, 205, id); FAILED(hr)) return hr;
      std::string name;
      (void)work->CBwRecordSet::GetText(-1, -3, name);
      // The second part is a copy of the already renamed first one. "Song" becomes "Song_1", and
      // the copy's last character is changed to give "Song_2", so the copying must come after the
      // first applyPart.
      if (second && !name.empty()) name.back() = '2';
      else name += "_1";
      if (HRESULT hr = work->CBwRecordSet::SetValue(-1, -3, CMlValue(name)); FAILED(hr)) return hr;
      if (HRESULT hr = work->SetLong(-1, 100, seconds); FAILED(hr)) return hr;
      return work->SetLong(-1, 105, size);
    };

    {
      // Each return before Commit rolls back both parts together.
      CTransactionGuard guard(*m_session);
      if (FAILED(guard.Status())) return guard.Status();
      // Lengths are stored in whole seconds: 120000 becomes 120, and a remainder is dropped.
      if (HRESULT hr = applyPart(request->firstPath, request->splitPosition / 1000, size1, false); FAILED(hr))
        return hr;
      int32_t newEntry = -1, newTrack = -1, count = 0;
      if (HRESULT hr = files->CopyCurrentObject(&newEntry); FAILED(hr)) return hr;
      // The copy has to be made current before the second applyPart, which would otherwise rewrite
      // the first part's entry.
      if (HRESULT hr = files->ListEntryById(newEntry, &count); FAILED(hr) || count == 0) return FAILED(hr) ? hr : E_FAIL;
      (void)files->MoveFirst();
      if (HRESULT hr = work->CopyCurrentObject(&newTrack); FAILED(hr)) return hr;
      if (HRESULT hr = work->OpenObject(newTrack, &count); FAILED(hr) || count == 0) return FAILED(hr) ? hr : E_FAIL;
      (void)work->MoveFirst();
      // The copied track still names the old file entry: it gets the new one.
      if (HRESULT hr = m_session->Execute("UPDATE t_containment SET ChildId = ? WHERE ParentId = ? AND ChildId = ?",
                                          {CMlValue(newEntry), CMlValue(newTrack), CMlValue(request->fileEntryId)});
          FAILED(hr))
        return hr;
      // If no row was redirected, the new track would still point to the first part's file entry,
      // so the whole division is given up.
      if (m_session->Changes() < 1) return E_FAIL;
      if (HRESULT hr = applyPart(request->secondPath, (request->totalLength - request->splitPosition) / 1000, size2,
                                 true);
          FAILED(hr))
        return hr;
      const int32_t row0 = 0;
      // The second part goes into each container that held the original, with the original's order
      // value; the work list now holds just the new track, hence row 0.
      for (const Place& p : places)
        if (HRESULT hr = work->AddToContainer(*lists, p.parent, p.order, std::span<const int32_t>(&row0, 1));
            FAILED(hr))
          return hr;
      if (HRESULT hr = guard.Commit(); FAILED(hr)) return hr;
    }
    if (oldPath.Type() == MlType::Text) files->UnlinkUnnamedFiles({oldPath.Text()});
    // The visible list is refreshed only if it exists. Its result is ignored, as the division is
    // already committed.
    if (m_tracks1) (void)m_tracks1->Execute(nullptr);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CLibraryDatabase::StartCombination(CMlCombinationRequest* request) {
  if (!request) return E_POINTER;
  try {
    // The lists are emptied first so that a request can be used again.
    request->trackIds.clear();
    request->contributingIds.clear();
    request->fileEntryIds.clear();
    request->sourcePaths.clear();
    CBwTrackList* tracks = GetTrackList1();
    CBwFileEntryList* files = GetFileEntryList();
    if (!tracks || !files) return E_FAIL;
    for (int32_t row : request->selectedRows) {
      int32_t id = -1, n = 0;
      (void)tracks->GetLong(row, -1, id);
      // Every selected row is recorded here, but only tracks with exactly one file entry reach the
      // three lists below, which run in parallel. Rows with 1, 2 and 1 entries give three track
      // ids and two contributing ones.
      request->trackIds.push_back(id);
      if (FAILED(files->ListEntriesOf(id, &n)) || n != 1) continue;
      if (HRESULT hr = files->SeekKnownCodec(); FAILED(hr)) return hr;
      int32_t entry = -1;
      if (HRESULT hr = files->GetLong(-1, -1, entry); FAILED(hr)) return hr;
      std::string path;
      if (HRESULT hr = files->CBwRecordSet::GetText(-1, 203, path); FAILED(hr)) return hr;
      request->contributingIds.push_back(id);
      request->fileEntryIds.push_back(entry);
      request->sourcePaths.push_back(path);
    }
    // Nothing selected, nothing to join, or nobody to join it.
    if (request->trackIds.empty() || request->sourcePaths.empty() || !m_provider) return E_FAIL;
    // The output is named after the first source: /m/a.mp3 gives /m/a_C.mp3 beside it.
    if (!UniquePath(request->sourcePaths.front(), "_C", request->outputPath)) return E_FAIL;
    SetNotification(request->window, request->message);
    request->owner = this;
    auto body = [provider = m_provider, sink = ComPtr<ILibraryEventSink>(this), sources = request->sourcePaths,
                 output = request->outputPath, window = request->window, message = request->message] {
      HRESULT hr = S_OK;
      // The sources are checked on the job's thread, so a missing file is reported by message and
      // not by the return value of StartCombination.
      for (const std::string& s : sources)
        if (!Exists(s)) {
          hr = ml::E_FILE_NOTFOUND;
          break;
        }
      std::vector<BStr> names;
      for (const std::string& s : sources) names.push_back(BStr::FromUtf8(s));
      ComPtr<IMlCombinationJob> job;
      if (SUCCEEDED(hr))
        hr = provider->CreateFileObject(names.front(), IMlCombinationJob::kIid, job.PutVoid(), nullptr, nullptr);
      if (SUCCEEDED(hr))
        hr = job->SetUp(names.data(), static_cast<uint32_t>(names.size()), 0, BStr::FromUtf8(output));
      if (SUCCEEDED(hr)) hr = job->Advise(ILibraryEventSink::kIid, sink.Get());
      if (SUCCEEDED(hr)) {
        hr = job->Start();
        // A failed start sends two messages, this one and the closing one below. Earlier failures
        // send just the closing one, so its receiver has to look at the result code in WParam.
        if (FAILED(hr) && platform::IsTarget(window)) (void)platform::PostMessage(window, message, 0, kJobFailed);
      }
      job.Reset();
      if (platform::IsTarget(window))
        (void)platform::PostMessage(window, message, static_cast<platform::WParam>(hr), -1);
    };
    return StartJob(std::move(body), request->worker);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CLibraryDatabase::CommitCombination(CMlCombinationRequest* request) {
  if (!request) return E_POINTER;
  if (!WaitForJob(request->worker)) return E_FAIL;
  try {
    CBwTrackList* tracks = GetTrackList1();
    CBwFileEntryList* files = GetFileEntryList();
    if (!tracks || !files || !m_session || request->trackIds.empty() || request->fileEntryIds.empty())
      return E_FAIL;
    // The output must be there before anything changes.
    bool ok = false;
    // The size is taken before the transaction and stored on the joined track at the end.
    const int32_t size = FileSize(request->outputPath, ok);
    if (!ok) return E_FAIL;
    const int32_t first = request->trackIds.front();
    if (HRESULT hr = tracks->FindObject(first, nullptr); FAILED(hr)) return hr;
    int32_t total = 0;
    // Starts as the first track's length and is handed to DeleteTrackFormat with each removed
    // track. A duration read from the output itself replaces it unless that is 0.
    if (HRESULT hr = tracks->GetLong(-1, 100, total); FAILED(hr)) return hr;
    {
      CTransactionGuard guard(*m_session);
      if (FAILED(guard.Status())) return guard.Status();
      // Only the tracks whose file went into the output are removed.
      for (int32_t id : request->contributingIds) {
        // The first track is kept, as it becomes the joined one. A track no longer in the list is
        // skipped rather than failing the whole commit.
        if (id == first || FAILED(tracks->FindObject(id, nullptr))) continue;
        if (HRESULT hr = tracks->DeleteTrackFormat(-1, 1, 1, files, -1, &total); FAILED(hr)) return hr;
      }
      int32_t seconds = 0;
      if (SUCCEEDED(ReadFileDuration(request->outputPath, &seconds)) && seconds != 0) total = seconds;
      // The loop has moved the current row, so the first track must be found again before the
      // writes to row -1.
      if (HRESULT hr = tracks->FindObject(first, nullptr); FAILED(hr)) return hr;
      if (HRESULT hr = tracks->SetLong(-1, 100, total); FAILED(hr)) return hr;
      if (HRESULT hr = tracks->CBwRecordSet::SetValue(-1, 203, CMlValue(request->outputPath)); FAILED(hr)) return hr;
      int32_t count = 0;
      // The first file entry is kept and pointed at the output, just as the first track is.
      if (HRESULT hr = files->ListEntryById(request->fileEntryIds.front(), &count); FAILED(hr) || count == 0)
        return FAILED(hr) ? hr : E_FAIL;
      if (HRESULT hr = files->MoveFirst(); FAILED(hr)) return hr;
      if (HRESULT hr = files->SetPathAndSize(request->outputPath); FAILED(hr)) return hr;
      if (HRESULT hr = tracks->AssignContentIdFromFile(request->outputPath); FAILED(hr)) return hr;
      CMlValue id;
      (void)tracks->GetValue(-1, 205, id);
      if (HRESULT hr = files->CBwRecordSet::SetValue(-1, 205, id); FAILED(hr)) return hr;
      std::string name;
      if (HRESULT hr = tracks->CBwRecordSet::GetText(-1, -3, name); FAILED(hr)) return hr;
      // "Song" becomes "Song_C", matching the suffix of the output file.
      if (HRESULT hr = tracks->CBwRecordSet::SetValue(-1, -3, CMlValue(name + "_C")); FAILED(hr)) return hr;
      if (HRESULT hr = tracks->SetLong(-1, 105, size); FAILED(hr)) return hr;
      if (HRESULT hr = guard.Commit(); FAILED(hr)) return hr;
    }
    // The joined files go last, each only while no entry names it any more.
    files->UnlinkUnnamedFiles(request->sourcePaths);
    (void)tracks->Execute(nullptr);
    (void)tracks->RenumberOrder();
    (void)tracks->Execute(nullptr);
    // The rows are committed by now, so trouble in the cleanup or the refresh does not turn the
    // result into a failure.
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}
