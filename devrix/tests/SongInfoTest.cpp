// Song information: name rules, unique names, discs, byte totals and the clean-up of
// what an output created.
#include "devrix/CMdSongInfo.h"
#include "devrix/tests/DevrixFixture.h"
#include "model/play/CBwPlayList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace mdtest;
namespace fs = std::filesystem;

namespace {

std::string Repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

TEST(SongInfo, NamePartRules)
{
    const struct {
        std::string title, expected;
    } cases[] = {
        {"", "Unknown"},
        {"   ", "Unknown"},
        {"Song  ", "Song"},
        {Repeat("a", 64), Repeat("a", 64)},
        {Repeat("a", 65), Repeat("a", 63) + "~"},
        // Characters, not bytes, are counted, and no sequence is split.
        {Repeat("\xC3\xA9", 65), Repeat("\xC3\xA9", 63) + "~"},
        {"\\/:*?\"<>|", "_________"},
        {"A/B: C?", "A_B_ C_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMdSongInfo::MakeNamePart(c.title), c.expected) << c.title;
    // A file name of four-byte characters stays within 255 bytes.
    EXPECT_LE(CMdSongInfo::MakeNamePart(Repeat("\xF0\x9F\x8E\xB5", 64)).size() + 10, 255u);

    for (const char* dots : {".", "..", " . ", "...  "})
        EXPECT_EQ(CMdSongInfo::CleanFolderName(dots), "") << dots;
    EXPECT_EQ(CMdSongInfo::CleanFolderName("Live: 1/2 "), "Live_ 1_2");
}

struct SongInfoFixture : ::testing::Test {
    void SetUp() override
    {
        // 44.1 kHz, 16-bit stereo: one second is 176400 bytes.
        project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {},
                              {{0, 44100 * 4.4, "Short"}, {44100 * 4.4, 44100 * 9.4, "Five"}, {44100 * 9.4, 44100 * 20, ""}});
        info.SetProject(project.get());
        info.SetOutputSoundQuality(2, 16, 44100);
    }
    TempDir dir;
    std::unique_ptr<CLDProject> project;
    CMdSongInfo info;
};

TEST_F(SongInfoFixture, FileNamesAreNumberedAndMadeUnique)
{
    info.SetFlags(MD_TARGET_WAV);
    ASSERT_EQ(info.SetOutputFolder(dir.File("out")), S_OK);
    ASSERT_EQ(info.SetupOutputAlbum(), S_OK);
    ASSERT_EQ(info.GetTrackCount(), 3);
    std::string path;
    ASSERT_EQ(info.GetTrackFileName(2, &path), S_OK);
    EXPECT_EQ(path, dir.File("out/03-Unknown.wav"));
    std::ofstream(dir.File("out/01-Short.wav")) << "x";
    std::ofstream(dir.File("out/01-Short(1).wav")) << "x";
    ASSERT_EQ(info.GetTrackFileName(0, &path), S_OK);
    EXPECT_EQ(path, dir.File("out/01-Short(2).wav"));
    EXPECT_EQ(info.GetTrackFileName(3, &path), E_INVALIDARG);

    info.SetFlags(MD_TARGET_DSD);
    info.Clear();
    ASSERT_EQ(info.SetupOutputAlbum(), S_OK);
    ASSERT_EQ(info.GetTrackFileName(1, &path), S_OK);
    EXPECT_EQ(path, dir.File("out/02-Five.dsf"));
}

TEST_F(SongInfoFixture, DiscsSkipUnselectedAndGetTheirOwnFolders)
{
    CBwPlayList* list = project->GetPlayer();
    ASSERT_GE(list->AddDisc(0, "One", "A", "G", 1), 0);
    ASSERT_GE(list->AddDisc(1, "Two", "B", "G", 0), 0);
    ASSERT_GE(list->AddDisc(2, "One", "C", "G", 1), 0);
    info.SetFlags(MD_TARGET_CDR);
    ASSERT_EQ(info.SetWorkFolder(dir.File("work")), S_OK);
    EXPECT_EQ(info.GetDiscBaseFolder(), dir.File("work/Album/"));
    ASSERT_EQ(info.SetupOutputDiscList(), S_OK);
    EXPECT_EQ(info.GetSelectedDiscCount(), 2);
    info.SetCurrentDisc(0);
    EXPECT_EQ(info.GetTrackCount(), 1);
    EXPECT_EQ(info.HasShortTrack(), 1); // 4.4 s rounds to 4
    EXPECT_NEAR(static_cast<double>(info.GetTotalBytes()), 44100 * 4.4 * 4, 4);
    std::string first, second;
    ASSERT_EQ(info.GetTrackFileName(0, &first), S_OK);
    EXPECT_EQ(first, dir.File("work/Album/One/01-Short.wav"));
    info.SetCurrentDisc(2);
    EXPECT_EQ(info.GetTrackCount(), 1);
    EXPECT_EQ(info.GetAlbumArtist(), "C");
    EXPECT_EQ(info.HasShortTrack(), 0);
    ASSERT_EQ(info.GetTrackFileName(0, &second), S_OK);
    EXPECT_EQ(second, dir.File("work/Album/One(1)/01-Unknown.wav"));
    int32_t index = 0, after = 0;
    info.GetDiscPosition(&index, &after);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(info.GetBytesOfDiscsBefore(), info.GetDiscBytes(0));

    // Bytes at the output quality: 24-bit 96 kHz output of the 44.1 kHz project.
    info.SetOutputSoundQuality(2, 24, 96000);
    EXPECT_NEAR(static_cast<double>(info.GetDiscBytes(2)), 10.6 * 96000 * 6, 6);
}

TEST_F(SongInfoFixture, CleanUpRemovesOnlyWhatTheOutputMade)
{
    info.SetFlags(MD_TARGET_WAV);
    // A folder of the user's, and a link in the output folder to a folder elsewhere.
    fs::create_directories(dir.File("out"));
    std::ofstream(dir.File("out/keep.txt")) << "mine";
    fs::create_directories(dir.File("elsewhere"));
    std::ofstream(dir.File("elsewhere/precious.wav")) << "x";
    ASSERT_EQ(info.SetOutputFolder(dir.File("out/new/deeper")), S_OK);
    ASSERT_EQ(info.SetupOutputAlbum(), S_OK);
    std::string path;
    ASSERT_EQ(info.GetTrackFileName(0, &path), S_OK);
    std::ofstream(path) << "made";
    info.RecordCreatedFile(path);
    fs::create_directory_symlink(dir.File("elsewhere"), dir.File("out/new/link"));
    // A file the output made and the user took away since is not named as removed.
    info.RecordCreatedFile(dir.File("out/new/deeper/gone.wav"));
    EXPECT_EQ(info.DeleteWorkFiles(), std::vector<std::string>{path});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir.File("out/new/deeper")));
    // "new" still holds the link, so it stays; nothing behind the link is touched.
    EXPECT_TRUE(fs::exists(dir.File("out/new")));
    EXPECT_TRUE(fs::exists(dir.File("elsewhere/precious.wav")));
    EXPECT_TRUE(fs::exists(dir.File("out/keep.txt")));
}

TEST_F(SongInfoFixture, LongFileTestCountsTheHeader)
{
    // A track of 2^32 - 40 data bytes still fits a plain header; 2^32 - 36 does not.
    const double fits = (4294967296.0 - 40) / 4, over = fits + 1;
    for (const auto& [frames, expected] : {std::pair{fits, 0}, std::pair{over, 1}}) {
        auto p = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {}, {{0, frames, "Long"}});
        CMdSongInfo s;
        s.SetProject(p.get());
        s.SetFlags(MD_TARGET_WAV);
        ASSERT_EQ(s.SetupOutputAlbum(), S_OK);
        EXPECT_EQ(s.HasLongFile(), expected) << frames;
    }
}

} // namespace
