// Tracks through their media files: write protection, tag writing (read back with
// TagLib directly) and deletion of file entries by rules.
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CBwTrackListAdapter.h"
#include "musiclib/IBwLists.h"
#include "musiclib/provider/CMlTagTable.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlMediaFixture.h"

#include <sys/stat.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

std::string TagOf(const std::string& path, const char* key) {
  TagLib::RIFF::WAV::File f(path.c_str());
  if (!f.isValid() || !f.hasID3v2Tag()) return "<none>";
  const TagLib::PropertyMap p = f.ID3v2Tag()->properties();
  const auto it = p.find(key);
  return it == p.end() ? "<none>" : it->second.toString("|").to8Bit(true);
}

class TrackFilesTest : public MediaLibraryFixture {
protected:
  // Opens the database's track list on a single track, which then sits in row 0. The list belongs
  // to db, so callers must not delete it.
  CBwTrackList* Tracks(int32_t track) {
    CBwTrackList* t = db->GetTrackList1();
    int32_t n = 0;
    EXPECT_EQ(t->OpenObject(track, &n), S_OK);
    EXPECT_EQ(n, 1);
    return t;
  }
};

TEST_F(TrackFilesTest, ReadOnlyAndMissingFilesProtectTheTrackAndWriteNothing) {
  const std::string a = Wave("a.wav", 100), b = Wave("b.wav", 100);
  // Only the second of the two files is made read-only, which has to be enough to protect the
  // whole track.
  const int32_t two = TrackWith("two", 1, {{a}, {b}});
  ::chmod(b.c_str(), 0444);
  CBwTrackList* t = Tracks(two);
  int32_t ro = 0;
  EXPECT_EQ(t->IsReadOnly(0, &ro), ml::E_READONLY_FILE);
  EXPECT_EQ(ro, 1);
  EXPECT_EQ(t->SetValue(0, -3, CMlValue("New")), ml::E_READONLY_FILE);
  // The writable file comes first in the track, so this fails if files are written one by one
  // before all of them have been checked.
  EXPECT_EQ(TagOf(a, "TITLE"), "<none>"); // the writable file was not written either
  std::string name;
  ASSERT_EQ(t->GetText(0, -3, name), S_OK);
  EXPECT_EQ(name, "two"); // nor the database

  // Nothing creates this file; a missing file has to count as read-only.
  const int32_t gone = TrackWith("gone", 1, {{(temp.Path() / "none.wav").string()}});
  t = Tracks(gone);
  EXPECT_EQ(t->IsReadOnly(0, &ro), ml::E_READONLY_FILE);
  EXPECT_EQ(ro, 1);

  // Uses the same file as the refused track, which shows that the refusal came from the other
  // file.
  const int32_t fine = TrackWith("fine", 1, {{a}});
  t = Tracks(fine);
  EXPECT_EQ(t->IsReadOnly(0, &ro), S_OK);
  EXPECT_EQ(ro, 0);
}

TEST_F(TrackFilesTest, TitleWritesItsReadingFormAndEveryFileGetsTheTags) {
  const std::string a = Wave("a.wav", 100), b = Wave("b.wav", 100);
  const int32_t track = TrackWith("t", 1, {{a}, {b}});
  CBwTrackList* t = Tracks(track);
  ASSERT_EQ(t->SetValue(0, -3, CMlValue("Caf\xC3\xA9 Blue")), S_OK);
  for (const std::string& p : {a, b}) {
    EXPECT_EQ(TagOf(p, "TITLE"), "Caf\xC3\xA9 Blue");
    // Two blanks are expected: one replaces the two UTF-8 bytes of the accented letter, the other
    // is the blank already in the title.
    EXPECT_EQ(TagOf(p, "TITLESORT"), "Caf  Blue"); // the wide character became one blank
  }
  std::string name;
  ASSERT_EQ(t->GetText(0, -3, name), S_OK);
  EXPECT_EQ(name, "Caf\xC3\xA9 Blue");
  // A property without a tag stays in the database.
  ASSERT_EQ(t->SetValue(0, 209, CMlValue("x")), S_OK);
}

