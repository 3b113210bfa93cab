/*
 * Calls the two exports on real folders and reads the access lists back as text to compare them.
 * The fixture points the machine settings into a temporary folder, names the test process's own
 * group as the permitted one and makes a shared folder with known mode bits. Its tests are skipped
 * where the file system refuses such lists. The default group name is tested without the fixture,
 * since the fixture would store a name.
 */
#include "setup/permissions/Aclward.h"

#include "platform/registry/Registry.h"
#include "setup/permissions/AclGrant.h"
#include "setup/tests/SetupTempFolder.h"

#include <acl/libacl.h>
#include <grp.h>
#include <sys/acl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace setup {
namespace {

namespace fs = std::filesystem;

// The list as getfacl prints it, without the comment lines; empty when unreadable.
std::string AclText(const fs::path& path, acl_type_t type)
{
    acl_t acl = acl_get_file(path.c_str(), type);
    if (acl == nullptr) {
        return {};
    }
    char* text = acl_to_any_text(acl, nullptr, '\n', 0);
    // The separator stands between entries and not after the last one, so a line break is added; a
    // search for an entry plus its line break then matches the last one too.
    std::string result = text != nullptr ? std::string(text) + "\n" : std::string();
    acl_free(text);
    acl_free(acl);
    return result;
}

// Tries a list with a named group, which plain mode bits cannot hold. A named entry needs a mask
// entry as well, or the list is not valid.
bool FileSystemHasAcls(const fs::path& folder)
{
    acl_t acl = acl_from_text("u::rwx,g::r-x,g:0:r-x,m::r-x,o::---");
    const bool ok = acl != nullptr && acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    return ok;
}

class AclwardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (m_temp.Path() / "machine").c_str(), 1);
        const fs::path probe = m_temp.Path() / "probe";
        fs::create_directory(probe);
        if (!FileSystemHasAcls(probe)) {
            GTEST_SKIP() << "the test folder's file system keeps no access lists";
        }
        struct group* own = ::getgrgid(::getegid());
        ASSERT_NE(own, nullptr);
        m_group = own->gr_name;
        SetGroupSetting(m_group);
        fs::create_directory(m_folder);
        // Sets mode 0750 outright, because create_directory is subject to the umask and the
        // expected texts name each entry's bits.
        fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    void TearDown() override { ::unsetenv("QVLD_REGISTRY_MACHINE_DIR"); }

    static void SetGroupSetting(const std::string& group)
    {
        (void)platform::SetRegistryFolderName("Quenvar Corporation");
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                "Software\\Quenvar Corporation\\Aclward", key),
                  S_OK);
        // The size counts the closing null: "audio" is written as 6 bytes.
        ASSERT_EQ(key.SetValue("PermitGroup", platform::REG_SZ, group.c_str(), static_cast<uint32_t>(group.size() + 1)),
                  S_OK);
    }

    test::SetupTempFolder m_temp;
    // Built from m_temp, which must therefore be declared above it.
    fs::path m_folder = m_temp.Path() / "shared";
    std::string m_group;
};

TEST_F(AclwardTest, FolderGetsOneGroupEntryAndKeepsTheRest)
{
    // An entry for root that was there before must survive.
    acl_t before = acl_from_text("u::rwx,u:0:r--,g::r-x,m::r-x,o::---");
    ASSERT_EQ(acl_set_file(m_folder.c_str(), ACL_TYPE_ACCESS, before), 0);
    acl_free(before);

    ASSERT_EQ(Aclward_FolderPermit(m_folder.c_str()), 1);
    ASSERT_EQ(Aclward_FolderPermit(m_folder.c_str()), 1); // a second call changes nothing more
    const std::string entry = "group:" + m_group + ":rwx\n";
    const std::string access = AclText(m_folder, ACL_TYPE_ACCESS);
    // The mask must grow from r-x to rwx, since it caps the named entries and the owning group;
    // the owning group's own entry stays r-x.
    EXPECT_EQ(access, "user::rwx\nuser:root:r--\ngroup::r-x\n" + entry + "mask::rwx\nother::---\n");
    EXPECT_EQ(AclText(m_folder, ACL_TYPE_DEFAULT), access);

    // What is made inside inherits the entry.
    fs::create_directory(m_folder / "inner");
    EXPECT_NE(AclText(m_folder / "inner", ACL_TYPE_ACCESS).find(entry), std::string::npos);
}

