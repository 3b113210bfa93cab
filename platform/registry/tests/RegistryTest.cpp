/*
 * Drives the registry through its public functions against real hive files in a private folder and
 * checks both the results and the text and names left on disk. A test typically writes through one
 * handle, then reads back through another handle, the raw file or a folder listing, since
 * operations go to the file and not to a cache. The damage tests plant a broken file first, then
 * check what can still be read, what is reported and where the old file went. Exhausted limits,
 * competing writers and killed writers are set up in forked children, so that the test process
 * keeps its own limits and life. Those children must leave by _exit or a signal, since a normal
 * return would run the fixture's teardown and delete the parent's folder.
 */
#include "platform/registry/HiveFile.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/tests/ChildWaits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes exactly the bytes of the view. A plain literal ends at its first zero, so B("abc") gives
// three bytes without a terminator, and a value with zeros inside or at its end needs a view with
// an explicit length.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Googletest builds a new fixture for each test, so no test sees the hive files of another. Forked
// children inherit the environment variables the sandbox set and therefore work on the same files
// as their parent.
class Registry : public ::testing::Test {
protected:
    // Built before the test body runs, so the environment already points at the private folder
    // when the first registry call resolves a path.
    testing::RegistrySandbox sandbox;

    // Uses EXPECT because a googletest ASSERT cannot stand in a function that returns a value.
    // After a failure the test goes on with a key that is not open.
    RegistryKey CreateKey(RegistryHive hive, std::string_view path) {
        RegistryKey key;
        EXPECT_EQ(RegistryKey::Create(hive, path, key), S_OK);
        return key;
    }
    // Resolved from the environment on each call, so the result follows a change of the variables.
    std::string UserFile() const { return RegistryHivePath(RegistryHive::CurrentUser); }
};

// Stores each case through one handle, reads it through a second one and then looks at the file's
// text, so that both the round trip and the written form are fixed.
TEST_F(Registry, EveryTypeAndByteSurvivesTheFile)
{
    Bytes all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
    // Bytes 1 to 255 followed by one zero: a properly ended text that holds each byte a text can
    // hold. Zero itself is left out of the middle because an inner zero is a case of its own.
    Bytes allText(all.begin() + 1, all.end());
    allText.push_back(0);
    struct Case {
        const char* name;
        uint32_t type;
        Bytes data;
    };
    // Several cases do not fit their type on purpose: a text without its end, a number of three
    // bytes, a list that is not closed, a type without a constant. They must come back with the
    // same type and the same bytes, neither completed nor trimmed. The last case uses the empty
    // name, which is a valid value name.
    const std::vector<Case> cases = {
        {"Plain", REG_SZ, B(std::string_view("0.05154", 8))},
        {"Every byte as text", REG_SZ, allText},
        {"Text without end", REG_SZ, B("abc")},
        {"Text with inner zero", REG_SZ, B(std::string_view("a\0b\0", 4))},
        {"Number", REG_DWORD, {0x0A, 0, 0, 0x80}},
        {"Short number", REG_DWORD, {1, 2, 3}},
        {"Block", REG_BINARY, all},
        {"Empty block", REG_BINARY, {}},
        {"List", REG_MULTI_SZ, B(std::string_view("a\0b\0\0", 5))},
        {"Empty list", REG_MULTI_SZ, {0}},
        {"List of one empty text", REG_MULTI_SZ, {0, 0}},
        {"Unclosed list", REG_MULTI_SZ, B(std::string_view("a\0b", 3))},
        {"Other type", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Name \"with\" \\ and\nnew line", REG_SZ, {0}},
        {"", REG_SZ, B(std::string_view("default\0", 8))},
    };
    RegistryKey key = CreateKey(RegistryHive::CurrentUser, "Software\\Maker\\Product");
    for (const Case& c : cases) {
        // For the empty block the vector's data pointer may be null. That is accepted because the
        // size is 0; a null pointer with a size above 0 is refused, as BadArgumentsAreRefused
        // checks.
        ASSERT_EQ(key.SetValue(c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())), S_OK) << c.name;
    }
    RegistryKey again;
    ASSERT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, "Software\\Maker\\Product", again), S_OK);
    for (const Case& c : cases) {
        uint32_t type = 0;
        Bytes data;
        ASSERT_EQ(again.GetValue(c.name, type, data), S_OK) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    const std::string text = testing::RegistrySandbox::ReadFile(UserFile());
    EXPECT_NE(text.find("[Software\\Maker\\Product]\n"), std::string::npos);
    EXPECT_NE(text.find("\"Plain\"=sz:\"0.05154\"\n"), std::string::npos);
    // Numbers are written in unsigned decimal from little-endian bytes: 0A 00 00 80 is 0x8000000A,
    // which is 2147483648 + 10 = 2147483658. A signed conversion would show up here as a negative
    // number.
    EXPECT_NE(text.find("\"Number\"=dword:2147483658\n"), std::string::npos);
    // The five bytes a, 0, b, 0, 0 become two quoted texts; the zeros that end the items and the
    // list are implied by the form and not written.
    EXPECT_NE(text.find("\"List\"=multi:\"a\",\"b\"\n"), std::string::npos);
    EXPECT_TRUE(sandbox.Diagnostics().empty());
}

