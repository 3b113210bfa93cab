#include "shell/controllers/CLDModelProject.h"

#include "platform/registry/tests/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(ModelProject, SavesAndLoadsThroughTheProjectFile)
{
    platform::testing::RegistrySandbox sandbox{false};
    const fs::path file = sandbox.Root() / "Album" / "Album.smp";
    CLDModelProject saved;
    saved.SetName("Album");
    saved.SetAudioFormat({2, 24, 96000});
    ASSERT_EQ(saved.Save(file.string()), S_OK);

    CLDModelProject loaded;
    ASSERT_EQ(loaded.Load(file.string()), S_OK);
    EXPECT_EQ(loaded.GetName(), "Album");
    EXPECT_EQ(loaded.GetMode(), 1);
    EXPECT_EQ(loaded.GetAudioFormat(), (LDAudioFormat{2, 24, 96000}));
    EXPECT_EQ(loaded.GetFolder(), file.parent_path().string());
    EXPECT_EQ(loaded.GetFileName(), "Album.smp");

    std::ofstream(sandbox.Root() / "broken.smp") << "<QVLDProject";
    EXPECT_EQ(CLDModelProject().Load((sandbox.Root() / "broken.smp").string()), E_FAIL);
    std::ofstream(sandbox.Root() / "other.smp") << "<Other/>";
    EXPECT_EQ(CLDModelProject().Load((sandbox.Root() / "other.smp").string()), E_UNEXPECTED);

    if (::geteuid() != 0) { // root may write anywhere
        fs::create_directories(sandbox.Root() / "locked");
        fs::permissions(sandbox.Root() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(saved.Save((sandbox.Root() / "locked" / "x.smp").string()), E_ACCESSDENIED);
        fs::permissions(sandbox.Root() / "locked", fs::perms::owner_all);
    }
}

} // namespace
