/*
 * Exercises the registry helper against keys held in a sandbox: which hive a read is answered
 * from, what a miss leaves in the caller's variable, where writes land and how a damaged hive file
 * is treated. SetUp points reg at one settings key, and Put plants raw bytes under the same path
 * through RegistryKey, so a test can store data with odd lengths or types. The tests then read
 * back through reg and compare. The last test also binds the trace bridge and unloads it again
 * before reading the log.
 */
#include "model/helpers/CBWRegistry.h"

#include "model/helpers/Trace.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using platform::RegistryHive;
using platform::RegistryKey;

// Must match the three parts SetUp hands to SetKey, with Software in front. If the two differed,
// Put would plant values where reg does not look.
constexpr const char* kKey = "Software\\Quenvar Corporation\\Marovane Loomdeck\\Settings";

class CBWRegistryTest : public testing::Test {
protected:
    // The helper routes registry diagnostics to the trace itself.
    platform::testing::RegistrySandbox sandbox{false};
    // Declared after the sandbox, so it is constructed once the sandbox is in place and destroyed
    // before the sandbox goes away.
    CBWRegistry reg;

    void SetUp() override { reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings"); }

    // Stores exactly data.size() bytes and adds no terminator, so a caller that wants one counts
    // it in the view. A failed ASSERT here returns from Put alone; the calling test carries on.
    static void Put(RegistryHive hive, const char* name, uint32_t type, std::string_view data,
                    const std::string& path = kKey)
    {
        RegistryKey key;
        ASSERT_EQ(RegistryKey::Create(hive, path, key), S_OK);
        ASSERT_EQ(key.SetValue(name, type, data.data(), static_cast<uint32_t>(data.size())), S_OK);
    }
};

TEST_F(CBWRegistryTest, UserValueShadowsMachineValueAndAMissOnlyLeavesTheDefault)
{
    using std::string_view;
    // Length 2 takes in the letter and its terminating zero.
    Put(RegistryHive::LocalMachine, "OnlyMachine", platform::REG_SZ, string_view("m", 2));
    Put(RegistryHive::LocalMachine, "SynchroLevel", platform::REG_SZ, string_view("machine", 8));
    Put(RegistryHive::CurrentUser, "SynchroLevel", platform::REG_SZ, string_view("user", 5));
    Put(RegistryHive::LocalMachine, "Channel", platform::REG_DWORD, string_view("\x06\0\0\0", 4));
    // A two-byte value under a four-byte type. The complete one planted next in the machine hive
    // shows whether a read falls through to it.
    Put(RegistryHive::CurrentUser, "Short", platform::REG_DWORD, string_view("\x01\x02", 2));
    Put(RegistryHive::LocalMachine, "Short", platform::REG_DWORD, string_view("\x07\0\0\0", 4));
    Put(RegistryHive::CurrentUser, "Spelled", platform::REG_SZ, string_view("1234", 4));

    struct TextCase {
        bool (CBWRegistry::*read)(std::string_view, std::string&) const;
        const char* name;
        bool found;
        const char* text;
    };
    // Names are spelled in a different case from the stored ones to show that lookup ignores case.
    // Channel is a number read as text: its bytes 06 00 00 00 end at the first zero, which leaves
    // the single character 06.
    const TextCase texts[] = {
        {&CBWRegistry::ReadString, "onlymachine", true, "m"},
        {&CBWRegistry::ReadStringHKCU, "OnlyMachine", false, "default"},
        {&CBWRegistry::ReadString, "SYNCHROLEVEL", true, "user"},
        {&CBWRegistry::ReadStringHKLM, "synchrolevel", true, "machine"},
        {&CBWRegistry::ReadString, "Missing", false, "default"},
        {&CBWRegistry::ReadString, "Spelled", true, "1234"}, // no terminator stored
        {&CBWRegistry::ReadString, "Channel", true, "\x06"},
    };
    for (const TextCase& c : texts) {
        // Reset for each case, so a miss is recognised by the default surviving the call.
        std::string text = "default";
        EXPECT_EQ((reg.*c.read)(c.name, text), c.found) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }

    struct DwordCase {
        bool (CBWRegistry::*read)(std::string_view, uint32_t&) const;
        const char* name;
        bool found;
        uint32_t value;
    };
    // Spelled holds the characters 1234, bytes 31 32 33 34, and the lowest byte comes first,
    // giving 0x34333231. Short fails through ReadDword although the machine hive holds a good 7,
    // because the user value is chosen before its length is judged.
    const DwordCase dwords[] = {
        {&CBWRegistry::ReadDword, "channel", true, 6},
        {&CBWRegistry::ReadDwordHKCU, "Channel", false, 99},
        {&CBWRegistry::ReadDword, "Spelled", true, 0x34333231}, // the bytes, not the number
        {&CBWRegistry::ReadDword, "Short", false, 99},          // shadowed, too short to read
        {&CBWRegistry::ReadDwordHKLM, "Short", true, 7},
    };
    for (const DwordCase& c : dwords) {
        uint32_t value = 99;
        EXPECT_EQ((reg.*c.read)(c.name, value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }

    // Five fillers and a terminator: reading three bytes must give 123xx, which shows that nothing
    // is written past the requested size.
    char buffer[6] = "xxxxx";
    EXPECT_TRUE(reg.ReadBinary("Spelled", buffer, 3));
    EXPECT_STREQ(buffer, "123xx");
    // Four bytes are stored, so a request for five fails and leaves the buffer as it was.
    EXPECT_FALSE(reg.ReadBinary("Spelled", buffer, 5));
    EXPECT_STREQ(buffer, "123xx");
    EXPECT_TRUE(reg.ReadBinaryHKLM("OnlyMachine", buffer, 1));
    EXPECT_FALSE(reg.ReadBinaryHKCU("OnlyMachine", buffer, 1));
}

TEST_F(CBWRegistryTest, WritesGoToTheUserAndCreateTheKeyChainLevelByLevel)
{
    // Replaces the key set in SetUp. The last part may itself hold several levels.
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\ASIO");
    // Planted first so that the later reads can tell the hives apart: had the write gone to the
    // machine hive, ReadStringHKLM would no longer return this text.
    Put(RegistryHive::LocalMachine, "Driver", platform::REG_SZ, std::string_view("machine", 8),
        std::string(kKey) + "\\Play Record\\Audio Driver\\ASIO");
    const uint32_t number = 0x01020304, size = 3;
    // Nine characters with a zero in the middle; reading back gives user, the part before the
    // zero.
    EXPECT_TRUE(reg.WriteString("Driver", std::string_view("user\0tail", 9), false));
    EXPECT_TRUE(reg.WriteDword("Number", number, false));
    EXPECT_TRUE(reg.WriteBinary("Block", "abc", size, false));

    // The writes named just the deepest key, so opening the levels between shows that they were
    // created on the way.
    for (const char* level : {"Software\\Quenvar Corporation\\Marovane Loomdeck\\Settings\\Play Record",
                              "Software\\Quenvar Corporation\\Marovane Loomdeck\\Settings\\Play Record\\Audio Driver"}) {
        RegistryKey key;
        EXPECT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, level, key), S_OK) << level;
    }
    std::string text;
    EXPECT_TRUE(reg.ReadString("driver", text));
    EXPECT_EQ(text, "user");
    EXPECT_TRUE(reg.ReadStringHKLM("driver", text));
    EXPECT_EQ(text, "machine");
    uint32_t value = 0;
    EXPECT_TRUE(reg.ReadDword("NUMBER", value));
    EXPECT_EQ(value, number);
    // One byte larger than the block and zeroed, so the three bytes read back form a terminated
    // string.
    char block[4] = {};
    EXPECT_TRUE(reg.ReadBinary("block", block, 3));
    EXPECT_STREQ(block, "abc");
}

TEST_F(CBWRegistryTest, EnumValuesSplitsDataAtZeroBytesAndAppends)
{
    // The entries already present show that results are appended and that a failing call adds
    // nothing.
    std::vector<std::string> names{"kept"}, texts{"kept"};
    EXPECT_FALSE(reg.EnumValues(names, texts));
    EXPECT_EQ(names.size(), 1u);

    EXPECT_TRUE(reg.WriteString("File1", "/music/a.smp", false));
    Put(RegistryHive::CurrentUser, "List", platform::REG_MULTI_SZ, std::string_view("a\0b\0\0", 5));
    Put(RegistryHive::CurrentUser, "Open", platform::REG_SZ, "abc");
    EXPECT_TRUE(reg.EnumValues(names, texts));
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "File1", "List", "Open"}));
    // The two lists do not run in parallel. List holds a, zero, b, zero, zero and yields a, b and
    // an empty text, while Open has no zero and yields one text. Three values therefore add three
    // names but five texts.
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", "/music/a.smp", "a", "b", "", "abc"}));
}