TEST_F(Registry, NamesMatchWithoutCaseAndKeepStoredSpellingAndOrder)
{
    RegistryKey key = CreateKey(RegistryHive::CurrentUser, "Software\\Maker\\Settings");
    const uint32_t one = 1, two = 2;
    ASSERT_EQ(key.SetValue("SynchroLevel", REG_DWORD, &one, 4), S_OK);
    ASSERT_EQ(key.SetValue("alpha", REG_DWORD, &one, 4), S_OK);
    // Same name in another case, so this replaces the first value in place: the value becomes 2,
    // while the spelling "SynchroLevel" and index 0 stay.
    ASSERT_EQ(key.SetValue("SYNCHROLEVEL", REG_DWORD, &two, 4), S_OK);
    // The handle is both the parent and the result, so it moves one level down with each call.
    // Buffer is therefore created below Record and not beside it, which is why Settings has one
    // subkey further down.
    ASSERT_EQ(key.CreateSubKey("Record", key), S_OK);
    ASSERT_EQ(key.CreateSubKey("Buffer", key), S_OK);

    RegistryKey settings;
    ASSERT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, "SOFTWARE\\maker\\settings", settings), S_OK);
    std::string name;
    // The size must be set before the call, as it tells the buffer's room; 4 bytes are just enough
    // for the number.
    uint32_t value = 0, size = 4;
    ASSERT_EQ(settings.EnumValue(0, name, nullptr, &value, &size), S_OK);
    EXPECT_EQ(name, "SynchroLevel");
    EXPECT_EQ(value, 2u);
    // With no type, data or size asked for, the call still gives the name.
    ASSERT_EQ(settings.EnumValue(1, name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(name, "alpha");
    EXPECT_EQ(settings.EnumValue(2, name, nullptr, nullptr, nullptr), E_REG_NO_MORE_ITEMS);
    RegistryKey record;
    ASSERT_EQ(settings.OpenSubKey("record\\BUFFER", record), S_OK);
    ASSERT_EQ(settings.EnumSubKey(0, name), S_OK);
    EXPECT_EQ(name, "Record");

    RegistryKeyInfo info;
    ASSERT_EQ(settings.QueryInfo(info), S_OK);
    EXPECT_EQ(info.valueCount, 2u);
    EXPECT_EQ(info.subKeyCount, 1u);
    // "SynchroLevel" has 12 bytes; the terminator is not counted.
    EXPECT_EQ(info.longestValueName, 12u);
    EXPECT_EQ(info.longestValueData, 4u);
}

// Runs the four ways to call the query against one value of 5 bytes: size only, buffer too small,
// exact and too large.
TEST_F(Registry, QueryCopiesOnlyWhatFitsAndReportsTheSize)
{
    RegistryKey key = CreateKey(RegistryHive::CurrentUser, "K");
    ASSERT_EQ(key.SetValue("V", REG_BINARY, "12345", 5), S_OK);
    struct Case {
        bool withBuffer;
        uint32_t size;
        HRESULT result;
        uint32_t sizeAfter;
        const char* bufferAfter;
    };
    // A buffer of 4 bytes gets nothing at all, not the first 4 bytes, and the size becomes 5 so
    // that the caller can try again. With 8 bytes of room, 5 are copied and the three dots behind
    // them must stay untouched.
    const Case cases[] = {
        {false, 0, S_OK, 5, "........"},
        {true, 4, E_REG_MORE_DATA, 5, "........"},
        {true, 5, S_OK, 5, "12345..."},
        {true, 8, S_OK, 5, "12345..."},
    };
    for (const Case& c : cases) {
        // Eight dots and a terminator. The stored value has no terminator of its own, so the dots
        // show exactly where the copy stopped and the ninth byte ends the text for the comparison.
        char buffer[9] = "........";
        uint32_t size = c.size, type = 0;
        EXPECT_EQ(key.QueryValue("v", &type, c.withBuffer ? buffer : nullptr, &size), c.result);
        // The type is given even when the data does not fit.
        EXPECT_EQ(type, REG_BINARY);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_STREQ(buffer, c.bufferAfter);
    }
    uint32_t size = 5;
    EXPECT_EQ(key.QueryValue("missing", nullptr, nullptr, &size), E_REG_NOT_FOUND);
}

TEST_F(Registry, DeletionsAndDeletedHandles)
{
    RegistryKey top = CreateKey(RegistryHive::CurrentUser, "Top");
    RegistryKey deep = CreateKey(RegistryHive::CurrentUser, "Top\\Check\\Deep");
    ASSERT_EQ(deep.SetValue("x", REG_SZ, "1", 2), S_OK);
    ASSERT_EQ(top.SetValue("keep", REG_SZ, "1", 2), S_OK);

    EXPECT_EQ(top.DeleteValue("KEEP"), S_OK);
    EXPECT_EQ(top.DeleteValue("keep"), E_REG_NOT_FOUND);
    // Deletes Check with Deep and its value in one call, although the handle to Deep is still
    // open.
    EXPECT_EQ(top.DeleteSubKey("check"), S_OK);
    EXPECT_EQ(top.DeleteSubKey("Check"), E_REG_NOT_FOUND);

    RegistryKey gone;
    EXPECT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, "Top\\Check\\Deep", gone), E_REG_NOT_FOUND);
    // The handle holds only a hive and a path, so it notices the deletion when the path is looked
    // up again. A write must fail here and not bring the key back.
    EXPECT_EQ(deep.SetValue("x", REG_SZ, "2", 2), E_REG_KEY_DELETED);
    uint32_t size = 0;
    EXPECT_EQ(deep.QueryValue("x", nullptr, nullptr, &size), E_REG_KEY_DELETED);
    EXPECT_EQ(deep.ReplaceValues({}), E_REG_KEY_DELETED);
    deep.Close();
    // A closed handle is told apart from a deleted key: E_HANDLE comes from the handle's own
    // state, E_REG_KEY_DELETED from the hive.
    EXPECT_EQ(deep.SetValue("x", REG_SZ, "2", 2), E_HANDLE);

    ASSERT_EQ(top.SetValue("old", REG_SZ, "1", 2), S_OK);
    // "B" and "b" are one name. The first sets the spelling and the place, the later one the data,
    // so the result is B = 2 at index 0 and a at index 1. "old" is gone because the call replaces
    // the key's whole set of values.
    ASSERT_EQ(top.ReplaceValues({{"B", REG_DWORD, {1, 0, 0, 0}}, {"a", REG_SZ, {0}}, {"b", REG_DWORD, {2, 0, 0, 0}}}), S_OK);
    std::string name;
    uint32_t value = 0;
    size = 4;
    ASSERT_EQ(top.EnumValue(0, name, nullptr, &value, &size), S_OK);
    EXPECT_EQ(name, "B");
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(top.EnumValue(1, name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(name, "a");
    EXPECT_EQ(top.EnumValue(2, name, nullptr, nullptr, nullptr), E_REG_NO_MORE_ITEMS);
}

TEST_F(Registry, HivesAreSeparateFilesFoundThroughTheEnvironment)
{
    RegistryKey machine = CreateKey(RegistryHive::LocalMachine, "Software\\Maker");
    ASSERT_EQ(machine.SetValue("OnlyMachine", REG_SZ, "m", 2), S_OK);
    RegistryKey user;
    EXPECT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, "Software\\Maker", user), E_REG_NOT_FOUND);
    EXPECT_EQ(RegistryHivePath(RegistryHive::LocalMachine), (sandbox.Root() / "machine" / "registry.txt").string());

    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may stop being valid once the
    // environment is changed below.
    const std::string savedConfig = oldConfig ? oldConfig : "";
    ::unsetenv("QVLD_REGISTRY_USER_DIR");
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    // These checks are EXPECT and not ASSERT, so that a failure still reaches the lines that
    // restore the environment. The paths are only resolved here; nothing is created under them.
    EXPECT_EQ(SetRegistryFolderName("Quenvar Corporation"), S_OK);
    EXPECT_EQ(RegistryHivePath(RegistryHive::CurrentUser), "/somewhere/config/Quenvar Corporation/registry.txt");
    EXPECT_EQ(SetRegistryFolderName("../x"), E_INVALIDARG);
    // The folder name holds for the whole process and outlives the sandbox, so the test does not
    // leave its own name behind.
    EXPECT_EQ(SetRegistryFolderName("registry"), S_OK);
    // A variable that was not set is removed again and not set to an empty text, which would be a
    // different state.
    if (oldConfig) {
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(Registry, RewriteKeepsThePermissionsGrantedToTheStore)
{
    RegistryKey key = CreateKey(RegistryHive::CurrentUser, "Software\\Vendor");
    const uint32_t one = 1;
    ASSERT_EQ(key.SetValue("A", REG_DWORD, &one, 4), S_OK);
    // chmod sets the mode exactly, whatever the umask is, so 0660 is certain before the next
    // write.
    ASSERT_EQ(::chmod(UserFile().c_str(), 0660), 0);
    // This write replaces the file by a new one through a rename. A new file has a mode of its
    // own, so without carrying the old mode over, a group that was given access would lose it
    // here.
    ASSERT_EQ(key.SetValue("B", REG_DWORD, &one, 4), S_OK);
    struct stat st {};
    ASSERT_EQ(::stat(UserFile().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(Registry, BadArgumentsAreRefused)
{
    RegistryKey key;
    // A control character in a key name is refused.
    EXPECT_EQ(RegistryKey::Create(RegistryHive::CurrentUser, "A\\B\x01", key), E_INVALIDARG);
    // One byte more than kRegMaxKeyName, which is 255.
    EXPECT_EQ(RegistryKey::Create(RegistryHive::CurrentUser, std::string(256, 'k'), key), E_INVALIDARG);
    std::string deep;
    // The loop runs to and including the limit, so the path has 513 names against the 512 allowed.
    // The backslash at the end adds no level, as empty components are skipped.
    for (size_t i = 0; i <= kRegMaxKeyDepth; ++i) deep += "k\\";
    EXPECT_EQ(RegistryKey::Create(RegistryHive::CurrentUser, deep, key), E_INVALIDARG);
    key = CreateKey(RegistryHive::CurrentUser, "A");
    EXPECT_EQ(key.SetValue("v", REG_BINARY, nullptr, 3), E_INVALIDARG);
    EXPECT_EQ(key.SetValue(std::string(kRegMaxValueName + 1, 'n'), REG_SZ, "", 1), E_INVALIDARG);
    // The empty path names the key itself, and a key cannot delete itself through its own handle.
    EXPECT_EQ(key.DeleteSubKey(""), E_INVALIDARG);
}

// A key `depth` levels deep, as one bracketed path (600 KB at 300,000 levels).
std::string DeepHive(size_t depth)
{
    // The first line is 16 bytes with its newline, so a caller that wants only the key line can
    // cut it off with substr(16). A depth of 2 gives the key line [k\k].
    std::string text = "registry-hive 1\n[";
    for (size_t i = 0; i < depth; ++i) text.append(i ? "\\k" : "k");
    text.append("]\n");
    return text;
}

// A file that is no hive at all (or too large to be one) is read as empty, reported, and
// kept aside before the first write replaces it.
TEST_F(Registry, CorruptFileIsReportedReadAsEmptyAndKeptAsideBeforeAWrite)
{
    // The second text is a well-formed value line, yet without the signature line before it
    // nothing of the file is taken, and the value "v" must not be found.
    const std::string corrupt[] = {"not a hive at all\n", "\"v\"=sz:\"no signature\"\n"};
    for (const std::string& text : corrupt) {
        testing::RegistrySandbox::WriteFile(UserFile(), text);
        RegistryKey key;
        // The root can be opened although the file is unreadable as a hive, since an empty hive
        // still has its root.
        EXPECT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, "", key), S_OK);
        uint32_t type = 0;
        Bytes data;
        EXPECT_EQ(key.GetValue("v", type, data), E_REG_NOT_FOUND) << text;
        const auto lines = sandbox.Diagnostics();
        ASSERT_FALSE(lines.empty()) << text;
        EXPECT_NE(lines.back().find(UserFile()), std::string::npos);

        // The first change to the hive; it moves the foreign text aside before the new hive takes
        // its place.
        ASSERT_EQ(RegistryKey::Create(RegistryHive::CurrentUser, "Software", key), S_OK);
        ASSERT_EQ(key.SetValue("new", REG_SZ, "1", 2), S_OK);
        EXPECT_EQ(testing::RegistrySandbox::ReadFile(UserFile() + ".corrupt"), text);
        // Frees the plain ".corrupt" name for the next text, which would otherwise be kept under a
        // numbered one.
        std::filesystem::remove(UserFile() + ".corrupt");
        std::filesystem::remove(UserFile());
    }
}

// One damaged line costs that line only: every other value is read, the damage is reported
// once however often the hive is read, the first write keeps the file as it was under a
// name of its own (a later damage never overwrites an earlier one's) and writes every value
// that was read with the new one.
TEST_F(Registry, ADamagedLineIsLeftOutAndEveryOtherValueKept)
{
    struct Case {
        const char* what;
        std::string bad;   // the damaged line(s), between two good keys
        bool keyKept;      // whether the key of the damaged line is still there
    };
    // In the first five cases the key line is good and one value under it is bad, so the key and
    // its next value must survive. In the last two the key line itself is bad, and Settings\Mid
    // must not exist. 99999999999 is above 4294967295, the largest 32-bit number, and the last
    // case nests 513 levels.
    const Case cases[] = {
        {"a mistyped type", "[Settings\\Mid]\n\"typo\"=dwrod:1\n\"kept\"=dword:7\n", true},
        {"an unterminated text", "[Settings\\Mid]\n\"v\"=sz:\"unterminated\n\"kept\"=dword:7\n", true},
        {"a bad hex digit", "[Settings\\Mid]\n\"v\"=hex(3):0g\n\"kept\"=dword:7\n", true},
        {"a number too large", "[Settings\\Mid]\n\"v\"=dword:99999999999\n\"kept\"=dword:7\n", true},
        {"an inner zero in a list", "[Settings\\Mid]\n\"v\"=multi:\"a\\x00\"\n\"kept\"=dword:7\n", true},
        {"an unclosed key name", "[Settings\\Mid\n\"lost\"=dword:1\n", false},
        {"keys nested too deep", DeepHive(kRegMaxKeyDepth + 1).substr(16) + "\"lost\"=dword:1\n", false},
    };
    // 2,000 good values around the damage.
    std::string before = "registry-hive 1\n[Settings\\First]\n", after = "[Settings\\Last]\n";
    for (int i = 0; i < 1000; ++i) {
        before += "\"a" + std::to_string(i) + "\"=dword:" + std::to_string(i) + "\n";
        after += "\"z" + std::to_string(i) + "\"=sz:\"" + std::to_string(i) + "\"\n";
    }
    // Counts the files kept so far. The folder is not cleared between cases, so the first is kept
    // as ".corrupt", the second as ".corrupt.1" and the seventh as ".corrupt.6".
    int event = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = before + c.bad + after;
        testing::RegistrySandbox::WriteFile(UserFile(), text);
        // Taken after the file is planted and before it is read, so that only the reports of this
        // case are counted.
        const size_t reportsBefore = sandbox.Diagnostics().size();
        // Each round opens keys and reads values, and each of those calls reads the file again;
        // together they may add just one diagnostic line.
        for (int read = 0; read < 3; ++read) {
            RegistryKey first, last, mid;
            ASSERT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, "Settings\\First", first), S_OK);
            ASSERT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, "Settings\\Last", last), S_OK);
            uint32_t type = 0;
            Bytes data;
            ASSERT_EQ(first.GetValue("a999", type, data), S_OK);
            // 999 is 0x3E7, stored with its low byte first.
            EXPECT_EQ(data, (Bytes{0xE7, 0x03, 0, 0}));
            ASSERT_EQ(last.GetValue("z0", type, data), S_OK);
            // Two bytes: the digit and the terminator that the file's text form leaves implied.
            EXPECT_EQ(data, B(std::string_view("0", 2)));
            const HRESULT opened = RegistryKey::Open(RegistryHive::CurrentUser, "Settings\\Mid", mid);
            if (c.keyKept) {
                ASSERT_EQ(opened, S_OK);
                ASSERT_EQ(mid.GetValue("kept", type, data), S_OK);
                EXPECT_EQ(data, (Bytes{7, 0, 0, 0}));
            } else {
                EXPECT_EQ(opened, E_REG_NOT_FOUND);
            }
        }
        const auto lines = sandbox.Diagnostics();
        ASSERT_EQ(lines.size(), reportsBefore + 1) << "the damage is reported once, however often it is read";
        EXPECT_NE(lines.back().find(UserFile()), std::string::npos) << lines.back();
        // Lines 1-1002 are the signature and the first key; the damage is the next line, or
        // the one after its key's name.
        EXPECT_NE(lines.back().find(c.keyKept ? "line 1004" : "line 1003"), std::string::npos) << lines.back();

        RegistryKey key;
        ASSERT_EQ(RegistryKey::Create(RegistryHive::CurrentUser, "Settings\\First", key), S_OK);
        ASSERT_EQ(key.SetValue("new", REG_SZ, "1", 2), S_OK);
        const std::string aside = UserFile() + ".corrupt" + (event == 0 ? "" : "." + std::to_string(event));
        // The kept file must be the planted text to the byte, damaged line included, and not the
        // cleaned form that goes into the hive.
        EXPECT_EQ(testing::RegistrySandbox::ReadFile(aside), text) << aside;
        ++event;
        // The rewritten hive holds every value that was read, and the new one.
        const std::string written = testing::RegistrySandbox::ReadFile(UserFile());
        for (const char* name : {"\"a0\"", "\"a999\"", "\"z0\"", "\"z999\"", "\"new\""})
            EXPECT_NE(written.find(name), std::string::npos) << name;
        EXPECT_EQ(written.find("dwrod"), std::string::npos);
    }
}