TEST_F(TrackFilesTest, ListValuedPropertiesGoIntoTheFileAndTheSizeIsKept) {
  const std::string a = Wave("a.wav", 100);
  const int32_t track = TrackWith("t", 1, {{a}});
  CBwTrackList* t = Tracks(track);
  ASSERT_EQ(t->MoveTo(0), S_OK);
  ASSERT_EQ(t->SetValuesAndFile(0, 1237, {CMlValue("Name"), CMlValue("A\tB")}, nullptr), S_OK);
  // A value without a tab is written on both sides of one, so "Name" becomes "Name\tName", while
  // "A\tB" already has its tab and stays as it is. The "|" comes from TagOf, not from the file.
  EXPECT_EQ(TagOf(a, "QVLDTAG4646"), "Name\tName|A\tB");
  int32_t size = 0;
  ASSERT_EQ(t->GetLong(0, 105, size), S_OK);
  // Writing tags changes the length of the file, so the stored size must be brought up to date
  // after the write, not before it.
  EXPECT_EQ(size, static_cast<int32_t>(std::filesystem::file_size(a)));
  // S_FALSE is a success code, so SUCCEEDED would not tell this answer from S_OK; callers have to
  // compare the value itself.
  EXPECT_EQ(t->WriteFileValues(206, {CMlValue("x")}, nullptr), S_FALSE);
}

TEST(DispositionTest, RulesOfFormatValueKeepSingleAndForce) {
  // In a rule set, -1 matches every value and an empty list matches none. The first list is
  // compared with the format, and the last number set to 1 inverts the outcome.
  const CBwTrackList::CRuleSet any{{-1}, {-1}, {-1}, 0};
  const CBwTrackList::CRuleSet mp3{{4097}, {-1}, {-1}, 0};
  const CBwTrackList::CRuleSet notMp3{{4097}, {-1}, {-1}, 1};
  const CBwTrackList::CRuleSet none{{}, {}, {}, 0};
  struct Row {
    const CBwTrackList::CRuleSet* rules;
    int32_t format, s;
    bool keepSingle, force;
    int32_t d;
  };
  // The result is 0 exactly where the rules do not match. Format 4098 is not in the list of
  // notMp3, so the inverted rule matches and gives 2, while 4097 gives 0. Several rows differ in
  // one input only: for any, 4098 and s=0 with keepSingle set, force turns 2 into 1; for format 1
  // and s=9 without force, keepSingle turns 2 into 1.
  const Row rows[] = {
      {&none, 1, 1, true, true, 0},    {&mp3, 4098, 1, true, true, 0},  {&notMp3, 4098, 0, true, false, 2},
      {&notMp3, 4097, 1, true, true, 0}, {&any, 4098, 0, true, true, 1}, {&any, 4098, 1, false, false, 1},
      {&any, 4098, 0, true, false, 2}, {&any, 4098, 2, false, false, 2}, {&any, 1, 0, true, false, 1},
      {&any, 1, 2, false, false, 2},   {&any, 1, 3, false, false, 1},   {&any, 4098, 7, false, false, 1},
      {&any, 4098, 8, true, false, 2}, {&any, 1, 9, true, false, 1},    {&any, 1, 9, false, false, 2},
  };
  // The 1 and 320 can stay fixed because the second and third lists of each matching rule set are
  // -1.
  for (const Row& r : rows)
    EXPECT_EQ(CBwTrackList::Disposition(*r.rules, r.format, 1, 320, r.s, r.keepSingle, r.force), r.d)
        << r.format << " s=" << r.s << " keep=" << r.keepSingle << " force=" << r.force;
}

TEST_F(TrackFilesTest, DeletingTheLastEntryTakesTheTrackAndOnlyTheExactFile) {
  const std::string a = Wave("a.wav", 100);
  // This needs a file system that tells upper from lower case; elsewhere both names would be one
  // file and the check below would fail.
  const std::string twin = Wave("A.wav", 100); // differs by case only: never touched
  const int32_t queue = AddContainer("q", 1);
  const int32_t track = TrackWith("t", 42, {{a}});
  Link(queue, track, 1);
  CBwTrackList* t = Tracks(track);
  CBwFileEntryList* files = db->GetFileEntryList();
  // Starts at 8 to show that the call adds to the total instead of setting it: 8 plus the 42 given
  // to TrackWith makes 50.
  int32_t total = 8;
  ASSERT_EQ(t->DeleteTrackFormat(0, 1, 1, files, -1, &total), S_OK);
  EXPECT_EQ(total, 50);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(twin));
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_object WHERE ObjectId = ?", track), 0);
  // The track is a child of the queue and the parent of its file entry, so both sides must be
  // cleared. Writing ?1 twice binds the one argument to both places.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_containment WHERE ChildId = ?1 OR ParentId = ?1", track), 0);
}