TEST_F(CBWRegistryTest, DeleteValueCreatesTheKeyAndMatchesWithoutCase)
{
    // Deleting a missing value reports failure, yet the key itself can be opened afterwards.
    EXPECT_FALSE(reg.DeleteValue("Nothing"));
    RegistryKey key;
    EXPECT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, kKey, key), S_OK);
    EXPECT_TRUE(reg.WriteString("AutoStopTime", "30", false));
    EXPECT_TRUE(reg.DeleteValue("autostoptime"));
    std::string text = "default";
    EXPECT_FALSE(reg.ReadString("AutoStopTime", text));
    EXPECT_EQ(text, "default");
}

TEST_F(CBWRegistryTest, CorruptSettingsFileIsTracedReadAsEmptyAndKeptAside)
{
    const std::filesystem::path logs = sandbox.Root() / "logs";
    ::setenv("QVLD_TRACE_DIR", logs.c_str(), 1);
    // The folder variable is set before the bridge loads, and the log is looked for in that folder
    // below.
    TraceBridgeSetFolderForTests(QVLD_TRACE_BRIDGE_FOLDER);
    TraceBridgeLoad("Trace.txt", 2);
    ASSERT_TRUE(TraceBridgeIsBound());

    const std::string hive = platform::RegistryHivePath(RegistryHive::CurrentUser);
    const std::string garbage = "\x01\x02 definitely not settings\n";
    platform::testing::RegistrySandbox::WriteFile(hive, garbage);
    std::string text = "default";
    // A hive file that cannot be parsed counts as empty, so this is an ordinary miss and the
    // default stays.
    EXPECT_FALSE(reg.ReadString("WorkDirectory", text));
    EXPECT_EQ(text, "default");
    EXPECT_TRUE(reg.WriteString("WorkDirectory", "/work", false));
    TraceBridgeUnload();
    TraceBridgeSetFolderForTests(nullptr);
    ::unsetenv("QVLD_TRACE_DIR");

    // The write above succeeded on a new hive, and the unreadable bytes must still be found
    // unchanged under the .corrupt name.
    EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(hive + ".corrupt"), garbage);
    EXPECT_TRUE(reg.ReadString("WorkDirectory", text));
    EXPECT_EQ(text, "/work");
    const std::string log = platform::testing::RegistrySandbox::ReadFile(logs / "Trace.txt");
    EXPECT_NE(log.find("CBWRegistry: registry: hive file " + hive + " is corrupt"), std::string::npos) << log;
    EXPECT_NE(log.find("kept as " + hive + ".corrupt"), std::string::npos) << log;
}

} // namespace