// A look at the hive file keeps a damaged file aside at once, with what could be read left
// in the hive, so that the next look finds a sound file and says nothing; a file that cannot
// be read moves aside, and the hive starts afresh; a sound or absent file is left as it is.
TEST_F(Registry, ALookAtTheHiveKeepsADamagedFileAsideAndLeavesWhatWasRead)
{
    const std::string sound = "registry-hive 1\n[Software\\Q]\n\"keep\"=dword:7\n";
    struct Case {
        const char* name;
        std::string text;
        int unreadable; // 1: no read permission, 2: a folder in the file's place, 3: a loop of links
        bool damaged;
        const char* reason;  // a piece of the reason told
        bool keepSurvives;   // the sound value is still read after the look
    };
    // Damage after the sound part costs only itself, so "keep" survives; when there is no
    // signature or the file cannot be read at all, nothing survives. The case with broken bytes
    // gives its length of 36 because its text holds a zero byte, where a plain literal would end.
    const Case cases[] = {
        {"sound", sound, 0, false, "", true},
        {"absent", "", 0, false, "", false},
        {"typo", sound + "\"bad\"=dwrod:7\n\"after\"=sz:\"x\"\n", 0, true, "line 4", true},
        {"truncated", sound + "\"cut\"=sz:\"no en", 0, true, "line 4", true},
        {"bytes broken", sound + std::string("[Soft\x01ware\xff]\n\"x\"=dword:1\n\"y\"=d\0rd:2\n", 36), 0, true, "line 4", true},
        {"no hive", "<xml>not a hive</xml>\n", 0, true, "no settings file", false},
        {"no read permission", sound, 1, true, "Permission denied", false},
        {"a folder in its place", "", 2, true, "cannot be read", false},
        {"a loop of links in its place", "", 3, true, "cannot be read", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears the kept files of the case before, so that each damaged case can expect the plain
        // ".corrupt" name.
        std::filesystem::remove_all(std::filesystem::path(UserFile()).parent_path(), ec);
        if (c.unreadable == 2) {
            std::filesystem::create_directories(UserFile());
            // A file inside the folder shows later that the folder was moved whole and not emptied
            // or replaced.
            testing::RegistrySandbox::WriteFile(UserFile() + "/inside", "x");
        } else if (c.unreadable == 3) {
            std::filesystem::create_directories(std::filesystem::path(UserFile()).parent_path());
            // The link's target is its own name, so opening it follows the link in a circle and
            // fails with ELOOP.
            ASSERT_EQ(::symlink("registry.txt", UserFile().c_str()), 0) << std::strerror(errno);
        } else if (std::string(c.name) != "absent") {
            testing::RegistrySandbox::WriteFile(UserFile(), c.text);
        }
        if (c.unreadable == 1) {
            ::chmod(UserFile().c_str(), 0);
            // Root may read a file whatever its mode, so for that user the case cannot be set up
            // and is passed over with a note.
            if (::access(UserFile().c_str(), R_OK) == 0) {
                std::cout << "[ NOTE     ] " << c.name << ": left out, this user reads any file\n";
                continue;
            }
        }
        RegistryHiveCheck check;
        ASSERT_EQ(CheckRegistryHive(RegistryHive::CurrentUser, check), S_OK);
        EXPECT_EQ(check.file, UserFile());
        EXPECT_EQ(check.damaged, c.damaged);
        if (!c.damaged) {
            EXPECT_EQ(check.keptAs, "");
            // For the absent case both sides are empty, as ReadFile gives an empty text for a file
            // it cannot open.
            EXPECT_EQ(testing::RegistrySandbox::ReadFile(UserFile()), c.text) << "a sound file is left as it is";
            continue;
        }
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
        ASSERT_EQ(check.keptAs, UserFile() + ".corrupt");
        ::chmod(check.keptAs.c_str(), 0600);
        if (c.unreadable == 2)
            EXPECT_EQ(testing::RegistrySandbox::ReadFile(check.keptAs + "/inside"), "x") << "the folder as it was";
        else if (c.unreadable == 3)
            EXPECT_EQ(std::filesystem::read_symlink(check.keptAs, ec), "registry.txt") << "the link as it was";
        else
            EXPECT_EQ(testing::RegistrySandbox::ReadFile(check.keptAs), c.text) << "the file as it was";
        RegistryKey key;
        uint32_t type = 0;
        Bytes data;
        // True only if the key opens and the value can be read; a hive that started afresh already
        // fails at the key.
        const bool kept = RegistryKey::Open(RegistryHive::CurrentUser, "Software\\Q", key) == S_OK &&
                          key.GetValue("keep", type, data) == S_OK;
        EXPECT_EQ(kept, c.keepSurvives);
        // The next look finds nothing to tell, and a write goes through.
        RegistryHiveCheck again;
        // The first look has left a sound hive, or none, under the name, so a second one must not
        // report the same damage again.
        ASSERT_EQ(CheckRegistryHive(RegistryHive::CurrentUser, again), S_OK);
        EXPECT_FALSE(again.damaged) << again.reason;
        ASSERT_EQ(RegistryKey::Create(RegistryHive::CurrentUser, "Software\\Q", key), S_OK);
        EXPECT_EQ(key.SetValue("new", REG_SZ, "1", 2), S_OK);
        EXPECT_FALSE(std::filesystem::exists(UserFile() + ".corrupt.1")) << "nothing more was kept aside";
    }
}

// Runs body in a forked child and gives what it returned, through a pipe; bounded.
std::optional<std::string> HiveChildRun(const std::function<std::string()>& body)
{
    // The child writes its answer to one end and the parent reads the other. Googletest failures
    // raised in the child would not reach the parent, so the body tells its findings as text.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return std::nullopt;
    }
    // This branch ends in _exit on each path: 0 when the answer is written, 2 when a write fails
    // and 3 when the body throws. The parent takes the text only with status 0.
    if (pid == 0) {
        ::close(pipeEnds[0]);
        std::string told;
        try {
            told = body();
        } catch (...) {
            ::_exit(3);
        }
        std::string_view rest = told;
        while (!rest.empty()) {
            // write may take fewer bytes than offered, so the loop drops what was taken and offers
            // the rest.
            const ssize_t put = ::write(pipeEnds[1], rest.data(), rest.size());
            if (put <= 0) ::_exit(2);
            rest.remove_prefix(static_cast<size_t>(put));
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    // The parent's copy of the write end is closed by now; if it stayed open, the pipe would never
    // report its end after the child exits. Reading comes before reaping because a child with a
    // long answer would block on a full pipe while the parent waited for it.
    std::string told;
    // One deadline for the whole answer, so a child that sends a little at a time cannot extend
    // it. Near the end the remaining time is raised to at least 1 ms, so it is never zero or
    // negative.
    const auto deadline = std::chrono::steady_clock::now() + testwait::kChildLimit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        char buffer[4096];
        const ssize_t got =
            testwait::ReadWithin(pipeEnds[0], buffer, sizeof buffer, std::max(left, std::chrono::milliseconds(1)));
        if (got <= 0) break;
        told.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    const std::optional<int> status = testwait::ReapChild(pid);
    // A child killed by a signal or ended with another status fails the test, and its partial text
    // is dropped.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        ADD_FAILURE() << "the child did not end well";
        return std::nullopt;
    }
    return told;
}

std::string HiveResultText(HRESULT hr)
{
    // Eight hex digits and a terminator fit well; E_REG_NOT_FOUND gives 80070002.
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hr));
    return text;
}