TEST_F(TrackFilesTest, DeletingOneOfTwoEntriesRewritesTheSummaryFromTheOther) {
  const std::string mp3 = (temp.Path() / "a.mp3").string();
  // One byte is enough, since this test needs the file only to exist and never reads tags from it.
  std::ofstream(mp3) << "x";
  const std::string wav = Wave("a.wav", 100);
  // Each entry gives path, format and codec first. The values 4097 and 8 of the MP3 entry are the
  // ones the track row must show once the WAVE entry is gone.
  const int32_t track = TrackWith("t", 1, {{mp3, 4097, 8, 320, 0}, {wav, 4098, 1, 1411, 0}});
  CBwTrackList* t = Tracks(track);
  int32_t total = 0;
  // Without force a WAVE entry of value 0 is listed for deletion, not deleted at once.
  ASSERT_EQ(t->DeleteTrackFormat(0, 1, 0, db->GetFileEntryList(), 4098, &total), S_OK);
  EXPECT_TRUE(std::filesystem::exists(wav));
  EXPECT_EQ(t->FilesToDelete(), std::vector<std::string>{wav});
  int32_t format = 0, codec = 0;
  std::string path;
  // The deletion changed the stored row, so the track is opened again before its summary is read.
  // The count pointer may be null.
  ASSERT_EQ(t->OpenObject(track, nullptr), S_OK);
  ASSERT_EQ(t->GetLong(0, 108, format), S_OK);
  ASSERT_EQ(t->GetLong(0, 103, codec), S_OK);
  // Naming the base class calls its GetText directly and passes by any version in CBwTrackList, so
  // the check sees the record set's own value.
  ASSERT_EQ(t->CBwRecordSet::GetText(0, 203, path), S_OK);
  EXPECT_EQ(format, 4097);
  EXPECT_EQ(codec, 8);
  EXPECT_EQ(path, mp3);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_containment WHERE ParentId = ?", track), 1);
}

// Two rules with invert flags over a track of an MP3 (4097) and a WAVE (4098) entry: the
// exclusion rule takes entries off without their files, the disposition rule lists them
// for deletion, and an entry the disposition keeps still faces the exclusion rule.
TEST_F(TrackFilesTest, ObjectsDeletedByTwoRulesWithInvertFlags) {
  // The first format and flag form the exclusion rule, the second the disposition rule. In the
  // first case the exclusion matches everything except 4097 and takes off the WAVE entry, while
  // the disposition matches 4097 and lists the MP3, so no entry is left and the track goes. In the
  // third case only the exclusion runs: it takes off the MP3, and the WAVE entry keeps the track
  // alive.
  const struct {
    const char* name;
    int32_t useDisposition, format1, invert1, format2, invert2;
    bool trackGone;
    const char* listed;  // the entry listed for deletion ("" none)
    const char* kept;    // the one entry the track keeps ("" none or both)
    int64_t entriesLeft;
  } cases[] = {
      {"all but MP3 excluded, MP3 disposed", 1, 4097, 1, 4097, 0, true, "mp3", "", 0},
      {"MP3 excluded, all but MP3 disposed", 1, 4097, 0, 4097, 1, true, "wav", "", 0},
      {"no disposition, all but WAVE excluded", 0, 4098, 1, 4098, 0, false, "", "wav", 1},
      {"nothing matches", 1, 4100, 0, 4100, 0, false, "", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mp3 = (temp.Path() / (std::string(c.name) + ".mp3")).string();
    std::ofstream(mp3) << "x";
    const std::string wav = Wave(std::string(c.name) + ".wav", 100);
    const int32_t track = TrackWith(c.name, 1, {{mp3, 4097, 8, 320, 0}, {wav, 4098, 1, 1411, 0}});
    CBwTrackList* t = Tracks(track);
    // The list of files to delete may still hold paths from earlier cases, so only what is added
    // after this point is compared.
    const size_t listedBefore = t->FilesToDelete().size();
    const int32_t ids[] = {track, 987654};
    int32_t deleted = -1;
    ASSERT_EQ(t->DeleteObjectsByRules(ids, c.useDisposition, 0, db->GetFileEntryList(), c.format1, c.invert1,
                                      c.format2, c.invert2, &deleted),
              S_OK);
    // The count is 1 even in the case where nothing matches and the track stays, so it tells how
    // many tracks were found, not how many were removed.
    EXPECT_EQ(deleted, 1) << "only the track the list finds counts";
    EXPECT_TRUE(std::filesystem::exists(mp3));
    EXPECT_TRUE(std::filesystem::exists(wav));
    const std::vector<std::string> listed(t->FilesToDelete().begin() + static_cast<long>(listedBefore),
                                          t->FilesToDelete().end());
    const std::string l = c.listed;
    EXPECT_EQ(listed, l.empty() ? std::vector<std::string>{} : std::vector<std::string>{l == "mp3" ? mp3 : wav});
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_object WHERE ObjectId = ?", track), c.trackGone ? 0 : 1);
    // An empty name stands for no entry left as well as for both left, so the path is not checked
    // then; the entry count below tells the two apart.
    if (*c.kept != '\0') {
      std::string path;
      ASSERT_EQ(t->OpenObject(track, nullptr), S_OK);
      ASSERT_EQ(t->CBwRecordSet::GetText(0, 203, path), S_OK);
      EXPECT_EQ(path, std::string(c.kept) == "mp3" ? mp3 : wav);
    }
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_containment WHERE ParentId = ?", track), c.entriesLeft);
  }
}

} // namespace

