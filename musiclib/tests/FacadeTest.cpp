/*
 * Drives the library from outside, through the create and destroy functions exported by the loaded
 * module. The long test registers a play list of 99 tracks, then looks it up, reorders, empties
 * and deletes it through the list adapters; the short one covers closing and reopening. Lists are
 * available only once the database is open, and each facade is destroyed before the module is
 * unloaded.
 */
#include "musiclib/CBwMarovane.h"
#include "musiclib/tests/MlTestSupport.h"
#include "platform/module/Module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <numeric>

namespace {

// The module is loaded by its absolute path, as the output back end does.
class FacadeFixture : public ::testing::Test {
protected:
  // The environment is redirected to the temporary folder before the module loads, so the module
  // cannot pick up the user's own data folder on loading.
  void SetUp() override {
    m_saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", (temp.Path() / "data").c_str(), 1);
    ::setenv("QVLD_REGISTRY_USER_DIR", (temp.Path() / "user").c_str(), 1);
    ::setenv("QVLD_REGISTRY_MACHINE_DIR", (temp.Path() / "machine").c_str(), 1);
    m_module = ::dlopen(QVLD_BWMAROVANE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << ::dlerror();
    create = reinterpret_cast<IBwMarovane* (*)()>(::dlsym(m_module, "CreateBWMVInstance"));
    destroy = reinterpret_cast<void (*)(IBwMarovane*)>(::dlsym(m_module, "DestroyBWMVInstance"));
    ASSERT_TRUE(create && destroy);
  }
  void TearDown() override {
    // TearDown also runs when loading failed in SetUp, in which case there is no handle to close.
    if (m_module) ::dlclose(m_module);
    ::setenv("XDG_DATA_HOME", m_saved.c_str(), 1);
  }
  CTempFolder temp;
  IBwMarovane* (*create)() = nullptr;
  void (*destroy)(IBwMarovane*) = nullptr;

private:
  void* m_module = nullptr;
  std::string m_saved;
};

TEST_F(FacadeFixture, RegistersReadsReordersAndDeletesAPlayListOf99Tracks) {
  destroy(nullptr);
  IBwMarovane* f = create();
  ASSERT_NE(f, nullptr);
  // Registering is refused until a database is open.
  EXPECT_EQ(f->RegisterPlayList(), E_ACCESSDENIED);
  ASSERT_EQ(f->OpenDatabase(), S_OK);
  ASSERT_EQ(f->AttachDatabase(f->GetDatabaseSession()), S_OK);
  IBwContainerList* containers = f->GetContainerList();
  IBwTrackList* tracks = f->GetTrackList();
  ASSERT_TRUE(containers && tracks && f->GetSummaryList() && f->GetFileEntryList());

  int32_t folder = -1, count = 0;
  ASSERT_EQ(containers->CreateContainer("Loomdeck", &folder, &count, 5), S_OK);
  const std::u16string name = u"Live at O'Malley's 100%_";
  // Property 512 files the play list in the folder made above, which is why deleting that folder
  // later removes the list too.
  ASSERT_EQ(f->SetPlayListLong(512, folder), S_OK);
  ASSERT_EQ(f->SetPlayListText(256, name.c_str()), S_OK);
  ASSERT_EQ(f->SetTrackCount(99), S_OK);
  ASSERT_EQ(f->RegisterPlayList(), S_OK);
  int32_t list = -1;
  // The id of the new list can be read only after RegisterPlayList has succeeded.
  ASSERT_EQ(f->GetPlayListLong(521, &list), S_OK);
  for (uint32_t i = 0; i < 99; ++i) {
    // A letter from i % 26 and a digit from i / 26 keep all 99 titles and paths distinct: 0 gives
    // A0, 27 gives B1 and 98 gives U3.
    const std::u16string title = u"Track " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                 std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
    const std::u16string path = u"/music/take" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'0' + i / 26)) + u".dsf";
    ASSERT_EQ(f->SetTrackText(i, 4356, title.c_str()), S_OK);
    ASSERT_EQ(f->SetTrackText(i, 4358, path.c_str()), S_OK);
    ASSERT_EQ(f->SetTrackLong(i, 4613, 0), S_OK);
    // Each track is selected, then its file confirmed, then registered, in that order.
    ASSERT_EQ(f->SelectTrack(i), S_OK);
    ASSERT_EQ(f->ConfirmTrackFile(i), S_OK);
    ASSERT_EQ(f->RegisterTrack(i, 1, 1), S_OK);
  }

  ASSERT_EQ(containers->FindPlayListByName("Live at O'Malley's 100%_", folder, &count), S_OK);
  EXPECT_EQ(count, 1);
  // Leaving off the final underscore must find nothing, since names are compared whole.
  ASSERT_EQ(containers->FindPlayListByName("Live at O'Malley's 100%", folder, &count), S_OK);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(tracks->OpenContainer(list, &count), S_OK);
  ASSERT_EQ(count, 99);
  std::string first;
  ASSERT_EQ(tracks->GetText(0, -3, first), S_OK);
  EXPECT_EQ(first, "Track A0");

  const int32_t move[] = {0, 1};
  int32_t firstOut = -1;
  // Target 99 is one past the last row, so the two moved tracks take rows 97 and 98, with B0 last.
  ASSERT_EQ(tracks->MoveRows(move, 99, &firstOut), S_OK);
  EXPECT_EQ(firstOut, 97);
  std::string last;
  ASSERT_EQ(tracks->GetText(98, -3, last), S_OK);
  EXPECT_EQ(last, "Track B0");

  std::vector<int32_t> all(99);
  std::iota(all.begin(), all.end(), 0);
  ASSERT_EQ(containers->ListById(list, &count), S_OK);
  ASSERT_EQ(tracks->RemoveFromContainer(all), S_OK);
  ASSERT_EQ(tracks->OpenContainer(list, &count), S_OK);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(containers->ListById(folder, &count), S_OK);
  ASSERT_EQ(containers->DeleteContainer(0, 0, &count), S_OK);
  ASSERT_EQ(containers->ListAll(&count), S_OK);
  EXPECT_EQ(count, 0); // the play list was filed in the folder (property 102) and went with it
  ASSERT_EQ(tracks->OpenAll(&count), S_OK);
  EXPECT_EQ(count, 99); // tracks are not containers: they stay in the library

  ASSERT_EQ(f->CloseDatabase(0), S_OK);
  destroy(f);
}

TEST_F(FacadeFixture, AdaptersAreReplacedAndTheFacadeReopens) {
  IBwMarovane* f = create();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetTrackList(), nullptr); // nothing open yet
  ASSERT_EQ(f->OpenDatabase(), S_OK);
  IBwTrackList* a = f->GetTrackList();
  ASSERT_NE(a, nullptr);
  // The second call replaces the first adapter, so only b is used from here on.
  IBwTrackList* b = f->GetTrackList();
  ASSERT_NE(b, nullptr);
  int32_t count = -1;
  EXPECT_EQ(b->OpenAll(&count), S_OK);
  EXPECT_EQ(count, 0);
  // Both close arguments must leave the facade able to open again. The loop ends with the database
  // open, so destroy is also tried without a close before it.
  for (int32_t arg : {1, 0}) {
    ASSERT_EQ(f->CloseDatabase(arg), S_OK);
    ASSERT_EQ(f->OpenDatabase(), S_OK);
  }
  destroy(f);
}

} // namespace