// What a look at the hive found, on one line.
std::string HiveCheckLine(const RegistryHiveCheck& check)
{
    // The order is state, kept name, result of the keeping, reason. A sound file with nothing to
    // tell gives "sound||00000000|", so an empty field stays visible between its bars.
    return std::string(check.damaged ? "damaged" : "sound") + "|" + check.keptAs + "|" +
           HiveResultText(check.keepResult) + "|" + check.reason + "\n";
}

// The names in the hive's folder beside the hive file and its lock.
std::vector<std::string> NamesBesideTheHive(const std::string& hiveFile)
{
    std::vector<std::string> names;
    const std::filesystem::path file(hiveFile);
    std::error_code ec;
    // With the error code a missing folder gives an empty list and no exception.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // Whatever else lies there is listed, be it a kept copy or a half-written file, so an
        // empty list proves that neither was left.
        if (name != file.filename().string() && name != file.filename().string() + ".lock") names.push_back(name);
    }
    // A folder is listed in no fixed order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// A start whose read of the hive fails for a cause that passes (here: the process has used
// up its descriptors, once with the lock's open failing too, once with only the read's
// failing) leaves the file where it was, byte for byte, and tells that nothing was moved;
// a write at that time fails and leaves it too. The next look, with descriptors to spare,
// keeps the damaged file aside under the first free name.
TEST_F(Registry, AReadThatFailsForACauseThatPassesLeavesTheFileWhereItWas)
{
    const std::string text = "registry-hive 1\n[Software\\Q]\n\"keep\"=dword:7\n\"bad\"=dwrod:7\n";
    for (const int spare : {0, 1}) {
        SCOPED_TRACE(spare == 0 ? "the lock's open fails too" : "only the read fails");
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(UserFile()).parent_path(), ec);
        testing::RegistrySandbox::WriteFile(UserFile(), text);
        struct stat before {};
        ASSERT_EQ(::stat(UserFile().c_str(), &before), 0);
        const std::optional<std::string> told = HiveChildRun([spare] {
            // Descriptors are given lowest first: with the limit just above the lowest free
            // one, `spare` more opens succeed and the next fails.
            const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (lowest < 0) return std::string("no descriptor to start with\n");
            ::close(lowest);
            rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            // The limit is one above the highest number allowed. If the lowest free number is 5,
            // spare 0 sets 5 and the next open fails, while spare 1 sets 6, so one open gets 5 and
            // the one after fails. Descriptors already open, such as the pipe, go on working.
            limit.rlim_cur = static_cast<rlim_t>(lowest + spare);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit set\n");
            RegistryHiveCheck check;
            if (CheckRegistryHive(RegistryHive::CurrentUser, check) != S_OK) return std::string("the look failed\n");
            std::string line = HiveCheckLine(check);
            RegistryKey key;
            const uint32_t value = 1;
            const HRESULT written = RegistryKey::Create(RegistryHive::CurrentUser, "Software\\Q", key);
            line += SUCCEEDED(written) && SUCCEEDED(key.SetValue("new", REG_DWORD, &value, 4)) ? "written\n"
                                                                                               : "refused\n";
            return line;
        });
        ASSERT_TRUE(told.has_value());
        // The same line is expected for both values of spare: no kept name, a failed keeping, and
        // the system's text for EMFILE as the reason. The write that follows is refused as well,
        // since it cannot read the hive it would have to change.
        EXPECT_EQ(*told, "damaged||" + HiveResultText(E_FAIL) + "|it could not be read just now (" +
                             std::strerror(EMFILE) + ")\nrefused\n");
        struct stat after {};
        ASSERT_EQ(::stat(UserFile().c_str(), &after), 0) << "the file is where it was";
        // A rewrite goes through a rename and would put another inode under this name even if the
        // text were equal.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one";
        EXPECT_EQ(testing::RegistrySandbox::ReadFile(UserFile()), text) << "byte for byte";
        EXPECT_EQ(NamesBesideTheHive(UserFile()), std::vector<std::string>{}) << "nothing kept aside or left written";
        RegistryHiveCheck check;
        ASSERT_EQ(CheckRegistryHive(RegistryHive::CurrentUser, check), S_OK);
        EXPECT_TRUE(check.damaged);
        EXPECT_EQ(check.keptAs, UserFile() + ".corrupt");
        EXPECT_EQ(testing::RegistrySandbox::ReadFile(UserFile() + ".corrupt"), text);
    }
}

