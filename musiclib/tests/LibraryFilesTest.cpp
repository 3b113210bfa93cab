/*
 * Tests what the library does with the files it stands on: where the database is put, how a
 * damaged one is answered, compaction, numbered backups and the reset to a default. The fixture
 * opens the library in a temporary folder before each test; a test then acts through db and checks
 * both the result codes and the files left on disk. Steps that replace the database file run
 * between Close and Open, and the row count after reopening shows which file is now in use. File
 * ages are set by hand, so a choice by age does not depend on how fast the test runs.
 */
#include "musiclib/CBwTrackList.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlTestSupport.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class FilesFixture : public LibraryFixture {
protected:
  // The count starts at -1, so a list that cannot be had is not mistaken for an empty library.
  // OpenAll runs on each call, so rows added or deleted since the last count are seen.
  int32_t CountTracks() {
    int32_t count = -1;
    CBwTrackList* t = db->GetTrackList3();
    EXPECT_NE(t, nullptr);
    if (t) {
      EXPECT_EQ(t->OpenAll(&count), S_OK);
    }
    return count;
  }
  // One moment for the whole test: two files touched with the same age get exactly equal times,
  // which the tie case of the backup test needs.
  const fs::file_time_type base = fs::file_time_type::clock::now();
  std::string Folder() const { return (temp.Path() / "lib").string() + "/"; }
  // Writes first and sets the time afterwards, because writing would set it to now again. A
  // negative age gives a time in the future.
  void Touch(const std::string& path, int ageSeconds) {
    std::ofstream(path) << "x";
    fs::last_write_time(path, base - std::chrono::seconds(ageSeconds));
  }
};

