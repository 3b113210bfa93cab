/*
 * Tests services that work on top of an open library: the gap hint for playback, storing a single
 * property, the content id service and the filter sections of an INI file. Tracks and file entries
 * are inserted by SQL and linked, then reached through the lists that db hands out. These lists
 * are shared with db, so moving a list's row or opening it decides what the next db call works on.
 * The fake playback object and the fake settings record what they are told, and the tests compare
 * those records.
 */
#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/server/CMlContentId.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlProviderFakes.h"
#include "musiclib/tests/MlTestSupport.h"

#include <fstream>
#include <vector>

namespace {

class LibraryServicesTest : public LibraryFixture {
protected:
  // A track with one file entry of the format and codec.
  int32_t TrackWithFile(const std::string& name, int32_t format, int32_t codec, const std::string& path) {
    // The file entry is a row of its own, linked as the first child of the track.
    const int32_t track = AddTrack(name, 60);
    auto& s = *db->GetDatabaseSession();
    EXPECT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId, [108], [103], [104], [203]) VALUES(3, ?, ?, 1411, ?)",
                        {CMlValue(format), CMlValue(codec), CMlValue(path)}),
              S_OK);
    // The id is taken before Link inserts its own row.
    Link(track, static_cast<int32_t>(s.LastInsertId()), 1);
    return track;
  }
  // The content is just the name, so the file exists but holds no sound, whatever its extension
  // says.
  std::string File(const std::string& name) {
    const std::string path = (temp.Path() / name).string();
    std::ofstream(path) << name;
    return path;
  }
};

TEST_F(LibraryServicesTest, GapHintFollowsWhetherTheNextEntryJoins) {
  const int32_t queue = AddContainer("queue", 1);
  const std::string a = File("a.wav"), b = File("b.wav"), c = File("c.mp3");
  Link(queue, TrackWithFile("a", 1, 1, a), 1);
  Link(queue, TrackWithFile("b", 1, 1, b), 2);
  // The first two entries share format and codec; this one differs in both, so the pair b and c
  // cannot join.
  Link(queue, TrackWithFile("c", 4097, 8, c), 3);
  platform::ComPtr<CFakePlayback> hint;
  hint.Attach(new CFakePlayback());
  EXPECT_EQ(db->UpdateGapHint(), S_OK); // no playback object: nothing to tell
  db->SetPlaybackObject(platform::ComPtr<IMlPlayback>(hint));
  CBwTrackList* q = db->GetTrackList2();
  ASSERT_NE(q, nullptr);
  int32_t count = 0;
  ASSERT_EQ(q->OpenContainer(queue, &count), S_OK);
  ASSERT_EQ(q->MoveTo(0), S_OK);
  EXPECT_EQ(db->UpdateGapHint(), S_OK);
  int32_t word = 0;
  EXPECT_EQ(db->GetJoinHint(&word), 1);
  // The upper half is the format and the lower half the codec: (1 << 16) | 1.
  EXPECT_EQ(word, 0x00010001);
  ASSERT_EQ(q->MoveTo(1), S_OK); // PCM followed by MP3
  EXPECT_EQ(db->UpdateGapHint(), S_OK);
  ASSERT_EQ(q->MoveTo(2), S_OK); // the last entry has no next one
  EXPECT_EQ(db->UpdateGapHint(), S_OK);
  // Three values for four calls, since the first call had no object to tell. Only a followed by b
  // needs no gap.
  EXPECT_EQ(hint->gaps, (std::vector<bool>{false, true, true}));
  int32_t row = -1;
  ASSERT_EQ(q->GetPosition(row), S_OK);
  // Looking at the next entry must not move the queue: it still stands on the last row.
  EXPECT_EQ(row, 2);
}