namespace {

// The track list the facade hands out reaches the media-file work of its record set:
// protection, tag writing, value lists, the deletions by format; its record-set base
// reads and writes the same rows; the file entry list's spare slot answers E_NOTIMPL.
TEST_F(TrackFilesTest, TheTrackListAdapterReachesTheFileWorkAndItsRecordSetBase) {
  const std::string a = Wave("a.wav", 100), locked = Wave("locked.wav", 100);
  const int32_t track = TrackWith("t", 1, {{a}});
  const int32_t guarded = TrackWith("guarded", 1, {{locked}});
  ::chmod(locked.c_str(), 0444);
  CBwTrackList* target = db->GetTrackList1();
  std::unique_ptr<IBwTrackList> list = MakeTrackListAdapter(*target, *db->GetContainerList1());
  int32_t n = 0;

  ASSERT_EQ(list->OpenObject(guarded, &n), S_OK);
  int32_t ro = 0;
  EXPECT_EQ(list->IsReadOnly(0, &ro), ml::E_READONLY_FILE);
  EXPECT_EQ(ro, 1);
  EXPECT_EQ(list->WriteTag(0, 0x1208, CMlValue("Nobody")), ml::E_READONLY_FILE);
  EXPECT_EQ(TagOf(locked, "ARTIST"), "<none>");

  ASSERT_EQ(list->OpenObject(track, &n), S_OK);
  EXPECT_EQ(list->IsReadOnly(0, &ro), S_OK);
  EXPECT_EQ(ro, 0);
  ASSERT_EQ(list->WriteTag(0, kMlTagTitle, CMlValue("Blue")), S_OK);
  EXPECT_EQ(TagOf(a, "TITLE"), "Blue");
  // A title of plain characters has the same reading form; only wide characters make the two tags
  // differ.
  EXPECT_EQ(TagOf(a, "TITLESORT"), "Blue");
  // Tags and values are paired by index: 0x1208 with "Ensemble" ends up in ARTIST, and 0x1210 with
  // "Live" in ALBUM.
  const int32_t tags[] = {0x1208, 0x1210};
  const CMlValue values[] = {CMlValue("Ensemble"), CMlValue("Live")};
  ASSERT_EQ(list->WriteTags(0, tags, values), S_OK);
  EXPECT_EQ(TagOf(a, "ARTIST"), "Ensemble");
  EXPECT_EQ(TagOf(a, "ALBUM"), "Live");
  ASSERT_EQ(list->MoveTo(0), S_OK);
  ASSERT_EQ(list->SetValuesAndFile(0, 1237, {CMlValue("Name"), CMlValue("A\tB")}), S_OK);
  EXPECT_EQ(TagOf(a, "QVLDTAG4646"), "Name\tName|A\tB");

  // The record-set base is never attached of its own: what it reads and writes is the
  // target's row.
  auto* base = dynamic_cast<CBwTrackList*>(list.get());
  // The cast gives null if the adapter is not also a CBwTrackList, and the calls below would then
  // dereference it.
  ASSERT_NE(base, nullptr);
  // The base is a separate object, so a matching name below can only have been passed on from the
  // target.
  EXPECT_NE(base, target);
  std::string name;
  ASSERT_EQ(base->GetText(0, -3, name), S_OK);
  EXPECT_EQ(name, "t");
  ASSERT_EQ(base->SetValue(0, 209, CMlValue("noted")), S_OK);
  std::string noted;
  ASSERT_EQ(target->CBwRecordSet::GetText(0, 209, noted), S_OK);
  EXPECT_EQ(noted, "noted");
  CMlValue value;
  ASSERT_EQ(base->GetValue(0, 209, value), S_OK);
  EXPECT_EQ(value.Text(), "noted");
  ASSERT_EQ(base->MoveTo(0), S_OK);
  ASSERT_EQ(base->SetValues(0, 1237, {CMlValue("Other"), CMlValue("C\tD")}), S_OK);
  // The new list replaces the old one in the file; had it been appended, "Name" and "A\tB" would
  // still show here.
  EXPECT_EQ(TagOf(a, "QVLDTAG4646"), "Other\tOther|C\tD");

  std::array<uint8_t, 20> id{}, back{};
  // Fills the id with 20 different bytes, 0xA0 to 0xB3, so a shifted or shortened copy would show.
  // The second array starts as zeros, so a read that does nothing fails too.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(list->SetContentId(0, id), S_OK);
  // GetContentInfo is called on the concrete adapter. The cast is not checked at run time and
  // relies on MakeTrackListAdapter having built that very class.
  ASSERT_EQ(static_cast<CBwTrackListAdapter&>(*list).GetContentInfo(0, back), S_OK);
  EXPECT_EQ(back, id);

  std::unique_ptr<IBwFileEntryList> entries = MakeFileEntryListAdapter(*db->GetFileEntryList());
  EXPECT_EQ(entries->Reserved10(), E_NOTIMPL);

  // Dropped through its interface, the adapter leaves the record set to its owner.
  list.reset();
  ASSERT_EQ(target->OpenObject(track, &n), S_OK);
  EXPECT_EQ(n, 1);
}

// Each deletion by format through the adapter takes the track's only WAVE entry, its
// file and the track row; an entry of another format stays.
TEST_F(TrackFilesTest, DeletionsByFormatThroughTheTrackListAdapter) {
  // Names the four entry points that the switch below chooses between, so that one table can drive
  // them all.
  enum Way { Rows, FormatCodec, Format, Objects };
  const struct {
    const char* name;
    Way way;
    int32_t format;
    bool gone;
  } cases[] = {
      {"rows of the format", Rows, 4098, true},
      {"format and codec", FormatCodec, 4098, true},
      {"format", Format, 4098, true},
      {"objects of the format", Objects, 4098, true},
      {"another format keeps the entry", Format, 4097, false},
  };
  // One adapter serves all cases. Each case makes a track and a file named after itself and opens
  // that track first, so a deletion in one cannot disturb the next.
  CBwTrackList* target = db->GetTrackList1();
  std::unique_ptr<IBwTrackList> list = MakeTrackListAdapter(*target, *db->GetContainerList1());
  CBwFileEntryList* files = db->GetFileEntryList();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = Wave(std::string(c.name) + ".wav", 100);
    const int32_t track = TrackWith(c.name, 7, {{wav}});
    int32_t n = 0, result = -1;
    ASSERT_EQ(list->OpenObject(track, &n), S_OK);
    ASSERT_EQ(n, 1);
    // The same track is addressed in two ways: DeleteRowsFormat takes row positions in the opened
    // list, DeleteObjectsFormat takes object ids.
    const int32_t rows[] = {0};
    const int32_t ids[] = {track};
    // Starts as a failure, so a way that the switch does not handle is reported instead of
    // passing.
    HRESULT hr = E_FAIL;
    switch (c.way) {
    case Rows: hr = list->DeleteRowsFormat(rows, 1, 1, files, c.format, &result); break;
    case FormatCodec: hr = list->DeleteTrackFormatCodec(0, 1, 1, files, c.format, 1, -1, &result); break;
    case Format: hr = list->DeleteTrackFormat(0, 1, 1, files, c.format, &result); break;
    case Objects: hr = list->DeleteObjectsFormat(ids, 1, 1, files, c.format, &result); break;
    }
    // Holds for the last case too: finding no entry of the wanted format is a success that deletes
    // nothing.
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(std::filesystem::exists(wav), !c.gone);
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM t_object WHERE ObjectId = ?", track), c.gone ? 0 : 1);
  }
}

} // namespace
