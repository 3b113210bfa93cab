/*
 * Runs the content writer against a real temporary export folder and compares the XML and the
 * folder's files with what is expected. A test builds a CLabelContent and passes it to the
 * fixture's Write, which makes a writer and records the path given to the start callback and the
 * path the writer reports. No program is started: the callback only returns the result the test
 * chose. The tests then read the reported file or count the files left in the folder.
 */
#include "labels/content/CLabelContentWriter.h"

#include "labels/content/CLabelError.h"
#include "labels/content/tests/LabelTempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace labels {
namespace {

namespace fs = std::filesystem;

// Takes two numbers, padded to eight hex digits each, and then the suffix. The QVLD prefix is what
// lets a test recognise the generated names.
constexpr const char* kFormat = "QVLD%8.8X%8.8X%s";

std::string ReadFile(const fs::path& path)
{
    // Binary mode keeps the bytes as written, so line ends count in the comparisons. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // writer copies it.
    std::ofstream(path, std::ios::binary) << text;
}

size_t FileCount(const fs::path& folder)
{
    // Counts direct entries only, and throws when the folder does not exist.
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

// Fields left at their defaults matter to the expected XML: an empty artist or genre and a play
// time of 0 give no element, while an empty track name still gives "<name />".
CLabelTrack Track(std::string name, std::string artist = {}, std::string albumName = {}, std::string genre = {},
                  int32_t playTime = 0)
{
    CLabelTrack track;
    track.name = std::move(name);
    track.artist = std::move(artist);
    track.albumName = std::move(albumName);
    track.genre = std::move(genre);
    track.playTime = playTime;
    return track;
}

CLabelAlbum Album(std::string name, std::string artist = {}, std::string genre = {})
{
    CLabelAlbum album;
    album.name = std::move(name);
    album.artist = std::move(artist);
    album.genre = std::move(genre);
    return album;
}

class CLabelContentWriterTest : public ::testing::Test {
protected:
    // Each call makes a new writer, so a second call in one test adds another content file. When
    // Write throws, m_contentFile keeps its old value, and m_started changes only if the callback
    // runs.
    bool Write(const CLabelContent& content, bool startResult = true, double version = 1.0)
    {
        CLabelContentWriter writer(m_export, kFormat, [](std::string_view ext) {
            // Only ".png" has a content type here; other suffixes get an empty string.
            return ext == ".png" ? std::string("image/png") : std::string();
        });
        const bool ok = writer.Write(content, version, true, [&](const fs::path& file) {
            m_started = file;
            return startResult;
        });
        m_contentFile = writer.ContentFile();
        return ok;
    }

    // Must stay declared before m_export, whose initializer uses its path. Its destructor removes
    // the export folder with everything in it.
    test::LabelTempFolder m_temp;
    fs::path m_export = m_temp.Path() / "Export";
    fs::path m_started;
    fs::path m_contentFile;

    // The temporary folder starts empty, so the export folder has to be made before each test.
    void SetUp() override { fs::create_directory(m_export); }
};

TEST_F(CLabelContentWriterTest, AlbumWithTracksGivesTheExpectedDocument)
{
    CLabelContent content;
    CLabelAlbum album = Album("Blue & Green", "Ann", "Jazz");
    // 205 seconds are 3 minutes and 25 seconds, written as 00:03:25.
    album.tracks.push_back(Track("Intro", "Ann", album.name, "Jazz", 205));
    // Still takes number 2 although it has no name, artist or play time.
    album.tracks.push_back(Track("", "", album.name));
    // 3725 seconds are 3600 + 2 * 60 + 5, written as 01:02:05. The angle brackets in the name must
    // come out escaped.
    album.tracks.push_back(Track("Long <take>", "", album.name, "", 3725));
    content.AddAlbum(album);

    ASSERT_TRUE(Write(content));
    // The callback must receive the very file that ContentFile reports afterwards.
    EXPECT_EQ(m_started, m_contentFile);
    EXPECT_EQ(m_contentFile.parent_path(), m_export);
    EXPECT_EQ(ReadFile(m_contentFile),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<tagsmith version=\"1.00\">\n"
              "\t<content>\n"
              "\t\t<album>\n"
              "\t\t\t<name>Blue &amp; Green</name>\n"
              "\t\t\t<artist>Ann</artist>\n"
              "\t\t\t<genre>Jazz</genre>\n"
              "\t\t\t<track>\n"
              "\t\t\t\t<number>1</number>\n"
              "\t\t\t\t<name>Intro</name>\n"
              "\t\t\t\t<artist>Ann</artist>\n"
              "\t\t\t\t<album-name>Blue &amp; Green</album-name>\n"
              "\t\t\t\t<genre>Jazz</genre>\n"
              "\t\t\t\t<play-time>00:03:25</play-time>\n"
              "\t\t\t</track>\n"
              "\t\t\t<track>\n"
              "\t\t\t\t<number>2</number>\n"
              "\t\t\t\t<name />\n"
              "\t\t\t\t<album-name>Blue &amp; Green</album-name>\n"
              "\t\t\t</track>\n"
              "\t\t\t<track>\n"
              "\t\t\t\t<number>3</number>\n"
              "\t\t\t\t<name>Long &lt;take&gt;</name>\n"
              "\t\t\t\t<album-name>Blue &amp; Green</album-name>\n"
              "\t\t\t\t<play-time>01:02:05</play-time>\n"
              "\t\t\t</track>\n"
              "\t\t</album>\n"
              "\t</content>\n"
              "</tagsmith>\n");
}

// Tracks outside albums share one counter in document order: a is 1, b inside the folder is 2 and
// d after the album is 3. The album counts its own tracks from 1, so c does not advance the shared
// counter.
TEST_F(CLabelContentWriterTest, LooseTracksShareOneCounterAcrossFoldersAndMediaFollows)
{
    CLabelContent content;
    // Set before any item is added, yet the media element is expected after the content element.
    content.SetMediaType("CD");
    content.AddTrack(Track("a"));
    // An empty folder name still gives "<name />", whereas the unnamed album below gives no name
    // element.
    CLabelFolder& folder = content.AddFolder("");
    content.AddTrack(Track("b"), &folder);
    CLabelAlbum album;
    album.tracks.push_back(Track("c"));
    content.AddAlbum(album);
    content.AddTrack(Track("d"));

    ASSERT_TRUE(Write(content));
    EXPECT_EQ(ReadFile(m_contentFile),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<tagsmith version=\"1.00\">\n"
              "\t<content>\n"
              "\t\t<track>\n\t\t\t<number>1</number>\n\t\t\t<name>a</name>\n\t\t</track>\n"
              "\t\t<folder>\n"
              "\t\t\t<name />\n"
              "\t\t\t<track>\n\t\t\t\t<number>2</number>\n\t\t\t\t<name>b</name>\n\t\t\t</track>\n"
              "\t\t</folder>\n"
              "\t\t<album>\n"
              "\t\t\t<track>\n\t\t\t\t<number>1</number>\n\t\t\t\t<name>c</name>\n\t\t\t</track>\n"
              "\t\t</album>\n"
              "\t\t<track>\n\t\t\t<number>3</number>\n\t\t\t<name>d</name>\n\t\t</track>\n"
              "\t</content>\n"
              "\t<media>\n\t\t<type>CD</type>\n\t</media>\n"
              "</tagsmith>\n");
}

TEST_F(CLabelContentWriterTest, AddingUnderANonFolderIsRefused)
{
    CLabelContent content;
    // An album item serves as the parent here, which only a folder may be.
    CLabelAlbumItem& album = content.AddAlbum(Album("x"));
    const size_t before = content.ItemCount();
    try {
        content.AddTrack(Track("y"), &album);
        FAIL() << "no exception";
    } catch (const CLabelError& e) {
        EXPECT_EQ(e.Result(), E_FAIL);
    }
    // Both the count and the root's children are checked, so the refused track may be neither
    // counted nor attached anywhere at the top level.
    EXPECT_EQ(content.ItemCount(), before);
    EXPECT_EQ(content.Root().Children().size(), 1u);
}

TEST_F(CLabelContentWriterTest, ReferencedFilesAreCopiedAndKeptOnlyWhenTheStartSucceeds)
{
    const fs::path jacket = m_temp.Path() / "cover.png";
    const fs::path lyrics = m_temp.Path() / "words";
    WriteFile(jacket, "png");
    WriteFile(lyrics, "la la");

    CLabelContent content;
    CLabelAlbum album = Album("A");
    // The second jacket does not exist. It must be left out of the XML without making the whole
    // write fail.
    album.jacketFiles = {jacket, m_temp.Path() / "missing.png"};
    album.tracks.push_back(Track("t"));
    album.tracks.back().lyricsFile = lyrics;
    album.tracks.push_back(Track("u"));
    // A missing lyrics file differs from a missing jacket: the track keeps an empty lyrics
    // element.
    album.tracks.back().lyricsFile = m_temp.Path() / "missing.txt";
    content.AddAlbum(album);

    ASSERT_TRUE(Write(content));
    const std::string xml = ReadFile(m_contentFile);
    EXPECT_EQ(FileCount(m_export), 3u); // content file, jacket copy, lyrics copy
    for (const auto& entry : fs::directory_iterator(m_export)) {
        const std::string name = entry.path().filename().string();
        if (entry.path() == m_contentFile) {
            continue;
        }
        // Every copy must be referred to by its generated name, or the label program could not
        // find it from the content file.
        EXPECT_NE(xml.find(name), std::string::npos) << name;
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix.
        EXPECT_EQ(name.rfind("QVLD", 0), 0u);
    }
    EXPECT_NE(xml.find("<jacket href=\"QVLD"), std::string::npos);
    // The copy keeps the source's suffix, and the content type comes from the fixture's callback.
    EXPECT_NE(xml.find(".png\" Content-Type=\"image/png\" />"), std::string::npos);
    EXPECT_EQ(xml.find("missing"), std::string::npos);
    EXPECT_NE(xml.find("<lyrics />"), std::string::npos); // the missing lyrics file

    // A start that fails leaves the new content file but removes its copies.
    ASSERT_FALSE(Write(content, false));
    // Three files remain from the first write and one content file comes from the second, whose
    // two copies are gone.
    EXPECT_EQ(FileCount(m_export), 4u);
    EXPECT_TRUE(fs::exists(m_contentFile));
}

TEST_F(CLabelContentWriterTest, UnsupportedVersionRaisesAndLeavesNothingBehind)
{
    // The jacket really exists, so a copy made before the version check would show up in the file
    // count.
    const fs::path jacket = m_temp.Path() / "cover.jpg";
    WriteFile(jacket, "jpg");
    CLabelContent content;
    CLabelAlbum album = Album("A");
    album.jacketFiles = {jacket};
    content.AddAlbum(album);

    EXPECT_THROW((void)Write(content, true, 0.9), CLabelError);
    EXPECT_EQ(FileCount(m_export), 0u);
    // An empty path shows that the callback never ran.
    EXPECT_TRUE(m_started.empty());
}

TEST_F(CLabelContentWriterTest, MissingExportFolderFailsWithoutStarting)
{
    // Works because the export folder is still empty. The failure must come back as false, not as
    // an exception.
    fs::remove(m_export);
    CLabelContent content;
    EXPECT_FALSE(Write(content));
    EXPECT_TRUE(m_started.empty());
}

} // namespace
} // namespace labels