// A damaged file kept aside whose rewrite then fails (here: the process may write no file
// past a few bytes, as on a full disk) stays as it was under the hive's name and the name
// it was kept under is given back: the look tells the write's failure and no place it is
// kept, and neither a second look nor a write takes another ".corrupt" name. Once writes go
// through again, the file is kept under the first free name.
TEST_F(Registry, ARewriteThatFailsGivesTheKeptNameBackAndTellsTheWrite)
{
    const std::string text = "registry-hive 1\n[Software\\Q]\n\"keep\"=dword:7\n\"bad\"=dwrod:7\n";
    testing::RegistrySandbox::WriteFile(UserFile(), text);
    struct stat before {};
    ASSERT_EQ(::stat(UserFile().c_str(), &before), 0);
    const std::optional<std::string> told = HiveChildRun([] {
        ::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        // 16 bytes are just the signature line with its newline, so a hive that also holds a key
        // cannot be written. The limit counts for files and not for the pipe, so the child's
        // longer answer still gets through.
        const rlimit limit{16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit set\n");
        std::string lines;
        // The second look must tell the same as the first; a kept name left over from the first
        // would show in the folder listing further down.
        for (int start = 0; start < 2; ++start) {
            RegistryHiveCheck check;
            if (CheckRegistryHive(RegistryHive::CurrentUser, check) != S_OK) return lines + "the look failed\n";
            lines += HiveCheckLine(check);
        }
        RegistryKey key;
        const uint32_t value = 1;
        const HRESULT opened = RegistryKey::Open(RegistryHive::CurrentUser, "Software\\Q", key);
        lines += SUCCEEDED(opened) && SUCCEEDED(key.SetValue("new", REG_DWORD, &value, 4)) ? "written\n" : "refused\n";
        return lines;
    });
    ASSERT_TRUE(told.has_value());
    // The reason still names the damage in the file, while the failed write is told by the result,
    // and the kept name is empty because it was given back.
    const std::string look = "damaged||" + HiveResultText(E_FAIL) + "|malformed value at line 4\n";
    EXPECT_EQ(*told, look + look + "refused\n");
    struct stat after {};
    ASSERT_EQ(::stat(UserFile().c_str(), &after), 0) << "the file is where it was";
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one";
    // A second hard link to the file would make this count 2, even if it lay under a name the
    // listing does not cover.
    EXPECT_EQ(after.st_nlink, 1u) << "no other name is left to it";
    EXPECT_EQ(testing::RegistrySandbox::ReadFile(UserFile()), text) << "byte for byte";
    EXPECT_EQ(NamesBesideTheHive(UserFile()), std::vector<std::string>{}) << "nothing kept aside or left written";
    RegistryHiveCheck check;
    ASSERT_EQ(CheckRegistryHive(RegistryHive::CurrentUser, check), S_OK);
    EXPECT_TRUE(check.damaged);
    EXPECT_EQ(check.keptAs, UserFile() + ".corrupt");
    EXPECT_EQ(check.keepResult, S_OK);
    EXPECT_EQ(testing::RegistrySandbox::ReadFile(UserFile() + ".corrupt"), text);
}

TEST_F(Registry, AKeyTreeOfAnyDepthIsFreedWithoutRecursion)
{
    hive::Key root;
    hive::Key* key = &root;
    // A chain of 300,000 keys, each owning the next. Freed by nested destructors it would need a
    // stack frame or more for each level, which can use up the stack.
    for (int i = 0; i < 300000; ++i) {
        key->subKeys.push_back(std::make_unique<hive::Key>());
        key = key->subKeys.back().get();
    }
    // Assigning an empty key drops the whole chain, so this covers the freeing in assignment as
    // well as in destruction. The pointer "key" must not be used after it.
    root = hive::Key{};
    EXPECT_TRUE(root.subKeys.empty());
}

// Several processes change one key at once; every value of every process must survive.
TEST_F(Registry, ConcurrentProcessesNeverLoseEachOthersWrites)
{
    constexpr int kProcesses = 4;
    constexpr int kValues = 10;
    // Created before the forks, so each child starts with its own copy of the open handle and none
    // has to create the key.
    RegistryKey key = CreateKey(RegistryHive::CurrentUser, "Shared");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int v = 0; v < kValues; ++v) {
                // Process 3 stores 307 under the name p3v7. With 10 values per process the numbers
                // never overlap, so a value that landed under a wrong name would be noticed.
                const uint32_t value = static_cast<uint32_t>(p * 100 + v);
                const std::string name = "p" + std::to_string(p) + "v" + std::to_string(v);
                // After the first failure the remaining writes are skipped and the child exits
                // with 1.
                ok = ok && key.SetValue(name, REG_DWORD, &value, 4) == S_OK;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        const std::optional<int> status = testwait::ReapChild(pid);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    RegistryKeyInfo info;
    ASSERT_EQ(key.QueryInfo(info), S_OK);
    // 4 processes with 10 values each make 40. A writer that replaced the file from an old reading
    // would drop others' values and lower the count.
    EXPECT_EQ(info.valueCount, static_cast<uint32_t>(kProcesses * kValues));
    for (int p = 0; p < kProcesses; ++p) {
        for (int v = 0; v < kValues; ++v) {
            uint32_t value = 0, size = 4;
            ASSERT_EQ(key.QueryValue("p" + std::to_string(p) + "v" + std::to_string(v), nullptr, &value, &size), S_OK);
            EXPECT_EQ(value, static_cast<uint32_t>(p * 100 + v));
        }
    }
}

// A writer killed before its rename leaves its new text beside the hive; the next write
// removes such files, and nothing else of the folder. Real kills of a writing process,
// and one planted leftover for the kill that may land outside a write.
TEST_F(Registry, AWriteRemovesWhatKilledWritersLeftAndNothingElse)
{
    namespace fs = std::filesystem;
    RegistryKey key = CreateKey(RegistryHive::CurrentUser, "Software\\Maker\\Product");
    // 1 MiB, the largest data a value may have, which makes each write long and a kill in its
    // middle likely.
    const std::string big(1 << 20, 'x');
    for (int kill = 0; kill < 12; ++kill) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child writes until it is killed. It goes round three names, so the hive stops
            // growing at three large values.
            for (int n = 0;; ++n)
                (void)key.SetValue("Big" + std::to_string(n % 3), REG_BINARY, big.data(), static_cast<uint32_t>(big.size()));
        }
        // The waits run from 2 ms to 35 ms in steps of 3, so that the kills fall at different
        // points of the writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + 3 * kill));
        ::kill(pid, SIGKILL);
        // Waits until the writer is really gone. Its lock is released with its descriptors, so the
        // next writer is not held up.
        ASSERT_TRUE(testwait::ReapChild(pid).has_value());
    }
    const fs::path folder = fs::path(UserFile()).parent_path();
    const std::string hive = fs::path(UserFile()).filename().string();
    // Names close to that of a leftover: no ".writing." part, five characters after it in place of
    // six, more text behind the six, and the right ending on another file's name. A looser match
    // would delete one of them.
    const std::vector<std::string> bystanders = {hive + ".backup", hive + ".writing.notes", hive + ".writing.Ab12Cd.txt",
                                                 "other.txt.writing.Ab12Cd"};
    for (const std::string& name : bystanders)
        std::ofstream(folder / name) << "mine";
    // Has the form of a real leftover, the hive's name, ".writing." and six characters, so there
    // is something to remove even if no kill hit a write.
    std::ofstream(folder / (hive + ".writing.Q7zK0a")) << "half a hive";

    const uint32_t one = 1;
    // A single write has to do the whole clearing. It also shows that the key outlived the kills
    // and that no lock was left held.
    ASSERT_EQ(key.SetValue("After", REG_DWORD, &one, 4), S_OK);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = bystanders;
    expected.push_back(hive);
    expected.push_back(hive + ".lock");
    std::sort(expected.begin(), expected.end());
    // Compares the full listing, so a leftover, a missing bystander or a kept ".corrupt" file
    // would each fail the test.
    EXPECT_EQ(names, expected);
    uint32_t value = 0, size = 4;
    ASSERT_EQ(key.QueryValue("After", nullptr, &value, &size), S_OK);
    EXPECT_EQ(value, 1u);
}

} // namespace
} // namespace platform
