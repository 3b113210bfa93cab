/*
 * Exercises the project against real files in temporary folders, partly through a fixture that has
 * called Create, partly on bare projects and the static file functions. The fixture tests check
 * that settings given to the project arrive in its play list, song and sound directory, and that
 * destruction cleans up after files that were not kept. The file tests build a small tree with
 * Touch, run an operation and look at what is left on disk.
 */
#include "model/project/CLDProject.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/PeakFileCache.h"

namespace {

namespace fs = std::filesystem;

// Makes missing parent folders and writes one byte; a file already there is truncated and
// rewritten, so a tree can be refilled between steps.
void Touch(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

// The members are built in this order: the folder, the two variables that point into it, then the
// project. Create runs after them, in SetUp, as it reads the settings. The project is destroyed
// first, while the folder object still exists.
class CLDProjectFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(project.Create(2, 2, 4096), S_OK); }

    ScopedTempFolder temp;
    ScopedEnv user{"QVLD_REGISTRY_USER_DIR", temp / "user"};
    ScopedEnv machine{"QVLD_REGISTRY_MACHINE_DIR", temp / "machine"};
    CLDProject project;
};

TEST_F(CLDProjectFixture, CreateConnectsThePlayListAndRefusesASecondCall)
{
    ASSERT_NE(project.GetManager(), nullptr);
    ASSERT_NE(project.GetPlayer(), nullptr);
    ASSERT_NE(project.GetManager()->GetSong(), nullptr);
    project.SetSoundFolderName("Sound");
    project.SetFolder(temp.Path());
    std::string folder;
    // SetFolder changed only the sound directory, so this answer shows that the play list works on
    // that same object.
    EXPECT_EQ(project.GetPlayer()->GetSoundFolder(folder), S_OK);
    EXPECT_EQ(folder, temp / "Sound/");
    EXPECT_EQ(project.Create(2, 2, 4096), E_UNEXPECTED);
}

TEST(CLDProject, FoldersAndPathsJoinWithOneSeparator)
{
    struct Case {
        const char* folder;
        const char* sound;
        const char* file;
        const char* soundPath;
        const char* filePath;
    };
    // The joined path "/p/Song/Sound" has no final slash, but the directory reports one; in the
    // last row the empty name already gives "/p/Song/", and no second slash may appear.
    const Case cases[] = {
        {"/p/Song", "Sound", "a.smp", "/p/Song/Sound/", "/p/Song/a.smp"},
        {"/p/Song/", "Sound", "a.smp", "/p/Song/Sound/", "/p/Song/a.smp"},
        {"/p/Song", "", "a.smp", "/p/Song/", "/p/Song/a.smp"},
    };
    for (const Case& c : cases) {
        CLDProject project;
        // Comes before SetFolder, which joins the folder with the name held at that moment. No
        // Create is needed: the directory is made on demand.
        project.SetSoundFolderName(c.sound);
        project.SetFolder(c.folder);
        project.SetFileName(c.file);
        EXPECT_EQ(project.GetSoundDirectory()->Path(), c.soundPath) << c.folder;
        EXPECT_EQ(project.GetFilePath(), c.filePath) << c.folder;
    }
    EXPECT_EQ(CLDProject::CombinePath("/a", "b"), "/a/b");
    EXPECT_EQ(CLDProject::CombinePath("/a/", "b"), "/a/b");
    EXPECT_EQ(CLDProject::CombinePath("", "b"), "/b");
}

TEST_F(CLDProjectFixture, PcmFormatReachesPlayListAndSongAndDsdFixesIt)
{
    project.SetAudioFormat(6, 24, 96000);
    int channels = 0, bits = 0, rate = 0;
    project.GetAudioFormat(channels, bits, rate);
    EXPECT_EQ(std::tie(channels, bits, rate), std::make_tuple(6, 24, 96000));
    EXPECT_EQ(project.GetManager()->GetSong()->GetChannelCount(), 6);
    EXPECT_EQ(project.GetManager()->GetSong()->GetSoundKind(), 1);

    project.SetMode(CLDProject::kModeDsd);
    EXPECT_EQ(project.GetManager()->GetSong()->GetSoundKind(), 2);
    project.SetAudioFormat(1, 16, 48000); // ignored
    project.GetAudioFormat(channels, bits, rate);
    EXPECT_EQ(std::tie(channels, bits, rate), std::make_tuple(2, 64, 44100));
    // Still 6: DSD mode sets only the play list's format, and the ignored SetAudioFormat call
    // returned before reaching the song.
    EXPECT_EQ(project.GetManager()->GetSong()->GetChannelCount(), 6);

    project.SetMode(CLDProject::kModePcm);
    EXPECT_EQ(project.GetManager()->GetSong()->GetSoundKind(), 1);
}

