/*
 * Tests how the manager keeps its register of sound files: reference counts, flags, the link from
 * a derived file to its recording, and which files may be deleted. The first two tests only
 * register names and read the entries back. The last one creates real files and looks at the
 * folder after the manager is destroyed.
 */
#include "model/nodes/CMtManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Gives each test a folder named after the process id, so test processes running at the same time
// do not share files. `folder` ends in a slash because the tests build expected paths by plain
// joining.
class CMtFileRegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("QVLD_TEST_TMP");
        dir = fs::path(base != nullptr ? base : "/tmp") / ("w4-files-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        folder = dir.string() + "/";
    }
    void TearDown() override
    {
        // With an error code the removal does not throw on a file system error, so a failed
        // clean-up does not fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Touch(const std::string& name)
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its name is passed on.
        std::ofstream(dir / name) << "x";
        return name;
    }
    fs::path dir;
    std::string folder;
};

TEST_F(CMtFileRegistryFixture, ReferencesAndFlags)
{
    CMtManager manager;
    manager.RegisterFile("a.wav", folder.c_str());
    manager.RegisterFile("a.wav", folder.c_str());
    const CMtFileEntry* a = manager.FindFile("a.wav");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->references, 2u);
    // One release more than the two references: the unsigned count must stop at 0 and not wrap
    // around.
    for (int i = 0; i < 3; ++i)
        manager.ReleaseFileRef("a.wav");
    EXPECT_EQ(a->references, 0u);
    EXPECT_EQ(a->flags & CMtFileEntry::kReferenced, 0u);
    manager.AddFileRef("a.wav", 2);
    EXPECT_EQ(a->references, 2u);
    EXPECT_NE(a->flags & CMtFileEntry::kReferenced, 0u);
    manager.AddFileRef("unknown.wav", 1); // nothing happens
    EXPECT_EQ(manager.FindFile("unknown.wav"), nullptr);
    EXPECT_EQ(manager.FindFile("A.WAV"), nullptr); // names compare exactly
}

// The chain is cut2.wav from cut.wav from rec.wav. Keeping cut2.wav must also mark the root
// recording, but not the file in between, so cut.wav alone may be deleted.
TEST_F(CMtFileRegistryFixture, KeepingADerivedFileKeepsItsRecording)
{
    CMtManager manager;
    manager.RegisterFile("rec.wav", folder.c_str());
    manager.SetFileFlags("rec.wav", CMtFileEntry::kRoot);
    manager.RegisterDerivedFile("cut.wav", folder.c_str(), "rec.wav");
    manager.RegisterDerivedFile("cut2.wav", folder.c_str(), "cut.wav");
    manager.SetFileFlags("cut2.wav", CMtFileEntry::kKept);
    EXPECT_NE(manager.FindFile("rec.wav")->flags & CMtFileEntry::kKept, 0u);
    EXPECT_EQ(manager.FindFile("cut.wav")->flags & CMtFileEntry::kKept, 0u);
    std::vector<std::string> paths;
    manager.ListDeletableFiles(paths);
    EXPECT_EQ(paths, std::vector<std::string>{folder + "cut.wav"});
}

TEST_F(CMtFileRegistryFixture, CleanUpDeletesOnlyUnkeptFilesOfTheProject)
{
    const std::string outside = (dir / Touch("outside.wav")).string();
    {
        CMtManager manager;
        manager.RegisterFile(Touch("unused.wav"), folder.c_str());
        manager.RegisterFile(Touch("kept.wav"), folder.c_str());
        manager.RegisterFile(Touch("protected.wav"), folder.c_str());
        // This file lies in the same folder as the others, so only the way it is registered sets
        // it apart.
        manager.RegisterFile(outside, nullptr); // a full path: never deleted
        // Registering counted one reference; this release brings it to 0, while kept.wav still
        // holds its own.
        manager.ReleaseFileRef("unused.wav");
        manager.SetFileFlags("protected.wav", CMtFileEntry::kProtected);
        manager.MarkUsedFiles();
        std::vector<std::string> paths;
        manager.ListDeletableFiles(paths);
        EXPECT_EQ(paths, (std::vector<std::string>{folder + "unused.wav"}));
    }
    // Checked only after the inner scope has ended and the manager is gone.
    EXPECT_FALSE(fs::exists(dir / "unused.wav"));
    EXPECT_TRUE(fs::exists(dir / "kept.wav"));
    EXPECT_TRUE(fs::exists(dir / "protected.wav"));
    EXPECT_TRUE(fs::exists(outside));
}

} // namespace