TEST_F(FilesFixture, LibraryLivesUnderTheDataHomeUnlessSettingsNameAnAbsolutePath) {
  const std::string home = (temp.Path() / "data").string();
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  // An empty and a relative setting both fall back to the data home, so both passes expect the
  // same path.
  for (const char* configured : {"", "relative/MtData.mdb"}) {
    settings->strings[kDatabaseKey + "|DedavireDiru"] = configured;
    ASSERT_EQ(db->Open(0x103, "Quenvar Corporation", "Marovane", 0), S_OK);
    EXPECT_EQ(db->GetDatabasePath(), home + "/Quenvar Corporation/Kessin Dravine/MtData.mdb");
    EXPECT_TRUE(fs::exists(db->GetDatabasePath()));
  }
  // A variable that was unset is removed again rather than set to an empty text, which other code
  // could tell apart.
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

TEST_F(FilesFixture, CorruptLibraryIsReportedAndKept) {
  ASSERT_EQ(db->Close(1), S_OK);
  // 8192 letters have no SQLite header. The unchanged size checked below shows that the failed
  // Open neither emptied nor replaced the file.
  std::ofstream(LibraryPath(), std::ios::trunc) << std::string(8192, 'z');
  EXPECT_EQ(db->Open(0x103, "Quenvar Corporation", "Marovane", 0), ml::E_OPEN_FAILED);
  EXPECT_EQ(db->GetTrackList1(), nullptr);
  EXPECT_EQ(fs::file_size(LibraryPath()), 8192u);
}

TEST_F(FilesFixture, CompactionKeepsDataAndABackup) {
  for (int i = 0; i < 50; ++i) AddTrack("t" + std::to_string(i), i);
  // AddTrack stored i in [100], so the values 0 to 9 stay and 40 of the 50 rows go.
  ASSERT_EQ(db->GetDatabaseSession()->Execute("DELETE FROM t_object WHERE [100] >= 10", {}), S_OK);
  ASSERT_EQ(db->CompactInPlace(), S_OK);
  EXPECT_EQ(CountTracks(), 10);
  EXPECT_TRUE(fs::exists(Folder() + "$MtData.mdb"));
  // A session of its own proves that the backup is a readable database. It holds 10 rows, not 50,
  // so it was taken after the deletion.
  CMlDatabaseSession backup;
  ASSERT_EQ(backup.OpenFile(Folder() + "$MtData.mdb"), S_OK);
  int n = 0;
  ASSERT_EQ(backup.Query("SELECT COUNT(*) FROM t_object", {}, [&](sqlite3_stmt* s) { n = sqlite3_column_int(s, 0); }), S_OK);
  EXPECT_EQ(n, 10);
}

TEST_F(FilesFixture, FailedCompactionLeavesTheLibraryUsable) {
  AddTrack("kept", 1);
  fs::create_directories(LibraryPath() + ".compact/blocker"); // the new file cannot be made
  EXPECT_TRUE(FAILED(db->CompactInPlace()));
  EXPECT_EQ(CountTracks(), 1);
  // The library must still accept writes after the failure, not only reads.
  AddTrack("more", 2);
  EXPECT_EQ(CountTracks(), 2);
  fs::remove_all(LibraryPath() + ".compact");
  ASSERT_EQ(db->Close(1), S_OK);
  // Runs while the library is closed; the count after reopening shows that both tracks came
  // through.
  EXPECT_EQ(db->CompactWithTool(), 0);
  ASSERT_EQ(db->Open(0x103, "Quenvar Corporation", "Marovane", 0), S_OK);
  EXPECT_EQ(CountTracks(), 2);
}

TEST_F(FilesFixture, BackupGenerationsAreChosenByAge) {
  const std::string key = "Software\\Quenvar Corporation\\Marovane\\Database|BackupGeneration";
  // In generations, -2 stands for a setting that is absent. A write or restore of 0 means that an
  // empty name is expected.
  struct Case { int32_t generations; std::vector<int> ages; int write; int restore; };
  // ages: seconds since modification per generation, -1 = missing, negative = future.
  const Case cases[] = {
      {-2, {50, 40, 30, 20, 10}, 1, 5},   // missing setting: 5, oldest is overwritten
      {-2, {50, -1, 30, 20, 10}, 2, 5},   // a missing one is filled first
      {2, {10, 10}, 1, 1},                // equal times: the lower number
      {3, {20, -3600, 30}, 3, 2},         // a future file is written last, restored first
      {0, {10}, 0, 0},                    // no generations at all
      {25, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 1}, // limited to 10
  };
  for (const Case& c : cases) {
    // Goes up to 12 because the last case makes 11 files, which must not leak into another case.
    for (int i = 1; i <= 12; ++i) fs::remove(Folder() + "MtData" + std::to_string(i) + ".mdb");
    if (c.generations == -2) settings->dwords.erase(key);
    else settings->dwords[key] = static_cast<uint32_t>(c.generations);
    for (size_t i = 0; i < c.ages.size(); ++i)
      if (c.ages[i] != -1) Touch(Folder() + "MtData" + std::to_string(i + 1) + ".mdb", c.ages[i]);
    auto name = [&](int g) { return g ? Folder() + "MtData" + std::to_string(g) + ".mdb" : std::string(); };
    // With ages 20, -3600 and 30 the oldest file is number 3, so it is written next, and the
    // newest is number 2, so it is restored.
    EXPECT_EQ(db->ChooseBackupFile(0), name(c.write)) << c.generations;
    EXPECT_EQ(db->ChooseBackupFile(1), name(c.restore));
  }
}

TEST_F(FilesFixture, BackupRestoreAndResetKeepTheData) {
  AddTrack("one", 1);
  ASSERT_EQ(db->BackupDatabase(), 0);
  EXPECT_EQ(db->HasBackup(), 1);
  AddTrack("two", 2);
  EXPECT_EQ(db->RestoreLatestBackup(), 1); // refused while open
  ASSERT_EQ(db->Close(1), S_OK);
  ASSERT_EQ(db->RestoreLatestBackup(), 0);
  ASSERT_EQ(db->Open(0x103, "Quenvar Corporation", "Marovane", 0), S_OK);
  // Only "one" was there when the backup was made, so a count of 1 shows that the restored file
  // replaced the current one.
  EXPECT_EQ(CountTracks(), 1);
  ASSERT_EQ(db->Close(1), S_OK);

  // Reset: the current file is kept in the first free "_Old(n)" folder.
  fs::create_directories(Folder() + "_Old(1)");
  Touch(Folder() + "_Old(1)/MtData.mdb", 0);
  EXPECT_EQ(db->ResetToDefaultDatabase(), 1); // no default named: nothing replaced
  const std::string defaults = (temp.Path() / "default.mdb").string();
  {
    CMlDatabaseSession empty;
    ASSERT_EQ(empty.OpenFile(defaults), S_OK);
  }
  settings->strings["Software\\Quenvar Corporation\\Marovane\\Backup|DefaultMtDataPath"] = defaults;
  ASSERT_EQ(db->ResetToDefaultDatabase(), 0);
  // Folder 1 was taken, so the reset that replaced nothing has already put a copy in folder 2, and
  // the successful one used folder 3.
  EXPECT_TRUE(fs::exists(Folder() + "_Old(2)/MtData.mdb"));
  EXPECT_TRUE(fs::exists(Folder() + "_Old(3)/MtData.mdb"));
  ASSERT_EQ(db->Open(0x103, "Quenvar Corporation", "Marovane", 0), S_OK);
  EXPECT_EQ(CountTracks(), 0);
}

} // namespace
