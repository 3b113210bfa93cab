/*
 * Gives each library test its own folder, settings held in memory and an open library. SetUp
 * stores the database path in the settings and then opens the library, which reads it from there;
 * TearDown closes it before the folder is deleted. The helpers insert rows directly through the
 * library's session and return the new ids, which Link then joins as parent and child.
 */
#include "musiclib/tests/MlTestSupport.h"

#include "musiclib/server/CMlDatabaseSession.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace fs = std::filesystem;

CTempFolder::CTempFolder() {
  static std::atomic<int> counter{0};
  const char* root = std::getenv("QVLD_TEST_TMP");
  fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path();
  // The process id separates test programs running side by side, the counter the folders within
  // one of them.
  m_path = base / ("musiclib-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // A process id can come round again, so leftovers of an earlier run are cleared first.
  fs::remove_all(m_path);
  fs::create_directories(m_path);
}

CTempFolder::~CTempFolder() {
  std::error_code ec;
  // The form with an error code does not throw, and an exception leaving a destructor would end
  // the program.
  fs::remove_all(m_path, ec);
}

bool CFakeSettings::ReadStringMachine(const std::string& key, const std::string& name, std::string& out) {
  // The map key joins both parts with a bar, as the tests do when they fill the maps. When nothing
  // is found, out keeps its value.
  const auto it = m_d->strings.find(key + "|" + name);
  if (it == m_d->strings.end()) return false;
  out = it->second;
  return true;
}

bool CFakeSettings::ReadDwordMachine(const std::string& key, const std::string& name, uint32_t& out) {
  const auto it = m_d->dwords.find(key + "|" + name);
  if (it == m_d->dwords.end()) return false;
  out = it->second;
  return true;
}

bool CFakeSettings::WriteStringUser(const std::string& key, const std::string& name, const std::string& value) {
  // Goes to a separate map, so a written value is not read back and the test can see exactly what
  // was stored.
  m_d->written[key + "|" + name] = value;
  return true;
}

void LibraryFixture::SetUp() {
  settings->strings[kDatabaseKey + "|DedavireDiru"] = LibraryPath();
  // The data is shared, so a test can change settings later and the library sees them at its next
  // read.
  db = std::make_unique<CLibraryDatabase>(std::make_unique<CFakeSettings>(settings));
  ASSERT_EQ(db->Open(0x103, "Quenvar Corporation", "Marovane", 0), S_OK);
}

void LibraryFixture::TearDown() {
  // The result is ignored because a test may have closed the library already. The pointer is null
  // if SetUp did not get as far as making it.
  if (db) (void)db->Close(1);
  db.reset();
}

int32_t LibraryFixture::AddTrack(const std::string& name, int32_t seconds) {
  auto& s = *db->GetDatabaseSession();
  EXPECT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId, ObjectName, [100]) VALUES(2, ?, ?)",
                      {CMlValue(name), CMlValue(seconds)}),
            S_OK);
  return static_cast<int32_t>(s.LastInsertId());
}

int32_t LibraryFixture::AddContainer(const std::string& name, int32_t type, int32_t folder) {
  auto& s = *db->GetDatabaseSession();
  EXPECT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId, ObjectName, [100], [101], [102]) VALUES(1, ?, 0, ?, ?)",
                      {CMlValue(name), CMlValue(type), CMlValue(folder)}),
            S_OK);
  return static_cast<int32_t>(s.LastInsertId());
}

void LibraryFixture::Link(int32_t parent, int32_t child, int32_t order) {
  EXPECT_EQ(db->GetDatabaseSession()->Execute(
                "INSERT INTO t_containment(ParentId, ChildId, [Order]) VALUES(?, ?, ?)",
                {CMlValue(parent), CMlValue(child), CMlValue(order)}),
            S_OK);
}
