/*
 * Checks how a track's content identifier is computed from a file, stored as text in property 205,
 * searched for and decoded again. The identifier is the 20-byte SHA-1 of the audio bytes, written
 * as 40 uppercase hex digits. Small WAVE and DSF files are built in memory, so the digest to
 * expect is known.
 */
#include "musiclib/BwTextHelpers.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/server/CMlContentId.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlTestSupport.h"

#include <fstream>

namespace {

class ContentIdFixture : public LibraryFixture {
protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (temp.Path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Gives the four bytes lowest first, as both file formats store sizes: 15 becomes 0F 00 00 00.
  static std::string Le32(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
  }
};

TEST_F(ContentIdFixture, IdentifiersComeFromTheAudioDataOnly) {
  const std::string audio = "abc";
  // The LIST chunk has an odd size of 3 and so is followed by a pad byte; a reader that did not
  // skip it would miss the data chunk.
  const std::string wave = "RIFF" + Le32(4 + 8 + 3 + 8 + 3 + 1) + "WAVE" + "LIST" + Le32(3) + "xyz" +
                           std::string(1, '\0') + "data" + Le32(3) + audio;
  // The data chunk's size is 64 bits wide, written here as two halves, and includes its own
  // 12-byte header: 15 means 3 bytes of audio.
  const std::string dsf = "DSD " + std::string(8, '\0') + std::string(8, '\0') + std::string(8, '\0') +
                          "data" + Le32(12 + 3) + Le32(0) + audio;
  struct Case { std::string path; const char* stored; };
  // Both audio files hold "abc" and must give the same digest. The cases share one track, so the
  // last two must also clear the identifier stored before them.
  const Case cases[] = {{Write("a.wav", wave), "A9993E364706816ABA3E25717850C26C9CD0D89D"},
                        {Write("a.dsf", dsf), "A9993E364706816ABA3E25717850C26C9CD0D89D"},
                        {Write("a.txt", "plain text, no audio"), ""},
                        {(temp.Path() / "missing.wav").string(), ""}};
  AddTrack("t", 1);
  CBwTrackList* tracks = db->GetTrackList3();
  ASSERT_EQ(tracks->OpenAll(nullptr), S_OK);
  for (const Case& c : cases) {
    ASSERT_EQ(tracks->AssignContentIdFromFile(c.path), S_OK);
    std::string stored;
    (void)tracks->CBwRecordSet::GetText(0, 205, stored);
    EXPECT_EQ(stored, c.stored) << c.path;
  }
}

TEST_F(ContentIdFixture, StoredIdentifiersDecodeAndFindTheirTrack) {
  AddTrack("a", 1);
  const int32_t b = AddTrack("b", 1);
  CBwTrackList* tracks = db->GetTrackList3();
  std::array<uint8_t, 20> id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(tracks->OpenObject(b, nullptr), S_OK);
  ASSERT_EQ(tracks->SetContentId(0, id), S_OK);
  int32_t count = 0;
  ASSERT_EQ(tracks->OpenByContentId(id, &count), S_OK);
  ASSERT_EQ(count, 1);
  std::string stored;
  ASSERT_EQ(tracks->CBwRecordSet::GetText(0, 205, stored), S_OK);
  EXPECT_EQ(stored, "000102030405060708090A0B0C0D0E0F10111213");
  ASSERT_EQ(tracks->OpenAll(&count), S_OK);
  ASSERT_EQ(tracks->FindContentId(id), S_OK);
  int32_t found = 0;
  ASSERT_EQ(tracks->GetLong(-1, -1, found), S_OK);
  EXPECT_EQ(found, b);

  struct Case { const char* text; std::array<uint8_t, 3> head; };
  // Decoding stops at the first bad digit and leaves the rest of the buffer alone: three bytes are
  // read before the Z and out[3] keeps its 9. "ABC" yields no byte at all, yet the call still
  // succeeds.
  for (const Case& c : {Case{"ABC", {9, 9, 9}}, Case{"0A0B0CZ0FF", {0x0A, 0x0B, 0x0C}}}) {
    std::array<uint8_t, 20> out;
    out.fill(9);
    ASSERT_EQ(tracks->SetValue(-1, 205, CMlValue(c.text)), S_OK);
    ASSERT_EQ(tracks->GetContentId(-1, out), S_OK);
    EXPECT_EQ((std::array<uint8_t, 3>{out[0], out[1], out[2]}), c.head) << c.text;
    EXPECT_EQ(out[3], 9) << c.text;
  }
  // Track a was added just before b, so its id is b - 1; it never received an identifier.
  ASSERT_EQ(tracks->OpenObject(b - 1, nullptr), S_OK);
  EXPECT_EQ(tracks->GetContentId(0, id), ml::E_NOVALUE);
}

} // namespace