TEST_F(CLDProjectFixture, DestructionForgetsPeaksOfFilesItDidNotKeep)
{
    const std::string folder = temp / "Sound/";
    Touch(folder + "take.wav");
    Touch(folder + "kept.wav");
    {
        CLDProject doomed;
        ASSERT_EQ(doomed.Create(2, 2, 4096), S_OK);
        doomed.GetManager()->RegisterFile("take.wav", folder.c_str());
        doomed.GetManager()->RegisterFile("kept.wav", folder.c_str());
        doomed.GetManager()->SetFileFlags("kept.wav", CMtFileEntry::kKept);
        ASSERT_NE(GetPeakFileFor(folder + "take.wav"), nullptr);
        ASSERT_NE(GetPeakFileFor(folder + "kept.wav"), nullptr);
    }
    EXPECT_EQ(FindPeakFile(folder + "take.wav"), nullptr);
    EXPECT_FALSE(fs::exists(folder + "take.wav"));
    EXPECT_NE(FindPeakFile(folder + "kept.wav"), nullptr);
    EXPECT_TRUE(fs::exists(folder + "kept.wav"));
    // The peak file cache outlives the project, so the kept entry is cleared here for the tests
    // that follow.
    DeleteAllPeakFiles();
}

TEST(CLDProjectFiles, DeleteProjectFilesByFlag)
{
    ScopedTempFolder temp;
    const std::string folder = temp / "proj";
    // Two ".smp" files in different letter case, a sound file and a ".smp" one level down, to tell
    // the three kinds of deletion apart.
    auto fill = [&] {
        Touch(folder + "/a.smp");
        Touch(folder + "/B.SMP");
        Touch(folder + "/song.wav");
        Touch(folder + "/Sound/x.smp");
    };

    fill();
    EXPECT_EQ(CLDProject::DeleteProjectFiles(folder + "/", CLDProject::kDeleteProjectFilesOnly), S_OK);
    EXPECT_FALSE(fs::exists(folder + "/a.smp"));
    EXPECT_FALSE(fs::exists(folder + "/B.SMP"));
    EXPECT_TRUE(fs::exists(folder + "/song.wav"));
    EXPECT_TRUE(fs::exists(folder + "/Sound/x.smp"));

    fill();
    EXPECT_EQ(CLDProject::DeleteProjectFiles(folder, CLDProject::kDeleteContents), S_OK);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));

    fill();
    // Saved because the deletion moves the working directory to "/"; put back below so that later
    // tests do not run from there.
    const fs::path before = fs::current_path();
    fs::current_path(folder + "/Sound");
    EXPECT_EQ(CLDProject::DeleteProjectFiles(folder, 0), S_OK);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(fs::current_path(), fs::path("/"));
    fs::current_path(before);

    EXPECT_EQ(CLDProject::DeleteProjectFiles(folder, 0), E_FAIL); // gone already
    EXPECT_EQ(CLDProject::DeleteProjectFiles("", CLDProject::kDeleteContents), E_INVALIDARG);
    EXPECT_EQ(CLDProject::DeleteProjectFiles("/", CLDProject::kDeleteContents), E_INVALIDARG);
}

TEST(CLDProjectFiles, MoveFolderToMovesEverythingAndFallsBackToCopying)
{
    ScopedTempFolder temp;
    CLDProject project;
    project.SetFolder(temp / "old");
    Touch(temp / "old/a.smp");
    Touch(temp / "old/Sound/1.wav");

    EXPECT_EQ(project.MoveFolderTo(temp / "new"), S_OK);
    EXPECT_TRUE(fs::exists(temp / "new/a.smp"));
    EXPECT_TRUE(fs::exists(temp / "new/Sound/1.wav"));
    EXPECT_TRUE(fs::is_empty(temp / "old"));

    // A non-empty folder of the same name cannot be renamed over: the contents merge.
    Touch(temp / "old/Sound/2.wav");
    Touch(temp / "old/b.smp");
    // Renaming "Sound" fails here, so MoveFilesTo takes over and copies 2.wav in beside 1.wav;
    // b.smp is renamed in whichever pass reaches it.
    EXPECT_EQ(project.MoveFolderTo(temp / "new"), S_OK);
    EXPECT_TRUE(fs::exists(temp / "new/Sound/1.wav"));
    EXPECT_TRUE(fs::exists(temp / "new/Sound/2.wav"));
    EXPECT_TRUE(fs::exists(temp / "new/b.smp"));

    // Refused before the destination would be created, hence the check that it does not exist.
    EXPECT_EQ(project.MoveFolderTo(temp / "old/inside"), E_FAIL);
    EXPECT_FALSE(fs::exists(temp / "old/inside"));
}

TEST(CLDProjectFiles, MoveFilesToTakesOnlyMatchingEntries)
{
    ScopedTempFolder temp;
    Touch(temp / "src/one.WAV");
    Touch(temp / "src/two.wav");
    Touch(temp / "src/keep.smp");
    fs::create_directories(temp / "dst");
    Touch(temp / "dst/two.wav"); // replaced

    EXPECT_TRUE(CLDProject::MoveFilesTo(temp / "src/*.wav", temp / "dst"));
    EXPECT_TRUE(fs::exists(temp / "dst/one.WAV"));
    EXPECT_TRUE(fs::exists(temp / "dst/two.wav"));
    EXPECT_FALSE(fs::exists(temp / "src/two.wav"));
    EXPECT_TRUE(fs::exists(temp / "src/keep.smp"));
    EXPECT_TRUE(CLDProject::MoveFilesTo(temp / "src/*.aif", temp / "dst")); // nothing matches
    // MoveFilesTo does not make the destination: with its parent missing as well, both the rename
    // and the copy fail.
    EXPECT_FALSE(CLDProject::MoveFilesTo(temp / "src/*.smp", temp / "missing/deeper"));
}

} // namespace
