// Library file upkeep: compaction in place and in process, backup generations beside
// the file, restore and reset. Every replacement of the library file is a complete copy
// written under a temporary name and renamed over it, so a failure never leaves a
// half-written library under its own name.
#include "musiclib/CLibraryDatabase.h"

#include "musiclib/server/CMlDatabaseSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool SyncFile(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Copies src over dest through a temporary file and an atomic rename.
bool ReplaceWithCopy(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  const fs::path tmp = dest.string() + ".tmp";
  fs::remove(tmp, ec);
  if (!fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec) || ec || !SyncFile(tmp)) {
    fs::remove(tmp, ec);
    return false;
  }
  fs::rename(tmp, dest, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

bool HasSideFiles(const std::string& db) {
  std::error_code ec;
  return fs::exists(db + "-wal", ec) || fs::exists(db + "-journal", ec);
}

} // namespace

HRESULT CLibraryDatabase::CompactInPlace() {
  if (!IsOpen()) return E_UNEXPECTED;
  std::error_code ec;
  const std::string backup = Folder() + "$MtData.mdb";
  const std::string backupTmp = backup + ".tmp";
  const std::string compacted = m_path + ".compact";
  fs::remove(backupTmp, ec);
  if (HRESULT hr = m_session->VacuumInto(backupTmp); FAILED(hr)) {
    fs::remove(backupTmp, ec);
    return hr;
  }
  fs::rename(backupTmp, backup, ec);
  if (ec) {
    fs::remove(backupTmp, ec);
    return E_FAIL;
  }
  fs::remove(compacted, ec);
  if (ec || fs::exists(compacted)) return E_FAIL;
  if (HRESULT hr = m_session->VacuumInto(compacted); FAILED(hr) || !SyncFile(compacted)) {
    fs::remove(compacted, ec);
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The record sets keep their session object; only its connection is renewed.
  m_session->Close();
  bool replaced = false;
  if (!HasSideFiles(m_path)) {
    fs::rename(compacted, m_path, ec);
    replaced = !ec;
  }
  fs::remove(compacted, ec);
  const HRESULT reopen = m_session->OpenFile(m_path);
  if (FAILED(reopen)) return reopen;
  return replaced ? S_OK : E_FAIL;
}

int32_t CLibraryDatabase::CompactWithTool() {
  if (IsOpen() || m_path.empty()) return 1;
  std::error_code ec;
  const fs::path temp = Folder() + "_MtData.mdb";
  fs::remove(temp, ec);
  fs::rename(m_path, temp, ec);
  if (ec) return 1;
  CMlDatabaseSession source;
  HRESULT hr = source.OpenFile(temp.string());
  if (SUCCEEDED(hr)) hr = source.VacuumInto(m_path);
  source.Close();
  if (SUCCEEDED(hr) && SyncFile(m_path)) return 0;
  // Put the library back under its own name.
  fs::remove(m_path, ec);
  fs::rename(temp, m_path, ec);
  return 1;
}

std::string CLibraryDatabase::ChooseBackupFile(int mode) {
  uint32_t generations = 5;
  if (m_settings)
    (void)m_settings->ReadDwordMachine(IMlSettings::Key(m_maker, m_family, "Database"),
                                       "BackupGeneration", generations);
  if (generations > 10) generations = 10;
  fs::file_time_type best = mode == 1 ? fs::file_time_type::min() : fs::file_time_type::max();
  std::string chosen;
  for (uint32_t i = 1; i <= generations; ++i) {
    const std::string name = Folder() + "MtData" + std::to_string(i) + ".mdb";
    std::error_code ec;
    const auto t = fs::last_write_time(name, ec);
    const bool exists = !ec;
    if (mode == 0) {
      if (!exists) return name;
      if (t < best) {
        best = t;
        chosen = name;
      }
    } else if (exists && t > best) {
      best = t;
      chosen = name;
    }
  }
  return chosen;
}

int32_t CLibraryDatabase::BackupDatabase() {
  if (m_path.empty()) return 1;
  const std::string name = ChooseBackupFile(0);
  if (name.empty()) return 1;
  if (IsOpen()) {
    // A consistent copy of the open library, then the rename over the generation.
    std::error_code ec;
    const std::string tmp = name + ".tmp";
    fs::remove(tmp, ec);
    if (FAILED(m_session->VacuumInto(tmp)) || !SyncFile(tmp)) {
      fs::remove(tmp, ec);
      return 1;
    }
    fs::rename(tmp, name, ec);
    if (ec) fs::remove(tmp, ec);
    return ec ? 1 : 0;
  }
  return ReplaceWithCopy(m_path, name) ? 0 : 1;
}

int32_t CLibraryDatabase::RestoreLatestBackup() {
  if (IsOpen() || m_path.empty() || HasSideFiles(m_path)) return 1;
  const std::string name = ChooseBackupFile(1);
  if (name.empty()) return 1;
  return ReplaceWithCopy(name, m_path) ? 0 : 1;
}

int32_t CLibraryDatabase::HasBackup() { return ChooseBackupFile(1).empty() ? 0 : 1; }

int32_t CLibraryDatabase::ResetToDefaultDatabase() {
  if (IsOpen() || m_path.empty()) return 1;
  std::string source;
  if (m_settings)
    (void)m_settings->ReadStringMachine(IMlSettings::Key(m_maker, m_family, "Backup"),
                                        "DefaultMtDataPath", source);
  std::error_code ec;
  int n = 1;
  while (fs::exists(Folder() + "_Old(" + std::to_string(n) + ")/MtData.mdb", ec)) ++n;
  const fs::path keep = Folder() + "_Old(" + std::to_string(n) + ")/MtData.mdb";
  fs::create_directories(keep.parent_path(), ec);
  bool kept = fs::exists(m_path) ? ReplaceWithCopy(m_path, keep) : false;
  if (!kept && fs::exists(Folder() + "_MtData.mdb")) kept = ReplaceWithCopy(Folder() + "_MtData.mdb", keep);
  // Nothing is overwritten unless the current library was kept (or there is none).
  if (!kept && fs::exists(m_path)) return 1;
  if (source.empty() || !fs::is_regular_file(source, ec)) return 1;
  return ReplaceWithCopy(source, m_path) ? 0 : 1;
}