TEST_F(AclwardTest, RefusalsAndFailuresChangeNothing)
{
    const std::string original = AclText(m_folder, ACL_TYPE_ACCESS);
    // Written as two literals because E is a hex digit and would be read as part of the \x7f
    // escape. The file gets no execute bit, so its header alone must cause the refusal.
    std::ofstream(m_folder / "libplugin.so") << "\x7f" "ELF....";
    const fs::path tool = m_temp.Path() / "tools";
    fs::create_directory(tool);
    // The reverse case: there is no ELF header, so the execute bits set below must cause the
    // refusal.
    std::ofstream(tool / "run") << "#!/bin/sh\n";
    fs::permissions(tool / "run", fs::perms::owner_all);

    struct Case {
        const char* what;
        const char* path;
        int32_t expected;
    };
    const std::string missing = (m_temp.Path() / "missing").string();
    const std::string program = (tool / "run").string();
    const Case cases[] = {
        {"null", nullptr, -1},
        {"relative", "shared", -12},
        {"root folder", "/", -12},
        {"shared object inside", m_folder.c_str(), -12},
        {"program inside", tool.c_str(), -12},
        {"the program itself", program.c_str(), -12},
        {"missing", missing.c_str(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Aclward_FolderPermit(c.path), c.expected) << c.what;
    }
    EXPECT_EQ(AclText(m_folder, ACL_TYPE_ACCESS), original);
    EXPECT_EQ(Aclward_Permit(nullptr), -1);

    SetGroupSetting("no-such-group-here");
    // With the shared object gone the folder itself would be accepted, so the unknown group is
    // what stops the change.
    fs::remove(m_folder / "libplugin.so");
    EXPECT_EQ(Aclward_FolderPermit(m_folder.c_str()), -11);
    EXPECT_EQ(Aclward_Permit("Software\\Quenvar Corporation\\Marovane Loomdeck"), -11);
    EXPECT_EQ(AclText(m_folder, ACL_TYPE_ACCESS), original);
}

TEST_F(AclwardTest, SettingsKeyIsCreatedAndItsStoreOpened)
{
    ASSERT_EQ(Aclward_Permit("Software\\Quenvar Corporation\\Marovane Loomdeck\\Shared"), 0);
    platform::RegistryKey key;
    EXPECT_EQ(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine,
                                          "Software\\Quenvar Corporation\\Marovane Loomdeck\\Shared", key),
              S_OK);
    const fs::path hive = platform::RegistryHivePath(platform::RegistryHive::LocalMachine);
    // A file gets no search bit, hence rw- here and rwx on its folder.
    EXPECT_NE(AclText(hive, ACL_TYPE_ACCESS).find("group:" + m_group + ":rw-\n"), std::string::npos);
    EXPECT_NE(AclText(hive.parent_path(), ACL_TYPE_DEFAULT).find("group:" + m_group + ":rwx\n"), std::string::npos);
    EXPECT_EQ(Aclward_Permit(""), 0); // the hive root itself
}

TEST(AclwardGroup, DefaultGroupIsAudio)
{
    test::SetupTempFolder temp;
    ::setenv("QVLD_REGISTRY_MACHINE_DIR", temp.Path().c_str(), 1);
    // The fresh folder holds no PermitGroup setting, so the fallback name must come back.
    EXPECT_EQ(PermitGroupName(), "audio");
    ::unsetenv("QVLD_REGISTRY_MACHINE_DIR");
}

} // namespace
} // namespace setup
