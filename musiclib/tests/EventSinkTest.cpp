/*
 * Checks the database object as an event sink, with fake settings and no library opened. One test
 * covers interface queries and reference counts, the other the messages posted to a window.
 */
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/tests/MlTestSupport.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"

#include <vector>

namespace {

std::unique_ptr<CLibraryDatabase> MakeDatabase() {
  return std::make_unique<CLibraryDatabase>(
      std::make_unique<CFakeSettings>(std::make_shared<CFakeSettingsData>()));
}

TEST(LibraryEventSink, AnswersOnlyItsInterfacesAndSurvivesExtraReleases) {
  auto db = MakeDatabase();
  ILibraryEventSink* sink = db.get();
  void* out = nullptr;
  ASSERT_EQ(sink->QueryInterface(ILibraryEventSink::kIid, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(sink));
  ASSERT_EQ(sink->QueryInterface(platform::IUnknown::kIid, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(sink));
  EXPECT_EQ(sink->QueryInterface(platform::GUID_NULL, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The two successful queries each took a reference, so the releases return 1 and 0, and a
  // further one stays at 0 instead of wrapping. Reaching zero does not destroy the object, which
  // the unique_ptr owns.
  EXPECT_EQ(sink->Release(), 1u);
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(sink->AddRef(), 1u);
  EXPECT_NE(db->PlayListNotifyMessage(), 0u);
  EXPECT_EQ(db->PlayListNotifyMessage(), platform::RegisterMessage("quenvarvtkappplaylistnotify"));
}

TEST(LibraryEventSink, PostsProgressCodesToTheJobWindow) {
  auto db = MakeDatabase();
  std::vector<platform::LParam> seen;
  platform::MessageTarget window("", [&](platform::Message& m) -> platform::LResult {
    if (m.id == platform::kMessageUser + 7 && m.wParam == 0) seen.push_back(m.lParam);
    return 0;
  });
  EXPECT_EQ(db->OnLibraryEvent(1), S_OK); // no window yet: nothing to post to
  db->SetNotification(window.Handle(), platform::kMessageUser + 7);
  for (uint16_t code : {uint16_t{0x0102}, uint16_t{0xFFFF}}) EXPECT_EQ(db->OnLibraryEvent(code), S_OK);
  // The messages are posted, not sent, so nothing is seen until this queue is drained. Each code
  // arrives with 3 in the upper word: 0x0102 becomes 0x30102.
  platform::Message m;
  while (platform::PeekMessage(m)) (void)platform::DispatchMessage(m);
  EXPECT_EQ(seen, (std::vector<platform::LParam>{0x30102, 0x3FFFF}));
}

} // namespace
