// File entries and their media files' tags: the content identifier read from a file's
// tag, properties written into a file (read back with TagLib directly) and the silent
// deletion of one regular file.
#include "musiclib/CBwFileEntryList.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlMediaFixture.h"

#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <filesystem>
#include <fstream>

namespace {

std::string FileTag(const std::string& path, const char* key) {
  TagLib::RIFF::WAV::File f(path.c_str());
  if (!f.isValid() || !f.hasID3v2Tag()) return "<none>";
  const TagLib::PropertyMap p = f.ID3v2Tag()->properties();
  const auto it = p.find(key);
  return it == p.end() ? "<none>" : it->second.toString("|").to8Bit(true);
}

void PutFileTag(const std::string& path, const char* key, const char* value) {
  TagLib::RIFF::WAV::File f(path.c_str());
  ASSERT_TRUE(f.isValid()) << path;
  TagLib::PropertyMap p = f.ID3v2Tag()->properties();
  p.replace(key, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
  f.ID3v2Tag()->setProperties(p);
  ASSERT_TRUE(f.save()) << path;
}

class FileEntryTagsTest : public MediaLibraryFixture {
protected:
  // The file entry list on the track's only entry.
  CBwFileEntryList* EntryOf(int32_t track) {
    CBwFileEntryList* files = db->GetFileEntryList();
    int32_t n = 0;
    EXPECT_EQ(files->ListEntriesOf(track, &n), S_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(files->MoveFirst(), S_OK);
    return files;
  }
  std::string Text(CBwFileEntryList* files, int32_t id) {
    std::string out;
    EXPECT_EQ(files->CBwRecordSet::GetText(-1, id, out), S_OK);
    return out;
  }
};

TEST_F(FileEntryTagsTest, TheContentIdentifierComesFromTheFilesTagAndAFileWithoutOneChangesNothing) {
  const std::string tagged = Wave("tagged.wav", 100), plain = Wave("plain.wav", 100);
  const std::string id = "00112233445566778899AABBCCDDEEFF01234567";
  PutFileTag(tagged, "QVLDTAG4614", id.c_str());

  CBwFileEntryList* files = EntryOf(TrackWith("t", 1, {{tagged}}));
  ASSERT_EQ(files->SetValueText(-1, 205, "old"), S_OK);
  EXPECT_EQ(files->ReadContentIdFromFile(tagged), S_OK);
  EXPECT_EQ(Text(files, 205), id);
  std::array<uint8_t, 20> bytes{};
  ASSERT_EQ(files->GetContentId(-1, bytes), S_OK);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[10], 0xAA);
  EXPECT_EQ(bytes[19], 0x67);

  // No tag in the file, or no file at all: the row keeps its identifier, S_OK all the same.
  EXPECT_EQ(files->ReadContentIdFromFile(plain), S_OK);
  EXPECT_EQ(files->ReadContentIdFromFile((temp.Path() / "gone.wav").string()), S_OK);
  EXPECT_EQ(Text(files, 205), id);
}

TEST_F(FileEntryTagsTest, OnlyTheFileWritablePropertiesGoIntoTheFileAndTheSizeFollows) {
  const std::string a = Wave("a.wav", 100);
  CBwFileEntryList* files = EntryOf(TrackWith("t", 1, {{a}}));
  ASSERT_EQ(files->SetLong(-1, 105, 1), S_OK);
  const auto before = std::filesystem::file_size(a);

  // A property that no file holds: nothing written, the stored size untouched.
  EXPECT_EQ(files->WriteTagToFile(300, CMlValue("x"), CMlValue()), S_FALSE);
  EXPECT_EQ(std::filesystem::file_size(a), before);
  int32_t size = 0;
  ASSERT_EQ(files->GetLong(-1, 105, size), S_OK);
  EXPECT_EQ(size, 1);

  struct Case {
    int32_t property;
    const char* key;
    const char* value;
  };
  for (const Case& c : {Case{202, "COMMENT", "Live at the Brantwell Hall"}, Case{207, "LYRICIST", "J\xC3\xB6rg"}}) {
    EXPECT_EQ(files->WriteTagToFile(c.property, CMlValue(c.value), CMlValue()), S_OK) << c.property;
    EXPECT_EQ(FileTag(a, c.key), c.value) << c.property;
  }
  ASSERT_EQ(files->GetLong(-1, 105, size), S_OK);
  EXPECT_EQ(size, static_cast<int32_t>(std::filesystem::file_size(a)));
  EXPECT_GT(std::filesystem::file_size(a), before);

  // A file that is gone, on its drive or any other: nothing to write into.
  std::filesystem::remove(a);
  EXPECT_EQ(files->WriteTagToFile(202, CMlValue("y"), CMlValue()), ml::E_FILE_NOTFOUND);
}

TEST(DeleteFileSilentlyTest, RemovesOneRegularFileAndNothingElse) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "qvld-delete-silently";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "file") << "x";
  std::ofstream(dir / "target") << "y";
  std::filesystem::create_symlink(dir / "target", dir / "link");

  EXPECT_EQ(DeleteFileSilently((dir / "file").string()), S_OK);
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
  EXPECT_EQ(DeleteFileSilently((dir / "file").string()), E_FAIL);   // already gone
  EXPECT_EQ(DeleteFileSilently((dir / "folder").string()), E_FAIL); // a folder stays
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_EQ(DeleteFileSilently((dir / "link").string()), E_FAIL);   // a link, and what it names, stay
  EXPECT_TRUE(std::filesystem::exists(dir / "target"));
  std::filesystem::remove_all(dir);
}

} // namespace