TEST_F(LibraryServicesTest, PassToDatabaseStoresTheValueAndReopensTheLists) {
  const int32_t track = AddTrack("t", 5);
  CBwTrackList* tracks = db->GetTrackList1();
  int32_t count = 0;
  ASSERT_EQ(tracks->OpenObject(track, &count), S_OK);
  // The list was opened before the value is stored and the test does not open it again, so the
  // reads below succeed only if the call refreshes it.
  ASSERT_EQ(db->PassToDatabase(track, 200, CMlValue("Jazz")), S_OK);
  ASSERT_EQ(db->PassToDatabase(track, 1204, CMlValue("x")), S_OK);
  std::string text;
  ASSERT_EQ(tracks->GetText(0, 200, text), S_OK);
  EXPECT_EQ(text, "Jazz");
  std::vector<CMlValue> list;
  ASSERT_EQ(tracks->GetValues(0, 1204, list), S_OK);
  EXPECT_EQ(list, (std::vector<CMlValue>{CMlValue("x")}));
  // An unknown object and an invalid property number give different codes.
  EXPECT_EQ(db->PassToDatabase(999999, 200, CMlValue("x")), ml::E_SERVER_NOTFOUND);
  EXPECT_EQ(db->PassToDatabase(track, -1, CMlValue(5)), E_INVALIDARG);
}

TEST_F(LibraryServicesTest, ContentIdServiceIdentifiesFilesForTracks) {
  auto service = db->GetContentIdService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(db->GetContentIdService(), service); // the one registered service
  CMlDigest zero{};
  EXPECT_EQ(service->TestIdentifier(zero), S_FALSE);
  (void)db->SetUseInterfaceTable(0);
  EXPECT_NE(db->GetContentIdService(), service); // a new instance each time
  const int32_t track = AddTrack("t", 5);
  CBwTrackList* tracks = db->GetTrackList1();
  int32_t count = 0;
  ASSERT_EQ(tracks->OpenObject(track, &count), S_OK);
  ASSERT_EQ(tracks->AssignContentIdFromFile(File("not-audio.txt")), S_OK);
  // Starts with a marker, so a read that leaves the text untouched would fail the check.
  std::string id = "unset";
  (void)tracks->GetText(0, 205, id);
  EXPECT_EQ(id, "");
}

TEST_F(LibraryServicesTest, FilterSectionsLoadOnceAndWriteTheirParametersBack) {
  db->SetFilterFolder(temp.Path().string());
  std::ofstream(temp.Path() / "Filters.ini") << "[Newest]\nParamName1=Days\nParamKey1=NewestDays\n"
                                                "ObjectSpecId=3\n[All]\nAlgorithm=all\n";
  const std::string key = "Software\\Quenvar Corporation\\Marovane\\Filters";
  settings->strings[key + "|NewestDays"] = "14";
  CFilterList* list = db->GetFilterListAddress();
  int32_t count = -1;
  ASSERT_EQ(db->GetFilterList(*list, "../Filters.ini", &count), S_OK);
  // The call succeeds but finds nothing; the count goes from -1 to 0.
  EXPECT_EQ(count, 0); // only a file of the program's folder is read
  ASSERT_EQ(db->GetFilterList(*list, "Filters.ini", &count), S_OK);
  ASSERT_EQ(count, 2);
  // The file now has one section, so a second reading would show as a changed count.
  std::ofstream(temp.Path() / "Filters.ini") << "[Other]\n";
  ASSERT_EQ(db->GetFilterList(*list, "Filters.ini", &count), S_OK);
  EXPECT_EQ(count, 2); // a filled list is not read again
  CFilterSection* newest = db->GetFilterAt(0);
  ASSERT_NE(newest, nullptr);
  // The caption comes from ParamName1 and the kind from ObjectSpecId, while the value is looked up
  // in the settings under the name given by ParamKey1.
  EXPECT_EQ(newest->m_caption, "Days");
  EXPECT_EQ(newest->m_value, "14");
  EXPECT_EQ(newest->m_kind, 3);
  EXPECT_EQ(db->GetFilterAt(1)->m_key, "");
  EXPECT_EQ(db->GetFilterAt(-1), nullptr);
  EXPECT_EQ(db->GetFilterAt(2), nullptr);
  // Changes memory only; the value reaches the settings when the library is closed.
  newest->m_value = "30";
  db->GetObjectListAddress()->push_back(std::make_unique<CMlListObject>());
  EXPECT_NE(db->GetItemAt(0), nullptr);
  EXPECT_EQ(db->GetItemAt(1), nullptr);
  ASSERT_EQ(db->Close(0), S_OK);
  EXPECT_EQ(settings->written[key + "|NewestDays"], "30");
  // The section without a parameter key writes nothing, so there is exactly one entry. Close also
  // empties both lists.
  EXPECT_EQ(settings->written.size(), 1u);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(db->GetItemAt(0), nullptr);
}

} // namespace
